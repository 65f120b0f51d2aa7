// Every option of both option tables, each in a whole run against a simulated board. A run
// ends with an error, or ends normally having done what its option asks: the flash written
// where the option says, a file saved, a line printed, a power call made, a byte sent to the
// SMI port. No power action follows a run that failed.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "options/option_table.h"
#include "options/slots.h"
#include "rom/checksums.h"
#include "support/ec_file.h"
#include "support/filled_image.h"
#include "support/flash_checks.h"
#include "support/pseudo_random.h"
#include "support/run_fixture.h"
#include "support/test_files.h"
#include "tools/romkit/image_builder.h"
#include "update/event_log.h"

namespace app {
namespace {

using nlohmann::json;
using testing_support::expectFlashProgrammed;
using testing_support::Range;
namespace slot = options::slot;

// The test board: 512 KB in 64 KB blocks, the main BIOS below the NVRAM and the boot block.
constexpr Range kMain{0x00000, 0x60000};
constexpr Range kNvram{0x60000, 0x10000};
constexpr Range kBoot{0x70000, 0x10000};
// The EC region of the board that has one, and the version word the BIOS compares in it.
constexpr Range kEc{0x10000, 0x10000};
constexpr std::uint32_t kEcVersionAt = kEc.offset + 0x100;
// The two non-critical blocks of the image that has them.
constexpr Range kNcb0{0x40000, 0x10000};
constexpr Range kNcb1{0x50000, 0x10000};
/// The ROM hole and the named NCB of the board whose BIOS names them.
constexpr Range kHole{0x30000, 0x8000};
/// The part of the first block that the flash descriptor record of the descriptor board covers.
constexpr Range kDescriptor{0x00000, 0x1000};

enum class Board { Plain, Ec, Descriptor, Holes, EcService };
enum class Image {
    Plain,
    OtherRomId,  // "QRSX2000": not the system's
    NearRomId,   // "BRDX2000": the system's in its first four characters only
    BadModule,   // a module whose checksum is wrong
    TwoNcbs,     // non-critical blocks at kNcb0 and kNcb1
    TailRomId,   // "$BTS" + "QRSX3000" in the last 4 KB, where a ROM ID file is searched
    SetupData,   // a setup-data module whose CMOS layout checksum (0) is the board's
    OtherLayout, // a setup-data module whose CMOS layout checksum (0x5A) is not the board's
};

struct OptionRun;
using Effect = std::function<void(OptionRun&)>;

struct Row {
    const char* name;
    std::vector<int> slots = {};  // the rows of the option table this run exercises
    bool legacy = false;     // the slots are those of the legacy table
    std::vector<std::string> args = {};  // after the program path; {rom}, {out}, {ec} name the files
    Board board = Board::Plain;
    Image image = Image::Plain;
    json patch = json::object();  // merged into the board's description (faults)
    bool windowsPE = false;
    int exitValue = 0;
    Effect effect = nullptr;        // a run that ends with 0: what it must have done
};

romkit::ImagePlan imagePlan(std::uint32_t seed, Image kind) {
    romkit::ImagePlan plan;
    plan.size = 0x80000;
    plan.bootBlock.size = kBoot.size;
    const char* romId = kind == Image::OtherRomId  ? "QRSX2000"
                        : kind == Image::NearRomId ? "BRDX2000"
                                                   : testing_support::kDefaultBoardRomId;
    plan.bootBlock.romId = romId;
    plan.romIdModule = romId;
    for (std::uint8_t type : {std::uint8_t{0x22}, std::uint8_t{0x23}}) {
        romkit::ModulePlan m;
        m.type = type;
        m.data = testing_support::pseudoRandom(0x3000, seed + type);
        plan.modules.push_back(m);
    }
    if (kind == Image::BadModule) plan.modules.back().badChecksum = true;
    if (kind == Image::SetupData || kind == Image::OtherLayout) {
        romkit::SetupPlan setup;
        setup.layoutChecksum = kind == Image::SetupData ? 0 : 0x5A;  // the board's register 0x60 holds 0
        romkit::ModulePlan m;
        m.type = 0x1B;
        m.data = romkit::buildSetupData(setup);
        plan.modules.push_back(m);
    }
    if (kind == Image::TwoNcbs) {
        for (const Range& r : {kNcb0, kNcb1}) {
            romkit::BlockPlan block;
            block.offset = r.offset;
            block.length = r.size;
            romkit::ModulePlan data;
            data.type = 0x22;
            data.data = testing_support::pseudoRandom(0xE000, seed + r.offset);
            block.modules.push_back(data);
            plan.blocks.push_back(block);
        }
    }
    return plan;
}

json boardPatch(Board board) {
    switch (board) {
    case Board::Plain: return json::object();
    case Board::Ec:
        // updates by version allowed (flag 0x01); no reserved area
        return {{"bios",
                 {{"ec",
                   {{"flags", 0x01}, {"offset", kEc.offset}, {"size", kEc.size}, {"reservedSize", 0}, {"split", 0},
                    {"versionOffset", kEcVersionAt - kEc.offset}, {"versionMask", 0xFFFF}}}}}};
    case Board::Holes:
        // a ROM hole in the main BIOS and a named NCB where the image with NCBs has its first
        return {{"bios",
                 {{"frameVersion", 0x100},
                  {"layout",
                   {{"offset", "0x1000"},
                    {"entries",
                     {{{"type", 1}, {"offset", kHole.offset}, {"size", kHole.size}},
                      {{"type", 2}, {"offset", kNcb0.offset}, {"size", kNcb0.size}}}},
                    {"names", {{{"kind", 0}, {"index", 0}, {"name", "RomH1"}}, {{"kind", 1}, {"index", 0}, {"name", "Ncb1"}}}}}}}}};
    case Board::EcService:
        // request frames and an EC of 32 KB behind the BIOS's EC programming service
        return {{"bios", {{"frameVersion", 0x100}, {"ecService", {{"size", 0x8000}}}}}};
    case Board::Descriptor: {
        // the BIOS's 64 KB blocks over 4 KB chip sectors, so that the part of a block beyond
        // the descriptor can be erased alone
        json blocks = json::array();
        for (std::uint32_t offset = 0; offset < 0x80000; offset += 0x10000) blocks.push_back({{"offset", offset}, {"size", 0x10000}});
        return {{"flash", {{"blockSize", "0x1000"}}},
                {"bios",
                 {{"blockTable", blocks},
                  {"bootBlockSize", kBoot.size},
                  {"bootBlockBlocks", 1},
                  {"nvram", {{"offset", kNvram.offset}, {"size", kNvram.size}}},
                  {"flashDescriptor", {{"flags", 0}, {"offset", kDescriptor.offset}, {"size", kDescriptor.size}}}}}};
    }
    }
    return json::object();
}

/// Calls that act on the machine's power: the shutdown privilege, and every way of shutting
/// down or restarting.
std::vector<std::string> powerCalls(const os::FakeSystem& system) {
    std::vector<std::string> out;
    for (const std::string& call : system.calls)
        if (call.starts_with("LookupPrivilegeValueA SeShutdownPrivilege") || call.starts_with("ExitWindowsEx") ||
            call.starts_with("NtShutdownSystem") || call.find("SHExitWindowsEx") != std::string::npos)
            out.push_back(call);
    return out;
}

/// A board that runs an older BIOS of its line (its NVRAM holding records from the factory),
/// a newer image in the ROM file, a small EC firmware file, and a name for an output file.
struct OptionRun : testing_support::RunFixture {
    explicit OptionRun(const Row& row, base::Language language = base::Language::English) : RunFixture(language) {
        json description = {{"bios", {{"nvramRecords", true}}}};
        description.merge_patch(boardPatch(row.board));
        description.merge_patch(row.patch);
        useBoard(testing_support::makeBoard(description));
        std::vector<std::uint8_t> old = testing_support::buildFilledImage(imagePlan(100, Image::Plain), 100);
        std::fill_n(old.begin() + kNvram.offset, kNvram.size, std::uint8_t{0x5A});
        image = testing_support::buildFilledImage(imagePlan(200, row.image), 200);
        // the file's EC firmware is newer than the flash's
        EXPECT_TRUE(base::store32le(old, kEcVersionAt, 0x0102));
        EXPECT_TRUE(base::store32le(image, kEcVersionAt, 0x0103));
        if (row.image == Image::TailRomId) {
            const std::string tag = "$BTSQRSX3000";
            std::copy(tag.begin(), tag.end(), image.end() - 0x200);
        }
        EXPECT_TRUE(board->flash.load(old));
        sim::writeFactoryData(*board);
        before.assign(board->flash.contents().begin(), board->flash.contents().end());
        romFile = testing_support::writeTestFile("new.rom", image);
        ecImage = testing_support::ecFirmwareFile();
        ecFile = testing_support::writeTestFile("ec.bin", ecImage);
        outFile = testing_support::testFileName("out.rom");
        std::filesystem::remove(outFile);
        if (row.windowsPE) system.createKey(os::RegistryRoot::LocalMachine, "SYSTEM\\ControlSet001\\Control\\MININT");
        system.calls.clear();
        flashMark = board->flash.log.size();
        smiMark = board->smiPortWrites.size();
    }

