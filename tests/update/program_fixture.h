// Block programming against a simulated board: the board of a block layout, a session that
// went through the discovery stage as a run does, and the chip faults a test arms for the
// flash stage.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/exit_path.h"
#include "app/pipeline.h"
#include "app/session.h"
#include "options/parser.h"
#include "sim/flash_chip.h"
#include "support/flash_checks.h"
#include "support/pseudo_random.h"
#include "support/run_fixture.h"
#include "support/test_files.h"

namespace update_testing {

using testing_support::expectFlashProgrammed;
using testing_support::pseudoRandom;
using testing_support::Range;

/// The blocks of the flash block table, the boot block and the NVRAM, in flash offsets.
struct Layout {
    std::uint32_t flashSize = 0x40000;
    std::uint32_t chipSector = 0x1000;  // what the chip erases at once
    std::vector<Range> blocks;
    std::uint16_t bootBlockBlocks = 0;  // the last blocks of the table
    Range nvram;                        // none when empty
};

/// 256 KB: eight 16 KB blocks, two NVRAM blocks of 16 KB, one of 32 KB, one of 32 KB, and a
/// boot block of 16 + 8 + 8 KB; the chip erases 4 KB sectors.
inline Layout mixedLayout() {
    Layout layout;
    for (std::uint32_t i = 0; i < 8; ++i) layout.blocks.push_back({i * 0x4000, 0x4000});
    layout.blocks.push_back({0x20000, 0x4000});
    layout.blocks.push_back({0x24000, 0x4000});
    layout.blocks.push_back({0x28000, 0x8000});
    layout.blocks.push_back({0x30000, 0x8000});
    layout.blocks.push_back({0x38000, 0x4000});
    layout.blocks.push_back({0x3C000, 0x2000});
    layout.blocks.push_back({0x3E000, 0x2000});
    layout.bootBlockBlocks = 3;
    layout.nvram = {0x20000, 0x8000};
    return layout;
}

/// The regions of mixedLayout(): the main BIOS lies on both sides of the NVRAM.
namespace mixed {
inline constexpr Range kMain1{0x00000, 0x20000};
inline constexpr Range kMain2{0x28000, 0x10000};
inline constexpr Range kNvram{0x20000, 0x8000};
inline constexpr Range kBoot{0x38000, 0x8000};
}  // namespace mixed

/// The description of a board with this layout: the chip's blocks are its sectors, the
/// BIOS's block table lists the layout's blocks, and the BIOS names its boot block and NVRAM.
inline nlohmann::json boardDescription(const Layout& layout) {
    nlohmann::json blocks = nlohmann::json::array();
    std::uint32_t bootBlockSize = 0;
    for (std::size_t i = 0; i < layout.blocks.size(); ++i) {
        blocks.push_back({{"offset", layout.blocks[i].offset}, {"size", layout.blocks[i].size}});
        if (i + layout.bootBlockBlocks >= layout.blocks.size()) bootBlockSize += layout.blocks[i].size;
    }
    nlohmann::json bios = {{"blockTable", blocks}, {"bootBlockSize", bootBlockSize}, {"bootBlockBlocks", layout.bootBlockBlocks}};
    if (layout.nvram.size == 0)
        bios["nvram"] = false;
    else
        bios["nvram"] = {{"offset", layout.nvram.offset}, {"size", layout.nvram.size}};
    return {{"flash", {{"size", layout.flashSize}, {"blockSize", layout.chipSector}}}, {"bios", bios}};
}

/// A session over a board of the layout. The test gives the options, the flash contents, the
/// image and the BIOS's records; discover() then runs the discovery stage, and the flash
/// stage runs on what it found.
struct ProgramFixture : testing_support::RunFixture {
    explicit ProgramFixture(Layout l = mixedLayout(), base::Language language = base::Language::English)
        : RunFixture(language), layout(std::move(l)), description(boardDescription(layout)),
          romFile(testing_support::testFileName("bios.rom")) {
        rebuild();
    }

    /// Where the BIOS places a part of this size.
    std::uint32_t base() const { return layout.flashSize <= 0x100000 ? 0x100000 - layout.flashSize : 0; }

