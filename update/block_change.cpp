// The comparison runs over eight bytes at a time: it sees every byte of every block a pass
// programs, so it keeps to the memory's speed.
#include "update/block_change.h"

#include <algorithm>
#include <cstring>

namespace update {

BlockChange compareBlock(std::span<const std::uint8_t> current, std::span<const std::uint8_t> wanted) {
    const std::size_t size = std::min(current.size(), wanted.size());
    bool same = true;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t was = 0;
        std::uint64_t will = 0;
        std::memcpy(&was, current.data() + at, 8);
        std::memcpy(&will, wanted.data() + at, 8);
        if (was == will) continue;
        if ((was & will) != will) return BlockChange::NeedsErase;
        same = false;
    }
    for (; at < size; ++at) {
        const std::uint8_t was = current[at];
        const std::uint8_t will = wanted[at];
        if (was == will) continue;
        if ((was & will) != will) return BlockChange::NeedsErase;
        same = false;
    }
    return same ? BlockChange::Unchanged : BlockChange::ClearsBits;
}

}  // namespace update