    std::vector<std::string> arguments(const Row& row) const {
        std::vector<std::string> args = {"ORBWIN.exe"};
        for (std::string arg : row.args) {
            for (const auto& [token, file] : {std::pair{"{rom}", romFile}, {"{out}", outFile}, {"{ec}", ecFile}})
                if (const std::size_t at = arg.find(token); at != std::string::npos)
                    arg.replace(at, std::string_view(token).size(), file);
            args.push_back(arg);
        }
        return args;
    }

    /// The flash holds the image in exactly these ranges, and nothing else was written.
    void programmed(const std::vector<Range>& ranges) {
        expectFlashProgrammed(board->flash, before, image, ranges, flashMark);
    }
    /// Nothing was erased or written.
    void untouched() { programmed({}); }
    void printed(const std::string& line) {
        EXPECT_NE(system.console.find(line), std::string::npos) << line << "\n" << system.console;
    }
    void madePowerCalls(const std::vector<std::string>& calls) { EXPECT_EQ(powerCalls(system), calls); }

    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> ecImage;  // the EC firmware file, with its header
    std::string romFile, ecFile, outFile;
    std::size_t flashMark = 0;
    std::size_t smiMark = 0;
};

Effect programs(std::vector<Range> ranges) {
    return [ranges](OptionRun& f) { f.programmed(ranges); };
}
Effect printsAndProgramsNothing(std::string line) {
    return [line](OptionRun& f) {
        f.printed(line);
        f.untouched();
    };
}
Effect powerAfterTheMainBios(std::vector<std::string> calls) {
    return [calls](OptionRun& f) {
        f.programmed({kMain});
        f.madePowerCalls(calls);
    };
}

const std::vector<std::string> kReboot = {"LookupPrivilegeValueA SeShutdownPrivilege", "ExitWindowsEx EWX_REBOOT EWX_FORCE"};
const std::vector<std::string> kShutdown = {"LookupPrivilegeValueA SeShutdownPrivilege",
                                            "ExitWindowsEx EWX_SHUTDOWN EWX_FORCE"};
std::vector<std::string> plus(std::vector<std::string> calls, const char* more) {
    calls.push_back(more);
    return calls;
}

/// Read faults on the first six verification reads of the second main block: five attempts
/// (the default) are not enough, seven are. The erase pass reads the 64 KB block first, 1 KB
/// at a time, to keep its contents: the verification's reads come after those 64.
json sixFailingReads() {
    constexpr int kKeepReads = 0x10000 / 1024;
    json faults = json::array();
    for (int attempt = 1; attempt <= 6; ++attempt)
        faults.push_back({{"op", "read"}, {"block", 1}, {"attempt", kKeepReads + attempt}});
    return {{"faults", {{"flash", faults}}}};
}

/// The file the run saved holds the flash as it was, and the flash is untouched.
void savesTheFlash(OptionRun& f) {
    const auto saved = base::readWholeFile(f.outFile);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(std::equal(saved->begin(), saved->end(), f.before.begin(), f.before.end()));
    f.untouched();
}

/// The file the run saved holds the area's bytes of the flash, and the flash is untouched.
Effect savesTheArea(Range area) {
    return [area](OptionRun& f) {
        const auto saved = base::readWholeFile(f.outFile);
        ASSERT_TRUE(saved);
        EXPECT_TRUE(std::equal(saved->begin(), saved->end(), f.before.begin() + area.offset,
                               f.before.begin() + area.offset + area.size));
        f.untouched();
    };
}

/// The EC file's bytes went into the area (an NCB body after the flash's block header, with
/// both checksums anew); only the area's block was erased and written.
Effect writesTheArea(Range area, Range block, bool ncbBody) {
    return [area, block, ncbBody](OptionRun& f) {
        const auto file = base::readWholeFile(f.ecFile);
        ASSERT_TRUE(file);
        std::vector<std::uint8_t> expected = f.before;
        std::copy(file->begin(), file->end(), expected.begin() + area.offset + (ncbBody ? 24 : 0));
        if (ncbBody) rom::UpdateBlockChecksums(std::span(expected).subspan(area.offset, area.size));
        expectFlashProgrammed(f.board->flash, f.before, expected, {block}, f.flashMark);
    };
}

/// The NVRAM's event log holds no entries any more; everything else is as it was.
void eventLogCleared(OptionRun& f) {
    const auto now = f.board->flash.contents();
    std::span<const std::uint8_t> nvram = std::span(now).subspan(kNvram.offset, kNvram.size);
    const std::optional<std::uint32_t> at = update::findNvramRecord(nvram.first(0x1000), update::kEventLogRecord);
    ASSERT_TRUE(at);
    EXPECT_EQ(base::load16le(nvram, *at + 8).value_or(0), 16);  // the used length: the header alone
    const std::optional<std::uint32_t> was =
        update::findNvramRecord(std::span(f.before).subspan(kNvram.offset, 0x1000), update::kEventLogRecord);
    ASSERT_TRUE(was);
    EXPECT_GT(base::load16le(std::span(f.before).subspan(kNvram.offset, kNvram.size), *was + 8).value_or(0), 16);
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + kNvram.offset, f.before.begin()));
    EXPECT_TRUE(std::equal(now.begin() + kBoot.offset, now.end(), f.before.begin() + kBoot.offset));
}

