// ORBWIN_REPORT: the JSON record a run leaves for a factory script, by every way out after the
// single-instance check, whole or not at all.
#include "app/run_report.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "os/fake_system.h"
#include "sim/bios.h"
#include "support/board_images.h"
#include "support/ec_file.h"
#include "support/filled_image.h"
#include "support/pseudo_random.h"
#include "support/run_fixture.h"
#include "support/test_files.h"
#include "update/run_records.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::RunFixture;

/// A board running the old image, a ROM file with the new one, and the report's file.
struct ReportRun : RunFixture {
    ReportRun() {
        // The old and new images are built from different arguments, 100 and 200, to tell them
        // apart. The load comes before the factory data is written, since loading afterwards would
        // replace that data.
        EXPECT_TRUE(board->flash.load(testing_support::boardLineImage(100)));
        sim::writeFactoryData(*board);
        romFile = testing_support::writeTestFile("new.rom", testing_support::boardLineImage(200));
        reportFile = testing_support::testFileName("report.json");
        // A report left over from an earlier run would satisfy report() even if this run wrote
        // nothing, and would break the tests that expect no file.
        fs::remove(reportFile);
        system.environment[kReportVariable] = reportFile;
    }
    ~ReportRun() { fs::remove(reportFile); }
    json report() const {
        std::ifstream in(reportFile);
        // EXPECT and not ASSERT, because ASSERT returns from the function without a value and this
        // one returns json.
        EXPECT_TRUE(in) << reportFile << " was not written";
        // With exceptions turned off, a missing or broken file gives a discarded value instead of
        // a throw. Callers check is_discarded() before they look inside.
        return json::parse(in, nullptr, false);
    }
    std::string romFile;
    std::string reportFile;
};

/// The passes as "region pass blocks erases writes reads verifyReads retries result".
std::vector<std::string> passLines(const json& report) {
    std::vector<std::string> lines;
    // The array's order is kept, so comparing the lines also checks the order in which the passes
    // ran.
    for (const json& pass : report["passes"]) {
        lines.push_back(pass["region"].get<std::string>() + " " + pass["pass"].get<std::string>() + " " +
                        std::to_string(pass["blocks"].get<int>()) + " " + std::to_string(pass["erases"].get<int>()) +
                        " " + std::to_string(pass["writes"].get<int>()) + " " + std::to_string(pass["reads"].get<int>()) +
                        " " + std::to_string(pass["verifyReads"].get<int>()) + " " +
                        std::to_string(pass["retries"].get<int>()) + " " + std::to_string(pass["result"].get<int>()));
    }
    return lines;
}

std::vector<std::string> optionNames(const json& report) {
    std::vector<std::string> names;
    for (const json& option : report["options"]) names.push_back(option["name"].get<std::string>());
    return names;
}

TEST(RunReport, ASuccessfulRunListsItsPassesWithTheirFigures) {
    ReportRun f;
    ASSERT_EQ(f.run({"ORBWIN.EXE", f.romFile, "/P", "/B", "/N", "/RETRY:3"}), 0) << f.system.console;
    const json report = f.report();
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["program"]["version"], "4.47") << report.dump(1);
    EXPECT_EQ(report["program"]["simulated"], false);
    EXPECT_EQ(report["romFile"], f.romFile);
    // Both IDs are the same although the images differ, so the ROM ID check lets the new file
    // through.
    EXPECT_EQ(report["romId"], testing_support::kDefaultBoardRomId);
    EXPECT_EQ(report["systemRomId"], testing_support::kDefaultBoardRomId);
    for (const char* name : {"/P", "/B", "/N", "/RETRY:"}) {
        // An option that takes a value is listed with its colon, and the value is kept apart from
        // the name.
        const std::vector<std::string> names = optionNames(report);
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " in " << report["options"].dump();
    }
    for (const json& option : report["options"])
        if (option["name"] == "/RETRY:") {
            // Values are reported as the text given on the command line, so this is the string "3"
            // and not a number.
            EXPECT_EQ(option["values"], json::array({"3"}));
        }
    // 512 KB of 64 KB blocks: six of the main BIOS, the NVRAM's and the boot block's one each;
    // the erase pass reads each block it erases first
    EXPECT_EQ(passLines(report), (std::vector<std::string>{
                                     "main BIOS erase 6 6 0 6 0 0 0",
                                     "main BIOS write 6 0 6 0 0 0 0",
                                     "main BIOS verify 6 0 0 0 6 0 0",
                                     "NVRAM erase 1 1 0 1 0 0 0",
                                     "NVRAM write 1 0 1 0 0 0 0",
                                     "NVRAM verify 1 0 0 0 1 0 0",
                                     "boot block erase 1 1 0 1 0 0 0",
                                     "boot block write 1 0 1 0 0 0 0",
                                     "boot block verify 1 0 0 0 1 0 0",
                                 }));
    EXPECT_EQ(report["code"], 0);
    EXPECT_EQ(report["exitValue"], 0);
    EXPECT_EQ(report["message"], "No Error");
    // Nothing may stay behind under the report's name with .tmp added, so a script finds the
    // finished report alone.
    EXPECT_FALSE(fs::exists(f.reportFile + ".tmp"));
}

