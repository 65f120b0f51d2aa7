// Boot block, extended boot block, BBFS and non-critical blocks with their modules, ROM holes
// and the names of layout record 0x51.
#include <gtest/gtest.h>

#include "rom/analysis_status.h"
#include "rom/rom_image_model.h"
#include "tests/rom/rom_fixtures.h"

namespace {

using namespace rom_fixtures;
namespace status = rom::status;

// Collects the block names in table order, so a single vector comparison checks the number of
// blocks, their order and their names together.
std::vector<std::string> blockNames(const rom::RomImageModel& model) {
    std::vector<std::string> names;
    for (const auto& b : model.blocks) names.emplace_back(rom::nameText(b.name));
    return names;
}

// The extended boot block is carved from the low end of the boot block. With a 1 MB image and
// 0x10000 bytes of boot block, the area starts at 0x100000 - 0x10000 = 0xF0000. The first 0x4000
// bytes become the table entry, and the remaining 0xC000 are what the model keeps as the boot
// block.
TEST(BlockTable, ExtendedBootBlockShortensTheBootBlock) {
    auto plan = basicPlan();
    plan.size = 0x100000;
    plan.bootBlock.size = 0x10000;
    plan.bootBlock.extendedSize = 0x4000;
    plan.bootBlock.extendedModules.push_back(module(0x70, text("in the extended boot block")));
    // The returned object owns the bytes that the model is a view of, so it has to stay alive as
    // long as the reference taken from it below.
    auto a = analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    const auto& m = a->model();
    ASSERT_EQ(m.blocks.size(), 1u);
    EXPECT_EQ(rom::nameText(m.blocks[0].name), "EBB");
    EXPECT_EQ(m.blocks[0].kind, rom::block_kind::kExtendedBootBlock);
    EXPECT_EQ(m.blocks[0].offset, 0xF0000u);
    EXPECT_EQ(m.blocks[0].length, 0x4000u);
    EXPECT_EQ(m.blocks[0].attribute, 0xFF);
    EXPECT_EQ(m.blocks[0].moduleCount, 1);
    EXPECT_EQ(m.bootBlockLength, 0xC000u);
    ASSERT_EQ(m.bootBlock.size(), 0xC000u);
    // The size alone would not show which end was cut off. The remaining boot block has to be the
    // last 0xC000 bytes of the image.
    EXPECT_TRUE(std::equal(m.bootBlock.begin(), m.bootBlock.end(), m.image.end() - 0xC000));
    auto i = rom::FindModuleIndex(m, 0x70, 0, 0);
    // The lookup reports a miss as kNoModule, which must be ruled out before the result is used as
    // an index.
    ASSERT_NE(i, rom::kNoModule);
    EXPECT_EQ(rom::nameText(m.modules[i].blockName), "EBB");
    // The first module's anchor lies 32 bytes into the block, after the 24-byte block header and 8
    // more bytes: 0xF0000 + 0x20 = 0xF0020.
    EXPECT_EQ(m.modules[i].anchor, 0xF0000u + 24 + 8);
}

// The plan lists the BBFS between the two NCBs, yet the table must put it first, then the extended
// boot block, then the NCBs. The BBFS uses up no NCB number, so the block planned third is still
// NCB01.
TEST(BlockTable, BbfsComesFirstThenEbbThenNcbs) {
    auto plan = basicPlan();
    // The boot block begins at 0x80000 - 0x10000 = 0x70000, so taking 0x2000 bytes for the
    // extended part leaves the boot block proper starting at 0x72000.
    plan.bootBlock.extendedSize = 0x2000;
    romkit::BlockPlan ncb0, ncb1, bbfs;
    ncb0.offset = 0x40000;
    ncb0.length = 0x8000;
    ncb0.modules.push_back(module(0x71, text("module of the first NCB")));
    ncb0.modules.push_back(module(0x72, pseudoRandom(600, 2), true));
    // Slots pair with the modules by position: 0x71 gets slot 0 and 0x72 gets slot 6.
    ncb0.slotsForModules = {0, 6};
    ncb1.offset = 0x48000;
    ncb1.length = 0x8000;
    ncb1.attribute = 0x11;
    bbfs.offset = 0x7E000;  // inside the boot block proper
    bbfs.length = 0x1000;
    // The plan asks for no header on this block, so the one checked below has to be supplied while
    // the image is analysed.
    bbfs.writeHeader = false;
    plan.blocks = {ncb0, bbfs, ncb1};
    auto a = analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    const auto& m = a->model();
    EXPECT_EQ(blockNames(m), (std::vector<std::string>{"BBFS", "EBB", "NCB00", "NCB01"}));
    EXPECT_EQ(m.blocks[0].kind, rom::block_kind::kBbfs);
    EXPECT_EQ(std::string(m.blocks[0].header.begin(), m.blocks[0].header.begin() + 8), "QORNCBLK");
    // The header is copied to a vector because read32 takes one. The dword at offset 20 is
    // expected to be all ones, as in the headers checked in TableOperations.
    EXPECT_EQ(read32(std::vector<std::uint8_t>(m.blocks[0].header.begin(), m.blocks[0].header.end()), 20), 0xFFFFFFFFu);
    EXPECT_EQ(m.blocks[2].moduleCount, 2);
    EXPECT_EQ(m.blocks[3].attribute, 0x11);
    auto slotted = rom::FindModuleIndex(m, 0x72, 0, 0);
    ASSERT_NE(slotted, rom::kNoModule);
    EXPECT_EQ(m.modules[slotted].slot, 6);
    EXPECT_EQ(m.modules[rom::FindModuleIndex(m, 0x71, 0, 0)].slot, 0);
    // Slot 0 does not count, so of the two modules in NCB00 just the one in slot 6 adds to this
    // total.
    EXPECT_EQ(m.slotInsideCount, 1);
    EXPECT_EQ(rom::nameText(m.modules[slotted].blockName), "NCB00");
}

// Hole lengths round up to a multiple of 16: 0x1001 becomes 0x1010, 0x103 becomes 0x110, and 0x20
// stays as it is. The two holes planned without data come back with empty data although their
// attributes differ, 0xFF and 0x00.
TEST(BlockTable, HolesAreRoundedAndBlankOnesHoldNoData) {
    auto plan = basicPlan();
    romkit::HolePlan blank, filled, zeros;
    blank.offset = 0x50000;
    blank.length = 0x1001;
    blank.attribute = 0xFF;
    blank.name = "BLANK";
    filled.offset = 0x52000;
    filled.length = 0x20;
    filled.attribute = 0xFF;
    filled.data = text("kept across updates");
    zeros.offset = 0x53000;
    zeros.length = 0x103;
    zeros.attribute = 0x00;
    plan.holes = {blank, filled, zeros};
    auto a = analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    const auto& holes = a->model().holes;
    ASSERT_EQ(holes.size(), 3u);
    EXPECT_EQ(holes[0].length, 0x1010u);
    EXPECT_TRUE(holes[0].data.empty());
    EXPECT_EQ(rom::nameText(holes[0].name), "BLANK");
    EXPECT_EQ(holes[1].data.size(), 0x20u);
    // The data covers the whole hole of 32 bytes, not just the text, so the comparison is limited
    // to the 19 characters written.
    EXPECT_EQ(std::string(holes[1].data.begin(), holes[1].data.begin() + 19), "kept across updates");
    EXPECT_EQ(holes[2].length, 0x110u);
    EXPECT_TRUE(holes[2].data.empty());
    EXPECT_EQ(holes[2].attribute, 0);
}

TEST(BlockTable, Record0x51RenamesABlockAndItsModules) {
    auto plan = basicPlan();
    romkit::BlockPlan ncb0, ncb1;
    ncb0.offset = 0x40000;
    ncb0.length = 0x4000;
    ncb1.offset = 0x44000;
    ncb1.length = 0x4000;
    ncb1.modules.push_back(module(0x73, text("renamed with its block")));
    plan.blocks = {ncb0, ncb1};
    // The first number selects blocks, the second is an index counted from zero, so this names the
    // second NCB. Its module must report the new name as well.
    plan.layout.names.push_back({1, 1, "LOGO"});
    plan.layout.names.push_back({0, 5, "NOWHERE"});  // no hole 5: names nothing
    auto a = analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    const auto& m = a->model();
    EXPECT_EQ(blockNames(m), (std::vector<std::string>{"NCB00", "LOGO"}));
    EXPECT_EQ(rom::nameText(m.modules[rom::FindModuleIndex(m, 0x73, 0, 0)].blockName), "LOGO");
}

// NCB numbers run on from one record to the next. The second block is the first of its own record,
// but it must still become NCB01, and index 1 in the names record must reach it.
TEST(BlockTable, NcbsAreNumberedAcrossEveryRecord0x50) {
    // two records 0x50 of one NCB each, then a record 0x51 that renames the second NCB only
    for (bool rename : {false, true}) {
        SCOPED_TRACE(rename);
        auto plan = basicPlan();
        romkit::BlockPlan first, second;
        first.offset = 0x40000;
        first.length = 0x4000;
        first.modules.push_back(module(0x75, text("in the first NCB")));
        second.offset = 0x44000;
        second.length = 0x4000;
        second.modules.push_back(module(0x76, text("in the second NCB")));
        // Moves this block into a second record 0x50; without it both blocks would share one
        // record and the carried-over numbering would not be tested.
        second.layoutRecord = 1;
        plan.blocks = {first, second};
        if (rename) {
            // One element of 18 bytes: the two index bytes, then 16 bytes of name. "LOGO" brings
            // it to 6 bytes, and the resize below adds 12 zeros.
            romkit::RawRecord names{0x51, 18, 1, {1, 1}};
            const std::string name = "LOGO";
            names.elements.insert(names.elements.end(), name.begin(), name.end());
            names.elements.resize(18, 0);
            plan.layout.extraRecords.push_back(names);  // after both records 0x50
        }
        auto a = analyse(romkit::buildImage(plan));
        ASSERT_EQ(a->status, 0);
        const auto& m = a->model();
        EXPECT_EQ(blockNames(m), (std::vector<std::string>{"NCB00", rename ? "LOGO" : "NCB01"}));
        EXPECT_EQ(rom::nameText(m.modules[rom::FindModuleIndex(m, 0x75, 0, 0)].blockName), "NCB00");
        EXPECT_EQ(rom::nameText(m.modules[rom::FindModuleIndex(m, 0x76, 0, 0)].blockName), rename ? "LOGO" : "NCB01");
        // Each block counts its own module, so the second record must not add to the count of the
        // first block.
        EXPECT_EQ(m.blocks[0].moduleCount, 1);
        EXPECT_EQ(m.blocks[1].moduleCount, 1);
    }
}

TEST(BlockTable, Limits) {
    {
        auto plan = basicPlan();
        romkit::BlockPlan full;
        full.offset = 0x40000;
        full.length = 0x8000;
        // Seventeen modules in one block are refused with a status of their own, even though these
        // tiny ones would easily fit its 0x8000 bytes.
        for (int i = 0; i < 17; ++i) full.modules.push_back(module(0x74, text("m")));
        plan.blocks = {full};
        EXPECT_EQ(analyse(romkit::buildImage(plan))->status, status::kTooManyBlockModules);
    }
}

TEST(BlockTable, ABlockOrHoleOutsideTheImageIsRejected) {
    for (bool hole : {false, true}) {
        SCOPED_TRACE(hole);
        auto plan = basicPlan();
        plan.layout.compress = false;
        romkit::RawRecord r{0x50, 10, 1, {}};
        // After the kind byte and a zero come two little-endian dwords: 00 F0 07 00 is 0x7F000 and
        // 00 20 00 00 is 0x2000. The range ends at 0x81000, which is 0x1000 past the 0x80000-byte
        // image. The kind byte alone decides which of the two statuses is expected.
        r.elements = {static_cast<std::uint8_t>(hole ? 0 : 2), 0, 0x00, 0xF0, 0x07, 0x00, 0x00, 0x20, 0x00, 0x00};
        plan.layout.extraRecords.push_back(r);  // offset 0x7F000, length 0x2000
        EXPECT_EQ(analyse(romkit::buildImage(plan))->status, hole ? status::kHoleOutsideImage : status::kBlockOutsideImage);
    }
}

TEST(BlockTable, TableOperations) {
    rom::RomImageModel model;
    EXPECT_EQ(rom::RemoveBlockEntry(model, 0), status::kRemoveBlockFromEmpty);
    rom::BlockEntry ebb;
    ebb.kind = rom::block_kind::kExtendedBootBlock;
    ebb.length = 0x4000;
    rom::BlockEntry ncb;
    ncb.length = 0x1000;
    // An insert position past the end is accepted: index 5 in an empty table simply adds the
    // entry.
    ASSERT_EQ(rom::InsertBlockEntry(model, 5, ncb), 0);
    // Inserting at the front pushes the NCB to index 1. Neither entry was given header bytes, so
    // the tags checked next come from the insertion, which picks them by the entry's kind.
    ASSERT_EQ(rom::InsertBlockEntry(model, 0, ebb), 0);
    EXPECT_EQ(std::string(model.blocks[0].header.begin(), model.blocks[0].header.begin() + 8), "QOREBBLK");
    EXPECT_EQ(std::string(model.blocks[1].header.begin(), model.blocks[1].header.begin() + 8), "QORNCBLK");
    std::vector<std::uint8_t> header(model.blocks[0].header.begin(), model.blocks[0].header.end());
    // Header layout: the header's own size of 24 at byte 8, the block length at 12, and all ones
    // at 20.
    EXPECT_EQ(header[8], 24);
    EXPECT_EQ(read32(header, 12), 0x4000u);
    EXPECT_EQ(read32(header, 20), 0xFFFFFFFFu);
    // Removal is stricter than insertion. With two entries, index 2 is one past the end and is
    // refused.
    EXPECT_EQ(rom::RemoveBlockEntry(model, 2), status::kRemoveBlockIndex);
    EXPECT_EQ(rom::RemoveBlockEntry(model, 0), 0);
    EXPECT_EQ(model.blocks.size(), 1u);
    // Fills the table to its limit directly, so that the next insertion is the first one too many.
    model.blocks.resize(rom::kMaxBlocks);
    EXPECT_EQ(rom::InsertBlockEntry(model, 0, ncb), status::kTooManyBlocks);
}

}  // namespace