/// The main BIOS is programmed and the standard CMOS checksum destroyed afterwards (the board's
/// CMOS held zeros).
void destroysTheChecksum(OptionRun& f) {
    f.programmed({kMain});
    f.printed("- CMOS checksum destroyed\n");
    EXPECT_EQ(f.board->cmos[0x0E], 0x40);
    EXPECT_EQ(f.board->cmos[0x2E], 0xFF);
}

/// The line is printed; the ranges (the main BIOS by default) are programmed.
Effect loadsDefaults(std::string line, std::vector<Range> ranges = {kMain}) {
    return [line, ranges](OptionRun& f) {
        f.programmed(ranges);
        f.printed(line);
    };
}

/// A BIOS with the CMOS-defaults interface.
const json kCmosDefaults = {{"bios", {{"cmosDefaults", {{"size", 128}}}}}};

/// The EC region holds the EC file, erased beyond it; the rest of the flash is as it was.
void ecRegionHoldsTheFile(OptionRun& f) {
    std::vector<std::uint8_t> expected = f.before;
    std::fill_n(expected.begin() + kEc.offset, kEc.size, std::uint8_t{0xFF});
    std::copy(f.ecImage.begin(), f.ecImage.end(), expected.begin() + kEc.offset);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.board->flash.contents().begin(), f.board->flash.contents().end()));
    f.printed("- EC File checking ........ ok\n");
}
/// The EC's own memory holds the file; the flash is untouched.
Effect ecHoldsTheFile(std::vector<std::string> powerCalls) {
    return [powerCalls](OptionRun& f) {
        EXPECT_EQ(f.board->ecMemory, f.ecImage);
        f.untouched();
        f.printed("- Flash completely !!! Successful.\n");
        f.madePowerCalls(powerCalls);
    };
}