TEST(RunReport, AFailingWriteShowsItsRetriesAndTheError) {
    ReportRun f;
    f.board->flash.faults.push_back({sim::FlashOp::Program, 1, 0});  // every write of block 1
    ASSERT_EQ(f.run({"ORBWIN.EXE", f.romFile, "/P", "/B", "/N", "/RETRY:3"}), 38) << f.system.console;
    const json report = f.report();
    ASSERT_FALSE(report.is_discarded());
    // block 0 written, block 1 tried three times, each failure followed by a repair erase;
    // the passes after it never run. The five blocks erased and not written get their old
    // contents back, but block 1, which takes no write: three writes, each after an erase
    EXPECT_EQ(passLines(report), (std::vector<std::string>{
                                     "main BIOS erase 6 6 0 6 0 0 0",
                                     "main BIOS write 2 3 4 0 0 2 38",
                                     "main BIOS restore 5 3 7 0 0 0 38",
                                 }));
    EXPECT_EQ(report["passes"][2]["failed"], 1);
    EXPECT_EQ(report["code"], 38);
    EXPECT_EQ(report["exitValue"], 38);
    EXPECT_EQ(report["message"], "Error: Problem writting flash");
}

TEST(RunReport, ARunThatEndsInTheParserHasNoPasses) {
    ReportRun f;
    ASSERT_EQ(f.run({"ORBWIN.EXE", f.romFile, "/BOGUS"}), 1);
    const json report = f.report();
    ASSERT_FALSE(report.is_discarded());
    // The parser stops the run before the ROM file is loaded. The keys are still there, with an
    // empty array for the passes and null for the ROM ID, so a script can read them without
    // testing for their presence.
    EXPECT_EQ(report["passes"], json::array());
    EXPECT_EQ(report["romId"], nullptr);
    EXPECT_EQ(report["code"], 1);
    EXPECT_EQ(report["exitValue"], 1);
    EXPECT_EQ(report["message"], "Error: Unknown command");
}

TEST(RunReport, ASecondInstanceWritesNone) {
    ReportRun f;
    // The name has to match the mutex the program creates. With it already present, the run takes
    // itself for a second instance.
    f.system.existingMutexes.insert("ORBWIN.{5B0E7C1A-3F64-4D2B-9A57-C4E81F2D6B90}");
    EXPECT_NE(f.run({"ORBWIN.EXE", f.romFile, "/P"}), 0);
    // The variable is set, yet no file appears, so a second instance cannot replace the report of
    // the first one.
    EXPECT_FALSE(fs::exists(f.reportFile));
}

TEST(RunReport, NoVariableNoFileAndAnUnwritablePlaceLeavesNothingHalfWritten) {
    RunFixture quiet;
    // True covers "nothing was asked for" as well as "written"; false is kept for a report that
    // was asked for and could not be written.
    EXPECT_TRUE(writeRunReport(quiet.session, 0));  // no ORBWIN_REPORT: nothing to do
    RunFixture f;
    // The parent directory does not exist and is not created, so opening the file fails, under its
    // final name and under the .tmp name alike.
    const std::string missing = testing_support::testFileName("no-such-dir") + "/report.json";
    f.system.environment[kReportVariable] = missing;
    EXPECT_FALSE(writeRunReport(f.session, 0));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(missing + ".tmp"));
}

TEST(RunReport, TheVersionKeepsTheDotBeforeItsSuffix) {
    RunFixture f;
    f.session.output.versionSuffix = "2011.03.28";
    f.session.output.hasVersionSuffix = true;
    EXPECT_EQ(json::parse(runReportText(f.session, 0))["program"]["version"], "4.47.2011.03.28");
}