    /// Parses the arguments as the command line gives them after the ROM file's name.
    void options(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"ORBWIN.exe", romFile};
        all.insert(all.end(), args.begin(), args.end());
        std::string line;
        for (const std::string& arg : args) line += " " + arg;
        ASSERT_EQ(options::parseCommandLine(session.options, all), 0) << line;
    }

    /// The image as the loading stage leaves it, and the ROM file the command line names (the
    /// discovery stage reads it when /E asks whether it is EC firmware).
    void image(std::span<const std::uint8_t> bytes) {
        EXPECT_EQ(testing_support::writeTestFile("bios.rom", bytes), romFile);
        session.rom.image.file.assign(bytes.begin(), bytes.end());
        session.rom.image.bytes = session.rom.image.file;
        session.rom.image.loaded = true;
    }

    /// The BIOS's "$ECB" and "$iFD" records: the board is built again with them in its
    /// description, its flash as it was.
    void ecRecord(std::uint8_t flags, std::uint32_t offset, std::uint32_t size, std::uint32_t reserved,
                  std::uint32_t split, std::uint16_t versionOffset = 0, std::uint32_t versionMask = 0xFFFFFFFF) {
        description["bios"]["ec"] = {{"flags", flags},   {"offset", offset},   {"size", size},
                                     {"reservedSize", reserved}, {"split", split}, {"versionOffset", versionOffset},
                                     {"versionMask", versionMask}};
        rebuild();
    }
    void descriptorRecord(std::uint8_t flags, std::uint32_t offset, std::uint32_t size) {
        description["bios"]["flashDescriptor"] = {{"flags", flags}, {"offset", offset}, {"size", size}};
        rebuild();
    }

    /// The BIOS's "faults" object: the board is built again with it, its flash as it was.
    void biosFaults(nlohmann::json biosFaultList) {
        description["bios"]["faults"] = std::move(biosFaultList);
        rebuild();
    }

    /// Fills the chip as a programmer would, without operations, and powers the board on.
    void flashWith(const std::vector<std::uint8_t>& contents) {
        ASSERT_TRUE(board->flash.load(contents));
        board->shadowBios();
        before = contents;
    }

    /// Fails the operation on the chip sector that holds the offset, on one attempt (0: on
    /// every attempt), counted from the flash stage's first operation on that sector.
    void fault(sim::FlashOp op, std::uint32_t offset, std::uint32_t attempt) {
        faults.push_back({op, offset / layout.chipSector, attempt});
    }

    /// The reads of a chip sector that the erase pass makes before it erases the sector, to
    /// keep its old contents: one per kilobyte. A read fault meant for the verify pass counts
    /// its attempts after them.
    std::uint32_t keepReads() const { return layout.chipSector / 1024; }

    /// The discovery stage, as the run goes through it before the flash stage (the Windows
    /// hook's, the one that ships). The chip then counts attempts afresh and the faults are
    /// armed, so that they hit the operations of what runs next and not the reads of the
    /// discovery.
    void discover() {
        ASSERT_FALSE(discovered);
        discovered = true;
        try {
            ASSERT_TRUE(app::windowsStageHook(session, app::Stage::Discovery, {}));
        } catch (const os::ProcessExit& exit) {
            FAIL() << "the discovery stage ended the run with " << exit.value << "\n" << system.console;
        }
        board->flash.restartAttempts();
        board->flash.faults.insert(board->flash.faults.end(), faults.begin(), faults.end());
    }

    /// The flash stage, then the end of the run; the exit value.
    int programAndExit() {
        if (!discovered) discover();
        return exitValueOf([&] {
            app::genericStage(session, app::Stage::ProgramFlash, {});
            app::exitProgram(session, 0);
        });
    }

    Layout layout;
    nlohmann::json description;
    std::string romFile;
    std::vector<std::uint8_t> before;  // the flash before the run
    std::vector<sim::FlashFault> faults;
    bool discovered = false;

private:
    void rebuild() {
        ASSERT_FALSE(discovered);
        useBoard(testing_support::makeBoard(description));
        ASSERT_TRUE(board);
        if (before.empty()) {
            before.assign(board->flash.contents().begin(), board->flash.contents().end());
        } else {
            flashWith(std::vector<std::uint8_t>(before));
        }
    }
};

}  // namespace update_testing
