// What a block needs to go from what it holds to its new contents: a NOR part's programming can
// only clear bits, and only an erase sets them again.
#pragma once

#include <cstdint>
#include <span>

namespace update {

enum class BlockChange {
    Unchanged,   // the block already holds its new contents: neither erased nor written
    ClearsBits,  // the new contents only clear bits of the current ones: written without an erase
    NeedsErase,  // some bit must go from 0 to 1: erased, then written
};

/// Compares the block's current contents with its new ones (the same length; a longer side's
/// surplus is not looked at).
[[nodiscard]] BlockChange compareBlock(std::span<const std::uint8_t> current, std::span<const std::uint8_t> wanted);

}  // namespace update
