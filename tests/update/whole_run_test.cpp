// Whole runs of the program flashing a simulated board: BIOS.ROM /P /B /N and its variants,
// the BIOS's ROM-file verification, /D, /CLNEVNLOG and a failure in the middle.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "tools/romkit/image_builder.h"
#include "program_fixture.h"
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

romkit::ImagePlan biosPlan(std::uint32_t seed) {
    romkit::ImagePlan plan;
    plan.size = 0x80000;
    plan.bootBlock.size = 0x10000;
    plan.bootBlock.romId = testing_support::kDefaultBoardRomId;
    plan.romIdModule = testing_support::kDefaultBoardRomId;
    for (std::uint8_t type : {std::uint8_t{0x22}, std::uint8_t{0x23}}) {
        romkit::ModulePlan m;
        m.type = type;
        m.data = pseudoRandom(0x3000, seed + type);
        plan.modules.push_back(m);
    }
    return plan;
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
    explicit BoardRun(const nlohmann::json& patch = nlohmann::json::object()) {
        nlohmann::json description = {{"bios", {{"nvramRecords", true}}}};
        description.merge_patch(patch);
        useBoard(testing_support::makeBoard(description));
        const std::vector<std::uint8_t> old = romkit::buildImage(biosPlan(100));
        std::vector<std::uint8_t> withNvram = old;
        std::fill(withNvram.begin() + kNvram.offset, withNvram.begin() + kNvram.offset + kNvram.size, 0x5A);
        EXPECT_TRUE(board->flash.load(withNvram));
        sim::writeFactoryData(*board);
        before.assign(board->flash.contents().begin(), board->flash.contents().end());
        image = romkit::buildImage(biosPlan(200));
        romFile = writeRom("orbwin_update_bios.rom", image);
    }
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> image;
    std::string romFile;
};

TEST(FlashRun, FlashesTheSelectedRegions) {
    struct Case {
        std::vector<std::string> options;
        std::vector<Range> selected;
    };
    for (const Case& c : {Case{{"/P", "/B", "/N"}, {kMain, kNvram, kBoot}}, Case{{"/P", "/B"}, {kMain, kBoot}},
                          Case{{"/N"}, {kNvram}}, Case{{"/B"}, {kBoot}}}) {
        std::string name;
        for (const auto& o : c.options) name += o + " ";
        SCOPED_TRACE(name);
        BoardRun f;
        std::vector<std::string> args = {"ORBWIN.exe", f.romFile};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run(args), 0) << f.system.console;
        expectFlashProgrammed(f.board->flash, f.before, f.image, c.selected, mark);
        EXPECT_NE(f.system.console.find("- Program ended normally."), std::string::npos) << f.system.console;
    }
}

TEST(FlashRun, PrintsAProgressLinePerPass) {
    BoardRun f;
    EXPECT_EQ(f.run({"ORBWIN.exe", f.romFile, "/P", "/B", "/N"}), 0) << f.system.console;
    const std::string& out = f.system.console;
    std::size_t from = 0;
    for (const char* line : {"- Erasing flash ......... done              \n", "- Writing flash ......... done              \n",
                             "- Verifying flash ....... done              \n", "- Erasing NVRAM ......... done              \n",
                             "- Writing NVRAM ......... done              \n", "- Verifying NVRAM ....... done              \n",
                             "- Erasing Bootblock ..... done              \n", "- Writing Bootblock ..... done              \n",
                             "- Verifying Bootblock ... done              \n", "- Program ended normally.\n"}) {
        const std::size_t at = out.find(line, from);
        EXPECT_NE(at, std::string::npos) << line << "\n" << out;
        if (at != std::string::npos) from = at;
    }
    EXPECT_NE(out.find("- Writing flash ......... 0x000DFC00 (74%) \r"), std::string::npos) << out;
    EXPECT_EQ(std::get<std::uint32_t>(*f.record("ErrorCode")), 0u);
    // the calls to Windows of the whole run, in order: the guards set before the first erase
    // and restored after the last verify, the driver removed, the record written
    const std::string calls = collapsedCalls(f.system.calls);
    EXPECT_EQ(calls, goldenFile("flash_run_calls.txt"));
    if (calls != goldenFile("flash_run_calls.txt")) std::ofstream("orbwin_update_calls.txt") << calls;
}

