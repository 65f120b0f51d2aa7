// ORBWIN_SIMULATE: the board directory stands in for the driver in whole runs.
#include "sim/simulator_backend.h"

#include <algorithm>
#include <cstdio>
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

// Runs the program against a board saved in a temporary directory and checks what the run leaves
// in the console, the fake system's calls and the directory. The path goes into the variable
// kSimulateVariable, the backend is made from it, and the session gets a plain pointer to that
// backend while the fixture owns it. The board is loaded when the hardware backend opens and saved
// when it closes, so results are read by opening the directory again or from its ops.log.
// SimulatedRun starts with no board until createBoard is called; Rehearsal always has one, plus a
// newer ROM file to flash.
struct SimulatedRun : RunFixture {
    SimulatedRun() {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and a random number keep runs at the same time out of each other's
        // directories.
        directory = (fs::path(testing::TempDir()) / (std::string("orbwin-run-") + test->name() + "-" +
                                                      std::to_string(std::random_device{}())))
                        .string();
        fs::remove_all(directory);
        system.environment[kSimulateVariable] = directory;
        standIn = standInFromEnvironment(system);
        session.driver.standIn = standIn.get();
    }
    ~SimulatedRun() { fs::remove_all(directory); }
    // Kept out of the constructor so that a test can run without a board. It returns void because
    // ASSERT_EQ leaves the function with a plain return.
    void createBoard() {
        std::string error;
        std::unique_ptr<Board> created = Board::fromDescription(Board::defaultDescription(), error);
        // A marker byte: finding 0x77 after a run shows that this board was loaded and saved, not
        // a fresh default one.
        created->cmos[0x20] = 0x77;
        ASSERT_EQ(saveBoardDirectory(*created, directory), "");
    }
    std::string directory;
    std::unique_ptr<platform::DriverStandIn> standIn;
};

TEST(SimulatorBackend, ChosenOnlyWhenTheVariableNamesADirectory) {
    os::FakeSystem system;
    EXPECT_EQ(standInFromEnvironment(system), nullptr);
    // An empty value counts the same as no variable.
    system.environment[kSimulateVariable] = "";
    EXPECT_EQ(standInFromEnvironment(system), nullptr);
    system.environment[kSimulateVariable] = "C:\\boards\\b1";
    std::unique_ptr<platform::DriverStandIn> standIn = standInFromEnvironment(system);
    // The factory returns the interface, so the cast is needed both to prove the type and to reach
    // directory(). Nothing has to exist at the path yet, as the board is opened later.
    auto* backend = dynamic_cast<SimulatorBackend*>(standIn.get());
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->directory(), "C:\\boards\\b1");
}

TEST(SimulatorBackend, WholeRunUsesTheBoardAndNeverTheServiceManager) {
    SimulatedRun f;
    f.createBoard();
    fs::remove(fs::path(f.directory) / "ops.log");  // written again only when the cleanup saves the board
    int exitValue = f.run({"ORBWIN.EXE", "BIOS.ROM"});
    // 17 is the exit value for a driver that failed to load. The run may end with another value,
    // since this test writes no BIOS.ROM.
    EXPECT_NE(exitValue, 17) << f.system.console;
    // This text starts the message printed when the board cannot be opened.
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
    // Index port first, then data port: this stores 0x99 in CMOS byte 0x21.
    EXPECT_TRUE(f.session.hardware->writePortByte(0x70, 0x21));
    EXPECT_TRUE(f.session.hardware->writePortByte(0x71, 0x99));
    EXPECT_TRUE(platform::closeHardwareBackend(f.session));
    // Read from the directory again, so the value must have been saved by the close and not just
    // changed in memory.
    EXPECT_EQ(openBoardDirectory(f.directory).board->cmos[0x21], 0x99);
    // The empty() test comes first because back() on an empty vector is undefined.
    EXPECT_TRUE(f.system.calls.empty() || f.system.calls.back().starts_with("GetEnvironmentVariable"));
}

