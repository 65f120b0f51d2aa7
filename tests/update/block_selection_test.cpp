// The ranges of the flash part that the BIOS's flash block table leaves out, in offsets of the
// part, whatever the table's order and the part's base.
#include "update/block_selection.h"

#include <gtest/gtest.h>

#include "support/run_fixture.h"

namespace update {
namespace {

TEST(UncoveredRanges, TheGapsOfTheTableInPartOffsets) {
    struct Case {
        const char* name;
        std::uint32_t flashSize;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // part offset, size
        std::vector<PartRange> gaps;
    };
    const Case cases[] = {
        {"the whole part", 0x40000, {{0, 0x10000}, {0x10000, 0x30000}}, {}},
        {"none at the start", 0x40000, {{0x10000, 0x30000}}, {{0, 0x10000}}},
        {"none at the end", 0x40000, {{0, 0x3F000}}, {{0x3F000, 0x1000}}},
        {"two in the middle", 0x40000, {{0, 0x8000}, {0x10000, 0x8000}, {0x20000, 0x20000}},
         {{0x8000, 0x8000}, {0x18000, 0x8000}}},
        {"out of order", 0x40000, {{0x20000, 0x20000}, {0, 0x10000}}, {{0x10000, 0x10000}}},
        {"an entry of size 0 covers nothing", 0x40000, {{0, 0x10000}, {0x10000, 0}, {0x20000, 0x20000}},
         {{0x10000, 0x10000}}},
        {"no table", 0x40000, {}, {{0, 0x40000}}},
        {"a 2 MB part, based at 0", 0x200000, {{0, 0x100000}, {0x180000, 0x80000}}, {{0x100000, 0x80000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RunFixture f;
        platform::FlashState& flash = f.session.flash;
        flash.flashSize = c.flashSize;
        flash.flashBase = platform::flashBaseFor(c.flashSize);
        flash.blocks.clear();
        for (const auto& [offset, size] : c.blocks) flash.blocks.push_back({flash.flashBase + offset, size});
        EXPECT_EQ(uncoveredRanges(f.session), c.gaps);
    }
}

}  // namespace
}  // namespace update
