// The Progress page's windows as the page model's view: the map group box's caption and its
// row controls, the address and stage fields and the legend buttons of a page dialog.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "gui/pages/button_col.h"
#include "gui/pages/progress_ctrl.h"
#include "gui/pages/progress_page_model.h"

namespace gui {

/// Control numbers of the Progress page (dialog 13000).
namespace progress_page {
inline constexpr int kMapGroup = 13001;
inline constexpr int kAddress = 13002;
inline constexpr int kStage = 13003;
inline constexpr int kEraseLegend = 13005;
inline constexpr int kProgramLegend = 13006;
inline constexpr int kVerifyLegend = 13007;
inline constexpr int kReadLegend = 13008;
inline constexpr int kFirstRow = 13100;  // the map's rows are numbered from here
}  // namespace progress_page

class ProgressPageView : public ProgressView {
public:
    /// page: the Progress page's dialog window (not owned). Takes over the legend buttons.
    explicit ProgressPageView(HWND page);
    ProgressPageView(const ProgressPageView&) = delete;
    ProgressPageView& operator=(const ProgressPageView&) = delete;

    /// The map group box in page coordinates, for buildMap.
    PixelRect mapGroupBox() const;

    void mapBuilt(const MapLayout& layout, const std::vector<PixelRect>& rows) override;
    void mapCleared(const Colour* emptyColour) override;
    void cellMarked(int row, int cell, Colour colour) override;
    void addressChanged(std::string_view text) override;
    void stageChanged(std::string_view text) override;
    void updateNow() override;

    const std::vector<std::unique_ptr<COrbProgressCtrl>>& rows() const { return rows_; }

private:
    HWND page_;  // not owned
    std::vector<std::unique_ptr<COrbProgressCtrl>> rows_;
    CButtonCol legend_[4];  // read, erase, program, verify
};

/// UTF-8 text as the wide text the windows take.
std::wstring widen(std::string_view text);

}  // namespace gui
