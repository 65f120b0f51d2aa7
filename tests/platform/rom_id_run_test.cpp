// Whole runs that read the system's ROM ID from a simulated board: /S, and the check of a ROM
// file's ROM ID against it with /X and /X:n.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "app/exit_path.h"
#include "base/file_io.h"
#include "rom/rom_fixtures.h"
#include "support/run_fixture.h"
#include "support/test_files.h"

namespace platform {
namespace {

using testing_support::RunFixture;

/// A ROM file with this ROM ID, in the current directory (a path beginning with '/' reads as an option).
std::string romWithId(const std::string& id) {
    romkit::ImagePlan plan = rom_fixtures::basicPlan();
    plan.bootBlock.romId = id;
    plan.romIdModule = id;
    return testing_support::writeTestFile("romid-" + id + ".rom", romkit::buildImage(plan));
}

TEST(RomIdRun, SlashSPrintsTheBoardsRomId) {
    RunFixture f;
    f.useBoard(testing_support::makeBoard({{"bios", {{"romId", "qorb1234"}}}}));
    EXPECT_EQ(f.run({"ORBWIN.exe", "/S"}), 0) << f.system.console;
    EXPECT_NE(f.system.console.find("\n- ROM ID of current system: QORB1234\n- Program ended normally.\n"),
              std::string::npos)
        << f.system.console;
}

TEST(RomIdRun, TheFilesRomIdIsCheckedAgainstTheSystems) {
    struct Case {
        const char* fileId;
        std::vector<std::string> options;
        int code;
    };
    const Case cases[] = {
        {"BRDX1999", {}, 0},  // the first five characters match
        {"BRDX1999", {"/D"}, 0},
        {"BRDX1999", {"/X:8"}, err::kRomIdMismatch},
        {"BRDX1999", {"/X:5"}, 0},
        {"ABCDE000", {}, err::kFileRomIdIncorrect},
        {"ABCDE000", {"/D"}, err::kFileRomIdIncorrect},
        {"ABCDE000", {"/X"}, 0},
    };
    for (const Case& c : cases) {
        const std::string path = romWithId(c.fileId);
        std::vector<std::string> args = {"ORBWIN.exe", path, "/S"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(testing::PrintToString(args));
        RunFixture f;
        const int value = f.run(args);
        EXPECT_EQ(value, core::exitValue(f.session, c.code)) << f.system.console;
        EXPECT_NE(f.system.console.find("- ROM ID of current system: BRDX1000\n"), std::string::npos);
        const bool verifyOnly = c.options == std::vector<std::string>{"/D"};
        const std::string expected = c.code != 0 ? core::errorMessage(f.session, c.code)
                                     : verifyOnly ? "- ROM ID checking ............... ok\n"
                                                  : "- Program ended normally.\n";
        EXPECT_NE(f.system.console.find(expected), std::string::npos);
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace platform
