// Block programming on a simulated board through the flash stage: which blocks each option set
// rewrites, the retry rules, the EC reserved area, the flash descriptor, NCBs and the progress
// calls. The region choices of whole runs are in whole_run_test.cpp.
#include "update/program_blocks.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "core/output.h"
#include "rom/rom_image_model.h"
#include "support/filled_image.h"
#include "tools/romkit/image_builder.h"
#include "update/block_selection.h"
#include "update/rom_checks.h"
#include "program_fixture.h"
#include "support/recorded_progress.h"

namespace update {
namespace {

using namespace update_testing;

using mixed::kMain1;
using mixed::kMain2;
using mixed::kNvram;
using mixed::kBoot;

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(ProgramFixture&)> setup;  // records, faults, a model
    std::vector<Range> selected;
    int exitValue;       // 0: the run went on to its end
    bool completed;      // the selected ranges hold the image afterwards
    std::vector<std::string> printed;  // lines the run prints, in order
};

std::vector<Case> cases() {
    auto fault = [](sim::FlashOp op, std::uint32_t offset, std::uint32_t attempt) {
        return [=](ProgramFixture& f) { f.fault(op, offset, attempt); };
    };
    // the verify pass's reads of a sector come after the erase pass's (keepReads())
    auto verifyFault = [](std::uint32_t offset, std::uint32_t attempt) {
        return [=](ProgramFixture& f) { f.fault(sim::FlashOp::Read, offset, f.keepReads() + attempt); };
    };
    // the plain region choices (/P, /P /B /N, /N, /B) run whole in FlashRun.FlashesTheSelectedRegions
    return {
        {"a verify that fails once passes with the default retry count",
         {"/P", "/X"}, verifyFault(0x5000, 1), {kMain1, kMain2}, 0, true, {}},
        {"a verify that fails once passes with two attempts",
         {"/P", "/X", "/RETRY:2"}, verifyFault(0x5000, 1), {kMain1, kMain2}, 0, true, {}},
        {"a verify that fails once ends the run with one attempt",
         {"/P", "/X", "/RETRY:1"}, verifyFault(0x5000, 1), {kMain1, kMain2},
         err::kVerifyFlash, false, {"- Error: Problem verifying flash"}},
        {"a verify that always fails ends the run",
         {"/B", "/X"}, fault(sim::FlashOp::Read, 0x3C000, 0), {kBoot}, err::kVerifyFlash, false,
         {"- Error: Problem verifying flash"}},
        {"an erase that fails once is retried", {"/N", "/X"}, fault(sim::FlashOp::Erase, 0x24000, 1),
         {kNvram}, 0, true, {}},
        {"an erase that always fails ends the run", {"/N", "/X"}, fault(sim::FlashOp::Erase, 0x24000, 0),
         {kNvram}, err::kEraseFlash, false, {"- Error: Problem erasing flash"}},
        {"a write that fails once is repaired", {"/B", "/X"}, fault(sim::FlashOp::Program, 0x3E000, 1),
         {kBoot}, 0, true, {}},
        // a write that always fails ends the run: FlashRun.FailsInTheMiddleWithTheWriteError
        {"/K on a BIOS without NCBs warns and goes on", {"/K", "/P", "/N", "/B", "/X"},
         [](ProgramFixture& f) { f.session.rom.ncbPresent = false; }, {kMain1, kMain2, kNvram, kBoot}, 0, true,
         {"- Warning: BIOS doesn't have NCB. NCB programming canceled"}},
        {"/E on a BIOS without EC warns", {"/E", "/B", "/X"}, nullptr, {kBoot}, 0, true,
         {"- Warning: BIOS doesn't have EC. EC programming canceled"}},
        // EC region: block 4 [0x10000, 0x14000)
        {"EC reserved area at the block's start", {"/E", "/X"},
         [](ProgramFixture& f) { f.ecRecord(0x04, 0x10000, 0x4000, 0x1000, 0); }, {{0x11000, 0x3000}}, 0, true, {}},
        {"EC reserved area in the block's middle", {"/E", "/X"},
         [](ProgramFixture& f) { f.ecRecord(0x04, 0x10000, 0x4000, 0x1000, 0x1000); },
         {{0x10000, 0x1000}, {0x12000, 0x2000}}, 0, true, {}},
        {"EC reserved area at the block's end", {"/E", "/X"},
         [](ProgramFixture& f) { f.ecRecord(0x04, 0x10000, 0x4000, 0x1000, 0x3000); }, {{0x10000, 0x3000}}, 0, true, {}},
        {"EC reserved area over the whole block", {"/E", "/X"},
         [](ProgramFixture& f) { f.ecRecord(0x04, 0x10000, 0x4000, 0x4000, 0); }, {}, 0, true, {}},
        {"EC reserved area in the second block of the EC region", {"/E", "/X"},
         [](ProgramFixture& f) { f.ecRecord(0x04, 0x10000, 0x8000, 0x1000, 0x5000); },
         {{0x10000, 0x4000}, {0x14000, 0x1000}, {0x16000, 0x2000}}, 0, true, {}},
        {"EC without a reserved area", {"/E", "/X"},
         [](ProgramFixture& f) { f.ecRecord(0x00, 0x10000, 0x4000, 0x1000, 0); }, {{0x10000, 0x4000}}, 0, true, {}},
        {"EC blocks are not programmed without /E", {"/B", "/X"},
         [](ProgramFixture& f) { f.ecRecord(0x04, 0x10000, 0x4000, 0x1000, 0); }, {kBoot}, 0, true, {}},
        {"the main BIOS leaves the EC region alone", {"/P", "/X"},
         [](ProgramFixture& f) { f.ecRecord(0x00, 0x10000, 0x4000, 0, 0); },
         {{0, 0x10000}, {0x14000, 0xC000}, kMain2}, 0, true, {}},
        // flash descriptor
        {"without /UCIFD the descriptor's part of a block is skipped", {"/P", "/X"},
         [](ProgramFixture& f) { f.descriptorRecord(0, 0, 0x1000); }, {{0x1000, 0x1F000}, kMain2}, 0, true, {}},
        {"a descriptor block is skipped without /UCIFD", {"/P", "/X"},
         [](ProgramFixture& f) { f.descriptorRecord(0, 0, 0x4000); }, {{0x4000, 0x1C000}, kMain2}, 0, true, {}},
        {"a descriptor over a block and a half", {"/P", "/X"},
         [](ProgramFixture& f) { f.descriptorRecord(0, 0, 0x6000); }, {{0x6000, 0x1A000}, kMain2}, 0, true, {}},
        {"a block holding the descriptor's start past its own start is not a descriptor block", {"/P", "/X"},
         [](ProgramFixture& f) { f.descriptorRecord(0, 0x2000, 0x3000); },
         {{0, 0x4000}, {0x5000, 0x1B000}, kMain2}, 0, true, {}},
        {"with /UCIFD descriptor blocks are programmed whole", {"/P", "/X", "/UCIFD"},
         [](ProgramFixture& f) { f.descriptorRecord(0, 0, 0x1000); }, {kMain1, kMain2}, 0, true, {}},
        {"descriptor record flags program the descriptor blocks", {"/P", "/X"},
         [](ProgramFixture& f) { f.descriptorRecord(1, 0, 0x4000); }, {kMain1, kMain2}, 0, true, {}},
    };
}

/// After a pass failed: the selected ranges hold what the passes left there, everything else
/// its old contents, and nothing outside the selected ranges was erased or programmed.
void expectOnlySelectedTouched(const ProgramFixture& f, const std::vector<Range>& selected) {
    std::vector<std::uint8_t> partly = f.before;
    for (const Range& r : selected)
        std::copy_n(f.board->flash.contents().begin() + r.offset, r.size, partly.begin() + r.offset);
    expectFlashProgrammed(f.board->flash, f.before, partly, selected);
}

/// The erases the chip logged at the offset.
std::size_t erasesAt(const ProgramFixture& f, std::uint32_t offset) {
    return static_cast<std::size_t>(std::count_if(f.board->flash.log.begin(), f.board->flash.log.end(), [&](const auto& op) {
        return op.op == sim::FlashOp::Erase && op.offset == offset;
    }));
}

/// Block programming with the test's own progress routine. The flash stage hands the console's
/// routine to ProgramBlocks, whose calls show only as text; the tests that look at the calls
/// themselves (their order, positions, and the region texts at each start) call the operation
/// through its own interface, on the block buffer the stage allocates. The code it returns.
int programWithProgress(ProgramFixture& f, Progress* progress) {
    f.discover();
    if (int code = AllocateBlockBuffer(f.session); code != 0) return code;
    const int result = ProgramBlocks(f.session, f.session.rom.image.bytes, progress, progress, progress);
    ReleaseBlockBuffer(f.session);
    return result;
}

TEST(ProgramBlocks, RewritesExactlyTheSelectedBlocks) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ProgramFixture f;
        f.options(c.args);
        f.flashWith(pseudoRandom(0x40000, 11));
        const std::vector<std::uint8_t> image = pseudoRandom(0x40000, 29);
        f.image(image);
        if (c.setup) c.setup(f);
        EXPECT_EQ(f.programAndExit(), c.exitValue);
        if (c.completed) {
            expectFlashProgrammed(f.board->flash, f.before, image, c.selected);
        } else {
            // a pass that fails leaves its region partly programmed, and nothing else touched
            expectOnlySelectedTouched(f, c.selected);
        }
        std::size_t from = 0;
        for (const std::string& line : c.printed) {
            const std::size_t at = f.system.console.find(line, from);
            EXPECT_NE(at, std::string::npos) << line << "\n" << f.system.console;
            if (at != std::string::npos) from = at + line.size();
        }
    }
}