TEST(SimulatorBackend, TheBoardWritesItsLogsToTheDirectoryAsTheRunGoes) {
    SimulatedRun f;
    f.createBoard();
    ASSERT_TRUE(platform::openHardwareBackend(f.session));
    Board* board = dynamic_cast<SimulatorBackend*>(f.standIn.get())->board();
    ASSERT_NE(board, nullptr);
    constexpr std::size_t kWrites = 10000;
    for (std::size_t i = 0; i < kWrites; ++i) ASSERT_TRUE(f.session.hardware->writePortByte(board->smiPort, 0x2B));
    // most lines are in the file already, and no longer in memory
    EXPECT_LT(board->smiPortWrites.size(), board->logFlushLines);
    EXPECT_LT(board->smi.calls.size(), board->logFlushLines);
    EXPECT_GE(readBoardLog(f.directory, "smi.log").size(), kWrites - board->logFlushLines);
    EXPECT_TRUE(platform::closeHardwareBackend(f.session));
    const std::vector<std::string> log = readBoardLog(f.directory, "smi.log");
    EXPECT_EQ(log.size(), kWrites);
    EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](const std::string& line) { return line == "smi port 0xB2 <- 0x2B"; }));
}

TEST(SimulatorBackend, MissingBoardIsError17WithTheReason) {
    SimulatedRun f;  // no board created
    EXPECT_EQ(f.run({"ORBWIN.EXE", "BIOS.ROM"}), 17);
    // A second fixture prints the banner alone, so the expected text follows the banner when that
    // changes.
    RunFixture banner;
    core::printBanner(banner.session);
    // The reason comes before the banner, and the numbered error's text after it.
    EXPECT_EQ(f.system.console, "- Simulated board \"" + f.directory + "\": not a board directory\n" +
                                    banner.system.console + "\n- Error: Loading driver\n<Press Any Key....>\n");
    EXPECT_FALSE(fs::exists(f.directory));  // nothing is written for a board that never opened
}

/// A whole rehearsal: the board directory holds the running BIOS, the ROM file a newer one of
/// its line, and the backend is chosen as the program chooses it.
struct Rehearsal : RunFixture {
    explicit Rehearsal(const nlohmann::json& patch = nlohmann::json::object()) {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        directory = (fs::path(testing::TempDir()) / (std::string("orbwin-rehearsal-") + test->name() + "-" +
                                                      std::to_string(std::random_device{}())))
                        .string();
        fs::remove_all(directory);
        std::unique_ptr<Board> created = testing_support::makeBoard(patch);
        // EXPECT and not ASSERT, because a constructor cannot use the macros that return. The seed
        // 100 image is the running BIOS and the seed 200 image below is the new one.
        EXPECT_TRUE(created->flash.load(testing_support::boardLineImage(100)));
        writeFactoryData(*created);
        // Everything the run is to find on the board must be in place before this save, since the
        // run loads its board from the directory.
        EXPECT_EQ(saveBoardDirectory(*created, directory), "");
        romFile = testing_support::writeTestFile("new.rom", testing_support::boardLineImage(200));
        useBoard(nullptr);  // the board directory serves the run
        system.environment[kSimulateVariable] = directory;
        // The session holds only plain pointers to the backend, so the fixture keeps it for as
        // long as the run needs it.
        backend = chooseBackend(session);
    }
    ~Rehearsal() { fs::remove_all(directory); }
    // A missing ops.log gives an empty list, not an error.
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
    // One object serves both roles, so the driver requests and the power actions reach the same
    // board directory.
    EXPECT_EQ(rehearsed.driver.standIn, backend.get());
    EXPECT_EQ(rehearsed.powerStandIn, backend.get());
}

