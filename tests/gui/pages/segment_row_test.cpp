// The segmented row: its messages as state changes, the bouncing indicator, the map cells and
// what a paint draws in each mode.
#include "gui/pages/segment_row.h"

#include <gtest/gtest.h>

#include <vector>

namespace gui {
namespace {

// Builds a row in map mode, the mode in which cells can be set; a new row is in bouncing mode.
SegmentRow mapRow(int cells) {
    SegmentRow row;
    row.changeMode(row_mode::kMap);
    row.setSegmentCount(cells);
    return row;
}

TEST(SegmentRow, SetCellOutsideTheRowChangesNothing) {
    SegmentRow row = mapRow(16);
    // 16 is the first index past the end. A refused index must also leave the position at -1,
    // because a successful call moves the position to its cell.
    for (int index : {16, -1, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(row.setCell(index, true));
        EXPECT_FALSE(row.setCellColour(index, 0xFF));
        EXPECT_EQ(row.position(), -1);
    }
    EXPECT_TRUE(row.setCell(15, true));
    EXPECT_TRUE(row.cellOn(15));
    EXPECT_EQ(row.position(), 15);
    EXPECT_TRUE(row.setCell(15, false));
    EXPECT_FALSE(row.cellOn(15));
}

TEST(SegmentRow, CellsOnlyInMapMode) {
    SegmentRow row;  // bouncing by default
    row.setSegmentCount(8);
    EXPECT_FALSE(row.setCell(2, true));
    // The refusal leaves no trace: the cell is still off when it is read back.
    EXPECT_FALSE(row.cellOn(2));
    row.changeMode(row_mode::kMap);
    EXPECT_TRUE(row.setCell(2, true));
}

TEST(SegmentRow, GrowingKeepsCellsAndAddsWords) {
    SegmentRow row = mapRow(20);
    ASSERT_TRUE(row.setCell(19, true));
    ASSERT_TRUE(row.setCellColour(19, 0x0000FF));
    // 20 cells fit in one 32-bit word, while cell 69 needs a third. The bits and colours set
    // earlier must survive the growth, and the added cells start grey.
    row.setSegmentCount(70);  // three words of bits
    EXPECT_TRUE(row.cellOn(19));
    EXPECT_EQ(row.cellColour(19), 0x0000FFu);
    EXPECT_TRUE(row.setCell(69, true));
    EXPECT_TRUE(row.cellOn(69));
    EXPECT_EQ(row.cellColour(69), kGrey);
    // Clearing resets the colours as well as the bits; otherwise cell 19 would come back red when
    // switched on again.
    row.clearCells();
    EXPECT_FALSE(row.cellOn(19));
    EXPECT_FALSE(row.cellOn(69));
    EXPECT_EQ(row.cellColour(19), kGrey);
}

TEST(SegmentRow, BouncingTurnsAtBothEnds) {
    SegmentRow row;
    row.setSegmentCount(3);
    std::vector<int> positions;
    for (int i = 0; i < 7; ++i) {
        row.step();
        positions.push_back(row.position());
    }
    // The first step lands on cell 0. At an end the direction turns without showing the end cell
    // twice: 2 is followed by 1, not by 2.
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 1, 0, 1, 2}));
    SegmentRow single;
    single.setSegmentCount(1);
    // With one cell both ends are the same place, so stepping must stay at 0 and not run to 1 or
    // -1.
    single.step();
    single.step();
    EXPECT_EQ(single.position(), 0);
}

TEST(SegmentRow, ModeChangesOnlyFromOneToFour) {
    SegmentRow row;
    row.changeMode(row_mode::kRange);
    EXPECT_EQ(row.mode(), row_mode::kRange);
    // The range check looks at the current mode, not at the new one. From kRange the value 5 is
    // accepted, and after that no change gets through.
    row.changeMode(5);
    EXPECT_EQ(row.mode(), 5);
    row.changeMode(row_mode::kMap);  // 5 is outside 1 to 4: stays
    EXPECT_EQ(row.mode(), 5);
}

TEST(SegmentRow, LayoutSharesTheWidthLessTheGaps) {
    SegmentRow row;
    row.setSegmentCount(4);
    row.layout(100, 12);
    // One gap is counted for each cell, the last included.
    EXPECT_DOUBLE_EQ(row.cellWidth(), 24.0);  // (100 - 4 * 1) / 4
    EXPECT_EQ(row.cellHeight(), 12);
    row.setGap(2);
    // A new gap takes effect without another call to layout: (100 - 4 * 2) / 4 = 23.
    EXPECT_DOUBLE_EQ(row.cellWidth(), 23.0);
    SegmentRow empty;
    // A row without cells must come through layout and paint without dividing the width by a count
    // of 0.
    empty.layout(100, 12);
    EXPECT_TRUE(empty.paint().empty());
}

