// A board persisted as a directory: the round trip, and what a broken directory reports.
#include "sim/board_directory.h"

#include <fstream>
#include <iterator>

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "support/pseudo_random.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

/// A fresh directory named after the running test, removed afterwards.
struct ScratchDirectory {
    // GoogleTest has no current test info outside a running test, so this must be constructed
    // inside a test body.
    ScratchDirectory() {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        // The random number keeps two processes that run the same test at once out of each other's
        // directory.
        path = fs::path(testing::TempDir()) / (std::string("orbwin-") + test->test_suite_name() + "-" + test->name() + "-" +
                                                std::to_string(std::random_device{}()));
        // The directory is cleared but not created, so the first save in a test also covers a
        // target that does not exist yet.
        fs::remove_all(path);
    }
    ~ScratchDirectory() { fs::remove_all(path); }
    fs::path path;
};

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on. Binary mode keeps the byte count exact: "abc" makes a file of 3 bytes.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(BoardDirectory, RoundTripKeepsFlashCmosLogAndDescription) {
    ScratchDirectory dir;
    nlohmann::json description = Board::defaultDescription();
    // Two blocks of 64 KB, so offset 0x10000 starts block 1, which is also the part of the flash
    // the F0000h segment mirrors.
    description["flash"] = {{"size", "0x20000"}, {"blockSize", "0x10000"}};
    // The whole description is compared after reopening, so a field dropped on the way to or from
    // board.json fails the test.
    description["romId"] = "later services keep their fields";
    std::string error;
    std::unique_ptr<Board> board = Board::fromDescription(description, error);
    ASSERT_TRUE(board) << error;
    ASSERT_TRUE(board->flash.erase(0x10000));
    // 0x1FFF0 lies 0xFFF0 into the top 64 KB, so after reopening the byte shows up at 0xF0000 +
    // 0xFFF0 = 0xFFFF0.
    ASSERT_TRUE(board->flash.program(0x1FFF0, Bytes{0xEA, 0x5B}));
    board->cmos[0x10] = 0x42;
    ASSERT_EQ(saveBoardDirectory(*board, dir.path), "");
    // smi.log is expected although this run raised no SMI: the file is written even with nothing
    // to record.
    for (const char* file : {"board.json", "flash.bin", "cmos.bin", "ops.log", "smi.log"}) EXPECT_TRUE(fs::exists(dir.path / file));

    OpenedBoard opened = openBoardDirectory(dir.path);
    ASSERT_TRUE(opened.board) << opened.error;
    Board& again = *opened.board;
    EXPECT_EQ(Bytes(again.flash.contents().begin(), again.flash.contents().end()),
              Bytes(board->flash.contents().begin(), board->flash.contents().end()));
    EXPECT_EQ(again.cmos, board->cmos);
    EXPECT_EQ(again.description, description);
    EXPECT_EQ(readBoardLog(dir.path, "ops.log"),
              (std::vector<std::string>{"erase 0x00010000 0x10000 ok", "program 0x0001FFF0 0x2 ok"}));
    // the reopened board does not read the log back: its own holds only what it does
    EXPECT_TRUE(again.operationLog().empty());
    // the F0000h segment of the reopened board shadows what the last run wrote
    EXPECT_EQ(again.memory.range(0xFFFF0, 2)[0], 0xEA);

    // the next run appends its operations to the log
    ASSERT_TRUE(again.flash.erase(0));
    // The save must add the one new erase behind the two lines already in ops.log. Rewriting the
    // file from the board's own log would lose them.
    ASSERT_EQ(saveBoardDirectory(again, dir.path), "");
    EXPECT_EQ(readBoardLog(dir.path, "ops.log"), (std::vector<std::string>{"erase 0x00010000 0x10000 ok",
                                                                          "program 0x0001FFF0 0x2 ok",
                                                                          "erase 0x00000000 0x10000 ok"}));
}

TEST(BoardDirectory, SmiLogGrowsRunAfterRun) {
    ScratchDirectory dir;
    std::string error;
    std::unique_ptr<Board> board = Board::fromDescription(Board::defaultDescription(), error);
    ASSERT_TRUE(board) << error;
    // No handler is attached here, yet the request is logged: the log holds what was sent to the
    // port, answered or not.
    ASSERT_TRUE(board->writePort(board->smiPort, 0x2B));
    ASSERT_EQ(saveBoardDirectory(*board, dir.path), "");
    std::ifstream log(dir.path / "smi.log", std::ios::binary);
    // Comparing the raw bytes pins the newline after the entry. Without it the next run's first
    // line would join this one.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()), "smi port 0xB2 <- 0x2B\n");

    OpenedBoard opened = openBoardDirectory(dir.path);
    ASSERT_TRUE(opened.board) << opened.error;
    EXPECT_TRUE(opened.board->smiPortLog().empty());
    (void)opened.board->raiseSmi(opened.board->smiPort, 0x26, 0x00100000);
    ASSERT_EQ(saveBoardDirectory(*opened.board, dir.path), "");
    EXPECT_EQ(readBoardLog(dir.path, "smi.log"),
              (std::vector<std::string>{"smi port 0xB2 <- 0x2B", "smi port 0xB2 <- 0x26 buffer 0x00100000"}));
}

