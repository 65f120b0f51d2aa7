// Whole runs of the program flashing simulated boards: BIOS.ROM /P /B /N and its variants on a
// board of 64 KB blocks and on one of mixed blocks, the progress lines, a failure in the
// middle, the BIOS's ROM-file verification, /D, /CLNEVNLOG.
#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <new>
#include <fstream>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "core/front_end.h"
#include "options/slots.h"
#include "tools/romkit/image_builder.h"
#include "program_fixture.h"
#include "support/filled_image.h"
#include "support/run_fixture.h"
#include "support/test_files.h"
#include "update/event_log.h"

namespace update {
namespace {

using namespace update_testing;
using testing_support::RunFixture;

constexpr Range kMain{0x00000, 0x60000};
constexpr Range kNvram{0x60000, 0x10000};
constexpr Range kBoot{0x70000, 0x10000};

/// A board the whole runs flash, and the sizes of its BIOS line's images.
struct RunBoard {
    nlohmann::json description;  // merged into the test board's
    std::uint32_t size;
    std::uint32_t bootBlockSize;
    Range nvram;
    bool moduleInBootBlock = false;  // the images' module chain reaches into the boot block
};

/// 512 KB in 64 KB blocks: the main BIOS, the NVRAM and the boot block above it (kMain,
/// kNvram, kBoot).
RunBoard plainBoard() { return {nlohmann::json::object(), 0x80000, 0x10000, kNvram}; }
/// mixedLayout(): 256 KB in blocks of 8 to 32 KB over 4 KB chip sectors, the main BIOS on
/// both sides of the NVRAM, a boot block of three blocks (the ranges of namespace mixed).
RunBoard mixedBoard() { return {boardDescription(mixedLayout()), 0x40000, 0x8000, mixed::kNvram}; }
/// The same board, its images with a module 16 KB below the top, inside the boot block.
RunBoard withModuleInBootBlock(RunBoard board) {
    board.moduleInBootBlock = true;
    return board;
}

romkit::ImagePlan biosPlan(std::uint32_t seed, const RunBoard& board = plainBoard()) {
    romkit::ImagePlan plan;
    plan.size = board.size;
    plan.bootBlock.size = board.bootBlockSize;
    plan.bootBlock.romId = testing_support::kDefaultBoardRomId;
    plan.romIdModule = testing_support::kDefaultBoardRomId;
    for (std::uint8_t type : {std::uint8_t{0x22}, std::uint8_t{0x23}}) {
        romkit::ModulePlan m;
        m.type = type;
        m.data = pseudoRandom(0x3000, seed + type);
        plan.modules.push_back(m);
    }
    if (board.moduleInBootBlock) {
        romkit::ModulePlan high;
        high.type = 0x24;
        high.data = pseudoRandom(0x800, seed + 0x24);
        high.at = board.size - 0x4000;  // linear 0xFC000
        plan.modules.push_back(high);
    }
    return plan;
}

/// An image of the BIOS line with filler in its free space: every block holds data of its own.
std::vector<std::uint8_t> biosImage(std::uint32_t seed, const RunBoard& board) {
    return testing_support::buildFilledImage(biosPlan(seed, board), seed);
}

/// The calls to Windows one per line, a call or a pair of calls repeated in a row written once
/// with its count: "CloseServiceHandle x2", "(BlockInput 1; ...) x72".
std::string collapsedCalls(const std::vector<std::string>& calls) {
    std::string out;
    for (std::size_t i = 0; i < calls.size();) {
        std::size_t period = 1, times = 1;
        for (std::size_t p : {std::size_t{1}, std::size_t{2}}) {
            std::size_t k = 1;
            while (i + (k + 1) * p <= calls.size() &&
                   std::equal(calls.begin() + static_cast<std::ptrdiff_t>(i), calls.begin() + static_cast<std::ptrdiff_t>(i + p),
                              calls.begin() + static_cast<std::ptrdiff_t>(i + k * p)))
                ++k;
            if (k > 1 && k * p > period * times) {
                period = p;
                times = k;
            }
        }
        if (period == 1) {
            out += calls[i];
        } else {
            out += "(" + calls[i] + "; " + calls[i + 1] + ")";
        }
        if (times > 1) out += " x" + std::to_string(times);
        out += "\n";
        i += period * times;
    }
    return out;
}

std::string goldenFile(const char* name) {
    std::ifstream in(std::string(ORBWIN_TEST_DATA_DIR) + "/update/golden/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string writeRom(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return testing_support::writeTestFile(name, bytes);
}

/// A board that runs an older BIOS of the same line, its NVRAM holding records from the factory.
struct BoardRun : RunFixture {
    explicit BoardRun(const nlohmann::json& patch = nlohmann::json::object()) : BoardRun(plainBoard(), patch) {}
    BoardRun(const RunBoard& kind, const nlohmann::json& patch, base::Language language = base::Language::English)
        : RunFixture(language) {
        nlohmann::json description = kind.description;
        description.merge_patch({{"bios", {{"nvramRecords", true}}}});
        description.merge_patch(patch);
        useBoard(testing_support::makeBoard(description));
        std::vector<std::uint8_t> old = biosImage(100, kind);
        std::fill_n(old.begin() + kind.nvram.offset, kind.nvram.size, 0x5A);
        EXPECT_TRUE(board->flash.load(old));
        sim::writeFactoryData(*board);
        before.assign(board->flash.contents().begin(), board->flash.contents().end());
        image = biosImage(200, kind);
        romFile = writeRom("orbwin_update_bios.rom", image);
    }
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> image;
    std::string romFile;
};

TEST(FlashRun, FlashesTheSelectedRegions) {
    struct Case {
        RunBoard board;
        std::vector<std::string> options;
        std::vector<Range> selected;
    };
    const RunBoard plain = plainBoard(), mixedBlocks = mixedBoard();
    const Case cases[] = {
        // a module chain that reaches into the boot block takes the boot block with it
        {withModuleInBootBlock(plain), {"/P"}, {kMain, kBoot}},
        {withModuleInBootBlock(mixedBlocks), {"/P"}, {mixed::kMain1, mixed::kMain2, mixed::kBoot}},
        {plain, {"/P"}, {kMain}},
        {plain, {"/P", "/B", "/N"}, {kMain, kNvram, kBoot}},
        {plain, {"/P", "/B"}, {kMain, kBoot}},
        {plain, {"/N"}, {kNvram}},
        {plain, {"/B"}, {kBoot}},
        {mixedBlocks, {"/P"}, {mixed::kMain1, mixed::kMain2}},
        {mixedBlocks, {"/P", "/B", "/N"}, {mixed::kMain1, mixed::kMain2, mixed::kNvram, mixed::kBoot}},
        {mixedBlocks, {"/N"}, {mixed::kNvram}},
        {mixedBlocks, {"/B"}, {mixed::kBoot}},
    };
    for (const Case& c : cases) {
        std::string name = c.board.size == plain.size ? "64 KB blocks: " : "mixed blocks: ";
        if (c.board.moduleInBootBlock) name += "a module in the boot block: ";
        for (const auto& o : c.options) name += o + " ";
        SCOPED_TRACE(name);
        BoardRun f(c.board, nlohmann::json::object());
        std::vector<std::string> args = {"ORBWIN.exe", f.romFile};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run(args), 0) << f.system.console;
        expectFlashProgrammed(f.board->flash, f.before, f.image, c.selected, mark);
        EXPECT_NE(f.system.console.find("- Program ended normally."), std::string::npos) << f.system.console;
    }
}

/// The BIOS's flash block table: 64 KB blocks at these part offsets.
nlohmann::json blockTableAt(std::initializer_list<std::uint32_t> offsets) {
    nlohmann::json table = nlohmann::json::array();
    for (std::uint32_t offset : offsets) table.push_back({{"offset", offset}, {"size", 0x10000}});
    return {{"bios", {{"blockTable", table}}}};
}

TEST(FlashRun, ABlockTableThatLeavesPartOutWarnsAndFlashesTheRest) {
    struct Case {
        const char* name;
        nlohmann::json table;
        std::vector<std::string> args;
        base::Language language;
        std::vector<std::string> lines;      // in this order, before the first erase
        std::vector<Range> selected;         // what the run programs; everything else is kept
        const char* summary;                 // the flash-state section under /SW; null: not asked for
    };
    const std::string warning = "- Warning: BIOS block table leaves ";
    const Case cases[] = {
        {"no block at 0", blockTableAt({0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000}),
         {"/P", "/B", "/N"}, base::Language::English,
         {warning + "00000000-0000FFFF unprogrammed.\n"},
         {{0x10000, 0x50000}, kNvram, kBoot}, nullptr},
        {"two gaps", blockTableAt({0x00000, 0x20000, 0x30000, 0x60000, 0x70000}), {"/P", "/B", "/N"},
         base::Language::English,
         {warning + "00010000-0001FFFF unprogrammed.\n", warning + "00040000-0005FFFF unprogrammed.\n"},
         {{0x00000, 0x10000}, {0x20000, 0x20000}, kNvram, kBoot}, nullptr},
        {"the summary lists it", blockTableAt({0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000}),
         {"/P", "/SW"}, base::Language::English,
         {warning + "00000000-0000FFFF unprogrammed.\n"},
         {{0x10000, 0x50000}},
         "- Flash State Warning Information\n  Warning[405]: BIOS block table leaves part of the flash unprogrammed!\n"},
        {"the 32-bit build's text", blockTableAt({0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000}),
         {"/P", "/SW"}, base::Language::SimplifiedChinese,
         {warning + "00000000-0000FFFF unprogrammed.\n"},
         {{0x10000, 0x50000}},
         "- Flash State Warning Information\n  Warning[405]: BIOS 块表使部分芯片未被刷写!\n"},
        {"a table that covers the part", blockTableAt({0, 0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000}),
         {"/P", "/SW"}, base::Language::English, {}, {kMain},
         "- Flash State Warning Information\n  No Warning Occurred!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRun f(plainBoard(), c.table, c.language);
        std::vector<std::string> args = {"ORBWIN.exe", f.romFile};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run(args), 0) << f.system.console;
        const std::string& out = f.system.console;
        const std::size_t firstErase = out.find("- Erasing");
        ASSERT_NE(firstErase, std::string::npos) << out;
        std::size_t from = 0;
        for (const std::string& line : c.lines) {
            const std::size_t at = out.find(line, from);
            EXPECT_NE(at, std::string::npos) << line << "\n" << out;
            EXPECT_LT(at, firstErase) << line;
            if (at != std::string::npos) from = at + line.size();
        }
        // one line per gap and no more
        const std::string prefix = "- Warning: BIOS block table";
        std::size_t printed = 0;
        for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) ++printed;
        EXPECT_EQ(printed, c.lines.size()) << out;
        // the bytes of the gaps keep the old image; the rest holds the new one
        expectFlashProgrammed(f.board->flash, f.before, f.image, c.selected, mark);
        if (c.summary) {
            EXPECT_NE(out.find(c.summary), std::string::npos) << out;
        }
        EXPECT_NE(out.find("- Program ended normally."), std::string::npos) << out;
    }
}

TEST(FlashRun, RunsThatProgramNothingDoNotWarnOfTheGaps) {
    // /D verifies only and /O saves: neither erases a block
    const nlohmann::json table = blockTableAt({0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000});
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "/O" : "/D");
        BoardRun f(plainBoard(), table);
        const std::string saved = testing_support::testFileName("orbwin_update_saved.rom");
        const std::size_t mark = f.board->flash.log.size();
        // /O takes no other command than /Q
        EXPECT_EQ(f.run(save ? std::vector<std::string>{"ORBWIN.exe", saved, "/O"}
                             : std::vector<std::string>{"ORBWIN.exe", f.romFile, "/D", "/SW"}),
                  0)
            << f.system.console;
        EXPECT_EQ(f.system.console.find("BIOS block table"), std::string::npos) << f.system.console;
        EXPECT_FALSE(f.session.options.warnings.find(warn::kBlockTableGap)->flags & warn::kRaised);
        if (!save) {
            EXPECT_NE(f.system.console.find("- Flash State Warning Information\n  No Warning Occurred!\n"),
                      std::string::npos)
                << f.system.console;
        }
        expectFlashProgrammed(f.board->flash, f.before, f.image, {}, mark);
    }
}

