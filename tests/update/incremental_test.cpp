// The block passes ask the BIOS only for what a block needs: nothing for a block that holds its
// new contents, a write alone for one whose new contents only clear bits, an erase and a write
// otherwise; the progress, the checks and the retries stay what they were.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "program_fixture.h"
#include "support/recorded_progress.h"
#include "update/block_change.h"
#include "update/program_blocks.h"

namespace update {
namespace {

using namespace update_testing;

using mixed::kMain1;
using mixed::kMain2;

/// The main BIOS blocks of the mixed layout and what each needs from the flash the test starts
/// with. The chip erases 4 KB sectors, so each block is several chip operations.
struct PlannedBlock {
    Range range;
    BlockChange change;
};
const std::vector<PlannedBlock>& plannedBlocks() {
    static const std::vector<PlannedBlock> blocks = {
        {{0x00000, 0x4000}, BlockChange::Unchanged},  {{0x04000, 0x4000}, BlockChange::ClearsBits},
        {{0x08000, 0x4000}, BlockChange::NeedsErase}, {{0x0C000, 0x4000}, BlockChange::NeedsErase},
        {{0x10000, 0x4000}, BlockChange::ClearsBits}, {{0x14000, 0x4000}, BlockChange::NeedsErase},
        {{0x18000, 0x4000}, BlockChange::Unchanged},  {{0x1C000, 0x4000}, BlockChange::NeedsErase},
        {{0x28000, 0x8000}, BlockChange::Unchanged},  {{0x30000, 0x8000}, BlockChange::NeedsErase},
    };
    return blocks;
}

/// The image over the flash: each planned block changed as its plan says. The block at 0xC000
/// differs in one bit of its last byte only, which must go from 0 to 1.
std::vector<std::uint8_t> plannedImage(const std::vector<std::uint8_t>& flash) {
    std::vector<std::uint8_t> image = flash;
    const std::vector<std::uint8_t> other = pseudoRandom(flash.size(), 77);
    for (const PlannedBlock& block : plannedBlocks()) {
        for (std::uint32_t i = block.range.offset; i < block.range.offset + block.range.size; ++i) {
            // the block at 0x10000 differs in its second kilobyte only
            const bool changes = block.range.offset != 0x10000 || (i >= 0x10400 && i < 0x10800);
            if (block.change == BlockChange::ClearsBits && changes) image[i] = flash[i] & other[i];
            if (block.change == BlockChange::NeedsErase) image[i] = other[i];
        }
    }
    std::copy_n(flash.begin() + 0xC000, 0x4000, image.begin() + 0xC000);
    std::size_t last = 0xFFFF;
    while (flash[last] == 0xFF) --last;
    // the lowest bit that is 0
    image[last] = static_cast<std::uint8_t>(flash[last] | (~flash[last] & (flash[last] + 1)));
    return image;
}

/// The chip operations of a kind inside the range, from the log's position on.
std::size_t operationsIn(const ProgramFixture& f, sim::FlashOp kind, const Range& range, std::size_t from = 0) {
    std::size_t n = 0;
    for (std::size_t i = from; i < f.board->flash.log.size(); ++i) {
        const sim::FlashOperation& op = f.board->flash.log[i];
        if (op.op == kind && range.contains(op.offset)) ++n;
    }
    return n;
}

const PassRecord* passOf(const ProgramFixture& f, const std::string& region, const std::string& pass) {
    for (const PassRecord& record : f.session.update.passes)
        if (record.region == region && record.pass == pass) return &record;
    return nullptr;
}

TEST(IncrementalUpdate, EachBlockGetsOnlyWhatItNeedsAndTheFlashEndsAsAFullRewriteLeavesIt) {
    ProgramFixture f;
    f.options({"/P", "/X"});
    const std::vector<std::uint8_t> flash = pseudoRandom(0x40000, 7);
    f.flashWith(flash);
    const std::vector<std::uint8_t> image = plannedImage(flash);
    ASSERT_EQ(compareBlock(std::span(flash).subspan(0xC000, 0x4000), std::span(image).subspan(0xC000, 0x4000)),
              BlockChange::NeedsErase);
    f.image(image);
    f.discover();
    const std::size_t mark = f.board->flash.log.size();
    EXPECT_EQ(f.programAndExit(), 0) << f.system.console;
    expectFlashProgrammed(f.board->flash, f.before, image, {kMain1, kMain2}, mark);
    unsigned counts[3] = {};
    for (const PlannedBlock& block : plannedBlocks()) {
        SCOPED_TRACE(block.range.offset);
        const std::size_t erases = operationsIn(f, sim::FlashOp::Erase, block.range, mark);
        const std::size_t programs = operationsIn(f, sim::FlashOp::Program, block.range, mark);
        const std::size_t reads = operationsIn(f, sim::FlashOp::Read, block.range, mark);
        ++counts[static_cast<int>(block.change)];
        // every block is read before the erase pass and read again by the verify pass
        EXPECT_EQ(reads, 2 * block.range.size / 1024);
        switch (block.change) {
        case BlockChange::Unchanged:
            EXPECT_EQ(erases, 0u);
            EXPECT_EQ(programs, 0u);
            break;
        case BlockChange::ClearsBits: {
            // only the kilobytes that differ are written
            std::size_t differing = 0;
            for (std::uint32_t unit = block.range.offset; unit < block.range.offset + block.range.size; unit += 1024)
                if (!std::equal(flash.begin() + unit, flash.begin() + unit + 1024, image.begin() + unit)) ++differing;
            EXPECT_EQ(erases, 0u);
            EXPECT_EQ(programs, differing);
            EXPECT_EQ(differing, block.range.offset == 0x10000 ? 1u : block.range.size / 1024);
            break;
        }
        case BlockChange::NeedsErase:
            EXPECT_EQ(erases, block.range.size / f.layout.chipSector);
            EXPECT_EQ(programs, block.range.size / 1024);
            break;
        }
    }
    for (const char* pass : {"erase", "write"}) {
        SCOPED_TRACE(pass);
        const PassRecord* record = passOf(f, "main BIOS", pass);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->blocks, plannedBlocks().size());
        EXPECT_EQ(record->skipped, counts[0]);
        EXPECT_EQ(record->writtenWithoutErase, counts[1]);
        EXPECT_EQ(record->erased, counts[2]);
    }
    const PassRecord* verify = passOf(f, "main BIOS", "verify");
    ASSERT_NE(verify, nullptr);
    EXPECT_EQ(verify->blocks, plannedBlocks().size());
}

TEST(IncrementalUpdate, TheProgressIsTheSameAsWhenEveryBlockIsRewritten) {
    // the same image over a flash where every block differs, and over one where some hold their
    // contents already: the same progress calls and the same console text; the blocks left
    // alone are the ones the calls mark as skipped
    const std::vector<std::uint8_t> flash = pseudoRandom(0x40000, 7);
    const std::vector<std::uint8_t> image = plannedImage(flash);
    struct Run {
        std::vector<std::vector<std::uint32_t>> calls;
        std::vector<std::uint32_t> skipped;
        std::string console;
    };
    auto run = [&](const std::vector<std::uint8_t>& start, bool recorded, bool strictBios = false) {
        ProgramFixture f;
        // a BIOS that programs erased flash only refuses each write without an erase: the
        // write after the erase makes the steps the refused one did not
        if (strictBios) f.biosFaults({{"writeNeedsErase", true}});
        f.options({"/P", "/X"});
        f.flashWith(start);
        f.image(image);
        Run r;
        if (recorded) {
            testing_support::RecordedProgress progress(
                [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) { r.calls.push_back({a, b, c}); });
            f.discover();
            EXPECT_EQ(AllocateBlockBuffer(f.session), 0);
            EXPECT_EQ(ProgramBlocks(f.session, f.session.rom.image.bytes, &progress, &progress, &progress), 0);
            ReleaseBlockBuffer(f.session);
            r.skipped = progress.skipped;
        } else {
            EXPECT_EQ(f.programAndExit(), 0);
        }
        expectFlashProgrammed(f.board->flash, f.before, image, {kMain1, kMain2});
        r.console = f.system.console;
        return r;
    };
    const std::vector<std::uint8_t> allDifferent = pseudoRandom(0x40000, 1234);
    const Run full = run(allDifferent, true);
    const Run incremental = run(flash, true);
    EXPECT_TRUE(full.skipped.empty());
    EXPECT_EQ(incremental.calls, full.calls);
    EXPECT_EQ(run(flash, true, true).calls, full.calls);
    // erase pass: one skip per block not erased; write pass: one per kilobyte of the unchanged
    // blocks
    std::vector<std::uint32_t> expected;
    const std::uint32_t base = 0x100000 - 0x40000;
    for (const PlannedBlock& block : plannedBlocks())
        if (block.change != BlockChange::NeedsErase) expected.push_back(base + block.range.offset);
    // (and one per kilobyte that holds its contents already of a block written without an erase)
    for (const PlannedBlock& block : plannedBlocks())
        for (std::uint32_t unit = block.range.offset; unit < block.range.offset + block.range.size; unit += 1024)
            if (block.change != BlockChange::NeedsErase &&
                std::equal(flash.begin() + unit, flash.begin() + unit + 1024, image.begin() + unit))
                expected.push_back(base + unit);
    EXPECT_EQ(incremental.skipped, expected);
    EXPECT_EQ(run(flash, false).console, run(allDifferent, false).console);
}

TEST(IncrementalUpdate, AWriteWithoutAnEraseThatFailsGetsAnEraseOfItsOwnAndRetryOneStillFlashes) {
    // block 0x4000 only clears bits; each case makes its write without an erase fail once
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool strictBios;                  // the service programs erased kilobytes only
        std::optional<sim::FlashOp> fault;  // on the block's first operation of this kind
    };
    const Case cases[] = {
        {"a BIOS that programs erased flash only", {}, true, std::nullopt},
        {"the same with one attempt", {"/RETRY:1"}, true, std::nullopt},
        {"a write that fails once, with one attempt", {"/RETRY:1"}, false, sim::FlashOp::Program},
        {"a verify that fails once, with one attempt", {"/RETRY:1"}, false, sim::FlashOp::Read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFixture f;
        if (c.strictBios) f.biosFaults({{"writeNeedsErase", true}});
        std::vector<std::string> args = {"/P", "/X"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        f.options(args);
        const std::vector<std::uint8_t> flash = pseudoRandom(0x40000, 7);
        f.flashWith(flash);
        const std::vector<std::uint8_t> image = plannedImage(flash);
        f.image(image);
        if (c.fault == sim::FlashOp::Program) f.fault(sim::FlashOp::Program, 0x4000, 1);
        // the verify pass's first read of the sector comes after the erase pass's
        if (c.fault == sim::FlashOp::Read) f.fault(sim::FlashOp::Read, 0x4000, f.keepReads() + 1);
        f.discover();
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.programAndExit(), 0) << f.system.console;
        expectFlashProgrammed(f.board->flash, f.before, image, {kMain1, kMain2}, mark);
        // one erase of the block's sectors, and none of the blocks that hold their contents
        EXPECT_EQ(operationsIn(f, sim::FlashOp::Erase, {0x4000, 0x4000}, mark), 4u);
        EXPECT_EQ(operationsIn(f, sim::FlashOp::Erase, {0x0000, 0x4000}, mark), 0u);
        const PassRecord* write = passOf(f, "main BIOS", "write");
        ASSERT_NE(write, nullptr);
        EXPECT_EQ(write->retries, 0u);
    }
}

TEST(IncrementalUpdate, AFailedWriteWithoutAnEraseIsRestoredOnAnErasedBlock) {
    // block 0x4000 only clears bits: its write without an erase takes its first sector and fails
    // on the second, and no erase of the block takes before the pass gives up. The block then
    // holds its first 4 KB new and the rest old, which its old contents written over it cannot
    // mend: the restore erases it first.
    ProgramFixture f;
    f.options({"/P", "/X", "/RETRY:1"});
    const std::vector<std::uint8_t> flash = pseudoRandom(0x40000, 7);
    f.flashWith(flash);
    const std::vector<std::uint8_t> image = plannedImage(flash);
    f.image(image);
    f.fault(sim::FlashOp::Program, 0x5000, 1);
    for (std::uint32_t attempt = 1; attempt <= 1 + kRepairLimit; ++attempt) f.fault(sim::FlashOp::Erase, 0x4000, attempt);
    EXPECT_EQ(f.programAndExit(), err::kWriteFlash) << f.system.console;
    const auto now = f.board->flash.contents();
    EXPECT_TRUE(std::equal(now.begin() + 0x4000, now.begin() + 0x8000, flash.begin() + 0x4000))
        << "the block does not hold its old contents";
    EXPECT_NE(f.system.console.find("- Restoring flash ....... done"), std::string::npos) << f.system.console;
}

TEST(IncrementalUpdate, TheRestoreOfABlockWithAReservedAreaErasesAroundIt) {
    // the EC block [0x10000, 0x14000) keeps [0x11000, 0x12000); its new contents only clear bits.
    // Its write without an erase takes the part before the reserved area and fails after it, no
    // erase takes before the pass gives up, and the restore erases the parts and writes them back
    ProgramFixture f;
    f.ecRecord(0x04, 0x10000, 0x4000, 0x1000, 0x1000);
    f.options({"/E", "/X", "/RETRY:1"});
    const std::vector<std::uint8_t> flash = pseudoRandom(0x40000, 7);
    f.flashWith(flash);
    std::vector<std::uint8_t> image = flash;
    const std::vector<std::uint8_t> other = pseudoRandom(0x40000, 77);
    for (std::uint32_t i = 0x10000; i < 0x14000; ++i) image[i] = flash[i] & other[i];
    f.image(image);
    f.fault(sim::FlashOp::Program, 0x12000, 1);
    for (std::uint32_t attempt = 1; attempt <= 1 + kRepairLimit; ++attempt) f.fault(sim::FlashOp::Erase, 0x10000, attempt);
    EXPECT_EQ(f.programAndExit(), err::kWriteFlash) << f.system.console;
    const auto now = f.board->flash.contents();
    EXPECT_TRUE(std::equal(now.begin() + 0x10000, now.begin() + 0x14000, flash.begin() + 0x10000))
        << "the block does not hold its old contents";
    EXPECT_NE(f.system.console.find("- Restoring EC .......... done"), std::string::npos) << f.system.console;
}

TEST(IncrementalUpdate, BlocksThatCannotBeComparedOrAreAlwaysProgrammedAreErasedAndWritten) {
    // the flash already holds the image: only the descriptor's block (its flags ask for it) and
    // the block whose reads fail are erased and written
    struct Case {
        const char* name;
        std::function<void(ProgramFixture&)> setup;
        Range erased;
    };
    const Case cases[] = {
        {"a flash descriptor block with flags", [](ProgramFixture& f) { f.descriptorRecord(1, 0, 0x4000); },
         {0x0000, 0x4000}},
        // each of the erase pass's five reads of the block fails on its first kilobyte; the
        // verify pass's reads take
        {"a block whose contents cannot be read",
         [](ProgramFixture& f) {
             for (std::uint32_t attempt = 1; attempt <= kDefaultRetryCount; ++attempt)
                 f.fault(sim::FlashOp::Read, 0x8000, attempt);
         },
         {0x8000, 0x4000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFixture f;
        f.options({"/P", "/X"});
        const std::vector<std::uint8_t> flash = pseudoRandom(0x40000, 8);
        f.flashWith(flash);
        f.image(flash);
        c.setup(f);
        f.discover();
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.programAndExit(), 0) << f.system.console;
        std::size_t erases = 0;
        for (std::size_t i = mark; i < f.board->flash.log.size(); ++i) {
            const sim::FlashOperation& op = f.board->flash.log[i];
            if (op.op == sim::FlashOp::Erase) {
                ++erases;
                EXPECT_TRUE(c.erased.contains(op.offset)) << op.text();
            }
        }
        EXPECT_EQ(erases, c.erased.size / f.layout.chipSector);
        EXPECT_EQ(operationsIn(f, sim::FlashOp::Program, c.erased, mark), c.erased.size / 1024);
        expectFlashProgrammed(f.board->flash, f.before, flash, {kMain1, kMain2}, mark);
    }
}

TEST(IncrementalUpdate, ABlockWithAReservedAreaIsComparedOverThePartsItsActionsTake) {
    // the EC region's block [0x10000, 0x14000) keeps [0x11000, 0x12000) in its middle
    struct Case {
        const char* name;
        std::uint32_t changedAt;  // the byte the image sets a bit of
        std::size_t erases;       // chip sectors erased (the parts around the reserved area: 3)
    };
    const Case cases[] = {
        {"a difference inside the reserved area only", 0x11800, 0},
        {"a difference after it", 0x12800, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFixture f;
        f.ecRecord(0x04, 0x10000, 0x4000, 0x1000, 0x1000);
        f.options({"/E", "/X"});
        const std::vector<std::uint8_t> flash = pseudoRandom(0x40000, 9);
        f.flashWith(flash);
        std::vector<std::uint8_t> image = flash;
        std::uint32_t at = c.changedAt;
        while (flash[at] == 0xFF) ++at;
        image[at] = static_cast<std::uint8_t>(flash[at] | (~flash[at] & (flash[at] + 1)));
        f.image(image);
        f.discover();
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.programAndExit(), 0) << f.system.console;
        EXPECT_EQ(operationsIn(f, sim::FlashOp::Erase, {0x10000, 0x4000}, mark), c.erases);
        EXPECT_EQ(operationsIn(f, sim::FlashOp::Program, {0x10000, 0x4000}, mark), c.erases == 0 ? 0u : 12u);
        // the reserved area keeps what it held whatever the image says
        expectFlashProgrammed(f.board->flash, f.before, image, {{0x10000, 0x1000}, {0x12000, 0x2000}}, mark);
    }
}

}  // namespace
}  // namespace update
