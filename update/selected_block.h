// A block of the flash block table as a pass works on it: where it lies after the flash
// descriptor and the EC reserved area moved or shrank it, and the reserved area it keeps in
// its middle.
#pragma once

#include <cstdint>
#include <optional>

namespace update {

/// The bytes of a block that its passes leave alone, [start, end) from the block's address;
/// the parts before and after are erased, written and verified each on its own.
struct BlockSplit {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool operator==(const BlockSplit&) const = default;
};

struct SelectedBlock {
    std::uint16_t index = 0;  // in the flash block table
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::optional<BlockSplit> split;
    /// Erased and written whatever it holds: a block of a flash descriptor whose flags ask for it.
    bool alwaysProgrammed = false;
    bool operator==(const SelectedBlock&) const = default;
};

}  // namespace update
