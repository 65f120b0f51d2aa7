// ORBWIN_SIMULATE: the board directory stands in for the driver in whole runs.
#include "sim/simulator_backend.h"

#include <algorithm>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "core/output.h"
#include "platform/driver.h"
#include "sim/board_directory.h"
#include "support/filled_image.h"
#include "support/pseudo_random.h"
#include "support/run_fixture.h"
#include "support/test_files.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using testing_support::RunFixture;

struct SimulatedRun : RunFixture {
    SimulatedRun() {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        directory = (fs::path(testing::TempDir()) / (std::string("orbwin-run-") + test->name() + "-" +
                                                      std::to_string(std::random_device{}())))
                        .string();
        fs::remove_all(directory);
        system.environment[kSimulateVariable] = directory;
        standIn = standInFromEnvironment(system);
        session.driver.standIn = standIn.get();
    }
    ~SimulatedRun() { fs::remove_all(directory); }
    void createBoard() {
        std::string error;
        std::unique_ptr<Board> created = Board::fromDescription(Board::defaultDescription(), error);
        created->cmos[0x20] = 0x77;
        ASSERT_EQ(saveBoardDirectory(*created, directory), "");
    }
    std::string directory;
    std::unique_ptr<platform::DriverStandIn> standIn;
};

TEST(SimulatorBackend, ChosenOnlyWhenTheVariableNamesADirectory) {
    os::FakeSystem system;
    EXPECT_EQ(standInFromEnvironment(system), nullptr);
    system.environment[kSimulateVariable] = "";
    EXPECT_EQ(standInFromEnvironment(system), nullptr);
    system.environment[kSimulateVariable] = "C:\\boards\\b1";
    std::unique_ptr<platform::DriverStandIn> standIn = standInFromEnvironment(system);
    auto* backend = dynamic_cast<SimulatorBackend*>(standIn.get());
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->directory(), "C:\\boards\\b1");
}

TEST(SimulatorBackend, WholeRunUsesTheBoardAndNeverTheServiceManager) {
    SimulatedRun f;
    f.createBoard();
    fs::remove(fs::path(f.directory) / "ops.log");  // written again only when the cleanup saves the board
    int exitValue = f.run({"ORBWIN.EXE", "BIOS.ROM"});
    EXPECT_NE(exitValue, 17) << f.system.console;
    EXPECT_EQ(f.system.console.find("Simulated board"), std::string::npos);
    for (const std::string& call : f.system.calls) {
        EXPECT_FALSE(call.starts_with("OpenSCManager") || call.starts_with("CreateFile")) << call;
    }
    EXPECT_EQ(f.session.hardware, nullptr);  // released by the cleanup
    EXPECT_TRUE(fs::exists(fs::path(f.directory) / "ops.log"));
    OpenedBoard saved = openBoardDirectory(f.directory);
    ASSERT_TRUE(saved.board) << saved.error;
    EXPECT_EQ(saved.board->cmos[0x20], 0x77);
}

TEST(SimulatorBackend, LoadGivesTheSessionTheBoardAndUnloadSavesIt) {
    SimulatedRun f;
    f.createBoard();
    ASSERT_TRUE(platform::openHardwareBackend(f.session));
    ASSERT_NE(f.session.hardware, nullptr);
    EXPECT_TRUE(f.session.hardware->writePortByte(0x70, 0x21));
    EXPECT_TRUE(f.session.hardware->writePortByte(0x71, 0x99));
    EXPECT_TRUE(platform::closeHardwareBackend(f.session));
    EXPECT_EQ(openBoardDirectory(f.directory).board->cmos[0x21], 0x99);
    EXPECT_TRUE(f.system.calls.empty() || f.system.calls.back().starts_with("GetEnvironmentVariable"));
}

TEST(SimulatorBackend, MissingBoardIsError17WithTheReason) {
    SimulatedRun f;  // no board created
    EXPECT_EQ(f.run({"ORBWIN.EXE", "BIOS.ROM"}), 17);
    RunFixture banner;
    core::printBanner(banner.session);
    EXPECT_EQ(f.system.console, "- Simulated board \"" + f.directory + "\": not a board directory\n" +
                                    banner.system.console + "\n- Error: Loading driver\n<Press Any Key....>\n");
    EXPECT_FALSE(fs::exists(f.directory));  // nothing is written for a board that never opened
}

