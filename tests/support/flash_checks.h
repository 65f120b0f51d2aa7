// The check every test that programs the flash makes: the flash holds the image exactly in the
// selected ranges and its previous contents everywhere else, and nothing outside them was
// erased or programmed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "sim/flash_chip.h"

namespace testing_support {

/// [offset, offset + size) of the flash part.
struct Range {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool contains(std::uint64_t at) const { return at >= offset && at < std::uint64_t{offset} + size; }
};

/// The property that keeps a board alive: after a run the flash equals the image in exactly
/// the selected ranges and its previous contents everywhere else, and no erase or program
/// from the log position on reached outside the selected ranges.
inline void expectFlashProgrammed(const sim::FlashChip& chip, std::span<const std::uint8_t> before,
                                  std::span<const std::uint8_t> image, const std::vector<Range>& selected,
                                  std::size_t logFrom = 0) {
    const auto now = chip.contents();
    ASSERT_EQ(now.size(), before.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool inSelected = std::any_of(selected.begin(), selected.end(), [&](const Range& r) { return r.contains(i); });
        const std::uint8_t expected = inSelected ? (i < image.size() ? image[i] : 0xFF) : before[i];
        if (now[i] != expected && ++mismatches <= 3)
            ADD_FAILURE() << "flash offset 0x" << std::hex << i << (inSelected ? " (selected)" : " (kept)")
                          << " holds 0x" << int(now[i]) << ", expected 0x" << int(expected);
    }
    EXPECT_EQ(mismatches, 0u);
    for (std::size_t i = logFrom; i < chip.log.size(); ++i) {
        const sim::FlashOperation& op = chip.log[i];
        if (op.op == sim::FlashOp::Read) continue;
        const bool inside = std::any_of(selected.begin(), selected.end(), [&](const Range& r) {
            return op.offset >= r.offset && std::uint64_t{op.offset} + op.length <= std::uint64_t{r.offset} + r.size;
        });
        EXPECT_TRUE(inside) << "operation outside the selected blocks: " << op.text();
    }
}

}  // namespace testing_support
