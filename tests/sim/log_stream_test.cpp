// A board that streams its logs to files as the run goes: the files read byte for byte as the
// log of a board that keeps the whole run in memory, while the streaming board holds only a
// bounded part of it at any moment.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "sim/board.h"
#include "support/run_fixture.h"
#include "support/scratch_directory.h"
#include "support/test_files.h"

namespace sim {
namespace {

using testing_support::RunFixture;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t heldLines(const Board& board) {
    return board.flash.log.size() + board.serviceLog.size() + board.smiPortWrites.size();
}

TEST(LogStream, TheFilesHoldTheWholeRunsLogWhileTheBoardHoldsAFewLines) {
    struct Case {
        const char* name;
        nlohmann::json patch;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"a flash of every region, the CMOS checksum destroyed", nlohmann::json::object(), {"/P", "/B", "/N", "/C"}},
        // the retries of a block that does not take its first write, and of its verify read
        {"writes and reads that fail once",
         {{"faults", {{"flash", {{{"op", "program"}, {"block", 2}, {"attempt", 1}}, {{"op", "read"}, {"block", 5}, {"attempt", 3}}}}}}},
         {"/P", "/B", "/N"}},
        // request frames: the item's handler and then the frame dispatcher log a line each in
        // one call
        {"request frames", {{"bios", {{"frameVersion", "0x200"}, {"defaults", {{"options", {"/P"}}}}}}}, {"/P", "/B", "/N"}},
        // the line of the cut follows the request that was in progress
        {"a power cut", {{"faults", {{"powerCutAfter", 5}}}}, {"/P", "/B"}},
    };
    const std::vector<std::uint8_t> image = testing_support::boardLineImage(7);
    const std::string romFile = testing_support::writeTestFile("NEW.ROM", image);
    for (const Case& c : cases) {
        for (std::size_t flushLines : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + ", every " + std::to_string(flushLines) + " lines");
            std::vector<std::string> args = {"ORBWIN.exe", romFile};
            args.insert(args.end(), c.options.begin(), c.options.end());

            // a part that takes time, so that the chip hands every operation to the pace
            nlohmann::json patch = c.patch;
            patch["flash"]["timing"] = {{"programKbUs", 1}, {"readKbUs", 1}, {"eraseBlockUs", 1}};
            RunFixture whole;
            whole.useBoard(testing_support::makeBoard(patch));
            const int wholeExit = whole.run(args);

            RunFixture streamed;
            streamed.useBoard(testing_support::makeBoard(patch));
            testing_support::ScratchDirectory directory("orbwin-log-stream");
            Board& board = *streamed.board;
            board.streamLogsTo(directory / "ops.log", directory / "smi.log");
            board.logFlushLines = flushLines;
            std::size_t mostHeld = 0;
            board.flash.pace = [&](std::uint64_t) { mostHeld = std::max(mostHeld, heldLines(board)); };
            EXPECT_EQ(streamed.run(args), wholeExit);
            EXPECT_EQ(streamed.system.console, whole.system.console);
            EXPECT_EQ(board.flushLogs(), "");
            EXPECT_EQ(heldLines(board), 0u);

            std::string operations, smiPort;
            whole.board->appendOperationLog(operations);
            whole.board->appendSmiPortLog(smiPort);
            ASSERT_GT(std::count(operations.begin(), operations.end(), '\n'), 500);
            EXPECT_EQ(fileText(directory / "ops.log"), operations);
            EXPECT_EQ(fileText(directory / "smi.log"), smiPort);
            // the lines of one BIOS service call are held until the call is done
            EXPECT_LE(mostHeld, flushLines + 16);
        }
    }
}

// as a request frame's item handler and then the frame dispatcher each log a line in one call,
// after the flash operations the handler made
TEST(LogStream, TheLinesOfOneServiceCallKeepTheirPlace) {
    auto serve = [](Board& board, const SmiCall&) -> std::uint16_t {
        const std::size_t mark = board.flash.log.size();
        std::vector<std::uint8_t> out(16);
        (void)board.flash.read(0, out);
        board.logService(mark, "item handled");
        (void)board.flash.read(16, out);
        board.logService(mark, "frame status 0x1");
        return 1;
    };
    RunFixture whole, streamed;
    testing_support::ScratchDirectory directory("orbwin-log-stream");
    streamed.board->streamLogsTo(directory / "ops.log", directory / "smi.log");
    for (RunFixture* f : {&whole, &streamed}) {
        f->board->logFlushLines = 1;
        f->board->smi.attach(0x7E, serve);
        for (int call = 0; call < 3; ++call) ASSERT_TRUE(f->board->writePort(f->board->smiPort, 0x7E));
    }
    EXPECT_EQ(streamed.board->flushLogs(), "");
    std::string operations;
    whole.board->appendOperationLog(operations);
    const std::string oneCall = "item handled\nframe status 0x1\nread 0x00000000 0x10 ok\nread 0x00000010 0x10 ok\n";
    EXPECT_EQ(operations, oneCall + oneCall + oneCall);
    EXPECT_EQ(fileText(directory / "ops.log"), operations);
}

TEST(LogStream, ABoardThatDoesNotStreamKeepsEveryLine) {
    RunFixture f;
    f.board->logFlushLines = 1;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(f.board->writePort(f.board->smiPort, 0x2B));
    EXPECT_EQ(f.board->flushLogs(), "");
    EXPECT_EQ(f.board->smiPortLog().size(), 10u);
}

TEST(LogStream, AFileThatCannotBeWrittenIsReportedAndTheLinesStillLetGo) {
    RunFixture f;
    testing_support::ScratchDirectory directory("orbwin-log-stream");
    // a directory where the log file should be: appending to it fails
    std::filesystem::create_directory(directory / "ops.log");
    f.board->streamLogsTo(directory / "ops.log", directory / "smi.log");
    f.board->logFlushLines = 4;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(f.board->writePort(Board::kCmosIndexPort, 0x0E));
    EXPECT_LT(heldLines(*f.board), 4u);
    EXPECT_EQ(f.board->flushLogs(), "cannot write ops.log");
}

}  // namespace
}  // namespace sim
