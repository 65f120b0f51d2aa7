// Loading and validating the ROM image in whole runs and stage by stage: missing, unreadable and packed ROM files,
// images that cannot be analysed, bad checksums, and what a good image leaves behind.
#include "app/rom_stages.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "app/exit_path.h"
#include "app/pipeline.h"
#include "options/slots.h"
#include "tests/rom/rom_fixtures.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_files.h"
#include "tools/romkit/lh5_encoder.h"

namespace {

using namespace rom_fixtures;
namespace slot = options::slot;

/// A relative path: an argument that begins with '/' would be an option.
std::string writeTemp(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return testing_support::writeTestFile(name, bytes);
}

/// Runs the loading and the validation with the ROM file option set as the parser sets it.
int runRomStages(testing_support::RunFixture& f, const std::string& romFile) {
    auto& table = f.session.options.table;
    table.markGiven(slot::kRomFile);
    table.addValue(slot::kRomFile, romFile);
    // No start-up code runs here, so a default-constructed configuration is put in place by hand.
    // The stages empty it again, which AGoodImageLeavesItsModelAndRomId checks.
    f.session.options.embedded.defaultConfig.emplace();
    // A bad image makes one of the stages end the program, so the later calls are not reached. The
    // closing exitProgram gives the good path an exit value as well: 0 here means that both stages
    // returned.
    return f.exitValueOf([&] {
        app::genericStage(f.session, app::Stage::LoadRom, {});
        app::genericStage(f.session, app::Stage::ValidateRom, {});
        app::exitProgram(f.session, 0);
    });
}

struct Outcome {
    const char* name;
    std::vector<std::uint8_t> file;
    // An error number from err::, not an exit value. The tests pass it through core::exitValue
    // with the session of the run before comparing.
    int code;
};

// The two checksum cases differ from the good image in a single flag, so a different outcome can
// come from that checksum alone. The text case is 32 KB of the letter x, with no ROM structure to
// find.
std::vector<Outcome> outcomes() {
    auto badBoot = basicPlan();
    badBoot.bootBlock.badChecksum = true;
    auto badModule = basicPlan();
    badModule.modules[1].badChecksum = true;
    return {
        {"good image", romkit::buildImage(basicPlan()), 0},
        {"not a ROM file", text(std::string(0x8000, 'x')), err::kCantAnalyzeRom},
        {"bad boot block checksum", romkit::buildImage(badBoot), err::kBootblockChecksum},
        {"bad module checksum", romkit::buildImage(badModule), err::kBiosChecksum},
    };
}

TEST(RomStages, WholeRuns) {
    for (const auto& o : outcomes()) {
        SCOPED_TRACE(o.name);
        testing_support::RunFixture f;
        std::string path = writeTemp("whole.rom", o.file);
        int value = f.run({"ORBWIN.exe", path});
        EXPECT_EQ(value, core::exitValue(f.session, o.code)) << f.system.console;
        if (o.code != 0) {
            EXPECT_NE(f.system.console.find(core::errorMessage(f.session, o.code) + "\n"), std::string::npos);
        } else {
            // Both lines are searched for as one string, which also fixes their order and that
            // nothing is printed between them.
            EXPECT_NE(f.system.console.find("- Bootblock checksum .... ok\n- Module checksums ...... ok\n"), std::string::npos);
        }
    }
    testing_support::RunFixture missing;
    // The directory does not exist, so the run fails at opening the file, before there is any
    // content to judge.
    EXPECT_EQ(missing.run({"ORBWIN.exe", "NOSUCHDIR/BIOS.ROM"}), core::exitValue(missing.session, err::kOpenFileForReading));
    EXPECT_NE(missing.system.console.find(core::errorMessage(missing.session, err::kOpenFileForReading)),
              std::string::npos);
}

TEST(RomStages, AFileLargerThanAnyFlashPartIsRefusedBeforeItIsRead) {
    // sparse files: the larger would not even fit the 32-bit build's address space
    for (std::uintmax_t size : {std::uintmax_t{rom::kMaxRomFileSize} + 1, (std::uintmax_t{1} << 32) + 1}) {
        SCOPED_TRACE(size);
        const std::string path = writeTemp("huge.rom", {});
        // Growing the empty file sets its length without writing the data, and the added part
        // reads as zeros.
        std::filesystem::resize_file(path, size);
        testing_support::RunFixture f;
        EXPECT_EQ(f.run({"ORBWIN.exe", path, "/P", "/B", "/N"}), core::exitValue(f.session, err::kRomFileSize))
            << f.system.console;
        EXPECT_NE(f.system.console.find("- Error: ROM file size incorrect\n"), std::string::npos) << f.system.console;
        EXPECT_EQ(std::get<std::uint32_t>(*f.record("ErrorCode")), 14u);
        // The image buffer is still empty, which shows that the size was judged before the content
        // was loaded.
        EXPECT_TRUE(f.session.rom.image.file.empty());
        // Removed inside the loop, so that a file with such a large nominal size does not stay
        // behind.
        std::filesystem::remove(path);
    }
}

TEST(RomStages, StageByStage) {
    for (const auto& o : outcomes()) {
        SCOPED_TRACE(o.name);
        testing_support::RunFixture f;
        EXPECT_EQ(runRomStages(f, writeTemp("stage.rom", o.file)), core::exitValue(f.session, o.code));
        // With a good image the model is still there although runRomStages finished through
        // exitProgram, so the normal exit does not release it.
        EXPECT_EQ(static_cast<bool>(f.session.rom.model), o.code == 0);  // a failure's cleanup released it
    }
    testing_support::RunFixture f;
    EXPECT_EQ(runRomStages(f, "NOSUCHDIR/BIOS.ROM"), core::exitValue(f.session, err::kOpenFileForReading));
}

TEST(RomStages, AGoodImageLeavesItsModelAndRomId) {
    auto plan = basicPlan();
    romkit::BlockPlan ncb;
    ncb.offset = 0x40000;
    ncb.length = 0x4000;
    for (bool withNcb : {false, true}) {
        SCOPED_TRACE(withNcb);
        // The plan is shared by both rounds, so its blocks are cleared first. The second round
        // adds one block at 0x40000 to 0x43FFF, inside the 0x80000 bytes of the image, and
        // ncbPresent has to follow.
        plan.blocks.clear();
        if (withNcb) plan.blocks.push_back(ncb);
        testing_support::RunFixture f;
        auto& table = f.session.options.table;
        table.markGiven(slot::kRomFile);
        table.addValue(slot::kRomFile, writeTemp("good.rom", romkit::buildImage(plan)));
        table.markGiven(slot::kShowSystemRomId);
        f.session.options.embedded.defaultConfig.emplace();
        // The stages are called directly and not through runRomStages, because the session is
        // inspected before anything ends the program.
        app::genericStage(f.session, app::Stage::LoadRom, {});
        app::genericStage(f.session, app::Stage::ValidateRom, {});
        ASSERT_TRUE(f.session.rom.model);
        EXPECT_EQ(f.session.rom.image.origin.size(), 0x80000u);
        EXPECT_EQ(std::string(rom::romIdText(f.session.rom.fileRomId)), "BRDX1000");
        EXPECT_EQ(f.session.rom.ncbPresent, withNcb);
        EXPECT_FALSE(f.session.options.embedded.defaultConfig.has_value());
        // The test sets no system ROM ID, so the line is printed with nothing after the colon.
        EXPECT_NE(f.system.console.find("- ROM ID of current system: \n"), std::string::npos);
        app::releaseRomModel(f.session);
        EXPECT_FALSE(f.session.rom.model);
    }
}

TEST(RomStages, APackedRomFileIsUnpacked) {
    auto image = romkit::buildImage(basicPlan());
    auto packed = romkit::packStream(image);
    testing_support::RunFixture f;
    EXPECT_EQ(runRomStages(f, writeTemp("packed.rom", packed)), 0);
    // a packed file whose stream breaks off is a file that cannot be read
    std::vector<std::uint8_t> cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    // The first dword is set to the shortened length, so the file agrees with its own size field
    // and the broken stream is what makes the load fail.
    write32(cut, 0, static_cast<std::uint32_t>(cut.size()));
    testing_support::RunFixture g;
    EXPECT_EQ(runRomStages(g, writeTemp("cut.rom", cut)), core::exitValue(g.session, err::kOpenFileForReading));
}

TEST(RomStages, TheRomIdCheckRunsWhenTheSystemRomIdIsKnown) {
    struct Case {
        std::string system;
        int code;
    } cases[] = {{"BRDX1999", 0}, {"OTHER000", err::kFileRomIdIncorrect}};
    // The file's ID is BRDX1000. BRDX1999 differs from it in the last three characters and still
    // passes, so the check does not ask for equal IDs; OTHER000 differs from the first character
    // on and is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        testing_support::RunFixture f;
        // Zero-initialised, so that whatever the eight copied characters do not cover is 0.
        rom::RomId id{};
        std::copy(c.system.begin(), c.system.end(), id.begin());
        f.session.flash.systemRomId = id;
        EXPECT_EQ(runRomStages(f, writeTemp("id.rom", romkit::buildImage(basicPlan()))), core::exitValue(f.session, c.code));
    }
}

