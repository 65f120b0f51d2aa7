// Block programming on a simulated board through the flash stage: which blocks each option set
// rewrites, the retry rules, the EC reserved area, the flash descriptor, NCBs and the progress
// calls. The region choices of whole runs are in whole_run_test.cpp.
#include "update/program_blocks.h"

#include <algorithm>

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
    // the plain region choices (/P, /P /B /N, /N, /B) run whole in FlashRun.FlashesTheSelectedRegions
    return {
        {"a verify that fails once passes with the default retry count",
         {"/P", "/X"}, fault(sim::FlashOp::Read, 0x5000, 1), {kMain1, kMain2}, 0, true, {}},
        {"a verify that fails once passes with two attempts",
         {"/P", "/X", "/RETRY:2"}, fault(sim::FlashOp::Read, 0x5000, 1), {kMain1, kMain2}, 0, true, {}},
        {"a verify that fails once ends the run with one attempt",
         {"/P", "/X", "/RETRY:1"}, fault(sim::FlashOp::Read, 0x5000, 1), {kMain1, kMain2},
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
int programWithProgress(ProgramFixture& f, const Progress& progress) {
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
        for (unsigned n = 1; n <= a.failingReads; ++n) f.fault(sim::FlashOp::Read, 0x3E000, n);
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
    const Progress record = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) { calls.push_back({a, b, c}); };
    EXPECT_EQ(programWithProgress(f, record), 0);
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
    const Progress record = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        calls.push_back({a, b, c});
        core::progressCallback(f.session, a, b, c);
    };
    const std::size_t consoleBefore = f.system.console.size();
    EXPECT_EQ(programWithProgress(f, record), 0);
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
        const Progress record = [&](std::uint32_t a, std::uint32_t, std::uint32_t) {
            if (a == 0xFFFFFFFE) seen.push_back({f.session.output.regionName, f.session.output.progressPrefix});
        };
        EXPECT_EQ(programWithProgress(f, record), 0);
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
