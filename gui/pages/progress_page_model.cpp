// The Progress page's map, address and stage, and the GUI progress routines.
#include "gui/pages/progress_page_model.h"

#include <cctype>
#include <cstdio>

namespace gui {
namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter for the Chinese labels: their UTF-8 bytes are above 0x7F, and std::tolower
    // is undefined for negative values other than EOF.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

Colour legendColour(ProgressKind kind) {
    switch (kind) {
    case ProgressKind::Read: return legend::kRead;
    case ProgressKind::Erase: return legend::kErase;
    case ProgressKind::Program: return legend::kProgram;
    case ProgressKind::Verify: return legend::kVerify;
    }
    return legend::kRead;
}

// The English labels end in a space because setStatus joins label and name with nothing between:
// "Erasing " and "X" give "Erasing X".
std::string_view stageLabel(ProgressKind kind, base::Language language) {
    const bool chinese = language == base::Language::SimplifiedChinese;
    switch (kind) {
    case ProgressKind::Read: return chinese ? "正在读取" : "Reading ";
    case ProgressKind::Erase: return chinese ? "正在擦除" : "Erasing ";
    case ProgressKind::Program: return chinese ? "正在写入" : "Programming ";
    case ProgressKind::Verify: return chinese ? "正在校验" : "Verifying ";
    }
    return "";
}

std::string_view doneLabel(base::Language language) {
    return language == base::Language::SimplifiedChinese ? "完成。" : "Done.";
}

void ProgressPageModel::buildMap(const MapFacts& facts, const PixelRect& groupBox) {
    // A flash size of 0 leaves built_ false, so a later call with the real size can still lay out
    // the map.
    if (built_ || facts.flashSize == 0) return;
    facts_ = facts;
    // the ME region lies in front of the BIOS in the map when the BIOS can update it
    const std::uint32_t size =
        facts.meCapable && facts.meInclusiveSize > facts.flashSize ? facts.meInclusiveSize : facts.flashSize;
    layout_ = mapLayout(size, facts.meCapable, language_);
    rows_.assign(static_cast<std::size_t>(layout_.rowCount), SegmentRow{});
    for (SegmentRow& row : rows_) {
        row.changeMode(row_mode::kMap);
        row.setSegmentCount(kCellsPerRow);
        row.setPosition(-1);
        row.setGap(2);
        row.setRange(0, 15);
        row.colours().emptyCell = kGrey;
        row.colours().pen = 0;
    }
    emptyColour_ = kGrey;
    built_ = true;
    view_.mapBuilt(layout_, rowRectangles(groupBox, layout_.rowCount));
}

void ProgressPageModel::resetMap(std::int64_t emptyColour) {
    // The parameter is 64 bits wide so that -1 stays distinct from every unsigned 32-bit colour
    // value.
    const bool newBrush = emptyColour != kKeepBrush;
    if (newBrush) emptyColour_ = static_cast<Colour>(emptyColour);
    for (SegmentRow& row : rows_) {
        row.clearCells();
        if (newBrush) row.colours().emptyCell = emptyColour_;
    }
    view_.mapCleared(newBrush ? &emptyColour_ : nullptr);
    view_.updateNow();
}

void ProgressPageModel::setStatus(std::string_view label, std::string_view name) {
    std::string text;
    text.reserve(label.size() + name.size());
    text.append(label).append(name);
    if (equalIgnoringCase(text, stage_)) return;
    stage_ = std::move(text);
    view_.stageChanged(stage_);
}

std::uint32_t ProgressPageModel::startAddress(std::uint32_t size) const {
    // where the part starts in the top 4 GB of the address space
    return size <= 0x100000 ? 0xFFF00000u : 0u - size;
}

void ProgressPageModel::showAddress(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%08Xh", static_cast<unsigned>(address));
    address_ = text;
    view_.addressChanged(address_);
}

void ProgressPageModel::markProgress(std::uint32_t position, std::uint32_t value, ProgressKind kind,
                                     std::uint32_t length) {
    const bool meShift = facts_.meCapable && facts_.meInclusiveSize > facts_.flashSize;
    const std::uint32_t size = meWriting_ && meShift ? facts_.meInclusiveSize : facts_.flashSize;
    const std::uint32_t start = startAddress(size);
    if (position == kProgressStart) {
        mapBase_ = value;
        activeColour_ = legendColour(kind);
        showAddress(start);
        return;
    }
    if (position == kProgressDone) {
        showAddress(start);
        return;
    }
    markCells(position, kind, length, activeColour_);
}

void ProgressPageModel::markSkipped(std::uint32_t position, ProgressKind kind, std::uint32_t length) {
    markCells(position, kind, length, legendColour(ProgressKind::Read));
}

void ProgressPageModel::markCells(std::uint32_t position, ProgressKind kind, std::uint32_t length, Colour colour) {
    const bool meShift = facts_.meCapable && facts_.meInclusiveSize > facts_.flashSize;
    const std::uint32_t size = meWriting_ && meShift ? facts_.meInclusiveSize : facts_.flashSize;
    const std::uint32_t start = startAddress(size);
    if (meShift && !meWriting_) position += facts_.meInclusiveSize - facts_.flashSize;
    if (built_ && position >= mapBase_) {
        const std::uint32_t offset = position - mapBase_;
        for (const MapCell& at : markedCells(layout_, offset, position, length, kind == ProgressKind::Erase)) {
            SegmentRow& row = rows_[static_cast<std::size_t>(at.row)];
            row.setCell(at.cell, true);
            row.setCellColour(at.cell, colour);
            view_.cellMarked(at.row, at.cell, colour);
        }
    }
    showAddress(position | start);
}

bool ProgressPageModel::cellOn(int row, int cell) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return false;
    return rows_[static_cast<std::size_t>(row)].cellOn(cell);
}

Colour ProgressPageModel::cellColour(int row, int cell) const {
    // Only the row is checked here; the cell index goes on to SegmentRow as it is.
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return kGrey;
    return rows_[static_cast<std::size_t>(row)].cellColour(cell);
}

void GuiProgressRoutines::report(ProgressKind kind, std::string_view regionName, std::uint32_t position,
                                 std::uint32_t value, std::uint32_t length) {
    if (!page_) return;
    // The stage goes first so that the single updateNow below draws label, address and cells
    // together.
    page_->setStatus(stageLabel(kind, language_), regionName);
    page_->markProgress(position, value, kind, length);
    page_->view().updateNow();
}

void GuiProgressRoutines::reportSkipped(ProgressKind kind, std::string_view regionName, std::uint32_t position,
                                        std::uint32_t length) {
    if (!page_) return;
    page_->setStatus(stageLabel(kind, language_), regionName);
    page_->markSkipped(position, kind, length);
    page_->view().updateNow();
}

void GuiProgressRoutines::readProgress(std::string_view regionName, std::uint32_t position, std::uint32_t value,
                                       std::uint32_t length) {
    report(ProgressKind::Read, regionName, position, value, length);
}
void GuiProgressRoutines::eraseProgress(std::string_view regionName, std::uint32_t position, std::uint32_t value,
                                        std::uint32_t length) {
    report(ProgressKind::Erase, regionName, position, value, length);
}
void GuiProgressRoutines::programProgress(std::string_view regionName, std::uint32_t position, std::uint32_t value,
                                          std::uint32_t length) {
    report(ProgressKind::Program, regionName, position, value, length);
}
void GuiProgressRoutines::verifyProgress(std::string_view regionName, std::uint32_t position, std::uint32_t value,
                                         std::uint32_t length) {
    report(ProgressKind::Verify, regionName, position, value, length);
}

}  // namespace gui
