// Sum helpers, the boot block checksum, module checksums with the layout-version rule and the
// /B marking, and block header checksums.
#include "rom/checksums.h"

#include <gtest/gtest.h>

#include "tests/rom/rom_fixtures.h"

namespace {

using namespace rom_fixtures;

// The negated sums count a partial last word or dword, while dwordSum drops it. In the first check
// word 11 is 1, giving -1 or 0xFFFF; one byte more brings in word 12 with its 7, giving -8.
TEST(SumHelpers, WordAndDwordCounts) {
    std::vector<std::uint8_t> bytes(26, 0);
    bytes[22] = 1;   // word 11: counted over 24 bytes
    bytes[24] = 7;   // word 12: beyond 24 bytes
    EXPECT_EQ(rom::NegWordSum(std::span(bytes).first(24)), 0xFFFF);
    EXPECT_EQ(rom::NegWordSum(std::span(bytes).first(25)), static_cast<std::uint16_t>(-8));  // 13 words, last one padded
    EXPECT_EQ(rom::NegDwordSum({}), 0u);
    std::vector<std::uint8_t> dwords = {1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(rom::NegDwordSum(std::span(dwords).first(8)), static_cast<std::uint32_t>(-3));
    // The ninth byte opens a third dword, so the sum is 1 + 2 + 4 = 7 before negation.
    EXPECT_EQ(rom::NegDwordSum(std::span(dwords).first(9)), static_cast<std::uint32_t>(-7));
    EXPECT_EQ(rom::dwordSum(std::span(dwords).first(11)), 3u);  // a partial dword is not summed
    // This one is the complement, not the negation: ~3 is 0xFFFFFFFC, one less than the 0xFFFFFFFD
    // that NegDwordSum gives for the same bytes.
    EXPECT_EQ(rom::transferChecksum(std::span(dwords).first(8)), ~3u);
}

TEST(BootBlockChecksum, ChecksumDwordPositionAndUpdate) {
    std::vector<std::uint8_t> block = pseudoRandom(0x10000, 4);
    // Random data could contain the tag by chance, which would move the checksum position.
    // Clearing the first character of each match rules that out.
    for (std::size_t i = 0; i + 4 <= block.size(); ++i)
        if (std::memcmp(block.data() + i, "$BCS", 4) == 0) block[i] = 0;
    // Without a tag the checksum dword sits 0xB0 bytes before the end: 0x10000 - 0xB0 = 0xFF50.
    EXPECT_EQ(rom::bootBlockChecksumPosition(block), 0xFF50u);
    rom::UpdateBootBlockChecksum(block);
    EXPECT_EQ(rom::dwordSum(block), 0u);
    std::memcpy(block.data() + 0x100, "$BCS", 4);
    // With a tag the checksum dword follows its four characters directly, at 0x100 + 4.
    EXPECT_EQ(rom::bootBlockChecksumPosition(block), 0x104u);
    rom::UpdateBootBlockChecksum(block);
    EXPECT_EQ(rom::dwordSum(block), 0u);
    // with an extended boot block at its start, only the rest sums to zero
    std::vector<std::uint8_t> withEbb = block;
    std::memcpy(withEbb.data() + 0x2000, "$BCS", 4);  // the first tag must lie after the extended boot block
    std::memset(withEbb.data() + 0x100, 0, 4);
    std::memcpy(withEbb.data(), "QOREBBLK", 8);
    // The header's length field says that the extended boot block takes the first 0x1000 bytes.
    // The tag at 0x2000 therefore lies in the part that is summed, and the sum checked below
    // starts at 0x1000.
    write32(withEbb, 12, 0x1000);
    rom::UpdateBootBlockChecksum(withEbb);
    EXPECT_EQ(rom::dwordSum(std::span(withEbb).subspan(0x1000)), 0u);
}

TEST(BootBlockChecksum, OkAndBad) {
    for (bool bad : {false, true}) {
        SCOPED_TRACE(bad);
        auto plan = basicPlan();
        plan.bootBlock.badChecksum = bad;
        auto a = analyse(romkit::buildImage(plan));
        // A wrong checksum does not make the analysis fail; it is reported by the separate check
        // alone.
        ASSERT_EQ(a->status, 0);
        EXPECT_EQ(rom::CheckBootBlockChecksum(a->model()), !bad);
    }
    rom::RomImageModel tiny;
    // Three bytes cannot hold even one checksum dword, and such a block is expected to pass.
    tiny.bootBlock = {1, 2, 3};
    EXPECT_TRUE(rom::CheckBootBlockChecksum(tiny));
}

// A bad checksum on a module inside a block is tolerated at layout version 3.10 but not at 4.05 or
// 4.10. On a module outside the blocks it is an error at 3.10 too.
TEST(ModuleChecksums, LayoutVersionRuleForBlockModules) {
    struct Case {
        const char* version;
        bool badInBlock;
        bool badOutside;
        bool ok;
    } cases[] = {
        {"3.10", true, false, true},
        {"4.05", true, false, false},
        {"4.10", true, false, false},
        {"3.10", false, true, false},
        {"4.05", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.badInBlock ? " bad in block" : "") + (c.badOutside ? " bad outside" : ""));
        auto plan = basicPlan();
        plan.layout.version = c.version;
        romkit::BlockPlan ncb;
        ncb.offset = 0x40000;
        ncb.length = 0x4000;
        auto inBlock = module(0x75, text("module inside the NCB............"));
        inBlock.badChecksum = c.badInBlock;
        ncb.modules.push_back(inBlock);
        plan.blocks = {ncb};
        // The first module of the basic plan lies outside the NCB, so it stands for the modules
        // that the version rule does not excuse.
        plan.modules[0].badChecksum = c.badOutside;
        auto a = analyse(romkit::buildImage(plan));
        ASSERT_EQ(a->status, 0);
        EXPECT_EQ(rom::CheckModuleChecksums(a->model(), std::nullopt).ok, c.ok);
    }
}

TEST(ModuleChecksums, LinksAndFragments) {
    auto plan = basicPlan();
    auto split = module(0x76, pseudoRandom(3000, 3), true);
    split.fragments = 3;
    plan.modules.push_back(split);
    romkit::ModulePlan link;
    link.type = 0x77;
    link.link = true;
    // Drops the plan's ROM ID module so that the link is the last table entry, which the check on
    // back() and the two pops below depend on.
    plan.romIdModule.reset();
    plan.modules.push_back(link);
    auto a = analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    ASSERT_EQ(a->model().modules.back().link, 1);
    EXPECT_TRUE(rom::CheckModuleChecksums(a->model(), std::nullopt).ok);
    // a table that ends inside a split module is bad
    a->model().modules.pop_back();
    // The first pop removed the link and this one removes the last of the three fragments, leaving
    // the split module unfinished.
    a->model().modules.pop_back();
    EXPECT_FALSE(rom::CheckModuleChecksums(a->model(), std::nullopt).ok);
}

// The module sits at linear 0xFC000. A system boot block of 0x4000 bytes below 1 MB starts exactly
// there and is reached; one of 0x2000 starts at 0xFE000 and is not.
TEST(ModuleChecksums, AModuleInTheSystemBootBlockReachesIt) {
    for (const auto& c : kSystemBootBlockCases) {
        SCOPED_TRACE(c.systemBootBlock.value_or(0));
        auto plan = planWithAModuleHigh();
        plan.romIdModule.reset();
        auto a = analyse(romkit::buildImage(plan));
        ASSERT_EQ(a->status, 0);
        const rom::ModuleChecksums result = rom::CheckModuleChecksums(a->model(), c.systemBootBlock);
        // Reaching the system boot block is reported apart from the checksum result and does not
        // make it bad.
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.reachesBootBlock, c.reached);
    }
}

TEST(BlockChecksums, UpdateAndCheck) {
    std::vector<std::uint8_t> block = pseudoRandom(0x1000, 9);
    std::memcpy(block.data(), "QORNCBLK", 8);
    rom::UpdateBlockChecksums(block);
    auto ok = rom::CheckBlockChecksums(block);
    EXPECT_TRUE(ok.header);
    EXPECT_TRUE(ok.block);
    // After the update the header's twelve words sum to zero by themselves, independently of the
    // block's contents.
    EXPECT_EQ(rom::NegWordSum(std::span(block).first(24)), 0);
    // Flips one bit well past the 24-byte header, so the damage has to show in the block checksum.
    block[0x800] ^= 1;
    auto bad = rom::CheckBlockChecksums(block);
    EXPECT_FALSE(bad.block);
}

}  // namespace