/// The report the run left, its passes as passLines gives them with "failed" or "bytes" after
/// a restore's or a transfer's.
std::vector<std::string> reportedPasses(const std::string& file) {
    std::ifstream in(file);
    const json report = json::parse(in, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << file;
    if (report.is_discarded()) return {};
    std::vector<std::string> lines = passLines(report);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json& pass = report["passes"][i];
        if (pass.contains("failed")) lines[i] += " failed " + std::to_string(pass["failed"].get<int>());
        if (pass.contains("bytes")) lines[i] += " bytes " + std::to_string(pass["bytes"].get<int>());
    }
    return lines;
}

TEST(RunReport, TheWriteBackAfterAFailedPassIsCounted) {
    struct Case {
        const char* name;
        std::vector<sim::FlashFault> faults;
        int exitValue;
        std::vector<std::string> passes;
    };
    const Case cases[] = {
        // blocks 0 and 1 erased, block 2's erase fails three times: the two erased blocks get
        // their old contents back; block 2, which kept them, is only compared
        {"the erase of block 2 fails", {{sim::FlashOp::Erase, 2, 0}}, 37,
         {"main BIOS erase 3 5 0 3 0 2 37", "main BIOS restore 2 0 2 0 1 0 0 failed 0"}},
        // block 1 takes no write of its old contents either: three writes, each after an erase
        {"the write-back of block 1 fails too", {{sim::FlashOp::Erase, 2, 0}, {sim::FlashOp::Program, 1, 0}}, 37,
         {"main BIOS erase 3 5 0 3 0 2 37", "main BIOS restore 2 3 4 0 1 0 38 failed 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportRun f;
        f.board->flash.faults = c.faults;
        EXPECT_EQ(f.run({"ORBWIN.EXE", f.romFile, "/P", "/B", "/N", "/RETRY:3"}), c.exitValue) << f.system.console;
        EXPECT_EQ(reportedPasses(f.reportFile), c.passes);
    }
}

TEST(RunReport, TheMeStageReportsItsPasses) {
    using namespace testing_support::me_image;
    RunFixture f;
    const json me = {{"start", kMeStart}, {"ignition", 0x10000}, {"end", kMeEnd}, {"biosSize", 0x80000}};
    f.useBoard(testing_support::makeBoard(
        {{"flash", {{"size", kFlashSize}, {"blockSize", 0x1000}}}, {"bios", {{"frameVersion", 0x100}, {"me", me}}}}));
    ASSERT_TRUE(f.board->flash.load(testing_support::fullMeImage(100, 11, 8, 1400)));
    sim::writeFactoryData(*f.board);
    // /ME is an option of Windows PE
    f.system.createKey(os::RegistryRoot::LocalMachine, "SYSTEM\\ControlSet001\\Control\\MININT");
    const std::string rom = testing_support::writeTestFile("me.rom", testing_support::fullMeImage(200, 11, 8, 1600));
    const std::string report = testing_support::testFileName("me-report.json");
    f.system.environment[kReportVariable] = report;
    ASSERT_EQ(f.run({"ORBWIN.EXE", rom, "/ME"}), 0) << f.system.console;
    // the ME area from 0x1000 to 0x80000 in eight chunks, each erased, written and read back
    EXPECT_EQ(reportedPasses(report), (std::vector<std::string>{"ME entire firmware erase 8 8 0 0 0 0 0",
                                                                "ME entire firmware write 8 0 8 0 0 0 0",
                                                                "ME entire firmware verify 8 0 0 8 0 0 0"}));
    fs::remove(report);
}

TEST(RunReport, TheEcTransferIsAPassOfItsOwn) {
    RunFixture f;
    f.useBoard(testing_support::makeBoard({{"bios", {{"frameVersion", 0x100}, {"ecService", {{"size", 0x8000}}}}}}));
    const std::string file = testing_support::writeTestFile("ec.bin", testing_support::ecFirmwareFile({.size = 0x5000}));
    const std::string report = testing_support::testFileName("ec-report.json");
    f.system.environment[kReportVariable] = report;
    ASSERT_EQ(f.run({"ORBWIN.EXE", file, "/EC"}), 0) << f.system.console;
    // 20 KB in packets of 4 KB
    EXPECT_EQ(reportedPasses(report), std::vector<std::string>{"EC transfer 5 0 0 0 0 0 0 bytes 20480"});
    fs::remove(report);
}

/// A board whose BIOS names a 4 KB hole "Serial" in its second 64 KB block, its flash filled
/// with data of its own.
void useSerialHoleBoard(RunFixture& f) {
    const json layout = {{"offset", "0x100"},
                         {"entries", json::array({{{"type", 1}, {"offset", 0x12000}, {"size", 0x1000}}})},
                         {"names", json::array({{{"kind", 0}, {"index", 0}, {"name", "Serial"}}})}};
    f.useBoard(testing_support::makeBoard({{"bios", {{"frameVersion", 0x100}, {"layout", layout}}}}));
    ASSERT_TRUE(f.board->flash.load(testing_support::pseudoRandom(0x80000, 11)));
    sim::writeFactoryData(*f.board);
}

/// "/HOLE:Serial" with a file of new contents; the exit value, the report's file name in report.
int updateSerialHole(RunFixture& f, std::string& report) {
    const std::string file = testing_support::writeTestFile("hole.bin", testing_support::pseudoRandom(0x1000, 12));
    report = testing_support::testFileName("hole-report.json");
    f.system.environment[kReportVariable] = report;
    return f.run({"ORBWIN.EXE", file, "/HOLE:Serial"});
}

TEST(RunReport, ANamedBlockAndItsRestoreAreCounted) {
    // the hole's block takes no write of the new contents
    RunFixture f;
    useSerialHoleBoard(f);
    for (std::uint32_t attempt = 1; attempt <= 5; ++attempt) f.board->flash.faults.push_back({sim::FlashOp::Program, 1, attempt});
    std::string report;
    EXPECT_EQ(updateSerialHole(f, report), 39) << f.system.console;
    const std::vector<std::string> passes = reportedPasses(report);
    ASSERT_EQ(passes.size(), 2u) << testing::PrintToString(passes);
    // the block read, erased, written five times (each failed write followed by an erase) and
    // read back; the write-back erases, writes and reads it back once
    EXPECT_EQ(passes[0], "ROM hole write 0 6 5 2 0 0 39");
    EXPECT_EQ(passes[1], "ROM hole restore 1 1 1 1 0 0 0 failed 0");
    fs::remove(report);
}

TEST(RunReport, ANamedBlockThatDiffersWhenComparedHasItsRestoreCounted) {
    // the erase command reports done without erasing: the new contents go over the old ones,
    // the comparison finds the difference and the block's old contents are written back
    RunFixture f;
    useSerialHoleBoard(f);
    f.board->smi.attach(0x22, [](sim::Board& b, const sim::SmiCall&) -> std::uint16_t {
        std::span<std::uint8_t> parameters = b.memory.range(sim::Board::kFSegment + b.bios->parameterOffset, 17);
        if (!parameters.empty()) parameters[16] = 0;
        return 0;
    });
    std::string report;
    EXPECT_NE(updateSerialHole(f, report), 0) << f.system.console;
    json passes;
    {
        std::ifstream in(report);
        passes = json::parse(in, nullptr, false)["passes"];
    }
    ASSERT_EQ(passes.size(), 2u) << passes.dump();
    EXPECT_EQ(passes[0]["pass"], "write");
    EXPECT_EQ(passes[1]["region"], "ROM hole");
    EXPECT_EQ(passes[1]["pass"], "restore");
    EXPECT_EQ(passes[1]["blocks"], 1);
    EXPECT_GE(passes[1]["writes"].get<int>(), 1);
    fs::remove(report);
}

TEST(RunReport, APassCountsTheCallsOfItsOwnAndOneTheRunEndedInsideHasNoResult) {
    RunFixture f;
    update::Session& session = f.session;
    platform::FlashCallCounts& calls = session.flash.calls;
    session.update.passRegion = "ROM hole";
    const std::size_t outer = update::beginPass(session, "ROM hole", "write");
    calls.erases += 2;
    calls.writes += 3;
    // a restore inside the pass: its calls are its own, two restores share one record
    EXPECT_TRUE(update::countRestore(session, [&] {
        calls.erases += 1;
        calls.writes += 1;
        return true;
    }));
    EXPECT_FALSE(update::countRestore(session, [&] {
        calls.writes += 4;
        return false;
    }));
    calls.verifyReads += 1;
    EXPECT_EQ(update::finishPass(session, outer, 39), 39);
    // the run ends inside the next pass
    (void)update::beginPass(session, "EC", "transfer");
    calls.reads += 7;
    json report = json::parse(runReportText(f.session, 0));
    ASSERT_EQ(report["passes"].size(), 3u) << report["passes"].dump();
    const json open = report["passes"][2];
    EXPECT_EQ(open["result"], nullptr);
    EXPECT_EQ(open["reads"], 7);
    EXPECT_EQ(open["region"], "EC");
    report["passes"].erase(2);
    EXPECT_EQ(passLines(report),
              (std::vector<std::string>{"ROM hole write 0 2 3 0 1 0 39", "ROM hole restore 2 1 5 0 0 0 38"}));
    EXPECT_EQ(report["passes"][1]["failed"], 1);
}

}  // namespace
}  // namespace app