/// A BIOS whose default options name /N (the default-configuration request is answered with bit 2).
const json kDefaultsNvram = {{"bios", {{"frameVersion", 0x100}, {"defaults", {{"options", {"/N"}}}}}}};

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // ---- the main table ----
        {.name = "ROM file alone", .slots = {slot::kRomFile}, .args = {"{rom}"}, .effect = programs({kMain})},
        {.name = "P", .slots = {slot::kMainBios}, .args = {"{rom}", "/P"}, .effect = programs({kMain})},
        {.name = "B", .slots = {slot::kBootBlock}, .args = {"{rom}", "/B"}, .effect = programs({kBoot})},
        {.name = "N", .slots = {slot::kNvram}, .args = {"{rom}", "/N"}, .effect = programs({kNvram})},
        {.name = "C", .slots = {slot::kDestroyCmos}, .args = {"{rom}", "/C"}, .effect = destroysTheChecksum},
        {.name = "E programs the EC block", .slots = {slot::kEcBlock}, .args = {"{rom}", "/E"}, .board = Board::Ec,
         .effect = programs({kEc})},
        {.name = "E with an EC firmware file", .slots = {slot::kEcBlock}, .args = {"{ec}", "/E"}, .board = Board::Ec,
         .effect = ecRegionHoldsTheFile},
        {.name = "K", .slots = {slot::kAllNcb}, .args = {"{rom}", "/K"}, .image = Image::TwoNcbs,
         .effect = programs({kNcb0, kNcb1})},
        {.name = "Kn", .slots = {slot::kNcbNumbers}, .args = {"{rom}", "/K1"}, .image = Image::TwoNcbs,
         .effect = programs({kNcb1})},
        {.name = "O", .slots = {slot::kSave}, .args = {"{out}", "/O"}, .effect = savesTheFlash},
        {.name = "Q", .slots = {slot::kQuiet}, .args = {"{rom}", "/Q"},
         .effect =
             [](OptionRun& f) {
                 EXPECT_EQ(f.system.console, "");
                 f.programmed({kMain});
             }},
        {.name = "REBOOT", .slots = {slot::kReboot}, .args = {"{rom}", "/REBOOT"}, .effect = powerAfterTheMainBios(kReboot)},
        {.name = "X skips the ROM ID check", .slots = {slot::kNoRomIdCheck}, .args = {"{rom}", "/X"},
         .image = Image::OtherRomId, .effect = programs({kMain})},
        {.name = "X: checks four characters", .slots = {slot::kRomIdLength}, .args = {"{rom}", "/X:4"},
         .image = Image::NearRomId, .effect = programs({kMain})},
        {.name = "SW", .slots = {slot::kShowWarnings}, .args = {"{rom}", "/SW"},
         .effect =
             [](OptionRun& f) {
                 f.printed("- Initialize State Warning Information\n  No Warning Occurred!\n"
                           "- Flash State Warning Information\n  No Warning Occurred!\n");
                 f.programmed({kMain});
             }},
        {.name = "U", .slots = {slot::kShowFileRomId}, .args = {"{rom}", "/U"},
         .effect = printsAndProgramsNothing("- ROM ID in file:\tBRDX1000\n")},
        {.name = "S", .slots = {slot::kShowSystemRomId}, .args = {"{rom}", "/S"},
         .effect =
             [](OptionRun& f) {
                 f.printed("- ROM ID of current system: BRDX1000\n");
                 f.programmed({kMain});
             }},
        {.name = "L0", .slots = {slot::kLoadCmos}, .args = {"{rom}", "/L0"}, .patch = kCmosDefaults,
         .effect = loadsDefaults("- System Optimal CMOS defaults were loaded.\n")},
        {.name = "L1", .slots = {slot::kLoadCmos}, .args = {"{rom}", "/L1"}, .patch = kCmosDefaults,
         .effect = loadsDefaults("- System Failsafe CMOS defaults were loaded.\n")},
        // /L2 and /L3 give /B as well
        {.name = "L2", .slots = {slot::kLoadCmos}, .args = {"{rom}", "/L2"}, .image = Image::SetupData,
         .patch = kCmosDefaults, .effect = loadsDefaults("- ROM file Optimal CMOS defaults were loaded.\n", {kMain, kBoot})},
        {.name = "L3", .slots = {slot::kLoadCmos}, .args = {"{rom}", "/L3"}, .image = Image::SetupData,
         .patch = kCmosDefaults, .effect = loadsDefaults("- ROM file Failsafe CMOS defaults were loaded.\n", {kMain, kBoot})},
        {.name = "L2 without setup data", .slots = {slot::kLoadCmos}, .args = {"{rom}", "/L2"}, .patch = kCmosDefaults,
         .exitValue = err::kLoadCmosDefaults},
        {.name = "L0 L1", .slots = {slot::kLoadCmos}, .args = {"{rom}", "/L0", "/L1"}, .patch = kCmosDefaults,
         .exitValue = err::kInvalidLoadCmos},
        {.name = "L0 on a BIOS without CMOS defaults", .slots = {slot::kLoadCmos}, .args = {"{rom}", "/L0"},
         .effect = loadsDefaults("- Warning: BIOS doesn't support load CMOS defaults. Load CMOS canceled.\n")},
        // neither the board nor the file has an MA record: no MAC can be programmed
        {.name = "M", .slots = {slot::kMac}, .args = {"{rom}", "/M1234ABCD"}, .exitValue = err::kMacNotSupported},
        {.name = "R", .slots = {slot::kSmbiosAll}, .args = {"{rom}", "/N", "/R"},
         .effect =
             [](OptionRun& f) {
                 f.printed("- Warning: No SMBIOS structures are found. Nothing will be preserved in NVRAM.\n");
                 f.programmed({kNvram});
             }},
        {.name = "Rn", .slots = {slot::kSmbiosAll, slot::kSmbiosType}, .args = {"{rom}", "/N", "/R0", "/R11"},
         .effect =
             [](OptionRun& f) {
                 f.printed("- Warning: No SMBIOS structures are found. Nothing will be preserved in NVRAM.\n");
                 f.programmed({kNvram});
             }},
        {.name = "RETRY", .slots = {slot::kRetry}, .args = {"{rom}", "/RETRY:7"}, .patch = sixFailingReads(),
         .effect = programs({kMain})},
        {.name = "RETRY left out fails", .slots = {}, .args = {"{rom}"}, .patch = sixFailingReads(),
         .exitValue = err::kVerifyFlash},
        {.name = "H", .slots = {slot::kHelp}, .args = {"/H"}, .effect = printsAndProgramsNothing(" | Usage: ORBWIN ")},
        {.name = "question mark", .slots = {slot::kHelp}, .args = {"/?"},
         .effect = printsAndProgramsNothing(" | Usage: ORBWIN ")},
        {.name = "CHGVER", .slots = {slot::kChangeVersion}, .args = {"{rom}", "/CHGVER:1"}, .exitValue = 1},
        // /CFGBHV: of the command line shapes only the dialog's check boxes: a console run is
        // the plain run
        {.name = "CFGBHV", .slots = {slot::kConfigBehaviour}, .args = {"{rom}", "/CFGBHV:1"}, .effect = programs({kMain})},
        // no row "makedrv" is ever accepted: the argument reads as /M with the value "AKEDRV"
        {.name = "MAKEDRV", .slots = {slot::kMakeDriver}, .args = {"{rom}", "/MAKEDRV"}, .exitValue = err::kInvalidMac},
        {.name = "GENDRV", .slots = {slot::kGenerateDriver}, .args = {"{rom}", "/GENDRV"}, .exitValue = 1},
        {.name = "MAI", .slots = {slot::kMaInfo}, .args = {"{rom}", "/MAI"},
         .effect = printsAndProgramsNothing("- No MA information in given ROM File.\n"
                                            "- No MA information in current system ROM.\n")},
        {.name = "ECUF", .slots = {slot::kEcUpdateNewer}, .args = {"{rom}", "/ECUF"}, .board = Board::Ec,
         .effect = programs({kEc})},
        // /EC shuts the machine down afterwards
        {.name = "EC", .slots = {slot::kEcFlashType}, .args = {"{ec}", "/EC"}, .board = Board::EcService,
         .effect = ecHoldsTheFile(kShutdown)},
        {.name = "SANTA", .slots = {slot::kSanta}, .args = {"{rom}", "/SANTA"}, .image = Image::BadModule,
         .effect = programs({kMain})},
        {.name = "OEMSMI", .slots = {slot::kOemSmi}, .args = {"/OEMSMI:1A2B"},
         .effect =
             [](OptionRun& f) {
                 const std::vector<std::string> log = f.board->smiPortLog();
                 EXPECT_EQ(std::count(log.begin(), log.end(), "smi port 0xB2 <- 0x2B"), 1);
                 f.untouched();
             }},
        {.name = "HOLE", .slots = {slot::kHoleIn}, .args = {"{ec}", "/HOLE:RomH1"}, .board = Board::Holes,
         .effect = writesTheArea(kHole, {kHole.offset, 0x10000}, false)},
        {.name = "HOLEOUT", .slots = {slot::kHoleOut}, .args = {"{out}", "/HOLEOUT:RomH1"}, .board = Board::Holes,
         .effect = savesTheArea(kHole)},
        {.name = "NCB", .slots = {slot::kNcbIn}, .args = {"{ec}", "/NCB:Ncb1"}, .board = Board::Holes,
         .effect = writesTheArea(kNcb0, kNcb0, true)},
        {.name = "NCBOUT", .slots = {slot::kNcbOut}, .args = {"{out}", "/NCBOUT:Ncb1"}, .board = Board::Holes,
         .effect = savesTheArea(kNcb0)},
        {.name = "FUMA", .slots = {slot::kForceMaBackup}, .args = {"{rom}", "/FUMA"}, .effect = programs({kMain})},
        {.name = "SHUTDOWN", .slots = {slot::kShutdown}, .args = {"{rom}", "/SHUTDOWN"},
         .effect = powerAfterTheMainBios(kShutdown)},
        {.name = "D", .slots = {slot::kVerifyOnly}, .args = {"{rom}", "/D"},
         .effect = printsAndProgramsNothing("- ROM File Size checking ........ ok\n- ROM ID checking ............... ok\n"
                                            "- ROM File verification status .. ok\n")},
        {.name = "CLNEVNLOG", .slots = {slot::kClearEventLog}, .args = {"/CLNEVNLOG"}, .effect = eventLogCleared},
        {.name = "UCIFD", .slots = {slot::kUncheckFlashDescriptor}, .args = {"{rom}", "/UCIFD"}, .board = Board::Descriptor,
         .effect =
             [](OptionRun& f) {
                 // the descriptor's part of the first block differs, so that writing it shows
                 EXPECT_FALSE(std::equal(f.image.begin(), f.image.begin() + kDescriptor.size, f.before.begin()));
                 f.programmed({kMain});
             }},
        {.name = "UCIFD left out keeps the descriptor", .slots = {}, .args = {"{rom}"}, .board = Board::Descriptor,
         .effect = programs({{kDescriptor.size, kMain.size - kDescriptor.size}})},
        // /DEDFTCFG cancels the BIOS's default options (here /N): "/dedftcfg" and "/DEDFTCFG"
        // are taken out before the parser, another spelling reaches it and gives the option
        {.name = "DEDFTCFG", .slots = {}, .args = {"{rom}", "/DEDFTCFG"}, .patch = kDefaultsNvram,
         .effect = programs({kMain})},
        {.name = "DedFtCfg", .slots = {slot::kCancelDefaultConfig}, .args = {"{rom}", "/DedFtCfg"},
         .patch = kDefaultsNvram, .effect = programs({kMain})},
        {.name = "the BIOS defaults without DEDFTCFG", .slots = {}, .args = {"{rom}"}, .patch = kDefaultsNvram,
         .effect = programs({kMain, kNvram})},
        {.name = "FREBOOT", .slots = {slot::kForceReboot}, .args = {"{rom}", "/FREBOOT"},
         .effect = powerAfterTheMainBios(plus(kReboot, "NtShutdownSystem 1"))},
        {.name = "FSHUTDOWN", .slots = {slot::kForceShutdown}, .args = {"{rom}", "/FSHUTDOWN"},
         .effect = powerAfterTheMainBios(plus(kShutdown, "NtShutdownSystem 2"))},
        // a BIOS without request frames supports no ME update
        {.name = "MEUF", .slots = {slot::kMeIgnition}, .args = {"{rom}", "/MEUF"}, .exitValue = err::kMeIgnitionUnsupported},
        // outside Windows PE there is no row "me": /ME reads as /M with the value "E", an odd
        // number of digits
        {.name = "ME outside Windows PE", .slots = {slot::kMeEntire}, .args = {"{rom}", "/ME"},
         .exitValue = err::kInvalidMac},
        {.name = "ME under Windows PE", .slots = {slot::kMeEntire}, .args = {"{rom}", "/ME"}, .windowsPE = true,
         .exitValue = err::kMeEntireUnsupported},
        // /ICLC leaves out the CMOS layout check: the difference is not asked about
        {.name = "ICLC", .slots = {slot::kIgnoreCmosLayout}, .args = {"{rom}", "/ICLC"}, .image = Image::OtherLayout,
         .effect = programs({kMain})},
        // without /ICLC the difference is asked about; the input has ended: the run is cancelled
        {.name = "P with a CMOS layout difference", .slots = {slot::kMainBios}, .args = {"{rom}", "/P"},
         .image = Image::OtherLayout, .exitValue = err::kUpdateCancel},
        {.name = "ECX", .slots = {slot::kEcThirdParty}, .args = {"{ec}", "/ECX"}, .board = Board::EcService,
         .effect = ecHoldsTheFile({})},

        // ---- the legacy table ----
        {.name = "legacy i", .slots = {slot::kRomFile, slot::kMainBios}, .legacy = true, .args = {"/i{rom}"},
         .effect = programs({kMain})},
        {.name = "legacy Pb", .slots = {slot::kBootBlock}, .legacy = true, .args = {"/i{rom}", "/Pb"},
         .effect = programs({kMain, kBoot})},
        {.name = "legacy Pn", .slots = {slot::kNvram}, .legacy = true, .args = {"/i{rom}", "/Pn"},
         .effect = programs({kMain, kNvram})},
        {.name = "legacy Pc", .slots = {slot::kDestroyCmos}, .legacy = true, .args = {"/i{rom}", "/Pc"},
         .effect = destroysTheChecksum},
        // the main BIOS's pass leaves the EC blocks to the EC pass
        {.name = "legacy Pe", .slots = {slot::kEcBlock}, .legacy = true, .args = {"/i{rom}", "/Pe"}, .board = Board::Ec,
         .effect = programs({kMain})},
        {.name = "legacy P without Pe", .slots = {}, .legacy = true, .args = {"/i{rom}"}, .board = Board::Ec,
         .effect = programs({{0, kEc.offset}, {kEc.offset + kEc.size, kMain.size - kEc.offset - kEc.size}})},
        {.name = "legacy K", .slots = {slot::kAllNcb}, .legacy = true, .args = {"/i{rom}", "/K"}, .image = Image::TwoNcbs,
         .effect = programs({kNcb0, kNcb1})},
        {.name = "legacy Kn", .slots = {slot::kNcbNumbers}, .legacy = true, .args = {"/i{rom}", "/K1"},
         .image = Image::TwoNcbs, .effect = programs({kNcb1})},
        {.name = "legacy o", .slots = {slot::kSave}, .legacy = true, .args = {"/o{out}"}, .effect = savesTheFlash},
        {.name = "legacy q", .slots = {slot::kQuiet}, .legacy = true, .args = {"/i{rom}", "/q"},
         .effect =
             [](OptionRun& f) {
                 EXPECT_EQ(f.system.console, "");
                 f.programmed({kMain});
             }},
        {.name = "legacy srb", .slots = {slot::kReboot}, .legacy = true, .args = {"/i{rom}", "/srb"},
         .effect = powerAfterTheMainBios(kReboot)},
        {.name = "legacy n", .slots = {slot::kNoRomIdCheck}, .legacy = true, .args = {"/i{rom}", "/n"},
         .image = Image::OtherRomId, .effect = programs({kMain})},
        {.name = "legacy C", .slots = {slot::kLegacyMainAndNcb}, .legacy = true, .args = {"/i{rom}", "/C"},
         .image = Image::TwoNcbs, .effect = programs({kMain})},
        {.name = "legacy Cn", .slots = {slot::kLegacyMainAndNcbNumbers}, .legacy = true, .args = {"/i{rom}", "/C1"},
         .image = Image::TwoNcbs, .effect = programs({{0, kNcb0.offset}, kNcb1})},
        {.name = "legacy h", .slots = {slot::kHelp}, .legacy = true, .args = {"/i{rom}", "/h"},
         .effect = printsAndProgramsNothing(" | Usage: ORBWIN ")},
        {.name = "legacy t", .slots = {slot::kShowSystemRomId}, .legacy = true, .args = {"/t"},
         .effect = printsAndProgramsNothing("- ROM ID of current system: BRDX1000\n")},
        {.name = "legacy u", .slots = {slot::kShowFileRomId}, .legacy = true, .args = {"/u{rom}"},
         .image = Image::TailRomId,
         .effect =
             [](OptionRun& f) {
                 f.printed("- ROM ID in " + f.romFile + ": QRSX3000\n");
                 f.untouched();
             }},
        {.name = "legacy chgver", .slots = {slot::kChangeVersion}, .legacy = true, .args = {"/i{rom}", "/chgver:1"},
         .exitValue = 1},
    };
    return table;
}

