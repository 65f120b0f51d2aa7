// What a block needs: nothing, a write without an erase, or an erase and a write, whichever
// word of the block holds the bit that decides it.
#include "update/block_change.h"

#include <gtest/gtest.h>

#include <vector>

namespace update {
namespace {

TEST(CompareBlock, ABitThatMustGoFromZeroToOneAnywhereNeedsAnErase) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t at;        // the byte that differs (size: none)
        std::uint8_t current;  // its value in the flash; every other byte holds 0xA5 on both sides
        std::uint8_t wanted;
        BlockChange change;
    };
    const Case cases[] = {
        {"the same bytes", 64, 64, 0, 0, BlockChange::Unchanged},
        {"a cleared bit in the first word", 64, 0, 0xA5, 0x25, BlockChange::ClearsBits},
        {"a set bit in the first word", 64, 0, 0x25, 0xA5, BlockChange::NeedsErase},
        {"a set bit in the last word", 64, 63, 0x00, 0x01, BlockChange::NeedsErase},
        {"a set bit in a tail shorter than a word", 67, 66, 0xA4, 0xA5, BlockChange::NeedsErase},
        {"a cleared bit in the tail", 67, 66, 0xA5, 0xA4, BlockChange::ClearsBits},
        {"erased flash taking anything", 64, 17, 0xFF, 0x12, BlockChange::ClearsBits},
        {"a block shorter than a word", 3, 1, 0x0F, 0x1F, BlockChange::NeedsErase},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> current(c.size, 0xA5), wanted(c.size, 0xA5);
        if (c.at < c.size) {
            current[c.at] = c.current;
            wanted[c.at] = c.wanted;
        }
        EXPECT_EQ(compareBlock(current, wanted), c.change) << c.name;
    }
}

TEST(CompareBlock, ASetBitDecidesEvenAfterClearedOnesAndBeforeThem) {
    std::vector<std::uint8_t> current(4096, 0xFF), wanted(4096, 0xFF);
    wanted[8] = 0x00;       // cleared in the second word
    current[4000] = 0x7F;   // set far later
    EXPECT_EQ(compareBlock(current, wanted), BlockChange::NeedsErase);
    current[4000] = 0xFF;
    current[2] = 0xFE;      // set before the cleared word
    EXPECT_EQ(compareBlock(current, wanted), BlockChange::NeedsErase);
    current[2] = 0xFF;
    EXPECT_EQ(compareBlock(current, wanted), BlockChange::ClearsBits);
}

}  // namespace
}  // namespace update