TEST(ProgramBlocks, RetriesCountOnlyThePassesOwnAction) {
    // a verify that fails on the first three reads of its sector: with R = 4 the fourth
    // verification passes; the repair erases and writes in between are not counted
    struct Attempts {
        unsigned retry;
        unsigned failingReads;
        int exitValue;
    };
    for (const Attempts& a : {Attempts{4, 3, 0}, Attempts{3, 3, err::kVerifyFlash}, Attempts{5, 4, 0}}) {
        SCOPED_TRACE(std::to_string(a.retry) + " attempts, " + std::to_string(a.failingReads) + " failing reads");
        ProgramFixture f;
        f.options({"/B", "/X", "/RETRY:" + std::to_string(a.retry)});
        f.flashWith(pseudoRandom(0x40000, 3));
        const std::vector<std::uint8_t> image = pseudoRandom(0x40000, 4);
        f.image(image);
        for (unsigned n = 1; n <= a.failingReads; ++n) f.fault(sim::FlashOp::Read, 0x3E000, f.keepReads() + n);
        EXPECT_EQ(f.programAndExit(), a.exitValue);
        // each failed verification is followed by one erase and one write repair of the block
        const std::size_t failedVerifications = a.exitValue == 0 ? a.failingReads : a.retry;
        EXPECT_EQ(erasesAt(f, 0x3E000), 1 + failedVerifications);
        if (a.exitValue == 0) {
            expectFlashProgrammed(f.board->flash, f.before, image, {kBoot});
        } else {
            expectOnlySelectedTouched(f, {kBoot});
        }
    }
}

