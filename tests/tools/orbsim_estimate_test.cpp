// orbsim estimate: the part's time of an update, found without touching the board, equals
// what a real rehearsal of the same run on the same board is charged.
#include "tools/orbsim/estimate.h"

#include <map>
#include <random>
#include <span>

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "sim/board_directory.h"
#include "sim/simulator_backend.h"
#include "support/run_fixture.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

/// A board directory running one BIOS of the board's line, with the part's timing, and a ROM
/// file holding a newer one.
struct TimedBoard {
    explicit TimedBoard(const nlohmann::json& timing) {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        directory = (fs::path(testing::TempDir()) /
                     (std::string("orbwin-estimate-") + test->name() + "-" + std::to_string(std::random_device{}())))
                        .string();
        fs::remove_all(directory);
        std::unique_ptr<sim::Board> board = testing_support::makeBoard({{"flash", {{"timing", timing}}}});
        EXPECT_TRUE(board->flash.load(testing_support::boardLineImage(100)));
        sim::writeFactoryData(*board);
        EXPECT_EQ(sim::saveBoardDirectory(*board, directory), "");
        romFile = testing_support::writeTestFile("estimate-new.rom", testing_support::boardLineImage(200));
    }
    ~TimedBoard() { fs::remove_all(directory); }

    /// Every file of the directory with its bytes.
    std::map<std::string, std::vector<std::uint8_t>> files() const {
        std::map<std::string, std::vector<std::uint8_t>> all;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory))
            all[entry.path().filename().string()] = base::readWholeFile(entry.path()).value_or(std::vector<std::uint8_t>{});
        return all;
    }

    std::string directory;
    std::string romFile;
};

struct Rehearsed {
    int exitValue = -1;
    std::uint64_t microseconds = 0;  // the sum of the times on the run's ops.log lines
    std::size_t erases = 0;
};

/// The same run as a real rehearsal: the program chooses the board directory as its backend,
/// and the board saves its operation log with the time the part charged for each operation.
Rehearsed rehearse(const std::string& directory, const std::vector<std::string>& arguments) {
    testing_support::RunFixture f;
    f.useBoard(nullptr);
    f.system.environment[sim::kSimulateVariable] = directory;
    std::unique_ptr<sim::SimulatorBackend> backend = sim::chooseBackend(f.session);
    std::vector<std::string> args{"ORBWIN.EXE"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    Rehearsed rehearsed;
    const std::size_t before = sim::readBoardLog(directory, "ops.log").size();
    rehearsed.exitValue = f.run(args);
    const std::vector<std::string> log = sim::readBoardLog(directory, "ops.log");
    for (const std::string& line : std::span(log).subspan(before)) {
        if (line.starts_with("erase")) ++rehearsed.erases;
        const std::size_t space = line.rfind(' ');
        if (line.ends_with("us") && space != std::string::npos)
            rehearsed.microseconds += std::stoull(line.substr(space + 1, line.size() - space - 3));
    }
    return rehearsed;
}

TEST(OrbsimEstimate, EqualsThePartsTimeOfARealTimedRunAndLeavesTheBoardAsItWas) {
    struct Case {
        const char* name;
        nlohmann::json timing;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"spi-nor, /P /B /N", "spi-nor", {"/P", "/B", "/N"}},
        {"own timing, /P /N", {{"eraseBlockUs", 1500}, {"eraseSectorUs", 7}, {"programPageUs", 3}, {"readKbUs", 11}}, {"/P", "/N"}},
        {"a part that takes no time", "none", {"/P", "/B", "/N"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedBoard board(c.timing);
        std::vector<std::string> arguments{board.romFile};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto filesBefore = board.files();

        const orbsim::Estimate estimate = orbsim::estimateUpdate(board.directory, arguments);
        ASSERT_EQ(estimate.error, "");
        EXPECT_EQ(estimate.exitValue, 0) << estimate.message;
        EXPECT_EQ(estimate.message, "No Error");
        // the board directory was only read
        EXPECT_EQ(board.files(), filesBefore);
        EXPECT_EQ(estimate.erases.microseconds + estimate.programs.microseconds + estimate.reads.microseconds,
                  estimate.partMicroseconds);

        const Rehearsed rehearsed = rehearse(board.directory, arguments);
        EXPECT_EQ(rehearsed.exitValue, estimate.exitValue);
        EXPECT_EQ(rehearsed.microseconds, estimate.partMicroseconds);
        EXPECT_EQ(rehearsed.erases, estimate.erases.operations);
        EXPECT_GT(estimate.erases.operations, 0u);
        EXPECT_EQ(estimate.partMicroseconds == 0, c.timing == "none");
        // the virtual clock ran for at least the part's time, to the millisecond
        EXPECT_GE(estimate.runMilliseconds, estimate.partMicroseconds / 1000);
        char seconds[40];
        std::snprintf(seconds, sizeof seconds, "the part's time: %llu.%03llu s",
                      static_cast<unsigned long long>(estimate.partMicroseconds / 1000000),
                      static_cast<unsigned long long>(estimate.partMicroseconds / 1000 % 1000));
        EXPECT_NE(orbsim::estimateText(estimate).find(seconds), std::string::npos) << orbsim::estimateText(estimate);
    }
}

TEST(OrbsimEstimate, AFailingRunGivesItsExitValueAndMessageAndABoardThatCannotOpenItsReason) {
    TimedBoard board("spi-nor");
    // a ROM file of another board line is refused before anything reaches the flash
    romkit::ImagePlan plan;
    plan.size = 0x80000;
    plan.bootBlock.size = 0x10000;
    plan.bootBlock.romId = "OTHR2000";
    plan.romIdModule = "OTHR2000";
    const std::string other = testing_support::writeTestFile("estimate-other.rom", romkit::buildImage(plan));
    const orbsim::Estimate refused = orbsim::estimateUpdate(board.directory, {other, "/P", "/B", "/N"});
    EXPECT_EQ(refused.error, "");
    EXPECT_NE(refused.exitValue, 0);
    EXPECT_NE(refused.message, "");
    EXPECT_NE(refused.message, "No Error");
    EXPECT_EQ(refused.erases.operations + refused.programs.operations, 0u);
    EXPECT_EQ(refused.partMicroseconds, refused.reads.microseconds);
    EXPECT_NE(orbsim::estimateText(refused).find("exit value:      " + std::to_string(refused.exitValue) + " (" + refused.message + ")"),
              std::string::npos);
    EXPECT_EQ(rehearse(board.directory, {other, "/P", "/B", "/N"}).exitValue, refused.exitValue);

    const orbsim::Estimate missing = orbsim::estimateUpdate(fs::path(board.directory) / "none", {board.romFile, "/P"});
    EXPECT_EQ(missing.error, "not a board directory");
}

}  // namespace