TEST(SimulatorBackend, ARehearsedRestartOrShutdownGoesToTheBoardNeverToThisMachine) {
    struct Case {
        std::vector<std::string> powerOptions;
        std::vector<std::string> logged;  // the power lines at the end of ops.log
    };
    // A forced option first logs the orderly attempt and then the forced one. With both options
    // given, the restart is logged before the shutdown although /SHUTDOWN comes first on the
    // command line.
    const Case cases[] = {
        {{"/REBOOT"}, {"power restart (orderly)"}},
        {{"/FREBOOT"}, {"power restart (orderly)", "power restart (forced)"}},
        {{"/SHUTDOWN"}, {"power shutdown (orderly)"}},
        {{"/FSHUTDOWN"}, {"power shutdown (orderly)", "power shutdown (forced)"}},
        {{"/SHUTDOWN", "/REBOOT"}, {"power restart (orderly)", "power shutdown (orderly)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.powerOptions.front());
        // Each case flashes its board, so each needs a new one that still holds the old image.
        Rehearsal f;
        std::vector<std::string> args = {"ORBWIN.EXE", f.romFile, "/P", "/B", "/N"};
        args.insert(args.end(), c.powerOptions.begin(), c.powerOptions.end());
        EXPECT_EQ(f.run(args), 0) << f.system.console;
        // None of the system calls that would restart or shut down the real machine, or reach the
        // service manager, may appear.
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
        // Guards the subtraction from end() below, and asks for at least one line ahead of the
        // power lines.
        ASSERT_GT(log.size(), c.logged.size());
        EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(c.logged.size()), log.end()), c.logged);
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) { return line.starts_with("erase"); }));
        OpenedBoard saved = openBoardDirectory(f.directory);
        ASSERT_TRUE(saved.board) << saved.error;
        // The length compared is that of the flash; the temporary image lives until the end of the
        // full expression.
        EXPECT_TRUE(std::equal(saved.board->flash.contents().begin(), saved.board->flash.contents().end(),
                               testing_support::boardLineImage(200).begin()));
        for (const std::string& line : c.logged)
            EXPECT_NE(f.system.console.find("- Simulated board \"" + f.directory + "\": " + line +
                                            "; this machine keeps running\n"),
                      std::string::npos)
                << f.system.console;
        EXPECT_NE(f.system.console.find("- Program ended normally.\n"), std::string::npos);
        EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(0u));
    }
}

/// The part's time for one ops.log line, as its data sheet gives it: 2 ms per 4 KB sector
/// erased, 1 ms per KB programmed, 0.5 ms per KB read.
std::uint64_t dataSheetMicroseconds(const std::string& line) {
    // The %15s below leaves the sixteenth byte for the terminating zero.
    char op[16] = {};
    unsigned offset = 0, length = 0;
    // A line without an operation and two hexadecimal numbers takes no time: "power restart
    // (orderly)" matches one field and gives 0.
    if (std::sscanf(line.c_str(), "%15s 0x%x 0x%x", op, &offset, &length) != 3) return 0;
    const std::string name = op;
    // Rounded up to whole sectors: 0x1001 bytes count as 2 sectors, 4000 us.
    if (name == "erase") return (length + 0xFFFu) / 0x1000u * 2000u;
    // Widened to 64 bits before the multiplication, which could overflow 32 bits. The division
    // drops fractions, so 0x1000 bytes give 4000 us and a single byte 0.
    if (name == "program") return std::uint64_t{length} * 1000u / 1024u;
    if (name == "read") return std::uint64_t{length} * 500u / 1024u;
    return 0;
}

