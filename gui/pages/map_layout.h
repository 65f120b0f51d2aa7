// The BIOS map's geometry: how many bytes a row and a cell of the map stand for, the caption of
// the map's group box, where each row lies in the group box, and which cells an operation at a
// flash address touches. Plain arithmetic, no windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/language.h"

namespace gui {

/// A rectangle in page (client) coordinates, right and bottom exclusive as in Win32.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const PixelRect&) const = default;
};

inline constexpr int kCellsPerRow = 16;

/// The map of one flash part: rows of 16 cells.
struct MapLayout {
    std::uint32_t mapSize = 0;      // the bytes the map stands for (ME-inclusive with ME support)
    std::uint32_t bytesPerRow = 0;  // 0x10000 to 0x100000
    std::uint32_t cellSize = 0;     // bytesPerRow / 16
    int cellShift = 0;              // log2(cellSize)
    int rowCount = 0;               // at least 1
    std::string caption;            // the map's group box caption

    /// log2(bytesPerRow) - 16: 0 for 64 KB rows, 4 for 1 MB rows.
    int rowScale() const { return cellShift - 12; }
};

/// The map for a part of mapSize bytes. meCapable: the BIOS supports an ME firmware update,
/// so the larger maps are captioned as holding the ME block. A size that is not a whole number
/// of rows (or below one row) gets its last row anyway.
MapLayout mapLayout(std::uint32_t mapSize, bool meCapable, base::Language language);

/// Row j of rowCount inside the map's group box: the box less its caption (15 pixels), 2 at
/// the bottom and 4 at each side, split into equal rows 3 pixels apart.
std::vector<PixelRect> rowRectangles(const PixelRect& groupBox, int rowCount);

/// A cell of the map.
struct MapCell {
    int row = 0;
    int cell = 0;
    bool operator==(const MapCell&) const = default;
};

/// The cells an operation on [offset, offset + length) of the map marks. An erase marks every
/// cell its length covers, and on maps of 16 KB cells or more one cell more when it starts off
/// a 64 KB boundary and ends past the middle of a cell; a read, program or verify marks the
/// cell the offset lies in. position is the flash address the operation reported (for the
/// partial-cell rule). Cells outside the map are left out; an erase longer than the rest of
/// its row goes on into the next rows.
std::vector<MapCell> markedCells(const MapLayout& layout, std::uint32_t offset, std::uint32_t position,
                                 std::uint32_t length, bool erase);

}  // namespace gui
