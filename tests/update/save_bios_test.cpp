// Saving the current BIOS (/O): whole runs against simulated boards, block order, the read
// failure in the middle, and the progress calls.
#include "update/save_bios.h"

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "app/exit_path.h"
#include "base/file_io.h"
#include "core/output.h"
#include "options/slots.h"
#include "platform/flash_interface.h"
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

// Records each progress call in order. The callback holds a pointer to this object, so the object
// must outlive the callback and stay where it is.
struct Calls {
    std::vector<std::array<std::uint32_t, 3>> list;
    platform::FlashProgress callback() {
        return [this](std::uint32_t a, std::uint32_t b, std::uint32_t c) { list.push_back({a, b, c}); };
    }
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
    // One start call, one call per kilobyte for eight blocks of 64 KB, and one closing call.
    ASSERT_EQ(calls.list.size(), 1u + 512u + 1u);
    // Blocks are read in table order, so the first address is that of the table's first entry:
    // 0x80000 + 0x30000 = 0xB0000.
    EXPECT_EQ(calls.list.front(), (std::array<std::uint32_t, 3>{core::kProgressStart, 0xB0000, 0}));
    EXPECT_EQ(calls.list[1], (std::array<std::uint32_t, 3>{0xB0000, 0x80000, 0x10000}));
    EXPECT_EQ(calls.list.back(), (std::array<std::uint32_t, 3>{core::kProgressDone, 0x80000, 0}));
    // The session keeps the last block handled after the save has ended: entry 7, offset 0x40000,
    // address 0xC0000.
    EXPECT_EQ(f.session.update.current.index, 7);
    EXPECT_EQ(f.session.update.current.address, 0xC0000u);
    std::filesystem::remove(f.path);
}

// The blocks are 64 KB, so the fault in block 2 hits address 0x80000 + 0x20000 = 0xA0000. What was
// written before it stays in the file, and the closing progress call is not made.
TEST(SaveBios, AReadFailureInTheThirdBlockLeavesTheFirstTwo) {
    SaveFixture f(patternBoard({{"faults", {{"flash", {{{"op", "read"}, {"block", 2}}}}}}}), "third.rom");
    Calls calls;
    EXPECT_EQ(SaveBiosToFile(f.session, calls.callback()), err::kReadFlash);
    Bytes expected = flashOf(*f.board);
    expected.resize(0x20000);
    EXPECT_EQ(base::readWholeFile(f.path), expected);
    EXPECT_EQ(f.system.console, "- Saving current BIOS into file: " + f.path + "\n\nUnable to read block: 000A0000h\n");
    EXPECT_NE(calls.list.back()[0], core::kProgressDone);
    std::filesystem::remove(f.path);
}

// The file is still created, and both the start and the closing call are made, the start with
// address 0 because there is no first block.
TEST(SaveBios, AnEmptyBlockTableGivesAnEmptyFile) {
    SaveFixture f(patternBoard(), "empty.rom");
    f.session.flash.blocks.clear();
    Calls calls;
    EXPECT_EQ(SaveBiosToFile(f.session, calls.callback()), 0);
    EXPECT_EQ(base::readWholeFile(f.path), Bytes());
    EXPECT_EQ(calls.list, (std::vector<std::array<std::uint32_t, 3>>{{core::kProgressStart, 0, 0},
                                                                     {core::kProgressDone, 0x80000, 0}}));
    std::filesystem::remove(f.path);
}

TEST(SaveBios, FailuresAndTheirCodes) {
    SaveFixture unwritable(patternBoard(), "unused.rom");
    // The fixture has already added a value for /O; the one added later is used. The "Saving" line
    // comes out before the open fails.
    unwritable.session.options.table.addValue(slot::kSave, "NOSUCHDIR/BIOS.ROM");
    EXPECT_EQ(SaveBiosToFile(unwritable.session, {}), err::kOpenFileToWrite);
    EXPECT_EQ(unwritable.system.console, "- Saving current BIOS into file: NOSUCHDIR/BIOS.ROM\n");

    // a block the part does not hold is not read
    SaveFixture outside(patternBoard(), "outside.rom");
    // Session blocks hold addresses, not flash offsets: 0x100000 is the first byte past the part.
    outside.session.flash.blocks.push_back({0x100000, 0x10000});
    EXPECT_EQ(SaveBiosToFile(outside.session, {}), err::kReadFlash);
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

}  // namespace
}  // namespace update