TEST(SimulatorBackend, ATimedPartTakesItsTimeOnTheRunsClock) {
    // The same rates as dataSheetMicroseconds uses; the two must be changed together.
    const nlohmann::json timing = {{"flash", {{"timing", {{"eraseSectorUs", 2000}, {"programKbUs", 1000}, {"readKbUs", 500}}}}}};
    std::uint32_t untimedMs = 0;
    {
        Rehearsal f;  // the same run on a part that takes no time
        const std::uint32_t start = f.system.clockMs;
        ASSERT_EQ(f.run({"ORBWIN.EXE", f.romFile, "/P", "/B", "/N"}), 0) << f.system.console;
        // The fake clock also moves for the program's own waits, so this run gives the base that
        // the timed run is compared with.
        untimedMs = f.system.clockMs - start;
        for (const std::string& line : f.opsLog()) EXPECT_EQ(line.find("us"), std::string::npos) << line;
    }
    Rehearsal f(timing);
    const std::uint32_t start = f.system.clockMs;
    ASSERT_EQ(f.run({"ORBWIN.EXE", f.romFile, "/P", "/B", "/N"}), 0) << f.system.console;
    std::uint64_t partUs = 0, loggedUs = 0;
    std::size_t erases = 0;
    for (const std::string& line : f.opsLog()) {
        const std::uint64_t us = dataSheetMicroseconds(line);
        partUs += us;
        if (line.starts_with("erase")) ++erases;
        // Lines that cost nothing are skipped, as they need not carry a time.
        if (us != 0) {
            EXPECT_TRUE(line.ends_with(" " + std::to_string(us) + "us")) << line;
            loggedUs += us;
        }
    }
    EXPECT_EQ(erases, 8u);  // the whole 512 KB part
    // At least one full erase and one full programming: 8 * 16 * 2000 = 256000 us and 512 * 1000 =
    // 512000 us, 768000 us together. Reads come on top, hence no exact value.
    EXPECT_GE(partUs, 8u * 16u * 2000u + 0x80000u / 1024u * 1000u);
    EXPECT_EQ(loggedUs, partUs);
    // the run took exactly the part's time longer, to the millisecond it has begun
    EXPECT_EQ(f.system.clockMs - start, untimedMs + partUs / 1000);
}

TEST(SimulatorBackend, TheTimingOfABoardDescription) {
    struct Case {
        nlohmann::json timing;
        std::uint64_t erase64k, program4k, read4k;  // microseconds
    };
    // Times for a smaller and a larger unit add up: erasing 64 KB at 1000 us a block and 10 us a
    // sector costs 1000 + 16 * 10 = 1160 us, and programming 4 KB at 5 us a page and 3 us a KB
    // costs 80 + 12 = 92 us. A key left out costs nothing.
    const Case cases[] = {
        {"none", 0, 0, 0},
        {"spi-nor", 16 * 45000, 16 * 700, 4 * 160},
        {{{"eraseBlockUs", 1000}, {"eraseSectorUs", 10}}, 1000 + 16 * 10, 0, 0},
        {{{"programPageUs", 5}, {"programKbUs", 3}, {"readKbUs", 7}}, 0, 16 * 5 + 4 * 3, 4 * 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timing.dump());
        nlohmann::json description = Board::defaultDescription();
        description["flash"]["timing"] = c.timing;
        std::string error;
        std::unique_ptr<Board> board = Board::fromDescription(description, error);
        ASSERT_TRUE(board) << error;
        EXPECT_EQ(board->flash.timing.cost(FlashOp::Erase, 0x10000), c.erase64k);
        EXPECT_EQ(board->flash.timing.cost(FlashOp::Program, 0x1000), c.program4k);
        EXPECT_EQ(board->flash.timing.cost(FlashOp::Read, 0x1000), c.read4k);
    }
    // An unknown name, a bare number and a time that is not a number each refuse the whole board.
    for (const nlohmann::json& wrong : {nlohmann::json("nand"), nlohmann::json(5), nlohmann::json({{"readKbUs", "x"}})}) {
        nlohmann::json description = Board::defaultDescription();
        description["flash"]["timing"] = wrong;
        std::string error;
        EXPECT_EQ(Board::fromDescription(description, error), nullptr) << wrong.dump();
        // The message has to name the key, so that the user can find the faulty entry.
        EXPECT_NE(error.find("flash.timing"), std::string::npos) << error;
    }
}

