// The Progress page without its windows: the BIOS map's cells, the legend colours, the shown
// address and stage, and the four progress routines that take the console progress line's
// place in GUI mode. A view (the page's windows, or a test's record) is told what changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/language.h"
#include "gui/pages/map_layout.h"
#include "gui/progress_kind.h"
#include "gui/pages/segment_row.h"

namespace gui {

/// The positions markProgress and the routines take for an operation's start (its base as the
/// value) and its end.
inline constexpr std::uint32_t kProgressStart = 0xFFFFFFFE;
inline constexpr std::uint32_t kProgressDone = 0xFFFFFFFF;

namespace legend {
inline constexpr Colour kRead = 0xFFDCBE;
inline constexpr Colour kErase = 0xFFFFFF;
inline constexpr Colour kProgram = 0x0000FF;  // red
inline constexpr Colour kVerify = 0x00FF00;   // green
}  // namespace legend
Colour legendColour(ProgressKind kind);

/// The stage label of an operation ("Erasing ", or "正在擦除" in the Chinese build).
std::string_view stageLabel(ProgressKind kind, base::Language language);
/// The stage label the Flash and Save actions end with.
std::string_view doneLabel(base::Language language);

/// What the page shows of the map and the stage; the Win32 page draws it, a test records it.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    /// The map was laid out: the group box's caption and one row control per rectangle (16
    /// cells, map mode, gap 2, empty-cell brush grey, black pen).
    virtual void mapBuilt(const MapLayout& layout, const std::vector<PixelRect>& rows) = 0;
    /// Every cell off and grey; emptyColour, when given, is the rows' new empty-cell brush.
    virtual void mapCleared(const Colour* emptyColour) = 0;
    /// The cell turned on in that colour.
    virtual void cellMarked(int row, int cell, Colour colour) = 0;
    virtual void addressChanged(std::string_view text) = 0;
    virtual void stageChanged(std::string_view text) = 0;
    /// Draw what changed now (the flash operations do not return to the message loop).
    virtual void updateNow() = 0;
};

/// What the map is built from.
struct MapFacts {
    std::uint32_t flashSize = 0;
    bool meCapable = false;              // any ME capability bit of the BIOS is set
    std::uint32_t meInclusiveSize = 0;   // the ME information block's values at offsets 10 and 14, summed
};

class ProgressPageModel {
public:
    ProgressPageModel(ProgressView& view, base::Language language) : view_(view), language_(language) {}

    /// Lays out the map once, when the flash size is known; later calls change nothing.
    void buildMap(const MapFacts& facts, const PixelRect& groupBox);
    bool mapBuilt() const { return built_; }
    /// Clears every cell; a colour (not kKeepBrush) becomes the empty-cell brush.
    static constexpr std::int64_t kKeepBrush = -1;
    void resetMap(std::int64_t emptyColour);
    /// Shows label followed by name as the stage, unless that is the text shown already
    /// (compared without regard to case).
    void setStatus(std::string_view label, std::string_view name);
    /// One call of the progress protocol: (0xFFFFFFFE, start) begins an operation of a kind,
    /// (0xFFFFFFFF, any) ends it, (address, flash size, length) reports a unit.
    void markProgress(std::uint32_t position, std::uint32_t value, ProgressKind kind, std::uint32_t length);
    /// A unit the operation found already holding its contents: marked as markProgress marks it,
    /// in the Read colour.
    void markSkipped(std::uint32_t position, ProgressKind kind, std::uint32_t length);
    /// While the ME region is written its addresses count from the start of the ME-inclusive map.
    void setMeWriting(bool writing) { meWriting_ = writing; }
    bool meWriting() const { return meWriting_; }

    const MapLayout& layout() const { return layout_; }
    ProgressView& view() const { return view_; }
    /// The state of one cell: on, and its colour.
    bool cellOn(int row, int cell) const;
    Colour cellColour(int row, int cell) const;
    Colour emptyColour() const { return emptyColour_; }
    Colour activeColour() const { return activeColour_; }
    std::uint32_t mapBase() const { return mapBase_; }
    const std::string& addressText() const { return address_; }
    const std::string& stageText() const { return stage_; }

private:
    std::uint32_t startAddress(std::uint32_t size) const;
    void markCells(std::uint32_t position, ProgressKind kind, std::uint32_t length, Colour colour);
    void showAddress(std::uint32_t address);

    ProgressView& view_;  // not owned
    base::Language language_;
    bool built_ = false;
    MapFacts facts_;
    MapLayout layout_;
    std::vector<SegmentRow> rows_;
    Colour emptyColour_ = kGrey;
    Colour activeColour_ = legend::kRead;
    std::uint32_t mapBase_ = 0;
    bool meWriting_ = false;
    std::string address_ = "0";
    std::string stage_ = "None";
};

/// The four GUI progress routines, with the console callback's arguments: each shows its stage
/// label and the region name the operation set, marks the map and draws the page at once. They
/// do nothing until a page is registered (the map is built).
class GuiProgressRoutines {
public:
    void registerPage(ProgressPageModel* page) { page_ = page; }  // not owned
    ProgressPageModel* page() const { return page_; }

    void readProgress(std::string_view regionName, std::uint32_t position, std::uint32_t value, std::uint32_t length);
    void eraseProgress(std::string_view regionName, std::uint32_t position, std::uint32_t value, std::uint32_t length);
    void programProgress(std::string_view regionName, std::uint32_t position, std::uint32_t value, std::uint32_t length);
    void verifyProgress(std::string_view regionName, std::uint32_t position, std::uint32_t value, std::uint32_t length);
    void report(ProgressKind kind, std::string_view regionName, std::uint32_t position, std::uint32_t value,
                std::uint32_t length);
    /// A unit of the operation that the BIOS was not asked for: the stage as report shows it, the
    /// map's cells in the Read colour.
    void reportSkipped(ProgressKind kind, std::string_view regionName, std::uint32_t position, std::uint32_t length);

    void setLanguage(base::Language language) { language_ = language; }

private:
    ProgressPageModel* page_ = nullptr;  // not owned
    base::Language language_ = base::kBuildLanguage;
};

}  // namespace gui
