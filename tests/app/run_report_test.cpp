// ORBWIN_REPORT: the JSON record a run leaves for a factory script, by every way out after the
// single-instance check, whole or not at all.
#include "app/run_report.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "os/fake_system.h"
#include "sim/bios.h"
#include "support/filled_image.h"
#include "support/pseudo_random.h"
#include "support/run_fixture.h"
#include "support/test_files.h"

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
    // /RETRY:3 means three tries in all, not three after the first. That gives 1 write for block 0
    // and 3 for block 1, hence 4 writes, 3 repair erases, 2 retries, and result 38, which is also
    // the exit value.
    ASSERT_EQ(f.run({"ORBWIN.EXE", f.romFile, "/P", "/B", "/N", "/RETRY:3"}), 38) << f.system.console;
    const json report = f.report();
    ASSERT_FALSE(report.is_discarded());
    // block 0 written, block 1 tried three times, each failure followed by a repair erase;
    // the passes after it never run
    EXPECT_EQ(passLines(report), (std::vector<std::string>{
                                     "main BIOS erase 6 6 0 6 0 0 0",
                                     "main BIOS write 2 3 4 0 0 2 38",
                                 }));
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

}  // namespace
}  // namespace app