TEST(BoardDirectory, BrokenDirectoriesSayWhatIsWrong) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* error;
    };
    const Case cases[] = {
        {"no directory", [](const fs::path& p) { fs::remove_all(p); }, "not a board directory"},
        {"no board.json", [](const fs::path& p) { fs::remove(p / "board.json"); }, "board.json is missing"},
        {"not JSON", [](const fs::path& p) { writeText(p / "board.json", "{\"flash\": "); }, "board.json is not valid JSON"},
        {"not an object", [](const fs::path& p) { writeText(p / "board.json", "[1, 2]"); },
         "board.json: board.json does not hold an object"},
        {"bad field", [](const fs::path& p) { writeText(p / "board.json", "{\"smiPort\": \"x\"}"); },
         "board.json: smiPort is not a number"},
        {"no flash.bin", [](const fs::path& p) { fs::remove(p / "flash.bin"); }, "flash.bin is missing"},
        {"short flash.bin", [](const fs::path& p) { writeText(p / "flash.bin", "abc"); },
         "flash.bin holds 3 bytes, the flash is 1048576"},
        {"short cmos.bin", [](const fs::path& p) { writeText(p / "cmos.bin", "abc"); }, "cmos.bin must hold 128 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        std::string error;
        std::unique_ptr<Board> board = Board::fromDescription(Board::defaultDescription(), error);
        ASSERT_EQ(saveBoardDirectory(*board, dir.path), "");
        // The damage follows a successful save, so the rest of the directory is intact and the
        // message can be traced to this one change.
        c.damage(dir.path);
        OpenedBoard opened = openBoardDirectory(dir.path);
        // A failed open is reported by a null board together with the message, not by a partly
        // filled board.
        EXPECT_FALSE(opened.board);
        EXPECT_EQ(opened.error, c.error);
    }
}

/// A board of four 64 KB blocks, each of distinct bytes, saved to the directory and opened
/// from it again, as a run opens its board.
std::unique_ptr<Board> savedAndOpened(const fs::path& directory, const nlohmann::json& faults = nlohmann::json::object()) {
    nlohmann::json description = Board::defaultDescription();
    description["flash"] = {{"size", "0x40000"}, {"blockSize", "0x10000"}};
    if (faults.is_object()) description["faults"].update(faults);
    std::string error;
    std::unique_ptr<Board> created = Board::fromDescription(description, error);
    EXPECT_TRUE(created) << error;
    EXPECT_TRUE(created->flash.load(testing_support::pseudoRandom(0x40000, 11)));
    EXPECT_EQ(saveBoardDirectory(*created, directory), "");
    OpenedBoard opened = openBoardDirectory(directory);
    EXPECT_TRUE(opened.board) << opened.error;
    return std::move(opened.board);
}

Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes chipBytes(const Board& board) { return Bytes(board.flash.contents().begin(), board.flash.contents().end()); }