/// The run's clock as Windows and Wine give it: the millisecond count moves in steps of that
/// many milliseconds (GetTickCount under Wine between calls to its server: 16), and a sleep
/// ends that much later than asked (a loaded machine).
struct SteppedClock : os::FakeSystem {
    SteppedClock(std::uint32_t stepMs, std::uint32_t lateMs) : step(stepMs), late(lateMs) {}
    std::uint32_t tickCount() override { return clockMs / step * step; }
    void sleep(std::uint32_t milliseconds) override { os::FakeSystem::sleep(milliseconds + late); }
    std::uint32_t step, late;
};

TEST(SimulatorBackend, ATimedPartTakesItsTimeOnAClockThatMovesInSteps) {
    // the flash of an SPI NOR part as the program makes it: per block the kilobytes read, the
    // erase, the kilobytes written and read back; the run takes the part's time however the
    // clock steps, give or take a step at the start and one at the end, and a wait of the
    // program's own adds to it, less what the part still owed when it began (under a batch of
    // 50 ms: the part worked on meanwhile)
    struct Case {
        const char* name;
        std::uint32_t step, late, waitMs;
    };
    const Case cases[] = {
        {"a clock of milliseconds", 1, 0, 0},
        {"a clock in steps of 16 ms", 16, 0, 0},
        {"a clock in steps of 16 ms, sleeps 1 ms late", 16, 1, 0},
        {"a clock in steps of 16 ms, a wait of the program's own", 16, 0, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path directory = fs::path(testing::TempDir()) /
                                   ("orbwin-stepped-clock-" + std::to_string(std::random_device{}()));
        nlohmann::json description = Board::defaultDescription();
        description["flash"]["timing"] = "spi-nor";
        std::string error;
        std::unique_ptr<Board> created = Board::fromDescription(description, error);
        ASSERT_TRUE(created) << error;
        ASSERT_EQ(saveBoardDirectory(*created, directory), "");
        SteppedClock system(c.step, c.late);
        platform::Session session(system);
        SimulatorBackend backend(directory.string());
        ASSERT_NE(backend.open(session), nullptr) << system.console;
        FlashChip& chip = backend.board()->flash;
        const std::uint32_t start = system.clockMs;
        const std::vector<std::uint8_t> data = testing_support::pseudoRandom(0x400, 3);
        std::vector<std::uint8_t> back(0x400);
        for (std::uint32_t block = 0; block < 8; ++block) {
            const std::uint32_t offset = block * 0x10000;
            for (std::uint32_t at = 0; at < 0x10000; at += 0x400) ASSERT_TRUE(chip.read(offset + at, back));
            ASSERT_TRUE(chip.erase(offset));
            for (std::uint32_t at = 0; at < 0x10000; at += 0x400) ASSERT_TRUE(chip.program(offset + at, data));
            for (std::uint32_t at = 0; at < 0x10000; at += 0x400) ASSERT_TRUE(chip.read(offset + at, back));
            if (block == 3 && c.waitMs != 0) system.sleep(c.waitMs);
        }
        const std::uint64_t partMs = chip.chargedMicroseconds / 1000;
        ASSERT_TRUE(backend.close(session)) << system.console;
        fs::remove_all(directory);
        const std::int64_t elapsed = system.clockMs - start;
        const std::int64_t expected = static_cast<std::int64_t>(partMs + c.waitMs + c.late);
        const std::int64_t owed = c.waitMs != 0 ? 50 : 0;
        EXPECT_GE(elapsed, expected - owed - static_cast<std::int64_t>(c.step) - 1) << "the part took " << partMs << " ms";
        EXPECT_LE(elapsed, expected + static_cast<std::int64_t>(c.step) + 1) << "the part took " << partMs << " ms";
    }
}

}  // namespace
}  // namespace sim
