// The segmented row's state changes and its paint list.
#include "gui/pages/segment_row.h"

#include <cmath>

namespace gui {

// Holds the state of a row of equal cells and turns it into a list of rectangles to draw. Changes
// of the segment count, gap or client size end in recompute, which derives the cell size that
// paint uses, so the cells have no width until layout has supplied a client size. position_ is
// shared by the modes: step moves it, setCell overwrites it with the last cell touched, and the
// range fill reads it as progress. paint tests the mode bits in the order map, bouncing, range, so
// the first bit found decides the drawing.
void SegmentRow::setSegmentCount(int count) {
    segmentCount_ = count < 0 ? 0 : (count > kMaxSegments ? kMaxSegments : count);
    const std::size_t words = (static_cast<std::size_t>(segmentCount_) + 31) / 32;
    if (cellOn_.size() < words) cellOn_.resize(words, 0);
    if (cellColour_.size() < static_cast<std::size_t>(segmentCount_))
        cellColour_.resize(static_cast<std::size_t>(segmentCount_), kGrey);
    recompute();
}

void SegmentRow::setGap(int gap) {
    gap_ = gap < 0 ? 0 : gap;
    recompute();
}

void SegmentRow::changeMode(int mode) {
    if (mode_ >= 1 && mode_ <= 4) mode_ = mode;
}

void SegmentRow::step() {
    // The direction turns before the move, so a three-cell row runs 0, 1, 2, 1, 0 and never leaves
    // its ends. From the initial -1 the first step lands on cell 0. Without the bouncing bit the
    // position has no bound here.
    if (mode_ & row_mode::kBouncing) {
        const int last = segmentCount_ - 1;
        if (last <= 0) {
            position_ = 0;
            return;
        }
        if (step_ > 0 && position_ >= last) step_ = -1;
        else if (step_ < 0 && position_ <= 0) step_ = 1;
    }
    position_ += step_;
}

bool SegmentRow::setCell(int index, bool on) {
    if (!(mode_ & row_mode::kMap) || !inRow(index)) return false;
    // Cell 37 is bit 5 of word 1. inRow has already kept the index inside the storage, which
    // covers at least segmentCount_ cells.
    const std::uint32_t bit = 1u << (index % 32);
    std::uint32_t& word = cellOn_[static_cast<std::size_t>(index / 32)];
    word = on ? (word | bit) : (word & ~bit);
    position_ = index;
    return true;
}

bool SegmentRow::setCellColour(int index, Colour colour) {
    if (!(mode_ & row_mode::kMap) || !inRow(index)) return false;
    cellColour_[static_cast<std::size_t>(index)] = colour;
    return true;
}

void SegmentRow::clearCells() {
    if (!(mode_ & row_mode::kMap)) return;
    // This wipes the whole storage, including cells beyond a count that has since shrunk, as
    // setSegmentCount only grows it.
    for (auto& word : cellOn_) word = 0;
    for (auto& colour : cellColour_) colour = kGrey;
}

bool SegmentRow::cellOn(int index) const {
    if (!inRow(index)) return false;
    return (cellOn_[static_cast<std::size_t>(index / 32)] >> (index % 32)) & 1u;
}

Colour SegmentRow::cellColour(int index) const {
    return inRow(index) ? cellColour_[static_cast<std::size_t>(index)] : kGrey;
}

void SegmentRow::layout(int clientWidth, int clientHeight) {
    clientWidth_ = clientWidth;
    clientHeight_ = clientHeight;
    recompute();
}

void SegmentRow::recompute() {
    cellHeight_ = clientHeight_;
    // One gap is counted per cell, the last included: 100 pixels, 3 cells and a gap of 1 give 97 /
    // 3, about 32.33.
    cellWidth_ = segmentCount_ == 0
                     ? 0.0
                     : static_cast<double>(clientWidth_ - segmentCount_ * gap_) / segmentCount_;
    if (cellWidth_ < 0) cellWidth_ = 0;
}

std::vector<CellPaint> SegmentRow::paint() const {
    std::vector<CellPaint> cells;
    cells.reserve(static_cast<std::size_t>(segmentCount_));
    // the range mode's fill: how many cells the position has reached, as a real number
    double reached = 0;
    if (rangeHigh_ != 0)
        reached = segmentCount_ * ((static_cast<double>(rangeLow_) + position_) / rangeHigh_);
    // With 10 cells, low 0, high 100 and position 25, reached is 2.5: cells 0 and 1 are filled and
    // cell 2 is half filled.
    const double whole = std::floor(reached);
    double x = 0;
    for (int i = 0; i < segmentCount_; ++i, x += cellWidth_ + gap_) {
        CellPaint cell;
        // x stays a real number and only the edges are cut to pixels, so rounding does not add up
        // along the row: a step of 33.33 gives left edges 0, 33 and 66.
        cell.left = static_cast<int>(x);
        cell.right = static_cast<int>(x + cellWidth_);
        cell.top = 0;
        cell.bottom = cellHeight_;
        if (mode_ & row_mode::kMap) {
            if (cellOn(i)) {
                cell.kind = CellPaint::Kind::Filled;
                cell.colour = cellColour(i);
            }
        } else if (mode_ & row_mode::kBouncing) {
            if (i == position_) {
                cell.kind = CellPaint::Kind::Filled;
                cell.colour = kGrey;
            }
        } else if (mode_ & row_mode::kRange) {
            if (i < whole) {
                cell.kind = CellPaint::Kind::Filled;
                cell.colour = kGrey;
            } else if (i == whole) {
                cell.kind = CellPaint::Kind::Partial;
                cell.colour = colours_.partialFill;
                cell.partialRight = static_cast<int>(x + (reached - whole) * cellWidth_);
            }
        }
        cells.push_back(cell);
    }
    return cells;
}

}  // namespace gui