TEST(BoardDirectory, ASaveWritesTheBlocksTheRunChangedAndNoOthers) {
    // Before the save, other bytes are planted in every block of flash.bin: afterwards the
    // blocks the run changed hold the chip's bytes, and every other block what was planted.
    const Bytes newBytes = testing_support::pseudoRandom(0x10000, 22);
    const Bytes kilobyte(newBytes.begin(), newBytes.begin() + 0x400);
    struct Case {
        const char* name;
        nlohmann::json faults;
        std::function<void(Board&)> run;
        std::set<std::size_t> changed;
    };
    const Case cases[] = {
        {"nothing done", {}, [](Board&) {}, {}},
        {"reads only", {}, [](Board& b) { Bytes out(0x40000); EXPECT_TRUE(b.flash.read(0, out)); }, {}},
        {"one block erased and written", {},
         [&](Board& b) {
             EXPECT_TRUE(b.flash.erase(0x20000));
             EXPECT_TRUE(b.flash.program(0x20000, newBytes));
         },
         {2}},
        {"an erase alone", {}, [](Board& b) { EXPECT_TRUE(b.flash.erase(0x10000)); }, {1}},
        {"a write without an erase clears bits", {}, [&](Board& b) { EXPECT_TRUE(b.flash.program(0x3F000, kilobyte)); }, {3}},
        {"two neighbours and the first block", {},
         [](Board& b) {
             EXPECT_TRUE(b.flash.erase(0x10000));
             EXPECT_TRUE(b.flash.erase(0x20000));
             EXPECT_TRUE(b.flash.program(0x400, Bytes{0x00}));
         },
         {0, 1, 2}},
        {"an erase the chip refuses", {{"flash", {{{"op", "erase"}, {"block", 1}}}}},
         [](Board& b) { EXPECT_FALSE(b.flash.erase(0x10000)); }, {}},
        {"the power cut in an erase", {{"powerCutAfter", 1}},
         [&](Board& b) {
             EXPECT_TRUE(b.flash.program(0x400, kilobyte));
             EXPECT_FALSE(b.flash.erase(0x30000));
             EXPECT_FALSE(b.flash.erase(0x20000));  // nothing reaches the chip any more
         },
         {0, 3}},
        {"the power cut in a write", {{"powerCutAfter", 1}},
         [&](Board& b) {
             EXPECT_TRUE(b.flash.erase(0x20000));
             EXPECT_FALSE(b.flash.program(0x10400, kilobyte));
         },
         {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        std::unique_ptr<Board> board = savedAndOpened(dir.path, c.faults);
        ASSERT_TRUE(board);
        const Bytes planted = testing_support::pseudoRandom(0x40000, 33);
        writeBytes(dir.path / "flash.bin", planted);
        c.run(*board);
        ASSERT_EQ(saveBoardDirectory(*board, dir.path), "");
        const Bytes saved = fileBytes(dir.path / "flash.bin");
        ASSERT_EQ(saved.size(), 0x40000u);
        const Bytes chip = chipBytes(*board);
        for (std::size_t block = 0; block < 4; ++block) {
            SCOPED_TRACE("block " + std::to_string(block));
            const auto at = static_cast<std::ptrdiff_t>(block * 0x10000);
            const Bytes& expected = c.changed.contains(block) ? chip : planted;
            EXPECT_TRUE(std::equal(saved.begin() + at, saved.begin() + at + 0x10000, expected.begin() + at));
        }
    }
}

TEST(BoardDirectory, TheChangesCountFromTheLastSave) {
    ScratchDirectory dir;
    std::unique_ptr<Board> board = savedAndOpened(dir.path);
    ASSERT_TRUE(board);
    ASSERT_TRUE(board->flash.erase(0x10000));
    ASSERT_EQ(saveBoardDirectory(*board, dir.path), "");
    EXPECT_EQ(fileBytes(dir.path / "flash.bin"), chipBytes(*board));
    // the erase is saved: the next save writes only what came after it
    const Bytes planted = testing_support::pseudoRandom(0x40000, 44);
    writeBytes(dir.path / "flash.bin", planted);
    ASSERT_TRUE(board->flash.erase(0x30000));
    ASSERT_EQ(saveBoardDirectory(*board, dir.path), "");
    Bytes expected = planted;
    std::fill(expected.begin() + 0x30000, expected.end(), std::uint8_t{0xFF});
    EXPECT_EQ(fileBytes(dir.path / "flash.bin"), expected);
}

TEST(BoardDirectory, AFileTheChipDidNotComeFromIsWrittenWhole) {
    // wherever the unchanged blocks cannot be known to hold the chip's bytes, the save writes
    // every byte of the chip and leaves nothing else in the file
    struct Case {
        const char* name;
        std::function<void(const fs::path& from, const fs::path& to)> prepare;
        bool otherDirectory;
    };
    const Case cases[] = {
        {"flash.bin removed", [](const fs::path& from, const fs::path&) { fs::remove(from / "flash.bin"); }, false},
        {"flash.bin shorter", [](const fs::path& from, const fs::path&) { writeText(from / "flash.bin", "abc"); }, false},
        {"flash.bin longer",
         [](const fs::path& from, const fs::path&) { writeBytes(from / "flash.bin", testing_support::pseudoRandom(0x50000, 5)); },
         false},
        {"another board directory with a flash.bin of the size",
         [](const fs::path&, const fs::path& to) {
             fs::create_directories(to);
             writeBytes(to / "flash.bin", testing_support::pseudoRandom(0x40000, 6));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory from, to;
        std::unique_ptr<Board> board = savedAndOpened(from.path);
        ASSERT_TRUE(board);
        ASSERT_TRUE(board->flash.program(0x20000, Bytes{0x00, 0x00}));
        c.prepare(from.path, to.path);
        const fs::path target = c.otherDirectory ? to.path : from.path;
        ASSERT_EQ(saveBoardDirectory(*board, target), "");
        EXPECT_EQ(fileBytes(target / "flash.bin"), chipBytes(*board));
    }
    // a board that never met its file, saved over a flash.bin of its size
    ScratchDirectory dir;
    ASSERT_TRUE(savedAndOpened(dir.path));
    std::string error;
    nlohmann::json description = Board::defaultDescription();
    description["flash"] = {{"size", "0x40000"}, {"blockSize", "0x10000"}};
    std::unique_ptr<Board> fresh = Board::fromDescription(description, error);
    ASSERT_TRUE(fresh) << error;
    ASSERT_TRUE(fresh->flash.program(0x100, Bytes{0x12}));
    ASSERT_EQ(saveBoardDirectory(*fresh, dir.path), "");
    EXPECT_EQ(fileBytes(dir.path / "flash.bin"), chipBytes(*fresh));
}

}  // namespace
}  // namespace sim
