// Saving the current BIOS (/O): whole runs against simulated boards, block order, the read
// failure in the middle, and the progress calls.
#include "update/save_bios.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "base/error_codes.h"
#include "app/exit_path.h"
#include "base/file_io.h"
#include "core/output.h"
#include "options/slots.h"
#include "platform/flash_interface.h"
#include "support/recorded_progress.h"
#include "support/run_fixture.h"

namespace update {
namespace {

using nlohmann::json;
using testing_support::RunFixture;
namespace slot = options::slot;

using Bytes = std::vector<std::uint8_t>;

/// In the current directory: a path that begins with '/' would read as an option.
std::string tempPath(const std::string& name) { return "orbwin-save-" + name; }

/// A board whose flash holds a recognisable pattern (each kilobyte numbered).
std::unique_ptr<sim::Board> patternBoard(const json& patch = json::object()) {
    std::unique_ptr<sim::Board> board = testing_support::makeBoard(patch);
    Bytes image(board->flash.contents().begin(), board->flash.contents().end());
    // The last 0x200 bytes stay as makeBoard() filled them. Elsewhere the byte depends on its
    // kilobyte and on its offset modulo 251, cut to eight bits: offset 1024 gives 1 * 7 + 20 = 27.
    // A kilobyte saved at the wrong place therefore shows up in the comparison.
    for (std::size_t i = 0; i + 0x200 < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>((i / 1024) * 7 + i % 251);
    EXPECT_TRUE(board->flash.load(image));
    board->shadowBios();
    return board;
}

Bytes flashOf(const sim::Board& board) { return Bytes(board.flash.contents().begin(), board.flash.contents().end()); }

struct Calls {
    std::vector<std::array<std::uint32_t, 3>> list;
    testing_support::RecordedProgress routine{[this](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        list.push_back({a, b, c});
    }};
    platform::FlashProgress* callback() { return &routine; }
};

// Brings a session to the point where SaveBiosToFile() can be called directly: the board is in
// place before the discovery reads it, and the /O value is set by hand. The tests remove the
// output file themselves.
struct SaveFixture : RunFixture {
    explicit SaveFixture(std::unique_ptr<sim::Board> replacement, const std::string& file) : path(tempPath(file)) {
        useBoard(std::move(replacement));
        // A file left by an earlier run must not pass for the result of this one.
        std::filesystem::remove(path);
        EXPECT_EQ(platform::discoverFlashInterface(session), 0) << system.console;
        session.options.table.markGiven(slot::kSave);
        session.options.table.addValue(slot::kSave, path);
        // Drops what the discovery printed, so that tests can compare the whole console text with
        // what the save prints.
        system.console.clear();
    }
    std::string path;
};

TEST(SaveBios, WholeRunSavesTheFlashByteForByte) {
    RunFixture f;
    f.useBoard(patternBoard());
    const std::string path = tempPath("whole.rom");
    std::filesystem::remove(path);
    EXPECT_EQ(f.run({"ORBWIN.exe", path, "/O"}), 0) << f.system.console;
    EXPECT_EQ(base::readWholeFile(path), flashOf(*f.board));
    const std::string console = f.system.console;
    EXPECT_NE(console.find("\n- Saving current BIOS into file: " + path + "\n"), std::string::npos);
    EXPECT_NE(console.find("- Reading flash ......... 0x00080000 (0%) \r"), std::string::npos);
    // The part lies at 0x80000 to 0xFFFFF and progress moves by the kilobyte, so the last address
    // is 0xFFC00: 511 of 512 KB, 99.8%, cut to 99. The line ends in a carriage return, and the
    // closing line is padded to cover it.
    EXPECT_NE(console.find("- Reading flash ......... 0x000FFC00 (99%) \r- Reading flash ......... done              \n"),
              std::string::npos);
    EXPECT_NE(console.find("- Program ended normally.\n"), std::string::npos);
    std::filesystem::remove(path);
}

TEST(SaveBios, BlocksLandAtTheirOwnOffsetsWhateverTheTableOrder) {
    json table = json::array();
    for (std::uint32_t offset : {0x30000u, 0x00000u, 0x70000u, 0x10000u, 0x50000u, 0x20000u, 0x60000u, 0x40000u})
        table.push_back({{"offset", offset}, {"size", "0x10000"}});
    SaveFixture f(patternBoard({{"bios", {{"blockTable", table}, {"bootBlockSize", "0x10000"}}}}), "unordered.rom");
    Calls calls;
    EXPECT_EQ(SaveBiosToFile(f.session, calls.callback()), 0);
    EXPECT_EQ(base::readWholeFile(f.path), flashOf(*f.board));
    ASSERT_EQ(calls.list.size(), 1u + 512u + 1u);
    EXPECT_EQ(calls.list.front(), (std::array<std::uint32_t, 3>{testing_support::kProgressStart, 0xB0000, 0}));
    EXPECT_EQ(calls.list[1], (std::array<std::uint32_t, 3>{0xB0000, 0x80000, 0x10000}));
    EXPECT_EQ(calls.list.back(), (std::array<std::uint32_t, 3>{testing_support::kProgressDone, 0x80000, 0}));
    // the last block read is the table's last entry
    EXPECT_EQ(calls.list[512], (std::array<std::uint32_t, 3>{0xC0000 + 0xFC00, 0x80000, 0x10000}));
    std::filesystem::remove(f.path);
}

TEST(SaveBios, AReadFailureInTheThirdBlockLeavesTheFirstTwo) {
    SaveFixture f(patternBoard({{"faults", {{"flash", {{{"op", "read"}, {"block", 2}}}}}}}), "third.rom");
    Calls calls;
    EXPECT_EQ(SaveBiosToFile(f.session, calls.callback()), err::kReadFlash);
    Bytes expected = flashOf(*f.board);
    expected.resize(0x20000);
    EXPECT_EQ(base::readWholeFile(f.path), expected);
    EXPECT_EQ(f.system.console, "- Saving current BIOS into file: " + f.path + "\n\nUnable to read block: 000A0000h\n");
    EXPECT_NE(calls.list.back()[0], testing_support::kProgressDone);
    std::filesystem::remove(f.path);
}

TEST(SaveBios, AnEmptyBlockTableGivesAnEmptyFile) {
    SaveFixture f(patternBoard(), "empty.rom");
    f.session.flash.blocks.clear();
    Calls calls;
    EXPECT_EQ(SaveBiosToFile(f.session, calls.callback()), 0);
    EXPECT_EQ(base::readWholeFile(f.path), Bytes());
    EXPECT_EQ(calls.list, (std::vector<std::array<std::uint32_t, 3>>{{testing_support::kProgressStart, 0, 0},
                                                                     {testing_support::kProgressDone, 0x80000, 0}}));
    std::filesystem::remove(f.path);
}

TEST(SaveBios, FailuresAndTheirCodes) {
    SaveFixture unwritable(patternBoard(), "unused.rom");
    unwritable.session.options.table.addValue(slot::kSave, "NOSUCHDIR/BIOS.ROM");
    EXPECT_EQ(SaveBiosToFile(unwritable.session, nullptr), err::kOpenFileToWrite);
    EXPECT_EQ(unwritable.system.console, "- Saving current BIOS into file: NOSUCHDIR/BIOS.ROM\n");

    // a block the part does not hold is not read
    SaveFixture outside(patternBoard(), "outside.rom");
    outside.session.flash.blocks.push_back({0x100000, 0x10000});
    EXPECT_EQ(SaveBiosToFile(outside.session, nullptr), err::kReadFlash);
    EXPECT_NE(outside.system.console.find("\nUnable to read block: 00100000h\n"), std::string::npos);
    std::filesystem::remove(outside.path);
}

TEST(SaveBios, WholeRunFailureAndQuietRun) {
    RunFixture failing;
    failing.useBoard(patternBoard({{"faults", {{"flash", {{{"op", "read"}, {"block", 5}}}}}}}));
    const std::string path = tempPath("failing.rom");
    EXPECT_EQ(failing.run({"ORBWIN.exe", path, "/O"}), core::exitValue(failing.session, err::kReadFlash));
    // Block 5 starts at 320 of 512 KB, 62.5%, and the kilobyte before it is at 62.3%. Both are cut
    // to 62, so the text does not tell which progress call came last.
    EXPECT_NE(failing.system.console.find("(62%) \r\nUnable to read block: 000D0000h\n- Error: Problem reading flash\n"),
              std::string::npos)
        << failing.system.console;

    RunFixture quiet;
    quiet.useBoard(patternBoard());
    // The path is the one the failing run used and is not removed in between, so the comparison
    // below also requires that older contents are replaced and not added to.
    EXPECT_EQ(quiet.run({"ORBWIN.exe", path, "/O", "/Q"}), 0);
    EXPECT_EQ(quiet.system.console, "");
    EXPECT_EQ(base::readWholeFile(path), flashOf(*quiet.board));
    std::filesystem::remove(path);
}

void writeBytes(const std::string& path, const Bytes& bytes) { ASSERT_TRUE(base::writeWholeFile(path, bytes)); }

TEST(SaveBios, AnEarlierFileGivesWayOnlyToACompleteSave) {
    const Bytes earlier(0x80000, 0xA5);  // an earlier backup, unlike anything the board holds
    const Bytes stale(0x1000, 0x5A);     // what a save that failed before left beside it
    struct Case {
        const char* name;
        bool fileThere, staleBeside, readFails;
        int code;
        enum { Earlier, Flash, FirstTwoBlocks } file;
        enum { None, Partial } beside;
    };
    const Case cases[] = {
        {"a complete save replaces the earlier file", true, false, false, 0, Case::Flash, Case::None},
        {"a complete save takes the place of an old partial file too", true, true, false, 0, Case::Flash, Case::None},
        {"a failed save leaves the earlier file and its partial one beside it", true, false, true, err::kReadFlash,
         Case::Earlier, Case::Partial},
        {"a failed save writes over an old partial file", true, true, true, err::kReadFlash, Case::Earlier, Case::Partial},
        {"without an earlier file the partial save stays under the name", false, false, true, err::kReadFlash,
         Case::FirstTwoBlocks, Case::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json patch = json::object();
        if (c.readFails) patch = {{"faults", {{"flash", {{{"op", "read"}, {"block", 2}}}}}}};
        SaveFixture f(patternBoard(patch), "earlier.rom");
        const std::string partial = f.path + ".partial";
        std::filesystem::remove(partial);
        if (c.fileThere) writeBytes(f.path, earlier);
        if (c.staleBeside) writeBytes(partial, stale);
        Bytes firstTwo = flashOf(*f.board);
        firstTwo.resize(0x20000);

        EXPECT_EQ(SaveBiosToFile(f.session, nullptr), c.code) << f.system.console;
        const Bytes expected = c.file == Case::Earlier ? earlier : c.file == Case::Flash ? flashOf(*f.board) : firstTwo;
        EXPECT_EQ(base::readWholeFile(f.path), expected);
        if (c.beside == Case::Partial)
            EXPECT_EQ(base::readWholeFile(partial), firstTwo);
        else
            EXPECT_FALSE(std::filesystem::exists(partial));
        const std::string warning = "- Warning: The save is incomplete: " + f.path +
                                    " keeps its previous contents, the partial file is " + partial + "\n";
        EXPECT_EQ(f.system.console.find(warning) != std::string::npos, c.fileThere && c.readFails) << f.system.console;
        std::filesystem::remove(f.path);
        std::filesystem::remove(partial);
    }
}

TEST(SaveBios, WholeRunOverAnEarlierFileThatFailsKeepsIt) {
    RunFixture f;
    f.useBoard(patternBoard({{"faults", {{"flash", {{{"op", "read"}, {"block", 5}}}}}}}));
    const std::string path = tempPath("kept.rom");
    const Bytes earlier(0x80000, 0xC3);
    writeBytes(path, earlier);
    EXPECT_EQ(f.run({"ORBWIN.exe", path, "/O"}), core::exitValue(f.session, err::kReadFlash));
    EXPECT_EQ(base::readWholeFile(path), earlier);
    Bytes firstFive = flashOf(*f.board);
    firstFive.resize(0x50000);
    EXPECT_EQ(base::readWholeFile(path + ".partial"), firstFive);
    EXPECT_NE(f.system.console.find("\nUnable to read block: 000D0000h\n- Warning: The save is incomplete: " + path +
                                    " keeps its previous contents, the partial file is " + path +
                                    ".partial\n- Error: Problem reading flash\n"),
              std::string::npos)
        << f.system.console;
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".partial");
}

TEST(SaveBios, ATargetThatIsNoRegularFileIsWrittenDirectly) {
#if defined(_WIN32)
    // the null device takes the whole save and stays what it is
    SaveFixture f(patternBoard(), "unused-nul.rom");
    f.session.options.table.addValue(slot::kSave, "NUL");
    EXPECT_EQ(SaveBiosToFile(f.session, nullptr), 0) << f.system.console;
    EXPECT_FALSE(std::filesystem::exists("NUL.partial"));
#else
    // a pipe cannot take a save that seeks, and it is not replaced by a file
    SaveFixture f(patternBoard(), "pipe.rom");
    ASSERT_EQ(::mkfifo(f.path.c_str(), 0600), 0);
    EXPECT_EQ(SaveBiosToFile(f.session, nullptr), err::kWriteFile) << f.system.console;
    EXPECT_EQ(std::filesystem::status(f.path).type(), std::filesystem::file_type::fifo);
    EXPECT_FALSE(std::filesystem::exists(f.path + ".partial"));
    std::filesystem::remove(f.path);
#endif
}

}  // namespace
}  // namespace update