TEST(RomStages, TheChecksumLinesAsPrinted) {
    auto badBoot = basicPlan();
    badBoot.bootBlock.badChecksum = true;
    auto badModule = basicPlan();
    badModule.modules[1].badChecksum = true;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        const char* lines;
    } cases[] = {
        {"good", romkit::buildImage(basicPlan()), "- Bootblock checksum .... ok\n- Module checksums ...... ok\n"},
        {"bad boot block", romkit::buildImage(badBoot), "- Bootblock checksum .... bad\n- Error: "},
        {"bad module", romkit::buildImage(badModule),
         "- Bootblock checksum .... ok\n- Module checksums ...... bad\n- Error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RunFixture f;
        (void)runRomStages(f, writeTemp("lines.rom", c.file));
        EXPECT_EQ(f.system.console.rfind(c.lines, 0), 0u) << f.system.console;
    }
}

TEST(RomStages, AModuleInTheSystemBootBlockMarksB) {
    for (const auto& c : kSystemBootBlockCases) {
        SCOPED_TRACE(c.systemBootBlock.value_or(0));
        testing_support::RunFixture f;
        // A case without a boot block size leaves the flash undescribed, and SCOPED_TRACE shows it
        // as 0.
        if (c.systemBootBlock) {
            f.session.flash.described = true;
            f.session.flash.bootBlockSize = *c.systemBootBlock;
        }
        EXPECT_EQ(runRomStages(f, writeTemp("high.rom", romkit::buildImage(planWithAModuleHigh()))), 0)
            << f.system.console;
        // The test itself marks nothing but the ROM file, so a given kBootBlock can come from the
        // stages alone. The exit value is 0 whether or not the module reaches the boot block.
        EXPECT_EQ(f.session.options.table.isGiven(slot::kBootBlock), c.reached);
    }
}

TEST(RomStages, SantaAndNamedBlockRunsSkipTheChecks) {
    auto badBoot = basicPlan();
    badBoot.bootBlock.badChecksum = true;
    auto file = writeTemp("santa.rom", romkit::buildImage(badBoot));
    // The image has a bad boot block checksum and would otherwise end with kBootblockChecksum.
    // Exit value 0 and no checksum line together show that the check was not made, rather than
    // made and ignored.
    for (int option : {slot::kSanta, slot::kHoleOut}) {
        SCOPED_TRACE(option);
        testing_support::RunFixture f;
        f.session.options.table.markGiven(option);
        EXPECT_EQ(runRomStages(f, file), 0);
        EXPECT_EQ(f.system.console.find("Bootblock checksum"), std::string::npos);
    }
}

}  // namespace