TEST(ProgramBlocks, RepairsAreBoundedAtFive) {
    // the verification always fails and every repair erase fails too: five erase tries per
    // failed verification, and the run ends after R verifications
    const std::vector<std::uint8_t> image = pseudoRandom(0x40000, 4);
    ProgramFixture g;
    g.options({"/B", "/X", "/RETRY:2"});
    g.flashWith(pseudoRandom(0x40000, 3));
    g.image(image);
    g.fault(sim::FlashOp::Read, 0x3E000, 0);
    for (std::uint32_t n = 2; n < 40; ++n) g.fault(sim::FlashOp::Erase, 0x3E000, n);
    EXPECT_EQ(g.programAndExit(), err::kVerifyFlash);
    EXPECT_EQ(erasesAt(g, 0x3E000), 1u + 2u * kRepairLimit);
    expectOnlySelectedTouched(g, {kBoot});
}

TEST(ProgramBlocks, AHugeRetryCountRunsAsTheBoundWithAWarning) {
    // a block that never takes an erase: each value of /RETRY: above the bound gets exactly
    // the attempts of the bound itself, and says so once, in the summary too
    const std::string warning = "- Warning: Retry count above 100. Each block gets at most 100 attempts.\n";
    auto run = [&](const std::string& value, std::string& console, bool& raised) {
        ProgramFixture f;
        f.options({"/B", "/X", "/SW", "/RETRY:" + value});
        f.flashWith(pseudoRandom(0x40000, 3));
        f.image(pseudoRandom(0x40000, 4));
        f.fault(sim::FlashOp::Erase, 0x3E000, 0);
        EXPECT_EQ(f.programAndExit(), err::kEraseFlash) << f.system.console;
        raised = (f.session.options.warnings.find(warn::kRetryCountBounded)->flags & warn::kRaised) != 0;
        core::printWarningSummary(f.session, warn::kFlashState);
        console = f.system.console;
        return erasesAt(f, 0x3E000);
    };
    std::string console;
    bool raised = false;
    const std::size_t atBound = run("100", console, raised);
    EXPECT_EQ(console.find("Retry count above"), std::string::npos);
    EXPECT_FALSE(raised);
    EXPECT_GE(atBound, 100u);
    std::size_t belowBound = run("99", console, raised);
    EXPECT_LT(belowBound, atBound);
    for (const char* value : {"101", "4294967295", "4294967296", "99999999999999999999", "000000000000000000000000101"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(run(value, console, raised), atBound);
        EXPECT_TRUE(raised);
        const std::size_t at = console.find(warning);
        EXPECT_NE(at, std::string::npos) << console;
        EXPECT_EQ(console.find(warning, at + 1), std::string::npos) << "the warning is printed once";
        EXPECT_NE(console.find("- Flash State Warning Information\n  Warning[407]: Retry count above 100 was run as 100!\n"),
                  std::string::npos)
            << console;
    }
}

TEST(ProgramBlocks, RetryCountOfTheOption) {
    struct Value {
        std::optional<std::string> value;
        unsigned count;
        bool aboveBound;
    };
    const Value cases[] = {
        {std::nullopt, kDefaultRetryCount, false}, {"1", 1, false},     {"7", 7, false},
        {"100", 100, false},                       {"0100", 100, false}, {"101", 100, true},
        {"4294967296", 100, true},                 {"18446744073709551617", 100, true},
    };
    for (const Value& c : cases) {
        SCOPED_TRACE(c.value.value_or("(not given)"));
        ProgramFixture f;
        if (c.value) f.options({"/B", "/RETRY:" + *c.value});
        EXPECT_EQ(retryCount(f.session), c.count);
        EXPECT_EQ(retryCountAboveBound(f.session), c.aboveBound);
    }
}

TEST(ProgramBlocks, ShortFileIsRefusedUnlessSanta) {
    for (bool santa : {false, true}) {
        SCOPED_TRACE(santa ? "/SANTA" : "no /SANTA");
        ProgramFixture f;
        std::vector<std::string> args = {"/P", "/B", "/N"};
        if (santa) args.push_back("/SANTA");
        f.options(args);
        f.flashWith(pseudoRandom(0x40000, 5));
        const std::vector<std::uint8_t> image = pseudoRandom(0x40000 - 1, 6);
        f.image(image);
        EXPECT_EQ(f.programAndExit(), santa ? 0 : err::kRomFileSize);
        if (santa) {
            // the byte past the file's end is programmed as erased flash
            expectFlashProgrammed(f.board->flash, f.before, image, {kMain1, kMain2, kNvram, kBoot});
            EXPECT_EQ(f.board->flash.contents().back(), 0xFF);
        } else {
            expectFlashProgrammed(f.board->flash, f.before, image, {});
            EXPECT_NE(f.system.console.find("- Error: ROM file size incorrect"), std::string::npos);
        }
    }
}

TEST(ProgramBlocks, EcUpdateByVersion) {
    struct Version {
        const char* name;
        std::uint32_t flash, file;
        std::uint8_t flags;
        bool programmed;
    };
    for (const Version& v : {Version{"newer file", 0x0102, 0x0103, 0x05, true},
                             Version{"same version", 0x0103, 0x0103, 0x05, false},
                             Version{"older file", 0x0104, 0x0103, 0x05, false},
                             Version{"newer, but the BIOS allows no update by version", 0x0102, 0x0103, 0x04, false},
                             Version{"masked difference only", 0x7F0102, 0x000102, 0x05, false}}) {
        SCOPED_TRACE(v.name);
        ProgramFixture f;
        f.options({"/ECUF", "/X"});
        std::vector<std::uint8_t> contents = pseudoRandom(0x40000, 8);
        std::vector<std::uint8_t> image = pseudoRandom(0x40000, 9);
        ASSERT_TRUE(base::store32le(contents, 0x10000 + 0x100, v.flash));
        ASSERT_TRUE(base::store32le(image, 0x10000 + 0x100, v.file));
        f.flashWith(contents);
        f.image(image);
        f.ecRecord(v.flags, 0x10000, 0x4000, 0x1000, 0, 0x100, 0xFFFF);
        EXPECT_EQ(f.programAndExit(), 0);
        expectFlashProgrammed(f.board->flash, f.before, image,
                              v.programmed ? std::vector<Range>{{0x11000, 0x3000}} : std::vector<Range>{});
        EXPECT_EQ(f.session.update.ecNewer, v.programmed);
    }
}

TEST(ProgramBlocks, CompareEcVersionReportsAFailedRead) {
    ProgramFixture f;
    f.options({"/ECUF", "/X"});
    f.flashWith(pseudoRandom(0x40000, 8));
    const std::vector<std::uint8_t> image = pseudoRandom(0x40000, 9);
    f.image(image);
    f.ecRecord(0x05, 0x10000, 0x4000, 0, 0, 0x100);
    f.fault(sim::FlashOp::Read, 0x10000, 1);
    EXPECT_EQ(f.programAndExit(), err::kReadFlash);
    expectFlashProgrammed(f.board->flash, f.before, image, {});
}

/// 256 KB with a boot block of 32 KB and two NCBs of 32 KB, each holding a module.
romkit::ImagePlan twoNcbPlan() {
    romkit::ImagePlan plan;
    plan.size = 0x40000;
    plan.bootBlock.size = 0x8000;
    plan.bootBlock.romId = "BRDX1000";
    plan.romIdModule = "BRDX1000";
    romkit::ModulePlan m;
    m.type = 0x22;
    m.data = pseudoRandom(2000, 3);
    plan.modules.push_back(m);
    for (std::uint32_t offset : {0x28000u, 0x30000u}) {
        romkit::BlockPlan block;
        block.offset = offset;
        block.length = 0x8000;
        romkit::ModulePlan data;
        data.type = 0x22;
        data.data = pseudoRandom(0x7000, offset);
        block.modules.push_back(data);
        plan.blocks.push_back(block);
    }
    return plan;
}

TEST(ProgramBlocks, NonCriticalBlocks) {
    struct NcbCase {
        std::vector<std::string> args;
        std::vector<Range> selected;
        std::string printed;
    };
    const std::vector<NcbCase> table = {
        {{"/K"}, {{0x28000, 0x8000}, {0x30000, 0x8000}}, ""},
        {{"/K0"}, {{0x28000, 0x8000}}, ""},
        {{"/K1"}, {{0x30000, 0x8000}}, ""},
        {{"/K2"}, {}, "- Invalid non-critical block number supplied: 2\n- NCB programming canceled\n"},
        {{"/K2", "/B"}, {kBoot}, "- Invalid non-critical block number supplied: 2\n- NCB programming canceled\n"},
        {{"/P"}, {kMain1}, ""},
    };
    const std::vector<std::uint8_t> image = testing_support::buildFilledImage(twoNcbPlan(), 12);
    for (const NcbCase& c : table) {
        SCOPED_TRACE(c.args.front());
        ProgramFixture f;
        std::vector<std::string> args = {"/X"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        f.options(args);
        f.flashWith(pseudoRandom(0x40000, 12));
        f.image(image);
        ASSERT_EQ(rom::CreateRomImageModel(f.session.rom), 0);
        ASSERT_EQ(rom::AnalyseRomImage(*f.session.rom.model, image), 0);
        ASSERT_EQ(ncbList(f.session).size(), 2u);
        EXPECT_EQ(f.programAndExit(), 0);
        expectFlashProgrammed(f.board->flash, f.before, image, c.selected);
        if (!c.printed.empty()) {
            EXPECT_NE(f.system.console.find(c.printed), std::string::npos) << f.system.console;
        }
    }
}

/// What a flash block holds after a run: 'N' the new image, 'O' its old contents, 'E' nothing
/// (erased), 'x' anything else (partly erased or written). The EC reserved area is left out:
/// no pass may touch it, which the matrix checks on its own.
char blockState(const ProgramFixture& f, const Range& block, std::span<const std::uint8_t> image, const Range& reserved) {
    const auto now = f.board->flash.contents();
    bool isNew = true, isOld = true, isErased = true;
    for (std::uint32_t i = block.offset; i < block.offset + block.size; ++i) {
        if (reserved.contains(i)) continue;
        isNew = isNew && now[i] == image[i];
        isOld = isOld && now[i] == f.before[i];
        isErased = isErased && now[i] == 0xFF;
    }
    return isNew ? 'N' : isOld ? 'O' : isErased ? 'E' : 'x';
}

TEST(ProgramBlocks, FaultMatrixLeavesNoBlockErasedAndEmpty) {
    // /K /P /N /B /E over all five regions of mixedLayout() with two NCBs and an EC region of
    // two blocks whose second holds the reserved area in its middle. The passes run the
    // regions in this order; the blocks by index:
    //   NCB 10 11 | main 0 1 2 3 6 7 | NVRAM 8 9 | boot block 12 13 14 | EC 4 5
    // Each cell fails one operation on one chip sector, on its first attempt or on every one,
    // and names what every block holds afterwards (blockState, by block index) and the line
    // the write-back of the kept contents prints.
    struct Cell {
        const char* region;
        sim::FlashOp op;
        std::uint32_t at;  // the failing chip sector
        int exitValue;
        const char* blocks;   // 'E': erased and empty
        const char* restore;  // the write-back's line; null when there is none
    };
    using sim::FlashOp;
    const char* const allNew = "NNNNNNNNNNNNNNN";
    const std::vector<Cell> always = {
        // the erase fails in the second of NCB's two blocks: the first is written back
        {"NCB", FlashOp::Erase, 0x30000, err::kEraseFlash, "OOOOOOOOOOOOOOO", "- Restoring NCB ......... done"},
        // the write fails in the first: it stays empty, the second gets its old contents back
        {"NCB", FlashOp::Program, 0x28000, err::kWriteFlash, "OOOOOOOOOOEOOOO", "- Restoring NCB ......... failed"},
        // the block that cannot be read is erased all the same; the verify pass ends the run
        {"NCB", FlashOp::Read, 0x30000, err::kVerifyFlash, "OOOOOOOOOONNOOO", nullptr},
        // the erase fails in the second sector of block 3: its first sector is erased each time
        {"main BIOS", FlashOp::Erase, 0x0D000, err::kEraseFlash, "OOOOOOOOOONNOOO", "- Restoring flash ....... done"},
        {"main BIOS", FlashOp::Program, 0x08000, err::kWriteFlash, "NNEOOOOOOONNOOO", "- Restoring flash ....... failed"},
        {"main BIOS", FlashOp::Read, 0x08000, err::kVerifyFlash, "NNNNOONNOONNOOO", nullptr},
        {"NVRAM", FlashOp::Erase, 0x24000, err::kEraseFlash, "NNNNOONNOONNOOO", "- Restoring NVRAM ....... done"},
        {"NVRAM", FlashOp::Program, 0x20000, err::kWriteFlash, "NNNNOONNEONNOOO", "- Restoring NVRAM ....... failed"},
        {"NVRAM", FlashOp::Read, 0x24000, err::kVerifyFlash, "NNNNOONNNNNNOOO", nullptr},
        {"boot block", FlashOp::Erase, 0x3E000, err::kEraseFlash, "NNNNOONNNNNNOOO", "- Restoring Bootblock ... done"},
        {"boot block", FlashOp::Program, 0x38000, err::kWriteFlash, "NNNNOONNNNNNEOO", "- Restoring Bootblock ... failed"},
        {"boot block", FlashOp::Read, 0x3C000, err::kVerifyFlash, "NNNNOONNNNNNNNN", nullptr},
        // the erase of block 5's part beyond the reserved area fails after its first part was erased
        {"EC", FlashOp::Erase, 0x16000, err::kEraseFlash, "NNNNOONNNNNNNNN", "- Restoring EC .......... done"},
        {"EC", FlashOp::Program, 0x10000, err::kWriteFlash, "NNNNEONNNNNNNNN", "- Restoring EC .......... failed"},
        {"EC", FlashOp::Read, 0x14000, err::kVerifyFlash, allNew, nullptr},
    };
    std::vector<std::pair<Cell, std::uint32_t>> cells;  // the cell and its failing attempt (0: all)
    for (const Cell& c : always) {
        // failing once, every operation passes on its second attempt and the run completes
        cells.push_back({{c.region, c.op, c.at, 0, allNew, nullptr}, 1});
        cells.push_back({c, 0});
    }
    const std::vector<std::uint8_t> image = testing_support::buildFilledImage(twoNcbPlan(), 12);
    const Range reserved{0x15000, 0x1000};
    for (const auto& [c, attempt] : cells) {
        const std::string name = std::string(c.region) + " " + std::string(sim::flashOpName(c.op)) +
                                 (attempt == 0 ? " fails always" : " fails once");
        SCOPED_TRACE(name);
        ProgramFixture f;
        f.options({"/X", "/K", "/P", "/N", "/B", "/E"});
        f.flashWith(pseudoRandom(0x40000, 21));
        f.image(image);
        ASSERT_EQ(rom::CreateRomImageModel(f.session.rom), 0);
        ASSERT_EQ(rom::AnalyseRomImage(*f.session.rom.model, image), 0);
        f.ecRecord(0x04, 0x10000, 0x8000, 0x1000, 0x5000);
        f.fault(c.op, c.at, attempt);
        EXPECT_EQ(f.programAndExit(), c.exitValue) << f.system.console;
        std::string blocks;
        for (const Range& block : f.layout.blocks) blocks += blockState(f, block, image, reserved);
        EXPECT_EQ(blocks, c.blocks) << "empty blocks: " << std::count(blocks.begin(), blocks.end(), 'E')
                                    << ", partly erased: " << std::count(blocks.begin(), blocks.end(), 'x');
        EXPECT_TRUE(std::equal(f.before.begin() + reserved.offset, f.before.begin() + reserved.offset + reserved.size,
                               f.board->flash.contents().begin() + reserved.offset))
            << "the reserved area changed";
        const std::string& out = f.system.console;
        if (c.restore == nullptr) {
            EXPECT_EQ(out.find("- Restoring"), std::string::npos) << out;
        } else {
            // the line rewrites the failed pass's progress line in place, before the error
            const std::string padding = std::string(c.restore).ends_with("done") ? "              \n" : "            \n";
            const std::size_t at = out.find(std::string("\r") + c.restore + padding);
            EXPECT_NE(at, std::string::npos) << out;
            const std::string error = c.exitValue == err::kEraseFlash ? "- Error: Problem erasing flash\n"
                                                                      : "- Error: Problem writting flash\n";
            EXPECT_EQ(out.find(error), at + 1 + std::strlen(c.restore) + padding.size()) << out;
        }
    }
}

TEST(ProgramBlocks, KeepsWhatEachEraseTakesBeforeIt) {
    // the erase pass reads every kilobyte it is about to erase once, through the flash
    // service, before the erase: the parts of a block around the EC reserved area and the
    // part of a block beyond the flash descriptor only
    struct KeepCase {
        const char* name;
        std::vector<std::string> args;
        std::function<void(ProgramFixture&)> setup;
        std::uint32_t erasedBytes;
        Range neverRead;  // none when empty
    };
    const std::vector<KeepCase> table = {
        {"the boot block", {"/B", "/X"}, nullptr, kBoot.size, {}},
        {"an EC region whose second block holds the reserved area in its middle", {"/E", "/X"},
         [](ProgramFixture& f) { f.ecRecord(0x04, 0x10000, 0x8000, 0x1000, 0x5000); }, 0x7000, {0x15000, 0x1000}},
        {"a main BIOS whose first block shares space with the descriptor", {"/P", "/X"},
         [](ProgramFixture& f) { f.descriptorRecord(0, 0, 0x1000); }, kMain1.size - 0x1000 + kMain2.size,
         {0, 0x1000}},
    };
    for (const KeepCase& c : table) {
        SCOPED_TRACE(c.name);
        ProgramFixture f;
        f.options(c.args);
        f.flashWith(pseudoRandom(0x40000, 31));
        const std::vector<std::uint8_t> image = pseudoRandom(0x40000, 32);
        f.image(image);
        if (c.setup) c.setup(f);
        f.discover();
        const std::size_t mark = f.board->flash.log.size();
        ASSERT_EQ(AllocateBlockBuffer(f.session), 0);
        ASSERT_EQ(ProgramBlocks(f.session, image, nullptr, nullptr, nullptr), 0);
        ReleaseBlockBuffer(f.session);
        // one pass: reads and erases up to the first program
        std::vector<std::uint32_t> read, erased;
        for (std::size_t i = mark; i < f.board->flash.log.size(); ++i) {
            const sim::FlashOperation& op = f.board->flash.log[i];
            if (op.op == sim::FlashOp::Program) break;
            if (op.op == sim::FlashOp::Read) {
                EXPECT_EQ(op.length, 0x400u) << op.text();
                EXPECT_FALSE(c.neverRead.contains(op.offset)) << op.text();
                read.push_back(op.offset);
                continue;
            }
            for (std::uint32_t at = op.offset; at < op.offset + op.length; at += 0x400) {
                EXPECT_EQ(std::count(read.begin(), read.end(), at), 1) << "kilobyte 0x" << std::hex << at;
                erased.push_back(at);
            }
        }
        EXPECT_EQ(erased.size() * 0x400, c.erasedBytes);
        std::sort(read.begin(), read.end());
        std::sort(erased.begin(), erased.end());
        EXPECT_EQ(read, erased);
    }
}

TEST(ProgramBlocks, ABlockThatCannotBeReadIsErasedWithoutAKeptCopy) {
    // /B: block 13's sector cannot be read, so the erase pass erases it with nothing kept; the
    // erase of block 14 then fails for good. Block 12 gets its old contents back, block 13
    // cannot, and block 14, which the failed erase left whole, is compared and not written.
    ProgramFixture f;
    f.options({"/B", "/X"});
    f.flashWith(pseudoRandom(0x40000, 41));
    const std::vector<std::uint8_t> image = pseudoRandom(0x40000, 42);
    f.image(image);
    f.fault(sim::FlashOp::Read, 0x3C000, 0);
    f.fault(sim::FlashOp::Erase, 0x3E000, 0);
    f.discover();
    const std::size_t mark = f.board->flash.log.size();
    EXPECT_EQ(f.programAndExit(), err::kEraseFlash);
    const Range block13{0x3C000, 0x2000};
    std::vector<std::uint8_t> expected = f.before;
    std::fill_n(expected.begin() + block13.offset, block13.size, 0xFF);
    expectFlashProgrammed(f.board->flash, f.before, expected, {kBoot}, mark);
    for (std::size_t i = mark; i < f.board->flash.log.size(); ++i) {
        const sim::FlashOperation& op = f.board->flash.log[i];
        EXPECT_FALSE(op.op == sim::FlashOp::Program && op.offset >= 0x3E000) << op.text();
    }
    EXPECT_NE(f.system.console.find("\r- Restoring Bootblock ... failed            \n- Error: Problem erasing flash\n"),
              std::string::npos)
        << f.system.console;
}

TEST(ProgramBlocks, EcUpdateWritesBackTheErasedBlocks) {
    // the EC update's own passes over an EC region of two blocks, the second with the
    // reserved area in its middle
    struct EcCase {
        sim::FlashOp op;
        std::uint32_t at;
        int result;
        std::vector<Range> empty;  // what stays erased
        const char* line;
    };
    for (const EcCase& c : {EcCase{sim::FlashOp::Erase, 0x16000, err::kEraseFlash, {}, "- Restoring EC .......... done"},
                            EcCase{sim::FlashOp::Program, 0x10000, err::kWriteFlash, {{0x10000, 0x4000}},
                                   "- Restoring EC .......... failed"}}) {
        SCOPED_TRACE(c.line);
        ProgramFixture f;
        f.options({"/E", "/X"});
        f.flashWith(pseudoRandom(0x40000, 51));
        const std::vector<std::uint8_t> image = pseudoRandom(0x40000, 52);
        f.image(image);
        f.ecRecord(0x04, 0x10000, 0x8000, 0x1000, 0x5000);
        f.fault(c.op, c.at, 0);
        f.discover();
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(ProgramEcRegion(f.session, RegionKind::Ec, nullptr, nullptr, nullptr), c.result);
        EXPECT_TRUE(f.session.update.blockBuffer.empty());
        std::vector<std::uint8_t> expected = f.before;
        for (const Range& r : c.empty) std::fill_n(expected.begin() + r.offset, r.size, 0xFF);
        expectFlashProgrammed(f.board->flash, f.before, expected, {{0x10000, 0x5000}, {0x16000, 0x2000}}, mark);
        EXPECT_NE(f.system.console.find(c.line), std::string::npos) << f.system.console;
    }
}

struct Call {
    std::uint32_t a, b, c;
    bool operator==(const Call&) const = default;
};

TEST(ProgramBlocks, ProgressCallsOfEachPass) {
    // the calls themselves: ProgramBlocks with a recording routine (see programWithProgress)
    ProgramFixture f;
    f.options({"/B", "/X"});
    f.flashWith(pseudoRandom(0x40000, 1));
    const std::vector<std::uint8_t> image = pseudoRandom(0x40000, 2);
    f.image(image);
    std::vector<Call> calls;
    testing_support::RecordedProgress record([&](std::uint32_t a, std::uint32_t b, std::uint32_t c) { calls.push_back({a, b, c}); });
    EXPECT_EQ(programWithProgress(f, &record), 0);
    const std::uint32_t base = f.base();
    std::vector<Call> expected;
    auto pass = [&](bool erase) {
        expected.push_back({0xFFFFFFFE, base, 0});
        for (auto [offset, size] : {std::pair{0x38000u, 0x4000u}, {0x3C000u, 0x2000u}, {0x3E000u, 0x2000u}}) {
            if (erase) {
                expected.push_back({base + offset, 0x40000, size});
                continue;
            }
            for (std::uint32_t unit = 0; unit < size; unit += 0x400) expected.push_back({base + offset + unit, 0x40000, size});
        }
        expected.push_back({0xFFFFFFFF, 0x40000, 0});
    };
    pass(true);
    pass(false);
    pass(false);
    // the board has no EC record, so there is no EC pass; the other regions select nothing
    // and make no pass
    EXPECT_EQ(calls, expected);
    expectFlashProgrammed(f.board->flash, f.before, image, {kBoot});
}

TEST(ProgramBlocks, PassThatSelectsNothingMakesOnlyStartAndDone) {
    // the calls themselves: ProgramBlocks with a recording routine (see programWithProgress)
    // that hands each call on to the console's
    ProgramFixture f;
    f.options({"/X"});
    f.session.options.table.withdraw(options::slot::kMainBios);  // the parser implies /P alone
    f.flashWith(pseudoRandom(0x40000, 1));
    const std::vector<std::uint8_t> image = pseudoRandom(0x40000, 2);
    f.image(image);
    f.ecRecord(0x04, 0x10000, 0x4000, 0x1000, 0);  // an EC region, but no /E: the EC passes select nothing
    std::vector<Call> calls;
    core::ConsoleProgress console(f.session);
    testing_support::RecordedProgress record([&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        calls.push_back({a, b, c});
        testing_support::sendCall(console, a, b, c);
    });
    const std::size_t consoleBefore = f.system.console.size();
    EXPECT_EQ(programWithProgress(f, &record), 0);
    const Call start{0xFFFFFFFE, f.base(), 0}, done{0xFFFFFFFF, 0x40000, 0};
    EXPECT_EQ(calls, (std::vector<Call>{start, done, start, done, start, done}));
    EXPECT_EQ(f.system.console.find("- Erasing EC", consoleBefore), std::string::npos) << f.system.console;
    expectFlashProgrammed(f.board->flash, f.before, image, {});
}

TEST(ProgramBlocks, RegionNamesAndProgressTextsOfBothLanguages) {
    // the texts at each pass's start call: ProgramBlocks with a recording routine (see
    // programWithProgress)
    struct Seen {
        std::string region, prefix;
        bool operator==(const Seen&) const = default;
    };
    struct LanguageCase {
        base::Language language;
        std::vector<std::string> names;
    };
    for (const LanguageCase& lc : {LanguageCase{base::Language::English, {"main BIOS.", "NVRAM.", "Bootblock.", "EC."}},
                                   LanguageCase{base::Language::SimplifiedChinese, {"主 BIOS", " NVRAM", "引导块", " EC"}}}) {
        ProgramFixture f(mixedLayout(), lc.language);
        f.options({"/P", "/N", "/B", "/E", "/X"});
        f.flashWith(pseudoRandom(0x40000, 1));
        const std::vector<std::uint8_t> image = pseudoRandom(0x40000, 2);
        f.image(image);
        f.ecRecord(0x00, 0x10000, 0x4000, 0, 0);
        std::vector<Seen> seen;
        testing_support::RecordedProgress record;
        record.call = [&](std::uint32_t a, std::uint32_t, std::uint32_t) {
            if (a == 0xFFFFFFFE) seen.push_back({record.regions.back(), f.session.output.progressPrefix});
        };
        EXPECT_EQ(programWithProgress(f, &record), 0);
        const char* prefixes[][3] = {
            {"- Erasing flash ......... ", "- Writing flash ......... ", "- Verifying flash ....... "},
            {"- Erasing NVRAM ......... ", "- Writing NVRAM ......... ", "- Verifying NVRAM ....... "},
            {"- Erasing Bootblock ..... ", "- Writing Bootblock ..... ", "- Verifying Bootblock ... "},
            {"- Erasing EC ............ ", "- Writing EC ............ ", "- Verifying EC .......... "},
        };
        std::vector<Seen> expected;
        for (std::size_t r = 0; r < 4; ++r)
            for (const char* prefix : prefixes[r]) expected.push_back({lc.names[r], prefix});
        EXPECT_EQ(seen, expected);
        // the main BIOS around the EC region, then the EC region: the whole flash
        expectFlashProgrammed(f.board->flash, f.before, image, {kMain1, kMain2, kNvram, kBoot});
    }
    EXPECT_EQ(regionName(Region::Ncb, base::Language::English), "NCB.");
    EXPECT_EQ(regionName(Region::Ncb, base::Language::SimplifiedChinese), " NCB");
    EXPECT_EQ(regionName(Region::EventLog, base::Language::SimplifiedChinese), " EVENT_LOG");
    EXPECT_EQ(progressPrefix(Region::EventLog, Pass::Verify), "- Verifying EVENT_LOG ....... ");
    EXPECT_EQ(progressPrefix(Region::Ncb, Pass::Write), "- Writing NCB ........... ");
    EXPECT_EQ(restorePrefix(Region::EventLog), "- Restoring EVENT_LOG ....... ");
    EXPECT_EQ(restorePrefix(Region::MainBios), "- Restoring flash ....... ");
}

TEST(ProgramBlocks, SplitBlockActsOnThePartsAroundItsReservedArea) {
    // block 1 of the mixed layout (16 KB at 0x4000; the chip works in 4 KB sectors) as block
    // selection could hand it over: each case says which of the block's four sectors the action
    // reached ('y') and which it left alone ('.'); the reserved area never changes
    constexpr std::uint32_t kAt = 0x4000;
    constexpr std::uint32_t kSize = 0x4000;
    struct SplitCase {
        const char* name;
        BlockAction action;
        std::optional<BlockSplit> split;
        std::size_t dataSize;
        std::uint32_t failingSector;  // its offset in the block; 0: none fails
        bool differs;                 // the block's first byte differs from the data
        bool result;
        const char* reached;
    };
    const std::vector<SplitCase> table = {
        {"erase around a reserved area in the middle", BlockAction::Erase, BlockSplit{0x1000, 0x2000}, kSize, 0, false, true, "y.yy"},
        {"write around a reserved area in the middle", BlockAction::Write, BlockSplit{0x1000, 0x3000}, kSize, 0, false, true, "y..y"},
        {"verify around a reserved area in the middle", BlockAction::Verify, BlockSplit{0x2000, 0x3000}, kSize, 0, false, true, "yy.y"},
        {"a reserved area up to the block's end", BlockAction::Erase, BlockSplit{0x1000, 0x4000}, kSize, 0, false, true, "y..."},
        {"a reserved area past the block's end", BlockAction::Write, BlockSplit{0x3000, 0x6000}, kSize, 0, false, true, "yyy."},
        {"a split that starts beyond the block", BlockAction::Erase, BlockSplit{0x5000, 0x6000}, kSize, 0, false, false, "...."},
        {"data shorter than the block", BlockAction::Write, BlockSplit{0x1000, 0x2000}, kSize - 0x400, 0, false, false, "...."},
        {"a block without a split", BlockAction::Erase, std::nullopt, kSize, 0, false, false, "...."},
        {"the part after the reserved area fails", BlockAction::Erase, BlockSplit{0x1000, 0x2000}, kSize, 0x3000, false, false, "y.yy"},
        {"the part before fails: the part after is not tried", BlockAction::Write, BlockSplit{0x2000, 0x3000}, kSize, 0x1000,
         false, false, "yy.."},
        {"verify finds a difference in the part before", BlockAction::Verify, BlockSplit{0x1000, 0x2000}, kSize, 0, true, false,
         "y..."},
    };
    const std::vector<std::uint8_t> data = pseudoRandom(kSize, 41);
    for (const SplitCase& c : table) {
        SCOPED_TRACE(c.name);
        ProgramFixture f;
        // the block holds the data (verify), erased flash (write) or other bytes (erase), and
        // something else again in the reserved area
        std::vector<std::uint8_t> flash = pseudoRandom(0x40000, 42);
        if (c.action != BlockAction::Erase)
            for (std::uint32_t i = 0; i < kSize; ++i)
                flash[kAt + i] = c.action == BlockAction::Verify ? data[i] : std::uint8_t{0xFF};
        if (c.differs) flash[kAt] ^= 1;
        f.flashWith(flash);
        const sim::FlashOp op = c.action == BlockAction::Erase   ? sim::FlashOp::Erase
                                : c.action == BlockAction::Write ? sim::FlashOp::Program
                                                                 : sim::FlashOp::Read;
        if (c.failingSector != 0) f.fault(op, kAt + c.failingSector, 0);
        f.discover();
        const std::size_t mark = f.board->flash.log.size();
        const SelectedBlock block{1, f.base() + kAt, kSize, c.split};
        EXPECT_EQ(SplitBlockOperation(f.session, c.action, block, std::span(data).first(c.dataSize), nullptr), c.result);
        std::string reached(4, '.');
        for (std::size_t i = mark; i < f.board->flash.log.size(); ++i) {
            const sim::FlashOperation& done = f.board->flash.log[i];
            EXPECT_EQ(done.op, op) << done.text();
            for (std::uint32_t sector = 0; sector < 4; ++sector) {
                const std::uint32_t start = kAt + sector * 0x1000;
                if (done.offset < start + 0x1000 && start < done.offset + done.length) reached[sector] = 'y';
            }
        }
        EXPECT_EQ(reached, c.reached);
        const auto contents = f.board->flash.contents();
        if (c.split) {
            for (std::uint32_t i = c.split->start; i < std::min(c.split->end, kSize); ++i)
                ASSERT_EQ(contents[kAt + i], flash[kAt + i]) << "the reserved area changed at 0x" << std::hex << i;
        }
        if (c.action == BlockAction::Write && c.result) {
            for (std::uint32_t sector = 0; sector < 4; ++sector) {
                if (reached[sector] != 'y') continue;
                EXPECT_TRUE(std::equal(data.begin() + sector * 0x1000, data.begin() + (sector + 1) * 0x1000,
                                       contents.begin() + kAt + sector * 0x1000))
                    << "sector " << sector << " holds other bytes than the block's own";
            }
        }
    }
}

TEST(ProgramBlocks, BlockBufferHasTheLargestBlockSize) {
    ProgramFixture f;
    f.discover();
    ASSERT_EQ(AllocateBlockBuffer(f.session), 0);
    EXPECT_EQ(f.session.update.blockBuffer.size(), 0x8000u);
    ReleaseBlockBuffer(f.session);
    EXPECT_TRUE(f.session.update.blockBuffer.empty());
    Layout small;
    small.flashSize = 0x1000;
    small.chipSector = 0x800;
    small.blocks = {{0, 0x800}, {0x800, 0x800}};
    small.bootBlockBlocks = 2;
    ProgramFixture g(small);
    g.discover();
    ASSERT_EQ(g.session.flash.blocks.size(), 2u);
    ASSERT_EQ(AllocateBlockBuffer(g.session), 0);
    EXPECT_EQ(g.session.update.blockBuffer.size(), 4096u);
}

}  // namespace
}  // namespace update