TEST(FlashRun, SeveralCmosDefaultsAreRefusedBeforeAnythingIsWritten) {
    // one /L a run: two together end the run before the first erase, with any other command
    const std::vector<std::vector<std::string>> cases = {
        {"/L0", "/L1"}, {"/L0", "/L2"}, {"/L1", "/L3"}, {"/P", "/B", "/N", "/L1", "/L2"}, {"/L2", "/L0", "/B"}};
    for (const std::vector<std::string>& options : cases) {
        std::string name;
        for (const std::string& o : options) name += o + " ";
        SCOPED_TRACE(name);
        BoardRun f(plainBoard(), {{"bios", {{"cmosDefaults", {{"size", 128}}}}}});
        const std::array<std::uint8_t, sim::Board::kCmosSize> cmos = f.board->cmos;
        std::vector<std::string> args = {"ORBWIN.exe", f.romFile};
        args.insert(args.end(), options.begin(), options.end());
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run(args), err::kInvalidLoadCmos) << f.system.console;
        EXPECT_NE(f.system.console.find("- Error: Invalid load CMOS option\n"), std::string::npos) << f.system.console;
        expectFlashProgrammed(f.board->flash, f.before, f.image, {}, mark);
        EXPECT_EQ(f.board->cmos, cmos);
    }
}