/// A whole rehearsal: the board directory holds the running BIOS, the ROM file a newer one of
/// its line, and the backend is chosen as the program chooses it.
struct Rehearsal : RunFixture {
    Rehearsal() {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        directory = (fs::path(testing::TempDir()) / (std::string("orbwin-rehearsal-") + test->name() + "-" +
                                                      std::to_string(std::random_device{}())))
                        .string();
        fs::remove_all(directory);
        std::unique_ptr<Board> created = testing_support::makeBoard();
        EXPECT_TRUE(created->flash.load(image(100)));
        writeFactoryData(*created);
        EXPECT_EQ(saveBoardDirectory(*created, directory), "");
        romFile = testing_support::writeTestFile("new.rom", image(200));
        useBoard(nullptr);  // the board directory serves the run
        system.environment[kSimulateVariable] = directory;
        backend = chooseBackend(session);
    }
    ~Rehearsal() { fs::remove_all(directory); }
    static std::vector<std::uint8_t> image(std::uint32_t seed) {
        romkit::ImagePlan plan;
        plan.size = 0x80000;
        plan.bootBlock.size = 0x10000;
        plan.bootBlock.romId = testing_support::kDefaultBoardRomId;
        plan.romIdModule = testing_support::kDefaultBoardRomId;
        romkit::ModulePlan module;
        module.type = 0x22;
        module.data = testing_support::pseudoRandom(0x3000, seed);
        plan.modules.push_back(module);
        return testing_support::buildFilledImage(plan, seed);
    }
    std::vector<std::string> opsLog() const {
        std::vector<std::string> lines;
        std::ifstream in(fs::path(directory) / "ops.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string directory;
    std::string romFile;
    std::unique_ptr<SimulatorBackend> backend;
};

TEST(SimulatorBackend, ChoosingTheBoardGivesItTheDriverRequestsAndThePowerActions) {
    os::FakeSystem system;
    platform::Session plain(system);
    EXPECT_EQ(chooseBackend(plain), nullptr);
    EXPECT_EQ(plain.driver.standIn, nullptr);
    EXPECT_EQ(plain.powerStandIn, nullptr);
    system.environment[kSimulateVariable] = "C:\\boards\\b1";
    platform::Session rehearsed(system);
    std::unique_ptr<SimulatorBackend> backend = chooseBackend(rehearsed);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(rehearsed.driver.standIn, backend.get());
    EXPECT_EQ(rehearsed.powerStandIn, backend.get());
}

TEST(SimulatorBackend, ARehearsedRestartOrShutdownGoesToTheBoardNeverToThisMachine) {
    struct Case {
        std::vector<std::string> powerOptions;
        std::vector<std::string> logged;  // the power lines at the end of ops.log
    };
    const Case cases[] = {
        {{"/REBOOT"}, {"power restart (orderly)"}},
        {{"/FREBOOT"}, {"power restart (orderly)", "power restart (forced)"}},
        {{"/SHUTDOWN"}, {"power shutdown (orderly)"}},
        {{"/FSHUTDOWN"}, {"power shutdown (orderly)", "power shutdown (forced)"}},
        {{"/SHUTDOWN", "/REBOOT"}, {"power restart (orderly)", "power shutdown (orderly)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.powerOptions.front());
        Rehearsal f;
        std::vector<std::string> args = {"ORBWIN.EXE", f.romFile, "/P", "/B", "/N"};
        args.insert(args.end(), c.powerOptions.begin(), c.powerOptions.end());
        EXPECT_EQ(f.run(args), 0) << f.system.console;
        for (const std::string& call : f.system.calls) {
            EXPECT_FALSE(call.starts_with("ExitWindowsEx") || call.starts_with("NtShutdownSystem") ||
                         call.ends_with("NTDLL.DLL") || call.starts_with("ShellExecuteA") ||
                         call.starts_with("OpenSCManager"))
                << call;
        }
        // the privilege is taken as in a real run, and the guards are set and restored
        EXPECT_NE(std::find(f.system.calls.begin(), f.system.calls.end(), "AdjustTokenPrivileges"), f.system.calls.end());
        // the board was flashed, then restarted or shut down after the cleanup saved it
        const std::vector<std::string> log = f.opsLog();
        ASSERT_GT(log.size(), c.logged.size());
        EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(c.logged.size()), log.end()), c.logged);
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) { return line.starts_with("erase"); }));
        OpenedBoard saved = openBoardDirectory(f.directory);
        ASSERT_TRUE(saved.board) << saved.error;
        EXPECT_TRUE(std::equal(saved.board->flash.contents().begin(), saved.board->flash.contents().end(),
                               Rehearsal::image(200).begin()));
        for (const std::string& line : c.logged)
            EXPECT_NE(f.system.console.find("- Simulated board \"" + f.directory + "\": " + line +
                                            "; this machine keeps running\n"),
                      std::string::npos)
                << f.system.console;
        EXPECT_NE(f.system.console.find("- Program ended normally.\n"), std::string::npos);
        EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(0u));
    }
}

}  // namespace
}  // namespace sim