class OptionRuns : public testing::TestWithParam<std::size_t> {};

TEST_P(OptionRuns, EndsWithAnErrorOrHavingDoneItsJob) {
    const Row& row = rows()[GetParam()];
    OptionRun f(row);
    const int exitValue = f.run(f.arguments(row));
    EXPECT_EQ(exitValue, row.exitValue) << f.system.console;
    // the record says what the exit value says
    EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(static_cast<std::uint32_t>(exitValue)));
    if (exitValue != 0) {
        EXPECT_EQ(powerCalls(f.system), std::vector<std::string>{}) << "a power action after a failed run";
        EXPECT_NE(f.system.console.find("- " + core::errorMessage(f.session, exitValue) + "\n"), std::string::npos)
            << f.system.console;
    }
    // the options the row is about are the ones the run had (the parser reads /R<n> with /R)
    if (exitValue == 0) {
        for (int s : row.slots) {
            if (s != slot::kSmbiosType) {
                EXPECT_TRUE(f.session.options.table.isGiven(s)) << "slot " << s;
            }
        }
    }

    if (exitValue == 0 && row.exitValue == 0) {
        ASSERT_TRUE(row.effect) << "a run that ends normally must show what it did";
        row.effect(f);
        // help ends the run before the stages; a quiet run prints nothing
        const bool helpOrQuiet = std::any_of(row.args.begin(), row.args.end(), [](const std::string& arg) {
            return arg == "/H" || arg == "/?" || arg == "/h" || arg == "/Q" || arg == "/q";
        });
        if (!helpOrQuiet) f.printed("- Program ended normally.\n");
    }
}