TEST(SegmentRow, PaintInMapMode) {
    SegmentRow row = mapRow(4);
    row.setGap(2);
    row.layout(100, 10);  // 23 wide, 25 apart
    ASSERT_TRUE(row.setCell(1, true));
    ASSERT_TRUE(row.setCellColour(1, 0x00FF00));
    const std::vector<CellPaint> cells = row.paint();
    ASSERT_EQ(cells.size(), 4u);
    // The fields are kind, left, right, top, bottom, colour and partialRight. Empty cells keep 0
    // as colour, and partialRight matters in range mode.
    EXPECT_EQ(cells[0], (CellPaint{CellPaint::Kind::Empty, 0, 23, 0, 10, 0, 0}));
    EXPECT_EQ(cells[1], (CellPaint{CellPaint::Kind::Filled, 25, 48, 0, 10, 0x00FF00, 0}));
    EXPECT_EQ(cells[3].kind, CellPaint::Kind::Empty);
    // Cell 3 starts at 3 * 25 = 75; the 2 pixels left after 98 are its own gap.
    EXPECT_EQ(cells[3].left, 75);
    EXPECT_EQ(cells[3].right, 98);
}

TEST(SegmentRow, PaintInBouncingMode) {
    SegmentRow row;
    row.setSegmentCount(5);
    row.layout(50, 8);
    // Puts the indicator on cell 3 directly, without the direction that step keeps.
    row.setPosition(3);
    const std::vector<CellPaint> cells = row.paint();
    ASSERT_EQ(cells.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cells[i].kind, i == 3 ? CellPaint::Kind::Filled : CellPaint::Kind::Empty);
    }
    EXPECT_EQ(cells[3].colour, kGrey);
}

TEST(SegmentRow, PaintInRangeMode) {
    struct Case {
        std::uint32_t low, high;
        int position;
        int filled;        // cells filled grey
        int partialWidth;  // of the next cell; -1: no partial cell
    };
    // The cells reached are count * (low + position) / high. For 60 of 100 that is 4 * 0.6 = 2.4:
    // two full cells, and 0.4 * 24 = 9.6 cut to 9 pixels. With low 10 and position 50 the sum is
    // again 60 and the divisor stays 100. A high end of 0 must not be divided by, and counts as
    // nothing reached.
    const Case cases[] = {
        {0, 100, 0, 0, 0},     // the first cell partly filled with nothing
        {0, 100, 60, 2, 9},    // 2.4 cells of 24 pixels
        {10, 100, 50, 2, 9},   // the low end adds to the position
        {0, 100, 100, 4, -1},  // all reached
        {0, 0, 50, 0, 0},      // no range: nothing reached
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        SegmentRow row;
        row.changeMode(row_mode::kRange);
        row.setSegmentCount(4);
        row.layout(100, 6);  // 24 wide, 25 apart
        row.setRange(c.low, c.high);
        row.setPosition(c.position);
        const std::vector<CellPaint> cells = row.paint();
        ASSERT_EQ(cells.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            // Cells before the boundary are full, the one at the boundary is partial, even at
            // width 0, and the rest are empty. At the full range there is no boundary cell.
            if (i < c.filled) {
                EXPECT_EQ(cells[i].kind, CellPaint::Kind::Filled);
            } else if (i == c.filled && c.partialWidth >= 0) {
                EXPECT_EQ(cells[i].kind, CellPaint::Kind::Partial);
                EXPECT_EQ(cells[i].partialRight - cells[i].left, c.partialWidth);
                EXPECT_EQ(cells[i].colour, row.colours().partialFill);
            } else {
                EXPECT_EQ(cells[i].kind, CellPaint::Kind::Empty);
            }
        }
    }
}

TEST(SegmentRow, CountIsBounded) {
    // A negative count becomes 0 and a huge one is cut to the maximum, so neither reaches the cell
    // storage as given.
    SegmentRow row = mapRow(-5);
    EXPECT_EQ(row.segmentCount(), 0);
    row.setSegmentCount(1 << 30);
    EXPECT_EQ(row.segmentCount(), SegmentRow::kMaxSegments);
}

}  // namespace
}  // namespace gui
