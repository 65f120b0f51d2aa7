// The BIOS map's row sizes, captions, row rectangles and the cells an operation marks.
#include "gui/pages/map_layout.h"

namespace gui {
namespace {

// Computes the BIOS map's geometry without drawing it. mapLayout picks a row size from a fixed
// table by map size and derives the row count, cell size and caption; rowRectangles divides the
// group box among the rows; markedCells turns an operation's offset and length into cells of the
// layout. In each table entry bytesPerRow must stay sixteen times 1 << cellShift, as 0x20000 is
// sixteen times 0x2000, because cells are found by shifting but sized by dividing the row.
struct RowSize {
    std::uint32_t bytesPerRow;
    int cellShift;
    const char* english;
    const char* englishMe;  // null: the same caption with or without ME support
    const char* chinese;
    const char* chineseMe;
};

constexpr RowSize kUpTo1Mb = {0x10000, 12, "BIOS Map(Each Block is 4K)", nullptr, "BIOS 映射(每块表示 4K)", nullptr};
constexpr RowSize k2Mb = {0x20000, 13, "BIOS Map(Each Block is 8K)", nullptr, "BIOS 映射(每块表示 8K)", nullptr};
constexpr RowSize k4Mb = {0x40000, 14, "BIOS Map(Each Block is 16K)", "BIOS Map with ME Block(Each Block is 16K)",
                          "BIOS 映射(每块表示 16K)", "BIOS ME 块映射(每块表示 16K)"};
constexpr RowSize k8Mb = {0x80000, 15, "BIOS Map(Each Block is 32K)", "BIOS Map with ME Block(Each Block is 32K)",
                          "BIOS 映射(每块表示 32K)", "BIOS ME 块映射(每块表示 32K)"};
constexpr RowSize kOther = {0x100000, 16, "BIOS Map(Each Block is 64K)", "BIOS Map with ME Block(Each Block is 64K)",
                            "BIOS 映射(每块表示 64K)", "BIOS ME 块映射(每块表示 64K)"};

// Sizes up to 1 MB share one row size; above that only exact sizes match, so 0x180000 gets kOther.
const RowSize& rowSizeFor(std::uint32_t mapSize) {
    if (mapSize <= 0x100000) return kUpTo1Mb;
    if (mapSize == 0x200000) return k2Mb;
    if (mapSize == 0x400000) return k4Mb;
    if (mapSize == 0x800000) return k8Mb;
    return kOther;
}

}  // namespace

MapLayout mapLayout(std::uint32_t mapSize, bool meCapable, base::Language language) {
    const RowSize& size = rowSizeFor(mapSize);
    MapLayout layout;
    layout.mapSize = mapSize;
    layout.bytesPerRow = size.bytesPerRow;
    layout.cellShift = size.cellShift;
    layout.cellSize = size.bytesPerRow / kCellsPerRow;
    // Rounds up, in 64 bits so that a size near 4 GB cannot wrap: 0x180000 with rows of 0x100000
    // gives 2.
    const std::uint64_t rows = (std::uint64_t{mapSize} + size.bytesPerRow - 1) / size.bytesPerRow;
    layout.rowCount = rows == 0 ? 1 : static_cast<int>(rows);
    const bool chinese = language == base::Language::SimplifiedChinese;
    const char* plain = chinese ? size.chinese : size.english;
    const char* withMe = chinese ? size.chineseMe : size.englishMe;
    layout.caption = (meCapable && withMe) ? withMe : plain;
    return layout;
}

std::vector<PixelRect> rowRectangles(const PixelRect& groupBox, int rowCount) {
    std::vector<PixelRect> rows;
    if (rowCount <= 0) return rows;
    const int top = groupBox.top + 15;
    const int bottom = groupBox.bottom - 2;
    // Kept fractional, and each edge is computed from j, so rounding does not add up. A box from 0
    // to 177 leaves 15 to 175; 16 rows get 10 pixels each, and row 1 runs from 25 to 32, three
    // short of row 2.
    const double height = static_cast<double>(bottom - top) / rowCount;
    rows.reserve(static_cast<std::size_t>(rowCount));
    for (int j = 0; j < rowCount; ++j) {
        PixelRect r;
        r.left = groupBox.left + 4;
        r.right = groupBox.right - 4;
        r.top = static_cast<int>(top + j * height);
        r.bottom = static_cast<int>(top + (j + 1) * height - 3);
        rows.push_back(r);
    }
    return rows;
}

std::vector<MapCell> markedCells(const MapLayout& layout, std::uint32_t offset, std::uint32_t position,
                                 std::uint32_t length, bool erase) {
    std::vector<MapCell> cells;
    if (layout.bytesPerRow == 0) return cells;
    const int shift = layout.cellShift;
    const std::uint64_t firstCell = offset >> shift;  // counted over the whole map
    const std::uint64_t totalCells = std::uint64_t(layout.rowCount) * kCellsPerRow;
    std::uint64_t count = 1;
    if (erase) {
        // Whole cells only: at shift 14, 0x10000 bytes give 4 and 0x1000 bytes give 0.
        count = length >> shift;
        // With cells of 0x4000, half is 0x2000. If rowScale() is above 1, 0x1000 bytes erased at
        // 0x2000 end 0x3000 into the cell and add one; erased at 0x1000 they end at 0x2000 and add
        // none.
        const std::uint32_t halfCell = layout.bytesPerRow / 32;
        // a block erased off a 64 KB boundary shows in the larger cell it mostly fills
        if (layout.rowScale() > 1 && (position & 0xFFFF) != 0 &&
            ((std::uint64_t{position} + length) % layout.cellSize) > halfCell)
            ++count;
    }
    // Cells past the last row are dropped. Offset 0x44000 at shift 14 is cell 17, which is row 1,
    // column 1.
    for (std::uint64_t i = firstCell; i < firstCell + count && i < totalCells; ++i)
        cells.push_back({static_cast<int>(i / kCellsPerRow), static_cast<int>(i % kCellsPerRow)});
    return cells;
}

}  // namespace gui
