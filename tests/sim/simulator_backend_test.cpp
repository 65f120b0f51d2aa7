// ORBWIN_SIMULATE: the board directory stands in for the driver in whole runs.
#include "sim/simulator_backend.h"

#include <random>

#include <gtest/gtest.h>

#include "core/output.h"
#include "platform/driver.h"
#include "sim/board_directory.h"
#include "support/run_fixture.h"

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

}  // namespace
}  // namespace sim