TEST(FlashRun, PrintsAProgressLinePerPass) {
    struct Case {
        const char* name;
        RunBoard board;
        std::vector<std::string> options;
        std::vector<Range> selected;
        std::vector<std::string> lines;  // in the order the run prints them
        const char* golden;              // the calls to Windows of the whole run; null: not compared
    };
    const std::vector<Case> cases = {
        {"64 KB blocks: /P /B /N",
         plainBoard(),
         {"/P", "/B", "/N"},
         {kMain, kNvram, kBoot},
         {"- Erasing flash ......... 0x00080000 (0%) \r", "- Erasing flash ......... 0x000D0000 (62%) \r",
          "- Erasing flash ......... done              \n", "- Writing flash ......... 0x00080000 (0%) \r",
          "- Writing flash ......... 0x000DFC00 (74%) \r", "- Writing flash ......... done              \n",
          "- Verifying flash ....... 0x00080000 (0%) \r", "- Verifying flash ....... 0x000DFC00 (74%) \r",
          "- Verifying flash ....... done              \n", "- Erasing NVRAM ......... 0x000E0000 (75%) \r",
          "- Erasing NVRAM ......... done              \n", "- Writing NVRAM ......... 0x000E0000 (75%) \r",
          "- Writing NVRAM ......... 0x000EFC00 (87%) \r", "- Writing NVRAM ......... done              \n",
          "- Verifying NVRAM ....... 0x000E0000 (75%) \r", "- Verifying NVRAM ....... 0x000EFC00 (87%) \r",
          "- Verifying NVRAM ....... done              \n", "- Erasing Bootblock ..... 0x000F0000 (87%) \r",
          "- Erasing Bootblock ..... done              \n", "- Writing Bootblock ..... 0x000F0000 (87%) \r",
          "- Writing Bootblock ..... 0x000FFC00 (99%) \r", "- Writing Bootblock ..... done              \n",
          "- Verifying Bootblock ... 0x000F0000 (87%) \r", "- Verifying Bootblock ... 0x000FFC00 (99%) \r",
          "- Verifying Bootblock ... done              \n", "- Program ended normally.\n"},
         "flash_run_calls.txt"},
        {"mixed blocks: /B",
         mixedBoard(),
         {"/B"},
         {mixed::kBoot},
         {"- Erasing Bootblock ..... 0x000F8000 (87%) \r", "- Erasing Bootblock ..... 0x000FE000 (96%) \r",
          "- Erasing Bootblock ..... done              \n", "- Writing Bootblock ..... 0x000F8000 (87%) \r",
          "- Writing Bootblock ..... 0x000FFC00 (99%) \r", "- Writing Bootblock ..... done              \n",
          "- Verifying Bootblock ... 0x000F8000 (87%) \r", "- Verifying Bootblock ... 0x000FFC00 (99%) \r",
          "- Verifying Bootblock ... done              \n", "- Program ended normally.\n"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRun f(c.board, nlohmann::json::object());
        // the recorded calls are those of the 64-bit build's driver, in either build
        f.session.driver.build64 = true;
        std::vector<std::string> args = {"ORBWIN.exe", f.romFile};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run(args), 0) << f.system.console;
        const std::string& out = f.system.console;
        std::size_t from = 0;
        for (const std::string& line : c.lines) {
            const std::size_t at = out.find(line, from);
            EXPECT_NE(at, std::string::npos) << line << "\n" << out;
            if (at != std::string::npos) from = at;
        }
        // the lines in between are rewrites the run makes or leaves out: each shows a position
        // of the flash, kilobyte aligned, with its share of the whole part
        const std::uint32_t base = 0x100000 - c.board.size;
        for (std::size_t end = 0; (end = out.find('\r', end + 1)) != std::string::npos;) {
            const std::size_t begin = out.find_last_of("\r\n", end - 1) + 1;  // npos + 1 is 0
            const std::string text = out.substr(begin, end - begin);
            unsigned position = 0, percent = 0;
            if (text.find("0x") == std::string::npos) continue;  // the banner's border
            ASSERT_EQ(std::sscanf(text.c_str() + text.find("0x"), "0x%8X (%u%%) ", &position, &percent), 2) << text;
            EXPECT_EQ(position % 0x400, 0u) << text;
            EXPECT_GE(position, base) << text;
            EXPECT_EQ(percent, (position - base) * 100u / c.board.size) << text;
        }
        EXPECT_EQ(std::get<std::uint32_t>(*f.record("ErrorCode")), 0u);
        expectFlashProgrammed(f.board->flash, f.before, f.image, c.selected, mark);
        if (c.golden) {
            // the calls to Windows of the whole run, in order: the guards set before the first
            // erase and restored after the last verify, the driver removed, the record written
            const std::string calls = collapsedCalls(f.system.calls);
            EXPECT_EQ(calls, goldenFile(c.golden));
            if (calls != goldenFile(c.golden))
                std::ofstream("orbwin_update_calls.txt", std::ios::binary) << calls;  // for a diff
        }
    }
}

TEST(FlashRun, FailsInTheMiddleWithTheWriteError) {
    struct Case {
        const char* name;
        RunBoard board;
        std::uint32_t failingBlock;  // the chip block that refuses every program
        std::vector<std::string> options;
        Range written;                         // the region whose write pass runs out
        std::vector<std::string> neverPrinted;  // the passes that do not start
    };
    const std::vector<Case> cases = {
        {"the main BIOS's write pass runs out", plainBoard(), 1, {"/P", "/B", "/N"}, kMain,
         {"- Erasing NVRAM", "- Erasing Bootblock"}},
        {"the boot block's last block cannot be written", mixedBoard(), 0x3E000 / 0x1000, {"/B"}, mixed::kBoot,
         {"- Verifying Bootblock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json fault = {{"faults", {{"flash", {{{"op", "program"}, {"block", c.failingBlock}}}}}}};
        BoardRun f(c.board, fault);
        std::vector<std::string> args = {"ORBWIN.exe", f.romFile};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run(args), err::kWriteFlash);
        EXPECT_NE(f.system.console.find("- Error: Problem writting flash"), std::string::npos) << f.system.console;
        for (const std::string& line : c.neverPrinted) EXPECT_EQ(f.system.console.find(line), std::string::npos) << line;
        EXPECT_EQ(std::get<std::uint32_t>(*f.record("ErrorCode")), 38u);
        EXPECT_EQ(std::get<std::string>(*f.record("ErrorMessage")), "Error: Problem writting flash");
        // the region is partly rewritten; everything else is as before
        std::vector<std::uint8_t> partly = f.before;
        std::copy_n(f.board->flash.contents().begin() + c.written.offset, c.written.size, partly.begin() + c.written.offset);
        expectFlashProgrammed(f.board->flash, f.before, partly, {c.written}, mark);
    }
}

TEST(FlashRun, BiosVerificationDecides) {
    struct Case {
        const char* name;
        nlohmann::json romCheck;
        int exitValue;
        std::vector<std::string> printed;
        std::vector<std::string> notPrinted;
    };
    const std::vector<Case> cases = {
        {"status 0 passes", {{"status", 0}}, 0, {"- Program ended normally."}, {}},
        {"status 1 passes", {{"status", 1}}, 0, {"- Program ended normally."}, {}},
        {"bit 3 is a mismatch", {{"status", 0x09}}, err::kRomIdMismatch, {"- Error: ROM ID mismatch"}, {}},
        {"bits 3 and 4: the BIOS's text stands for the message",
         {{"status", 0x19}, {"text", "This BIOS is not for this board."}},
         err::kRomIdMismatch,
         {"- This BIOS is not for this board.\n"},
         {"- Error: ROM ID mismatch"}},
        {"not offered: the ROM IDs decide", {{"offered", false}}, 0, {"- Program ended normally."}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json patch;
        patch["bios"]["frameVersion"] = "0x200";
        patch["bios"]["romCheck"] = c.romCheck;
        BoardRun f(patch);
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run({"ORBWIN.exe", f.romFile, "/P", "/B", "/N"}), c.exitValue);
        for (const auto& line : c.printed) EXPECT_NE(f.system.console.find(line), std::string::npos) << f.system.console;
        for (const auto& line : c.notPrinted) EXPECT_EQ(f.system.console.find(line), std::string::npos) << f.system.console;
        expectFlashProgrammed(f.board->flash, f.before, f.image,
                              c.exitValue == 0 ? std::vector<Range>{kMain, kNvram, kBoot} : std::vector<Range>{}, mark);
    }
}

TEST(FlashRun, VerifyOnlyPrintsItsLinesAndGoesOn) {
    // /D programs nothing, whatever the image: a module chain that reaches into the boot block
    // does not give back the /B that /D withdrew
    for (const RunBoard& board : {plainBoard(), withModuleInBootBlock(plainBoard()), withModuleInBootBlock(mixedBoard())}) {
        SCOPED_TRACE(std::string(board.size == 0x80000 ? "64 KB blocks" : "mixed blocks") +
                     (board.moduleInBootBlock ? ", a module in the boot block" : ""));
        BoardRun f(board, nlohmann::json::object());
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run({"ORBWIN.exe", f.romFile, "/D"}), 0) << f.system.console;
        const std::string& out = f.system.console;
        const std::size_t size = out.find("- ROM File Size checking ........ ok\n- ROM ID checking ............... ok\n"
                                          "- ROM File verification status .. ok\n");
        EXPECT_NE(size, std::string::npos) << out;
        EXPECT_NE(out.find("- Program ended normally.", size), std::string::npos) << out;
        expectFlashProgrammed(f.board->flash, f.before, f.image, {}, mark);
        EXPECT_FALSE(f.session.options.table.isGiven(options::slot::kBootBlock));
    }

    BoardRun g;
    romkit::ImagePlan half = biosPlan(300);
    half.size = 0x40000;  // a good image of another part size
    g.romFile = writeRom("orbwin_update_half.rom", romkit::buildImage(half));
    EXPECT_EQ(g.run({"ORBWIN.exe", g.romFile, "/D"}), err::kRomFileSize) << g.system.console;
    EXPECT_EQ(g.system.console.find("- ROM File Size checking"), std::string::npos);
}

TEST(FlashRun, AnExceptionInTheMiddleEndsThroughTheExitPath) {
    // an allocation that fails deep inside the erase pass, with the flash-time guards set
    struct FailingOnce : core::ConsoleFrontEnd {
        int show(core::Session& session, base::Severity severity, std::string_view text) override {
            if (!thrown && text.starts_with("- Erasing flash")) {
                thrown = true;
                throw std::bad_alloc();
            }
            return ConsoleFrontEnd::show(session, severity, text);
        }
        bool thrown = false;
    };
    BoardRun f;
    FailingOnce frontEnd;
    f.session.frontEnd = &frontEnd;
    f.system.acAction = 2;
    f.system.dcAction = 1;
    EXPECT_EQ(f.run({"ORBWIN.exe", f.romFile, "/P"}), err::kAllocateMemory) << f.system.console;
    EXPECT_TRUE(frontEnd.thrown);
    EXPECT_NE(f.system.console.find("- Error: Problem allocating memory\n"), std::string::npos) << f.system.console;
    EXPECT_EQ(std::get<std::uint32_t>(*f.record("ErrorCode")), 22u);
    // every guard is restored and the driver removed before the process ends
    EXPECT_EQ(f.system.acAction, 2u);
    EXPECT_EQ(f.system.dcAction, 1u);
    auto lock = f.system.registryValue(os::RegistryRoot::CurrentUser,
                                       "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                                       "DisableLockWorkstation");
    ASSERT_TRUE(lock);
    EXPECT_EQ(std::get<std::uint32_t>(*lock), 0u);
    EXPECT_FALSE(f.system.inputBlocked);
    EXPECT_EQ(f.system.executionState, 0x80000000u);
    EXPECT_TRUE(f.system.services.empty());
    EXPECT_EQ(f.system.calls.back(), "ExitProcess 22");
}

/// The value when it is a DWORD.
std::optional<std::uint32_t> dword(const std::optional<os::FakeSystem::RegistryValue>& value) {
    if (!value || !std::holds_alternative<std::uint32_t>(*value)) return std::nullopt;
    return std::get<std::uint32_t>(*value);
}

/// How many of the calls start with the prefix, from index `from` on.
std::size_t countCalls(const std::vector<std::string>& calls, std::string_view prefix, std::size_t from = 0) {
    return static_cast<std::size_t>(std::count_if(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())),
                                                  calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

constexpr const char* kPoliciesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

TEST(FlashRun, ClosingTheConsoleRestoresTheSettingsOnce) {
    // Windows raises the console event on a thread of its own while the main thread goes on;
    // here it arrives when the run prints a chosen line, and the fake does not end the process,
    // so the main thread's run goes on to its own exit path afterwards, as it may on Windows
    // before the process ends
    struct RaisingAt : core::ConsoleFrontEnd {
        int show(core::Session& session, base::Severity severity, std::string_view text) override {
            int shown = ConsoleFrontEnd::show(session, severity, text);
            if (!answer && text.starts_with(trigger)) {
                answer = system->raiseConsoleEvent(event);
                at = system->calls.size();
                lockAtEvent = system->registryValue(os::RegistryRoot::CurrentUser, kPoliciesKey, "DisableLockWorkstation");
                acAtEvent = system->acAction;
                dcAtEvent = system->dcAction;
                inputBlockedAtEvent = system->inputBlocked;
                screenSaverAtEvent = system->screenSaverRunning;
                recordAtEvent = system->registryValue(os::RegistryRoot::LocalMachine, "Software\\QOR\\ORBWIN", "ErrorCode");
            }
            return shown;
        }
        os::FakeSystem* system = nullptr;
        std::string trigger;
        unsigned event = 0;
        std::optional<bool> answer;
        std::size_t at = 0;
        std::optional<os::FakeSystem::RegistryValue> lockAtEvent, recordAtEvent;
        std::uint32_t acAtEvent = 0, dcAtEvent = 0;
        bool inputBlockedAtEvent = false, screenSaverAtEvent = false;
    };
    struct Case {
        const char* name;
        unsigned event;
        const char* trigger;
        bool failingWrite;        // block 1 refuses every program: the run fails with 38
        int exitValue;
        std::uint32_t recorded;   // the ErrorCode of the registry record at the end
        bool restoredByHandler;   // the handler restored the settings before it returned
    };
    using namespace os::console_event;
    const Case cases[] = {
        {"closed while the main BIOS is erased: the run is recorded as cancelled", kClose, "- Erasing flash", false, 0,
         err::kUpdateCancel, true},
        {"closed while the fail path prints the write error: its code is recorded", kClose,
         "- Error: Problem writting flash", true, err::kWriteFlash, err::kWriteFlash, true},
        {"closed while the exit path waits for a key: all is restored already", kClose, "<Press Any Key....>", true,
         err::kWriteFlash, err::kWriteFlash, false},
        {"Ctrl+C while the main BIOS is erased is ignored", kCtrlC, "- Erasing flash", false, 0, 0, false},
        {"Ctrl+Break while the main BIOS is erased is ignored", kCtrlBreak, "- Erasing flash", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json fault = c.failingWrite
                                   ? nlohmann::json{{"faults", {{"flash", {{{"op", "program"}, {"block", 1}}}}}}}
                                   : nlohmann::json::object();
        BoardRun f(fault);
        RaisingAt frontEnd;
        frontEnd.system = &f.system;
        frontEnd.trigger = c.trigger;
        frontEnd.event = c.event;
        f.session.frontEnd = &frontEnd;
        f.system.acAction = 2;  // shut down on AC
        f.system.dcAction = 1;  // sleep on battery
        EXPECT_EQ(f.run({"ORBWIN.exe", f.romFile, "/P"}), c.exitValue) << f.system.console;
        // closing goes through to Windows's default handler; the breaks are swallowed
        EXPECT_EQ(frontEnd.answer, std::optional<bool>(c.event != kClose)) << "the event was not raised";
        const std::vector<std::string>& calls = f.system.calls;
        if (c.restoredByHandler) {
            // before the handler returned: the lock value the guards found absent is 0 again,
            // both power-button actions are back, input is unblocked, the record is written
            EXPECT_EQ(dword(frontEnd.lockAtEvent), 0u);
            EXPECT_EQ(frontEnd.acAtEvent, 2u);
            EXPECT_EQ(frontEnd.dcAtEvent, 1u);
            EXPECT_FALSE(frontEnd.inputBlockedAtEvent);
            EXPECT_FALSE(frontEnd.screenSaverAtEvent);
            EXPECT_EQ(dword(frontEnd.recordAtEvent), c.recorded);
        } else if (c.event != kClose) {
            // an ignored event changes nothing: the flash goes on under its guards
            EXPECT_EQ(dword(frontEnd.lockAtEvent), 1u);
            EXPECT_EQ(frontEnd.acAtEvent, 0u);
            EXPECT_TRUE(frontEnd.inputBlockedAtEvent);
            EXPECT_FALSE(frontEnd.recordAtEvent);
        }
        if (c.event == kClose) {
            // after the close the main thread changes nothing: no blocking, no guard, no record
            for (const char* call : {"BlockInput", "SystemParametersInfoA", "SetThreadExecutionState",
                                     "RegSetValueEx", "PowerWrite", "PowerSetActiveScheme"})
                EXPECT_EQ(countCalls(calls, call, frontEnd.at), 0u) << call << "\n" << collapsedCalls(calls);
        }
        // over the whole run every setting is restored exactly once and the record written once
        EXPECT_EQ(countCalls(calls, "RegSetValueEx REG_DWORD DisableLockWorkstation"), 2u) << collapsedCalls(calls);
        EXPECT_EQ(countCalls(calls, "PowerWriteACValueIndex 2"), 1u);
        EXPECT_EQ(countCalls(calls, "PowerWriteDCValueIndex 1"), 1u);
        EXPECT_EQ(countCalls(calls, "BlockInput 0"), 1u);
        EXPECT_EQ(countCalls(calls, "RegSetValueEx REG_DWORD ErrorCode"), 1u);
        EXPECT_EQ(dword(f.system.registryValue(os::RegistryRoot::CurrentUser, kPoliciesKey, "DisableLockWorkstation")),
                  0u);
        EXPECT_EQ(f.system.acAction, 2u);
        EXPECT_EQ(f.system.dcAction, 1u);
        EXPECT_FALSE(f.system.inputBlocked);
        EXPECT_FALSE(f.system.screenSaverRunning);
        EXPECT_EQ(dword(f.record("ErrorCode")), c.recorded);
        EXPECT_EQ(f.record("ErrorMessage"),
                  os::FakeSystem::RegistryValue(c.recorded == 0 ? "No Error" : f.session.options.errors.message(
                                                                                  static_cast<int>(c.recorded))));
    }
}

/// The flash with the event log of its NVRAM emptied: its data erased, its used length back
/// to 16 (the log's record has more in it before).
std::vector<std::uint8_t> withEventLogCleared(std::vector<std::uint8_t> flash, const Range& nvramRange) {
    std::span<std::uint8_t> nvram = std::span(flash).subspan(nvramRange.offset, nvramRange.size);
    auto at = findNvramRecord(nvram.first(0x1000), kEventLogRecord);
    EXPECT_TRUE(at);
    if (!at) return flash;
    const std::uint16_t used = static_cast<std::uint16_t>(nvram[*at + 8] | nvram[*at + 9] << 8);
    EXPECT_GT(used, 16);
    std::fill(nvram.begin() + *at + 16, nvram.begin() + *at + used, 0xFF);
    nvram[*at + 8] = 16;
    nvram[*at + 9] = 0;
    return flash;
}

/// 512 KB in 32 KB blocks, the NVRAM in the one at 0x68000: its record area lies 0x8000 into a
/// 64 KB unit.
RunBoard unalignedNvramBoard() {
    return {{{"flash", {{"blockSize", "0x8000"}}}, {"bios", {{"nvram", {{"offset", "0x68000"}, {"size", "0x8000"}}}}}},
            0x80000, 0x10000, Range{0x68000, 0x8000}};
}

TEST(FlashRun, ClearEventLog) {
    struct Case {
        RunBoard board;
        std::vector<std::string> args;
        bool withRomFile;
        std::vector<Range> imageRanges;  // the rest of the NVRAM keeps its contents, the log cleared
        bool nvramFromImage;
    };
    const Case cases[] = {
        {plainBoard(), {"/CLNEVNLOG"}, false, {}, false},
        {plainBoard(), {"/P", "/CLNEVNLOG"}, true, {kMain}, false},
        {plainBoard(), {"/N", "/CLNEVNLOG"}, true, {kNvram}, true},
        {unalignedNvramBoard(), {"/CLNEVNLOG"}, false, {}, false},
    };
    for (const Case& c : cases) {
        std::string name = c.board.nvram.offset == kNvram.offset ? "" : "NVRAM off a 64 KB boundary: ";
        for (const auto& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        BoardRun f(c.board, nlohmann::json::object());
        std::vector<std::string> args = {"ORBWIN.exe"};
        if (c.withRomFile) args.push_back(f.romFile);
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run(args), 0) << f.system.console;
        std::vector<std::uint8_t> expected = f.before;
        std::vector<Range> touched = c.imageRanges;
        if (!c.nvramFromImage) {
            expected = withEventLogCleared(f.before, c.board.nvram);
            touched.push_back(c.board.nvram);
            EXPECT_NE(f.system.console.find("- Erasing EVENT_LOG ......... done"), std::string::npos) << f.system.console;
        }
        for (const Range& r : c.imageRanges) std::copy_n(f.image.begin() + r.offset, r.size, expected.begin() + r.offset);
        expectFlashProgrammed(f.board->flash, f.before, expected, touched, mark);
    }
}

TEST(FlashRun, TheSmiPortLogShowsTheBytesOfTheFlashCallsAndOfTheOemSmi) {
    BoardRun f;
    const std::size_t services = f.board->serviceLog.size();
    const std::size_t writes = f.board->smiPortWrites.size();
    // ten digits: the ninth and tenth from the end add 0x10 and 0x01 to 0x22
    EXPECT_EQ(f.run({"ORBWIN.exe", f.romFile, "/P", "/OEMSMI:1100000022"}), 0) << f.system.console;
    expectFlashProgrammed(f.board->flash, f.before, f.image, {kMain});
    // one command byte per call of the flash service, in the order the BIOS served them
    const std::map<std::uint8_t, std::string> calls = {
        {0x20, "bios open"}, {0x21, "bios read"}, {0x22, "bios erase"}, {0x23, "bios write"}, {0x24, "bios close"}};
    std::vector<std::string> sent, served;
    for (std::size_t i = writes; i < f.board->smiPortWrites.size(); ++i)
        if (auto it = calls.find(f.board->smiPortWrites[i].command); it != calls.end()) sent.push_back(it->second);
    for (std::size_t i = services; i < f.board->serviceLog.size(); ++i) {
        const std::string& text = f.board->serviceLog[i].text;
        for (const auto& [command, name] : calls)
            if (text.starts_with(name + " ")) served.push_back(name);
    }
    EXPECT_EQ(sent, served);
    // six blocks of the main BIOS erased, and written a kilobyte at a time
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "bios erase"), 6);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "bios write"), 6 * 64);
    // the OEM SMI: one byte without a request buffer, sent before the programming
    const std::vector<std::string> log = f.board->smiPortLog();
    const auto oem = std::find(log.begin(), log.end(), "smi port 0xB2 <- 0x33");
    ASSERT_NE(oem, log.end());
    EXPECT_EQ(std::count(log.begin(), log.end(), "smi port 0xB2 <- 0x33"), 1);
    EXPECT_LT(oem - log.begin(), std::find(log.begin(), log.end(), "smi port 0xB2 <- 0x22") - log.begin());
}

