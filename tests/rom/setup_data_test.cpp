// Setup data: segments by name, the "$SDS" / "$SDSPOST" records, the CMOS images and their
// checksums, and the layout checksum of a ROM file.
#include "rom/setup_data.h"

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "tests/rom/rom_fixtures.h"

namespace {

using namespace rom_fixtures;

// Recomputes a checksum independently of the code under test: the bytes from 'from' to 'to'
// inclusive, without the registers in skip, added modulo 0x10000. The range is cut at the end of
// the image, and a range whose start lies behind its end gives 0.
std::uint16_t sum(const std::vector<std::uint8_t>& image, std::size_t from, std::size_t to, std::vector<std::size_t> skip = {}) {
    std::uint16_t s = 0;
    for (std::size_t r = from; r <= to && r < image.size(); ++r)
        if (std::find(skip.begin(), skip.end(), r) == skip.end()) s = static_cast<std::uint16_t>(s + image[r]);
    return s;
}

// The checksums are stored high byte first: the bytes 0x12, 0x34 read as 0x1234.
std::uint16_t stored(const std::vector<std::uint8_t>& image, std::size_t at) {
    return static_cast<std::uint16_t>(image[at] << 8 | image[at + 1]);
}

TEST(SetupData, FindSetupSegment) {
    romkit::SetupPlan plan;
    plan.segments = {{"FIRST", true}, {"ABSENT", false}, {"RUN_CSEG", true}};
    auto data = romkit::buildSetupData(plan);
    EXPECT_EQ(rom::FindSetupSegment(data, "FIRST"), 0x100u);
    // The lookup ignores case. Each present segment takes 0x10, so the result is 0x100 + 0x10, and
    // the absent one in between takes no room.
    EXPECT_EQ(rom::FindSetupSegment(data, "run_cseg"), 0x110u);  // after the one present segment before it
    // 0 stands for not found. An absent segment, an unknown name and data cut off after 20 bytes
    // cannot be told apart by the result.
    EXPECT_EQ(rom::FindSetupSegment(data, "ABSENT"), 0u);
    EXPECT_EQ(rom::FindSetupSegment(data, "NONE"), 0u);
    EXPECT_EQ(rom::FindSetupSegment(std::span(data).first(20), "RUN_CSEG"), 0u);
}

TEST(SetupData, ImagesAndChecksums) {
    struct Case {
        const char* name;
        // 0x2C lies in the range of the first checksum and 0x40 in that of the second, so each sum
        // is tried with a register left out.
        std::vector<std::uint16_t> excluded;
        std::uint16_t end;
    } cases[] = {
        {"E = 0x7F", {}, 0x7F},
        {"register 0x2C excluded", {0x2C}, 0x7F},
        {"register 0x40 excluded", {0x40}, 0x7F},
        {"E below 0x37", {}, 0x30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        romkit::SetupPlan plan;
        plan.excluded = c.excluded;
        plan.checksumEnd = c.end;
        auto d = rom::BuildSetupDefaults(romkit::buildSetupData(plan));
        ASSERT_TRUE(rom::ValidSetupDefaults(d));
        EXPECT_EQ(d.lastRegister, 0x7F);
        EXPECT_EQ(d.layoutChecksum, 0x5A);
        std::vector<std::size_t> skip(c.excluded.begin(), c.excluded.end());
        // Both images are built by the same rules from different blocks, so one loop checks them.
        for (auto [image, block] : {std::pair{&d.optimal, &d.optimalBlock}, std::pair{&d.failsafe, &d.failsafeBlock}}) {
            ASSERT_EQ(image->size(), 0x80u);
            // the image before its checksum bytes and byte 0x60 were stored
            std::vector<std::uint8_t> before(0x80, 0);
            // The blocks start with register 0x10. The 16 registers before it have no default and
            // stay zero.
            std::copy(block->begin(), block->end(), before.begin() + 16);
            EXPECT_EQ(std::vector<std::uint8_t>(image->begin(), image->begin() + 16), std::vector<std::uint8_t>(16, 0));
            EXPECT_EQ(stored(*image, 0x2E), sum(before, 0x10, 0x2D, skip));
            // The second sum runs from 0x37 to the stated end and passes over 0x3E, 0x3F and 0x60,
            // so it must use the values from before those bytes were stored. An end of 0x30 lies
            // below the start, and the checksum is then 0.
            EXPECT_EQ(stored(*image, 0x3E), c.end >= 0x37 ? sum(before, 0x37, c.end, skip) : 0);
            EXPECT_EQ(image->at(0x60), 0x5A);
        }
        // Register r holds r * 3 + 2 in the optimal block and r * 7 + 1 in the failsafe block. For
        // 0x20 that is 0x62 and 0xE1, so swapped blocks would show.
        EXPECT_EQ(d.optimal[0x20], static_cast<std::uint8_t>(0x20 * 3 + 2));
        EXPECT_EQ(d.failsafe[0x20], static_cast<std::uint8_t>(0x20 * 7 + 1));
        EXPECT_EQ(d.failsafe[0x7F], 0);  // the failsafe block is one register short
    }
}

TEST(SetupData, IncompleteRecordsAreInvalid) {
    for (auto [sds, post] : {std::pair{false, true}, std::pair{true, false}}) {
        romkit::SetupPlan plan;
        plan.withSds = sds;
        plan.withPost = post;
        EXPECT_FALSE(rom::ValidSetupDefaults(rom::BuildSetupDefaults(romkit::buildSetupData(plan))));
    }
    // Kept in a variable because the span below only refers to the bytes and does not hold them.
    auto full = romkit::buildSetupData({});
    EXPECT_FALSE(rom::ValidSetupDefaults(rom::BuildSetupDefaults(std::span(full).first(full.size() - 10))));
}

TEST(SetupData, LayoutChecksumOfARomFile) {
    struct Case {
        const char* name;
        bool module;
        bool present;
        bool post;
        int code;
    } cases[] = {
        {"valid", true, true, true, 0},
        {"no setup-data module", false, true, true, err::kLoadCmosDefaults},
        {"RUN_CSEG without its present bit", true, false, true, err::kLoadCmosDefaults},
        {"no $SDSPOST", true, true, false, err::kInvalidLoadCmos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = basicPlan();
        if (c.module) {
            romkit::SetupPlan setup;
            setup.segments = {{"RUN_CSEG", c.present}};
            setup.withPost = c.post;
            // Differs from the 0x5A that the plan holds by default, so the result must have been
            // read from this module.
            setup.layoutChecksum = 0xA7;
            // Stored compressed, so the checksum can be read only after the module has been
            // expanded.
            plan.modules.push_back(module(rom::module_type::kSetupData, romkit::buildSetupData(setup), true));
        }
        auto a = analyse(romkit::buildImage(plan));
        ASSERT_EQ(a->status, 0);
        auto result = rom::GetLayoutChecksum(a->model());
        // A missing module and a segment without its present bit give the same code. A missing
        // $SDSPOST is met later, in data that was found, and has a code of its own.
        EXPECT_EQ(result.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(result.checksum, 0xA7);
        }
    }
}

}  // namespace
