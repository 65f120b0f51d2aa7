// The state of the segmented row control and what it draws: a row of equal cells that shows a
// bouncing busy indicator, a range's progress or one colour per cell (the BIOS map's rows).
// The window (progress_ctrl.h) keeps one of these and only draws what paint() lists.
#pragma once

#include <cstdint>
#include <vector>

namespace gui {

/// A Win32 COLORREF: 0x00BBGGRR.
using Colour = std::uint32_t;

inline constexpr Colour kGrey = 0x808080;

/// The control's modes, bits of its mode value.
namespace row_mode {
inline constexpr int kBouncing = 1;  // a grey cell moves and turns at the ends
inline constexpr int kRange = 2;     // the cells fill with the position within the range
inline constexpr int kMap = 4;       // each cell on or off, in its own colour
}  // namespace row_mode

/// One cell of a paint: an empty cell (outline pen, empty-cell brush), a cell filled in a
/// colour, or an empty cell with its left part filled in the partial-fill colour.
struct CellPaint {
    enum class Kind { Empty, Filled, Partial };
    Kind kind = Kind::Empty;
    int left = 0;
    int right = 0;        // exclusive
    int top = 0;
    int bottom = 0;       // exclusive
    Colour colour = 0;    // Filled: the fill; Partial: the partial-fill colour
    int partialRight = 0; // Partial: the fill covers [left + 1, partialRight) inset by one pixel
    bool operator==(const CellPaint&) const = default;
};

class SegmentRow {
public:
    /// The five colours: background, empty-cell brush, cell pen, partial fill and a fifth
    /// kept beside them.
    struct Colours {
        Colour background = 0xF0F0F0;  // the window replaces it with the button face colour
        Colour emptyCell = 0xDCBEA0;
        Colour pen = 0x875A32;
        Colour partialFill = 0xFFDCBE;
        Colour fifth = 0x875A32;
    };

    /// A row larger than this is refused: nothing draws more cells than a screen has pixels.
    static constexpr int kMaxSegments = 4096;

    // the control's messages, WM_USER + 1 to + 9, as operations on the state
    void setSegmentCount(int count);                         // +1
    void setPosition(int position) { position_ = position; } // +2
    void setGap(int gap);                                    // +3
    void setIntervalMs(int ms) { intervalMs_ = ms < 1 ? 1 : ms; }  // +4
    void setRange(std::uint32_t low, std::uint32_t high) { rangeLow_ = low; rangeHigh_ = high; }  // +5
    /// +6 after the animation stopped: the mode changes only from a value of 1 to 4.
    void changeMode(int mode);
    /// +9 and each animation tick: one step of the busy indicator.
    void step();

    /// Map mode only: turns one cell on or off and makes it the last cell touched; an index
    /// outside the row changes nothing. Returns whether it changed anything.
    bool setCell(int index, bool on);
    /// Map mode only: the colour cell index shows when on.
    bool setCellColour(int index, Colour colour);
    /// Map mode only: every cell off and grey.
    void clearCells();

    /// The client size the cells are laid out in.
    void layout(int clientWidth, int clientHeight);
    /// The cells as they are to be drawn, left to right.
    std::vector<CellPaint> paint() const;

    int segmentCount() const { return segmentCount_; }
    int position() const { return position_; }
    int stepDirection() const { return step_; }
    int gap() const { return gap_; }
    int intervalMs() const { return intervalMs_; }
    int mode() const { return mode_; }
    std::uint32_t rangeLow() const { return rangeLow_; }
    std::uint32_t rangeHigh() const { return rangeHigh_; }
    int cellHeight() const { return cellHeight_; }
    double cellWidth() const { return cellWidth_; }
    bool cellOn(int index) const;
    Colour cellColour(int index) const;
    Colours& colours() { return colours_; }
    const Colours& colours() const { return colours_; }

private:
    void recompute();
    bool inRow(int index) const { return index >= 0 && index < segmentCount_; }

    int segmentCount_ = 0;
    int step_ = 1;
    int position_ = -1;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
    int gap_ = 1;
    int cellHeight_ = 0;
    double cellWidth_ = 0;
    int intervalMs_ = 100;
    int mode_ = row_mode::kBouncing;
    std::uint32_t rangeLow_ = 0;
    std::uint32_t rangeHigh_ = 100;
    std::vector<std::uint32_t> cellOn_;  // one bit per cell, grown a 32-bit word at a time
    std::vector<Colour> cellColour_;
    Colours colours_;
};

}  // namespace gui