TEST(FlashRun, FailsInTheMiddleWithTheWriteError) {
    // the chip refuses every program of its second block: the main BIOS's write pass runs out
    BoardRun f(nlohmann::json::parse(R"({"faults": {"flash": [{"op": "program", "block": 1}]}})"));
    const std::size_t mark = f.board->flash.log.size();
    EXPECT_EQ(f.run({"ORBWIN.exe", f.romFile, "/P", "/B", "/N"}), err::kWriteFlash);
    EXPECT_NE(f.system.console.find("- Error: Problem writting flash"), std::string::npos) << f.system.console;
    EXPECT_EQ(f.system.console.find("- Erasing NVRAM"), std::string::npos);
    EXPECT_EQ(std::get<std::uint32_t>(*f.record("ErrorCode")), 38u);
    EXPECT_EQ(std::get<std::string>(*f.record("ErrorMessage")), "Error: Problem writting flash");
    // the main BIOS is partly rewritten; NVRAM and boot block are as before
    std::vector<std::uint8_t> partly = f.before;
    std::copy_n(f.board->flash.contents().begin(), kMain.size, partly.begin());
    expectFlashProgrammed(f.board->flash, f.before, partly, {kMain}, mark);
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
    BoardRun f;
    const std::size_t mark = f.board->flash.log.size();
    EXPECT_EQ(f.run({"ORBWIN.exe", f.romFile, "/D"}), 0) << f.system.console;
    const std::string& out = f.system.console;
    const std::size_t size = out.find("- ROM File Size checking ........ ok\n- ROM ID checking ............... ok\n"
                                      "- ROM File verification status .. ok\n");
    EXPECT_NE(size, std::string::npos) << out;
    EXPECT_NE(out.find("- Program ended normally.", size), std::string::npos) << out;
    expectFlashProgrammed(f.board->flash, f.before, f.image, {}, mark);

    BoardRun g;
    romkit::ImagePlan half = biosPlan(300);
    half.size = 0x40000;  // a good image of another part size
    g.romFile = writeRom("orbwin_update_half.rom", romkit::buildImage(half));
    EXPECT_EQ(g.run({"ORBWIN.exe", g.romFile, "/D"}), err::kRomFileSize) << g.system.console;
    EXPECT_EQ(g.system.console.find("- ROM File Size checking"), std::string::npos);
}

/// The event log record of the NVRAM area as the board holds it.
std::vector<std::uint8_t> nvramOf(std::span<const std::uint8_t> flash) {
    return {flash.begin() + kNvram.offset, flash.begin() + kNvram.offset + kNvram.size};
}

TEST(FlashRun, ClearEventLog) {
    struct Case {
        std::vector<std::string> args;
        bool withRomFile;
        std::vector<Range> imageRanges;  // the rest of the NVRAM keeps its contents, the log cleared
        bool nvramFromImage;
    };
    for (const Case& c : {Case{{"/CLNEVNLOG"}, false, {}, false}, Case{{"/P", "/CLNEVNLOG"}, true, {kMain}, false},
                          Case{{"/N", "/CLNEVNLOG"}, true, {kNvram}, true}}) {
        std::string name;
        for (const auto& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        BoardRun f;
        std::vector<std::string> args = {"ORBWIN.exe"};
        if (c.withRomFile) args.push_back(f.romFile);
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run(args), 0) << f.system.console;
        std::vector<std::uint8_t> expected = f.before;
        if (!c.nvramFromImage) {
            // the event log is emptied: its data erased, its used length back to 16
            std::vector<std::uint8_t> nvram = nvramOf(f.before);
            auto at = findNvramRecord(std::span(nvram).first(0x1000), kEventLogRecord);
            ASSERT_TRUE(at);
            const std::uint16_t used = static_cast<std::uint16_t>(nvram[*at + 8] | nvram[*at + 9] << 8);
            EXPECT_GT(used, 16);
            std::fill(nvram.begin() + *at + 16, nvram.begin() + *at + used, 0xFF);
            nvram[*at + 8] = 16;
            nvram[*at + 9] = 0;
            std::copy(nvram.begin(), nvram.end(), expected.begin() + kNvram.offset);
            EXPECT_NE(f.system.console.find("- Erasing EVENT_LOG ......... done"), std::string::npos) << f.system.console;
        }
        for (const Range& r : c.imageRanges) std::copy_n(f.image.begin() + r.offset, r.size, expected.begin() + r.offset);
        std::vector<Range> touched = c.imageRanges;
        if (!c.nvramFromImage) touched.push_back(kNvram);
        expectFlashProgrammed(f.board->flash, f.before, expected, touched, mark);
    }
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

}  // namespace
}  // namespace update