TEST(FlashRun, ClearEventLogWithoutRecordsFails) {
    BoardRun f;
    std::vector<std::uint8_t> erased = f.before;
    std::fill(erased.begin() + kNvram.offset, erased.begin() + kNvram.offset + kNvram.size, 0xFF);
    ASSERT_TRUE(f.board->flash.load(erased));
    f.board->shadowBios();
    EXPECT_EQ(f.run({"ORBWIN.exe", "/CLNEVNLOG"}), err::kInvalidEventLog);
    EXPECT_NE(f.system.console.find("- Error: Invalid Event Log."), std::string::npos) << f.system.console;
}


/// The erases and programs a chip did, in order, from the log entry `from` on.
std::vector<sim::FlashOperation> changesOf(const sim::FlashChip& chip, std::size_t from) {
    std::vector<sim::FlashOperation> out;
    for (std::size_t i = from; i < chip.log.size(); ++i)
        if (chip.log[i].op != sim::FlashOp::Read) out.push_back(chip.log[i]);
    return out;
}

TEST(FlashRun, APowerCutLeavesWhatTheChipDidAndEndsAtOnce) {
    // the whole run without a cut: the order of its erases and programs, and what each program
    // left in its cells (they were erased before)
    BoardRun whole;
    const std::size_t wholeMark = whole.board->flash.log.size();
    ASSERT_EQ(whole.run({"ORBWIN.exe", whole.romFile, "/P", "/B", "/N"}), 0) << whole.system.console;
    const std::vector<sim::FlashOperation> order = changesOf(whole.board->flash, wholeMark);
    const std::vector<std::uint8_t> written(whole.board->flash.contents().begin(), whole.board->flash.contents().end());
    ASSERT_EQ(order.size(), 8u + 512u);  // 8 blocks of 64 KB, 1 KB at a time
    std::uint32_t bootErase = 0;
    while (bootErase < order.size() && !(order[bootErase].op == sim::FlashOp::Erase && order[bootErase].offset == kBoot.offset))
        ++bootErase;
    ASSERT_LT(bootErase, order.size());

    struct Case {
        const char* name;
        std::uint32_t after;
    };
    const std::vector<Case> cases = {
        {"the first erase is half done", 0},
        {"in the main BIOS's erase pass", 3},
        {"in its write pass, erased blocks waiting for their data", 6 + 70},
        {"the boot block's erase is half done", bootErase},
        {"the last write is half done", static_cast<std::uint32_t>(order.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRun f(nlohmann::json{{"faults", {{"powerCutAfter", c.after}}}});
        f.system.acAction = 2;
        f.system.dcAction = 1;
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run({"ORBWIN.exe", f.romFile, "/P", "/B", "/N"}), err::kInvalidSmi) << f.system.console;

        // the first `after` operations whole, the next one half, nothing after it
        std::vector<std::uint8_t> expected = f.before;
        for (std::uint32_t i = 0; i <= c.after; ++i) {
            const sim::FlashOperation& op = order[i];
            const std::uint32_t length = i == c.after ? op.length / 2 : op.length;
            for (std::uint32_t k = 0; k < length; ++k)
                expected[op.offset + k] = op.op == sim::FlashOp::Erase ? 0xFF : written[op.offset + k];
        }
        const std::span<const std::uint8_t> contents = f.board->flash.contents();
        EXPECT_TRUE(std::equal(contents.begin(), contents.end(), expected.begin())) << "the flash holds something else";
        const std::vector<sim::FlashOperation> done = changesOf(f.board->flash, mark);
        ASSERT_EQ(done.size(), c.after + 1u);
        EXPECT_TRUE(done.back().powerCut);
        EXPECT_EQ(done.back().offset, order[c.after].offset);
        EXPECT_EQ(f.board->flash.log.back().text(), done.back().text()) << "nothing reached the chip after the cut";

        // the code, no retry and no write-back, the board's line
        const std::string& out = f.system.console;
        EXPECT_NE(out.find("- Simulated board: power cut after flash operation " + std::to_string(c.after) + "\n"),
                  std::string::npos) << out;
        EXPECT_NE(out.find("- Error: Invalid SMI"), std::string::npos) << out;
        EXPECT_EQ(out.find("- Restoring"), std::string::npos) << out;
        EXPECT_EQ(std::get<std::uint32_t>(*f.record("ErrorCode")), 77u);
        EXPECT_EQ(std::get<std::string>(*f.record("ErrorMessage")), "Error: Invalid SMI");
        // only the board lost its power: this machine's guards are restored
        EXPECT_EQ(f.system.acAction, 2u);
        EXPECT_EQ(f.system.dcAction, 1u);
        auto lock = f.system.registryValue(os::RegistryRoot::CurrentUser, kPoliciesKey, "DisableLockWorkstation");
        ASSERT_TRUE(lock);
        EXPECT_EQ(std::get<std::uint32_t>(*lock), 0u);
        EXPECT_FALSE(f.system.inputBlocked);
        EXPECT_EQ(f.system.executionState, 0x80000000u);
        EXPECT_EQ(f.system.calls.back(), "ExitProcess 77");
    }
}

}  // namespace
}  // namespace update
