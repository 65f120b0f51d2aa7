// The Progress page's windows driven by its model.
#include "gui/pages/progress_page_view.h"

#include <string>

namespace gui {

// Puts the model's changes on the page's windows. The constructor colours the legend buttons,
// mapBuilt creates one row control per rectangle, and the later calls reach those controls by row
// index, so marks made before mapBuilt are dropped. Texts arrive as UTF-8 and are widened for the
// Win32 calls. Changes only invalidate the controls until updateNow has them painted.
std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

ProgressPageView::ProgressPageView(HWND page) : page_(page) {
    const struct {
        int id;
        Colour colour;
    } legend[4] = {{progress_page::kReadLegend, legend::kRead},
                   {progress_page::kEraseLegend, legend::kErase},
                   {progress_page::kProgramLegend, legend::kProgram},
                   {progress_page::kVerifyLegend, legend::kVerify}};
    for (int i = 0; i < 4; ++i) {
        if (HWND button = GetDlgItem(page_, legend[i].id)) {
            legend_[i].attach(button);
            legend_[i].setFillColour(legend[i].colour);
        }
    }
}

PixelRect ProgressPageView::mapGroupBox() const {
    RECT r{};
    HWND group = GetDlgItem(page_, progress_page::kMapGroup);
    if (!group || !GetWindowRect(group, &r)) return {};
    // GetWindowRect gives screen coordinates, while the rows are placed in the page's client area.
    // A RECT is laid out as two POINTs, hence the count of 2.
    MapWindowPoints(HWND_DESKTOP, page_, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right, r.bottom};
}

void ProgressPageView::mapBuilt(const MapLayout& layout, const std::vector<PixelRect>& rows) {
    SetDlgItemTextW(page_, progress_page::kMapGroup, widen(layout.caption).c_str());
    rows_.clear();
    int id = progress_page::kFirstRow;
    for (const PixelRect& r : rows) {
        auto row = std::make_unique<COrbProgressCtrl>();
        if (!row->Create(page_, id++, RECT{r.left, r.top, r.right, r.bottom})) continue;
        HWND window = row->window();
        // SendMessageW returns after the control has handled the message, so these settings take
        // effect in this order. They repeat what buildMap gives the model's rows, and the two must
        // stay in step.
        SendMessageW(window, COrbProgressCtrl::kSetMode, row_mode::kMap, 0);
        SendMessageW(window, COrbProgressCtrl::kSetSegmentCount, kCellsPerRow, 0);
        // The control casts wParam back through INT_PTR, so -1 arrives as -1.
        SendMessageW(window, COrbProgressCtrl::kSetPosition, static_cast<WPARAM>(-1), 0);
        SendMessageW(window, COrbProgressCtrl::kSetGap, 2, 0);
        SendMessageW(window, COrbProgressCtrl::kSetRange, 0, 15);
        row->setEmptyCellColour(kGrey);
        row->setPenColour(0);
        // above the group box, which would otherwise paint over the rows
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        rows_.push_back(std::move(row));
    }
}

void ProgressPageView::mapCleared(const Colour* emptyColour) {
    for (auto& row : rows_) {
        row->clearCells();
        if (emptyColour) row->setEmptyCellColour(*emptyColour);
    }
}

void ProgressPageView::cellMarked(int row, int cell, Colour colour) {
    // Reports for rows that have no control are ignored.
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
    COrbProgressCtrl& control = *rows_[static_cast<std::size_t>(row)];
    control.setCellColour(cell, colour);
    control.setCell(cell, true);
}

void ProgressPageView::addressChanged(std::string_view text) {
    SetDlgItemTextW(page_, progress_page::kAddress, widen(text).c_str());
}

void ProgressPageView::stageChanged(std::string_view text) {
    SetDlgItemTextW(page_, progress_page::kStage, widen(text).c_str());
}

void ProgressPageView::updateNow() {
    // Paints only what is already invalid, without erasing or invalidating more. WM_PAINT is
    // delivered before the call returns, so the rows change even while a flash operation keeps the
    // message loop from running.
    RedrawWindow(page_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

}  // namespace gui