std::string rowName(const testing::TestParamInfo<std::size_t>& info) {
    std::string name;
    for (char c : std::string(rows()[info.param].name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryOption, OptionRuns, testing::Range<std::size_t>(0, rows().size()), rowName);

TEST(OptionRunTable, EveryRowOfBothTablesHasARun) {
    for (bool legacy : {false, true}) {
        options::OptionTable table;
        if (legacy)
            table.buildLegacyTable();
        else
            table.buildMainTable();
        for (const options::OptionRecord& record : table.rows()) {
            SCOPED_TRACE((legacy ? "legacy " : "main ") + record.name);
            EXPECT_TRUE(std::any_of(rows().begin(), rows().end(), [&](const Row& row) {
                return row.legacy == legacy &&
                       std::find(row.slots.begin(), row.slots.end(), record.slot) != row.slots.end();
            }));
        }
    }
}

TEST(OptionRunTable, NoPowerActionFollowsARefusedOrFailedRun) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Board board;
        json patch;
        int exitValue;
    };
    // every write of the second main block fails
    const json failingWrite = {{"faults", {{"flash", {{{"op", "program"}, {"block", 1}}}}}}};
    const Case cases[] = {
        // /EC selects /SHUTDOWN by itself
        {"EC", {"{ec}", "/EC"}, Board::EcService, {{"bios", {{"ecService", {{"enterStatus", 4}}}}}}, err::kEcEnterFlashMode},
        {"a failing CMOS read, REBOOT", {"{rom}", "/L0", "/REBOOT"}, Board::Plain,
         {{"bios", {{"cmosDefaults", {{"size", 128}, {"faults", json::array({json{{"function", 1}}})}}}}}}, err::kReadCmos},
        {"ROM file defaults without setup data, FSHUTDOWN", {"{rom}", "/L2", "/FSHUTDOWN"}, Board::Plain, kCmosDefaults,
         err::kLoadCmosDefaults},
        {"a failing write, REBOOT", {"{rom}", "/REBOOT"}, Board::Plain, failingWrite, err::kWriteFlash},
        {"a failing write, FREBOOT", {"{rom}", "/FREBOOT"}, Board::Plain, failingWrite, err::kWriteFlash},
        {"a failing write, SHUTDOWN", {"{rom}", "/SHUTDOWN"}, Board::Plain, failingWrite, err::kWriteFlash},
        {"a failing write, FSHUTDOWN", {"{rom}", "/FSHUTDOWN"}, Board::Plain, failingWrite, err::kWriteFlash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row{.name = c.name, .args = c.args, .board = c.board, .patch = c.patch};
        OptionRun f(row);
        EXPECT_EQ(f.run(f.arguments(row)), c.exitValue) << f.system.console;
        EXPECT_EQ(powerCalls(f.system), std::vector<std::string>{});
        EXPECT_EQ(f.system.calls.back(), "ExitProcess " + std::to_string(c.exitValue));
    }
}

}  // namespace
}  // namespace app
