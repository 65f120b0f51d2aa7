// Named ROM holes and NCBs in whole runs against a simulated board whose BIOS names them:
// saving one (/HOLEOUT:, /NCBOUT:), writing one (/HOLE:, /NCB:) with both request-frame
// versions, the BIOS's refusals, a write that fails in the middle, and the holes the BIOS keeps
// across /P. Every test compares the whole flash afterwards.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "app/pipeline.h"
#include "base/file_io.h"
#include "options/parser.h"
#include "platform/flash_state.h"
#include "rom/checksums.h"
#include "sim/bios.h"
#include "support/filled_image.h"
#include "support/flash_checks.h"
#include "support/pseudo_random.h"
#include "support/recorded_progress.h"
#include "support/run_fixture.h"
#include "support/test_files.h"
#include "update/block_change.h"
#include "update/named_blocks.h"
#include "update/rom_holes.h"
#include "update/session.h"

namespace update {
namespace {

using nlohmann::json;
using testing_support::expectFlashProgrammed;
using testing_support::pseudoRandom;
using testing_support::Range;

// The board: 512 KB in 64 KB blocks. Its BIOS names a 4 KB hole 8 KB into a block, a hole
// across two blocks, an NCB of one block and a hole it keeps itself.
constexpr Range kRomH1{0x12000, 0x1000};
constexpr Range kSerial{0x2F000, 0x2000};
constexpr Range kNcb{0x40000, 0x10000};
constexpr Range kOem{0x50000, 0x1000};
constexpr std::uint32_t kBlock = 0x10000;

/// The 64 KB blocks that hold the range.
Range blocksOf(Range area) {
    const std::uint32_t first = area.offset / kBlock * kBlock;
    const std::uint32_t end = (area.offset + area.size + kBlock - 1) / kBlock * kBlock;
    return {first, end - first};
}

json layout() {
    json entries = json::array(), names = json::array();
    auto add = [&](const char* name, std::uint8_t type, Range r, bool keep) {
        json entry = {{"type", type}, {"offset", r.offset}, {"size", r.size}};
        if (keep) entry["keep"] = true;
        names.push_back({{"kind", type == 1 ? 0 : 1}, {"index", entries.size()}, {"name", name}});
        entries.push_back(entry);
    };
    add("RomH1", 1, kRomH1, false);
    add("Serial", 1, kSerial, false);
    add("Ncb1", 2, kNcb, false);
    add("Oem", 1, kOem, true);
    return {{"offset", "0x100"}, {"entries", entries}, {"names", names}};
}

/// A board running random contents, a valid NCB at kNcb, with the BIOS's layout (unless
/// withLayout is false) and the patch merged into its description.
struct HoleRun : testing_support::RunFixture {
    explicit HoleRun(std::uint16_t version, const json& patch = json::object(), bool withLayout = true,
                     base::Language language = base::Language::English)
        : RunFixture(language) {
        json description = {{"bios", {{"frameVersion", version}}}};
        if (withLayout) description["bios"]["layout"] = layout();
        description.merge_patch(patch);
        useBoard(testing_support::makeBoard(description));
        std::vector<std::uint8_t> contents = pseudoRandom(0x80000, 11);
        std::span<std::uint8_t> ncb = std::span(contents).subspan(kNcb.offset, kNcb.size);
        const std::string signature = "QORNCBLK";
        std::copy(signature.begin(), signature.end(), ncb.begin());
        EXPECT_TRUE(base::store16le(ncb, 8, 24) && base::store32le(ncb, 12, kNcb.size) &&
                    base::store32le(ncb, 20, 0xFFFFFFFF));
        rom::UpdateBlockChecksums(ncb);
        EXPECT_TRUE(board->flash.load(contents));
        sim::writeFactoryData(*board);
        before.assign(board->flash.contents().begin(), board->flash.contents().end());
        outFile = testing_support::testFileName("out.bin");
        std::filesystem::remove(outFile);
        mark = board->flash.log.size();
    }

    int run(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"ORBWIN.exe"};
        all.insert(all.end(), args.begin(), args.end());
        return RunFixture::run(all);
    }
    std::string file(const std::vector<std::uint8_t>& bytes) { return testing_support::writeTestFile("in.bin", bytes); }
    void printed(const std::string& text) const {
        EXPECT_NE(system.console.find(text), std::string::npos) << text << "\n" << system.console;
    }
    void untouched() const { expectFlashProgrammed(board->flash, before, before, {}, mark); }
    /// After the discovery's reads (the boot block, the layout's block and the NVRAM), the run
    /// read the range once, kilobyte by kilobyte, and nothing after it.
    void readOnce(Range range) const {
        std::vector<std::uint32_t> reads;
        for (std::size_t i = mark; i < board->flash.log.size(); ++i)
            if (board->flash.log[i].op == sim::FlashOp::Read) reads.push_back(board->flash.log[i].offset);
        const std::size_t n = range.size / 1024;
        ASSERT_GE(reads.size(), n);
        for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(reads[reads.size() - n + k], range.offset + 1024 * k);
        if (range.offset != 0 && range.offset < 0x60000) {
            EXPECT_EQ(static_cast<std::size_t>(std::count_if(reads.begin(), reads.end(), [&](std::uint32_t at) { return range.contains(at); })), n);
        }
    }

    std::vector<std::uint8_t> before;
    std::string outFile;
    std::size_t mark = 0;
};

struct SaveCase {
    const char* option;
    int exitValue;
    Range saved;  // size 0: no file
};

TEST(NamedBlockSave, SavesExactlyTheAreaThatTheNameAndKindSelect) {
    const SaveCase cases[] = {
        {"/HOLEOUT:RomH1", 0, kRomH1},
        {"/HOLEOUT:ROMH1", 0, kRomH1},   // names in any case
        {"/HOLEOUT:Serial", 0, kSerial}, // an area across two blocks
        {"/HOLEOUT:ncb1", 0, kNcb},      // /HOLEOUT: takes an NCB's name too
        {"/NCBOUT:NCB1", 0, kNcb},
        {"/NCBOUT:RomH1", err::kGetRomHoleSize, {}},  // a hole is no NCB
        {"/HOLEOUT:nothere", err::kGetRomHoleSize, {}},
    };
    for (std::uint16_t version : {std::uint16_t{0}, std::uint16_t{0x200}})
        for (const SaveCase& c : cases) {
            SCOPED_TRACE(std::string(c.option) + " version " + std::to_string(version));
            HoleRun f(version);
            EXPECT_EQ(f.run({f.outFile, c.option}), c.exitValue) << f.system.console;
            f.untouched();
            if (c.saved.size == 0) {
                EXPECT_FALSE(std::filesystem::exists(f.outFile));
                continue;
            }
            const auto saved = base::readWholeFile(f.outFile);
            ASSERT_TRUE(saved);
            EXPECT_TRUE(std::equal(saved->begin(), saved->end(), f.before.begin() + c.saved.offset,
                                   f.before.begin() + c.saved.offset + c.saved.size));
            EXPECT_EQ(saved->size(), c.saved.size);
            // the blocks that hold the area are read, and nothing else
            f.readOnce(blocksOf(c.saved));
            f.printed(std::string(c.option).starts_with("/NCBOUT") ? "- Saving NCB into file: " : "- Saving ROMHOLE into file: ");
        }
}

TEST(NamedBlockSave, ABiosWithoutRomHolesSavesNothingAndSaysSo) {
    for (const char* option : {"/HOLEOUT:RomH1", "/NCBOUT:Ncb1"}) {
        SCOPED_TRACE(option);
        HoleRun f(0x100, json::object(), false);
        EXPECT_EQ(f.run({f.outFile, option}), 0);
        f.printed("- Warning: BIOS doesn't support ROM holes. No file was saved.\n");
        EXPECT_FALSE(std::filesystem::exists(f.outFile));
        f.untouched();
    }
}

/// What an update case writes: the file's bytes over the area from its start, or after the
/// block header for an NCB body (whose checksums are made anew).
struct UpdateCase {
    const char* name;
    const char* option;
    Range area;
    std::vector<std::uint8_t> file;
    int exitValue = 0;
    bool body = false;
};

std::vector<std::uint8_t> fullNcb() {
    std::vector<std::uint8_t> block = pseudoRandom(kNcb.size, 77);
    const std::string signature = "QORNCBLK";
    std::copy(signature.begin(), signature.end(), block.begin());
    rom::UpdateBlockChecksums(block);
    return block;
}

TEST(NamedBlockUpdate, WritesTheFileIntoTheAreaAndNothingElse) {
    const std::vector<UpdateCase> cases = {
        {"a 4 KB hole", "/HOLE:RomH1", kRomH1, pseudoRandom(kRomH1.size, 1)},
        {"upper-case name", "/HOLE:ROMH1", kRomH1, pseudoRandom(kRomH1.size, 2)},
        {"across two blocks", "/HOLE:Serial", kSerial, pseudoRandom(kSerial.size, 3)},
        {"a shorter file over the current contents", "/HOLE:serial", kSerial, pseudoRandom(0x800, 4)},
        {"a file larger than the hole", "/HOLE:RomH1", kRomH1, pseudoRandom(kRomH1.size + 1, 5), err::kRomFileSize},
        {"an NCB body", "/NCB:Ncb1", kNcb, pseudoRandom(kNcb.size, 6), 0, true},
        {"a whole NCB", "/NCB:ncb1", kNcb, fullNcb()},
        {"an NCB body shorter than a header", "/NCB:Ncb1", kNcb, pseudoRandom(10, 7), err::kRomFileSize},
        {"an NCB by a hole's name", "/NCB:RomH1", kRomH1, pseudoRandom(kRomH1.size, 8), err::kRomHoleNotExist},
        {"a name the BIOS does not know", "/HOLE:nothere", kRomH1, pseudoRandom(kRomH1.size, 8), err::kRomHoleNotExist},
    };
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}})
        for (const UpdateCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(version));
            HoleRun f(version);
            const std::string in = f.file(c.file);
            EXPECT_EQ(f.run({in, c.option}), c.exitValue) << f.system.console;
            if (c.exitValue != 0) {
                f.untouched();
                continue;
            }
            std::vector<std::uint8_t> expected = f.before;
            const std::size_t at = c.area.offset + (c.body ? 24 : 0);
            const std::size_t n = std::min<std::size_t>(c.file.size(), c.area.size - (c.body ? 24 : 0));
            std::copy_n(c.file.begin(), n, expected.begin() + at);
            if (c.body) {
                std::span<std::uint8_t> ncb = std::span(expected).subspan(c.area.offset, c.area.size);
                rom::UpdateBlockChecksums(ncb);
                // the flash's header is kept but for its checksums, which are valid
                EXPECT_TRUE(std::equal(ncb.begin(), ncb.begin() + 10, f.before.begin() + c.area.offset));
                const rom::BlockChecksums sums = rom::CheckBlockChecksums(f.board->flash.contents().subspan(c.area.offset, c.area.size));
                EXPECT_TRUE(sums.header && sums.block);
            }
            expectFlashProgrammed(f.board->flash, f.before, expected, {blocksOf(c.area)}, f.mark);
            f.printed(c.body || std::string(c.option).starts_with("/NCB") ? "- Verifying NCB ..... done"
                                                                            : "- Verifying ROMHOLE ..... done");
        }
}

TEST(NamedBlockUpdate, Version0x200HandsTheDataOverInANewSmiBufferAndProbesTheCmosDefaultsAgain) {
    HoleRun f(0x200, {{"bios", {{"cmosDefaults", {{"size", 128}}}}}});
    EXPECT_EQ(f.run({f.file(pseudoRandom(kSerial.size, 14)), "/HOLE:Serial"}), 0) << f.system.console;
    std::vector<std::string> log;
    for (const sim::Board::ServiceLine& line : f.board->serviceLog) log.push_back(line.text);
    EXPECT_EQ(std::count(log.begin(), log.end(), "bios cmos-defaults function 0 size 0x80"), 2);
    EXPECT_NE(std::find(log.begin(), log.end(), "bios romhole word 0x20 entries 1 kept 0 answered 0x5"), log.end());
    // and the hole holds the file
    const auto now = f.board->flash.contents();
    const auto file = base::readWholeFile(testing_support::testFileName("in.bin"));
    ASSERT_TRUE(file);
    EXPECT_TRUE(std::equal(file->begin(), file->end(), now.begin() + kSerial.offset));
}

struct RefusalCase {
    const char* name;
    json patch;
    const char* option;
    int exitValue;
    const char* text;
};

TEST(NamedBlockUpdate, TheBiosRefusalsAndSilenceWriteNothingAndSaySo) {
    const std::vector<RefusalCase> cases = {
        {"stop", {{"bios", {{"romHoles", {{"answer", "stop"}}}}}}, "/HOLE:RomH1", 0,
         "- Warning: BIOS refused the ROM hole update. Nothing was written.\n"},
        {"write-protected", {{"bios", {{"romHoles", {{"answer", "protect"}}}}}}, "/HOLE:RomH1",
         err::kWriteProtected, "- Error: BIOS is write-protected\n"},
        {"no answer", {{"bios", {{"romHoles", {{"answer", "none"}}}}}}, "/NCB:Ncb1", 0,
         "- Warning: BIOS did not answer the ROM hole request. Nothing was written.\n"},
        {"kept by the BIOS", json::object(), "/HOLE:Oem", 0,
         "- Warning: BIOS handles this ROM hole itself. Nothing was written by this program.\n"},
        {"the BIOS's text", {{"bios", {{"romHoles", {{"answer", "stop"}, {"text", "Serial area locked"}}}}}}, "/HOLE:RomH1",
         0, "- Serial area locked\n- Warning: BIOS refused"},
    };
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}})
        for (const RefusalCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(version));
            HoleRun f(version, c.patch);
            const std::string in = f.file(pseudoRandom(kRomH1.size, 9));
            EXPECT_EQ(f.run({in, c.option}), c.exitValue) << f.system.console;
            f.printed(c.text);
            f.untouched();
        }
    HoleRun f(0x100, json::object(), false);
    EXPECT_EQ(f.run({f.file(pseudoRandom(kRomH1.size, 9)), "/HOLE:RomH1"}), 0);
    f.printed("- Warning: BIOS doesn't support ROM holes. Nothing was written.\n");
    f.untouched();
}

// ---- a write that fails in the middle: the area ends new or old, and the run says which ----

constexpr Range kSerial4K{0x22000, 0x1000};  // 8 KB into block 2

/// The main layout with the hole across two blocks named wide, and a 4 KB hole named serial
/// inside block 2.
json failureLayout() {
    json l = layout();
    l["names"][1]["name"] = "wide";
    l["names"].push_back({{"kind", 0}, {"index", l["entries"].size()}, {"name", "serial"}});
    l["entries"].push_back({{"type", 1}, {"offset", kSerial4K.offset}, {"size", kSerial4K.size}});
    return l;
}

/// The chip's read attempts on a block before the update's first erase or program: the
/// attempt the verification's first read of that block makes is the next one (a block written
/// without an erase is read back after its write; one that holds its new contents is not
/// written at all, and the file must not be such a block's).
std::uint32_t readsBeforeFirstErase(std::uint16_t version, const std::vector<std::string>& args,
                                    const std::vector<std::uint8_t>& file, std::uint32_t block) {
    HoleRun dry(version, {{"bios", {{"layout", failureLayout()}}}});
    (void)dry.run({dry.file(file), args.at(0)});
    std::uint32_t reads = 0;
    for (const sim::FlashOperation& op : dry.board->flash.log) {
        if (op.op == sim::FlashOp::Erase || op.op == sim::FlashOp::Program) break;
        if (op.op == sim::FlashOp::Read && op.offset / kBlock == block) ++reads;
    }
    return reads;
}

enum class Ends { New, Old };

struct FailureCase {
    const char* name;
    const char* option;
    Range area;
    bool body;  // an NCB body: the header stays, both checksums anew
    // the faults: (op, block, attempt); a read attempt counts from the verification's first read
    std::vector<std::tuple<const char*, std::uint32_t, std::uint32_t>> faults;
    int exitValue;
    Ends ends;
    const char* text;
};

/// The chip faults of a case as the board description takes them: (operation, block, attempt),
/// a read's attempt counted after the reads the update makes before its first erase.
template <class Faults>
json flashFaults(std::uint16_t version, const char* option, const std::vector<std::uint8_t>& data,
                 const Faults& list) {
    json faults = json::array();
    for (const auto& [op, block, attempt] : list) {
        const std::uint32_t at =
            std::string_view(op) == "read" ? readsBeforeFirstErase(version, {option}, data, block) + attempt : attempt;
        faults.push_back({{"op", op}, {"block", block}, {"attempt", at}});
    }
    return faults;
}

TEST(NamedBlockUpdate, AFailureInTheMiddleLeavesTheAreaNewOrOldAndSaysWhich) {
    const char* restored = "- Warning: the named block could not be written; the blocks around it were restored.\n";
    const char* neither =
        "- Warning: the named block could not be written, and the blocks around it could not be restored: the area "
        "holds neither its new nor its old contents.\n";
    const std::vector<FailureCase> cases = {
        {"a verify read that fails once is read again", "/HOLE:serial", kSerial4K, false, {{"read", 2, 1}}, 0, Ends::New,
         "- Verifying ROMHOLE ..... done"},
        {"an erase that fails five times", "/HOLE:serial", kSerial4K, false,
         {{"erase", 2, 1}, {"erase", 2, 2}, {"erase", 2, 3}, {"erase", 2, 4}, {"erase", 2, 5}}, err::kVerifyFlash, Ends::Old,
         restored},
        {"an NCB body whose verify read fails once", "/NCB:Ncb1", kNcb, true, {{"read", 4, 1}}, 0, Ends::New,
         "- Verifying NCB ..... done"},
        {"an NCB body whose erase fails five times", "/NCB:Ncb1", kNcb, true,
         {{"erase", 4, 1}, {"erase", 4, 2}, {"erase", 4, 3}, {"erase", 4, 4}, {"erase", 4, 5}}, err::kVerifyFlash, Ends::Old,
         restored},
        // the second block of the area takes no write of the new contents (five writes, each
        // after erases): the first block, written, gets its old contents back too
        {"a block of two that never takes its write", "/HOLE:wide", kSerial, false,
         {{"program", 3, 1}, {"program", 3, 2}, {"program", 3, 3}, {"program", 3, 4}, {"program", 3, 5}},
         err::kVerifyFlash, Ends::Old, restored},
        {"a write-back that fails too", "/HOLE:serial", kSerial4K, false, {{"program", 2, 0}}, err::kReadFlash, Ends::Old,
         neither},
    };
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}})
        for (const FailureCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(version));
            const std::vector<std::uint8_t> data = pseudoRandom(c.area.size, 40);
            const json faults = flashFaults(version, c.option, data, c.faults);
            HoleRun f(version, {{"bios", {{"layout", failureLayout()}}}, {"faults", {{"flash", faults}}}});
            EXPECT_EQ(f.run({f.file(data), c.option}), c.exitValue) << f.system.console;
            f.printed(c.text);
            std::vector<std::uint8_t> expected = f.before;
            if (c.ends == Ends::New) {
                std::copy_n(data.begin(), c.area.size - (c.body ? 24 : 0), expected.begin() + c.area.offset + (c.body ? 24 : 0));
                if (c.body) rom::UpdateBlockChecksums(std::span(expected).subspan(c.area.offset, c.area.size));
            }
            if (std::string_view(c.text) == neither) {
                // nothing outside the area's blocks was touched, and the area is not its old self
                const auto now = f.board->flash.contents();
                const Range blocks = blocksOf(c.area);
                EXPECT_TRUE(std::equal(now.begin(), now.begin() + blocks.offset, f.before.begin()));
                EXPECT_TRUE(std::equal(now.begin() + blocks.offset + blocks.size, now.end(),
                                       f.before.begin() + blocks.offset + blocks.size));
                EXPECT_FALSE(std::equal(now.begin() + c.area.offset, now.begin() + c.area.offset + c.area.size,
                                        f.before.begin() + c.area.offset));
                continue;
            }
            expectFlashProgrammed(f.board->flash, f.before, expected, {blocksOf(c.area)}, f.mark);
            if (c.body) {
                const rom::BlockChecksums sums =
                    rom::CheckBlockChecksums(f.board->flash.contents().subspan(c.area.offset, c.area.size));
                EXPECT_TRUE(sums.header && sums.block);
            }
        }
}

TEST(NamedBlockUpdate, AnAreaThatCannotBeReadBackIsNotJudged) {
    // every read of the verification and of the write-back's check fails: the area keeps what
    // was written, and the run does not claim either contents
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}}) {
        SCOPED_TRACE(version);
        const std::vector<std::uint8_t> data = pseudoRandom(kSerial4K.size, 41);
        const std::uint32_t first = readsBeforeFirstErase(version, {"/HOLE:serial"}, data, 2) + 1;
        json faults = json::array();
        for (std::uint32_t k = 0; k < 10; ++k) faults.push_back({{"op", "read"}, {"block", 2}, {"attempt", first + k}});
        HoleRun f(version, {{"bios", {{"layout", failureLayout()}}}, {"faults", {{"flash", faults}}}});
        EXPECT_EQ(f.run({f.file(data), "/HOLE:serial"}), err::kReadFlash) << f.system.console;
        f.printed("- Warning: the named block could not be read back; what the area holds is not known.\n");
        std::vector<std::uint8_t> expected = f.before;
        std::copy(data.begin(), data.end(), expected.begin() + kSerial4K.offset);
        expectFlashProgrammed(f.board->flash, f.before, expected, {blocksOf(kSerial4K)}, f.mark);
    }
}

// ---- blocks that hold their new contents, or whose new contents only clear bits ----

using Change = BlockChange;

constexpr Range kWide = kSerial;  // named wide by failureLayout(): the last 4 KB of block 2, the first of block 3

/// A file for the area whose part in each 64 KB block (from the area's first) needs what kinds
/// gives: the flash's bytes; those bytes with bits cleared; those bytes with bits set. An NCB
/// body leaves out the header's 24 bytes.
std::vector<std::uint8_t> fileFor(const std::vector<std::uint8_t>& flash, Range area, const std::vector<Change>& kinds,
                                  bool body = false) {
    std::vector<std::uint8_t> file(flash.begin() + area.offset, flash.begin() + area.offset + area.size);
    const std::vector<std::uint8_t> mask = pseudoRandom(area.size, 60);
    for (std::uint32_t i = 0; i < area.size; ++i) {
        const Change kind = kinds.at((area.offset + i) / kBlock - area.offset / kBlock);
        if (kind == Change::ClearsBits) file[i] &= mask[i];
        if (kind == Change::NeedsErase) file[i] |= mask[i];
    }
    if (body) file.erase(file.begin(), file.begin() + 24);
    return file;
}

/// The flash the file makes of the area (an NCB body with both checksums anew); each of the
/// area's blocks asserted to need what kinds says, so that a case tests what it names.
std::vector<std::uint8_t> flashAfter(const std::vector<std::uint8_t>& flash, Range area, const std::vector<std::uint8_t>& file,
                                     const std::vector<Change>& kinds, bool body = false) {
    std::vector<std::uint8_t> expected = flash;
    std::copy(file.begin(), file.end(), expected.begin() + area.offset + (body ? 24 : 0));
    if (body) rom::UpdateBlockChecksums(std::span(expected).subspan(area.offset, area.size));
    const Range blocks = blocksOf(area);
    for (std::uint32_t k = 0; k < blocks.size / kBlock; ++k) {
        const std::size_t at = blocks.offset + k * kBlock;
        EXPECT_EQ(compareBlock(std::span(flash).subspan(at, kBlock), std::span(expected).subspan(at, kBlock)), kinds.at(k))
            << "the fixture's block " << k;
    }
    return expected;
}

/// What the update did to a block, as the chip's log shows it.
enum class Did { Nothing, NotWritten, WroteWithoutErase, ErasedAndWrote };

/// The chip's erases and programs on each of the area's blocks since the mark: none; no
/// program that took; every kilobyte programmed and no erase; an erase followed by every
/// kilobyte programmed.
void expectBlockOperations(const HoleRun& f, Range area, const std::vector<Did>& did) {
    const Range blocks = blocksOf(area);
    for (std::uint32_t k = 0; k < blocks.size / kBlock; ++k) {
        SCOPED_TRACE("block " + std::to_string(blocks.offset / kBlock + k));
        const Range block{blocks.offset + k * kBlock, kBlock};
        std::size_t erases = 0, programs = 0, programsAfterLastErase = 0;
        for (std::size_t i = f.mark; i < f.board->flash.log.size(); ++i) {
            const sim::FlashOperation& op = f.board->flash.log[i];
            if (!block.contains(op.offset)) continue;
            if (op.op == sim::FlashOp::Erase) {
                ++erases;
                programsAfterLastErase = 0;
            }
            if (op.op == sim::FlashOp::Program && op.ok) {
                ++programs;
                ++programsAfterLastErase;
            }
        }
        switch (did.at(k)) {
        case Did::Nothing:
            EXPECT_EQ(erases, 0u);
            EXPECT_EQ(programs, 0u);
            break;
        case Did::NotWritten:
            EXPECT_EQ(programs, 0u);
            break;
        case Did::WroteWithoutErase:
            EXPECT_EQ(erases, 0u);
            EXPECT_EQ(programs, kBlock / 1024);
            break;
        case Did::ErasedAndWrote:
            EXPECT_GE(erases, 1u);
            EXPECT_EQ(programsAfterLastErase, kBlock / 1024);
            break;
        }
    }
}

/// The stage's record of the write: blocks skipped, written without an erase, erased.
std::tuple<unsigned, unsigned, unsigned> recordedBlocks(const HoleRun& f, const char* region) {
    for (const PassRecord& record : f.session.update.passes)
        if (record.region == region && record.pass == "write")
            return {record.skipped, record.writtenWithoutErase, record.erased};
    ADD_FAILURE() << "no write record of the " << region;
    return {};
}

struct ChangeCase {
    const char* name;
    const char* option;
    Range area;
    std::vector<Change> kinds;  // per block of the area
    bool body = false;
};

Did didFor(Change kind) {
    return kind == Change::Unchanged ? Did::Nothing : kind == Change::ClearsBits ? Did::WroteWithoutErase : Did::ErasedAndWrote;
}

const std::vector<ChangeCase>& changeCases() {
    static const std::vector<ChangeCase> cases = {
        {"holds its new contents, then clears bits", "/HOLE:wide", kWide, {Change::Unchanged, Change::ClearsBits}},
        {"clears bits, then needs an erase", "/HOLE:wide", kWide, {Change::ClearsBits, Change::NeedsErase}},
        {"needs an erase, then holds its new contents", "/HOLE:wide", kWide, {Change::NeedsErase, Change::Unchanged}},
        {"both hold their new contents", "/HOLE:wide", kWide, {Change::Unchanged, Change::Unchanged}},
        {"one block that clears bits", "/HOLE:serial", kSerial4K, {Change::ClearsBits}},
        {"an NCB body the flash holds", "/NCB:Ncb1", kNcb, {Change::Unchanged}, true},
    };
    return cases;
}

TEST(NamedBlockUpdate, ABlockIsErasedAndWrittenOnlyAsFarAsItsNewContentsNeed) {
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}})
        for (const ChangeCase& c : changeCases()) {
            SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(version));
            HoleRun f(version, {{"bios", {{"layout", failureLayout()}}}});
            const std::vector<std::uint8_t> data = fileFor(f.before, c.area, c.kinds, c.body);
            const std::vector<std::uint8_t> expected = flashAfter(f.before, c.area, data, c.kinds, c.body);
            EXPECT_EQ(f.run({f.file(data), c.option}), 0) << f.system.console;
            // the flash the erase and write of every block made, and nothing asked of the blocks
            // that hold their new contents
            std::vector<Range> touched;
            std::vector<Did> did;
            for (std::size_t k = 0; k < c.kinds.size(); ++k) {
                const std::uint32_t at = blocksOf(c.area).offset + static_cast<std::uint32_t>(k) * kBlock;
                if (c.kinds[k] != Change::Unchanged) touched.push_back({at, kBlock});
                did.push_back(didFor(c.kinds[k]));
            }
            expectFlashProgrammed(f.board->flash, f.before, expected, touched, f.mark);
            expectBlockOperations(f, c.area, did);
            auto blocks = [&](Change kind) { return static_cast<unsigned>(std::count(c.kinds.begin(), c.kinds.end(), kind)); };
            EXPECT_EQ(f.session.flash.calls.erases, blocks(Change::NeedsErase));
            EXPECT_EQ(f.session.flash.calls.writes, blocks(Change::NeedsErase) + blocks(Change::ClearsBits));
            EXPECT_EQ(recordedBlocks(f, c.body ? "named NCB" : "ROM hole"),
                      std::make_tuple(blocks(Change::Unchanged), blocks(Change::ClearsBits), blocks(Change::NeedsErase)));
            const char* kind = c.body ? "NCB" : "ROMHOLE";
            for (const char* step : {"Erasing", "Writing"}) f.printed(std::string("- ") + step + " " + kind + " ....... done");
        }
}

using Calls = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>;

/// The progress calls of the update of an area in these 64 KB blocks: each pass a start at the
/// first block's address, its steps (one per block for the erase, one per kilobyte for the
/// others) over the blocks' total, and its done.
Calls progressOfAnUpdate(Range blocks) {
    const std::uint32_t base = platform::flashBaseFor(0x80000);
    Calls calls;
    for (const char* pass : {"read", "erase", "write", "verify"}) {
        calls.emplace_back(testing_support::kProgressStart, base + blocks.offset, 0);
        const std::uint32_t unit = std::string_view(pass) == "erase" ? kBlock : 1024;
        for (std::uint32_t at = blocks.offset; at < blocks.offset + blocks.size; at += unit)
            calls.emplace_back(base + at, blocks.size, kBlock);
        calls.emplace_back(testing_support::kProgressDone, blocks.size, 0);
    }
    return calls;
}

TEST(NamedBlockUpdate, ABlockLeftAloneOrWrittenWithoutAnEraseMovesTheProgressAsAnyOther) {
    // the update called as the stage calls it, after the discovery, with a progress routine that
    // keeps every call; a BIOS that programs erased kilobytes only refuses the writes without an
    // erase, and the erase and write after the refusal make no calls of their own
    for (bool erasedOnly : {false, true})
        for (const ChangeCase& c : changeCases()) {
            SCOPED_TRACE(std::string(c.name) + (erasedOnly ? ", a BIOS that programs erased kilobytes only" : ""));
            HoleRun f(0x100, {{"bios", {{"layout", failureLayout()}, {"faults", {{"writeNeedsErase", erasedOnly}}}}}});
            const std::vector<std::uint8_t> data = fileFor(f.before, c.area, c.kinds, c.body);
            const std::string in = f.file(data);
            ASSERT_EQ(options::parseCommandLine(f.session.options, {"ORBWIN.exe", in, c.option}), 0);
            ASSERT_TRUE(app::windowsStageHook(f.session, app::Stage::Discovery, {})) << f.system.console;
            Calls calls;
            testing_support::RecordedProgress record(
                [&](std::uint32_t a, std::uint32_t b, std::uint32_t l) { calls.emplace_back(a, b, l); });
            const std::string name = std::string(c.option).substr(std::string(c.option).find(':') + 1);
            EXPECT_EQ(UpdateNamedBlock(f.session, in, lowerCase(name), c.body ? NamedKind::Ncb : NamedKind::Hole, &record), 0)
                << f.system.console;
            EXPECT_EQ(calls, progressOfAnUpdate(blocksOf(c.area)));
            // the steps of what was left alone are skips (the dialog's map shows them as read): an
            // erase's one for each block not erased, a write's one a kilobyte of each block not
            // written
            std::size_t leftAlone = 0;
            for (Change kind : c.kinds) {
                if (kind != Change::NeedsErase) ++leftAlone;
                if (kind == Change::Unchanged) leftAlone += kBlock / 1024;
            }
            EXPECT_EQ(record.skipped.size(), leftAlone);
            expectFlashProgrammed(f.board->flash, f.before, flashAfter(f.before, c.area, data, c.kinds, c.body),
                                  {blocksOf(c.area)}, f.mark);
        }
}

TEST(NamedBlockUpdate, ABiosThatProgramsErasedKilobytesOnlyGetsTheNewContentsAndTheSameLines) {
    // its flash service refuses a write over contents that were not erased: those blocks are
    // erased and written after the refusal, and the run reads as on any other BIOS
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}})
        for (const ChangeCase& c : changeCases()) {
            SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(version));
            HoleRun plain(version, {{"bios", {{"layout", failureLayout()}}}});
            HoleRun f(version, {{"bios", {{"layout", failureLayout()}, {"faults", {{"writeNeedsErase", true}}}}}});
            const std::vector<std::uint8_t> data = fileFor(f.before, c.area, c.kinds, c.body);
            EXPECT_EQ(plain.run({plain.file(data), c.option}), 0);
            EXPECT_EQ(f.run({f.file(data), c.option}), 0) << f.system.console;
            EXPECT_EQ(f.system.console, plain.system.console);
            std::vector<Did> did;
            unsigned erased = 0, skipped = 0;
            for (Change kind : c.kinds) {
                did.push_back(kind == Change::Unchanged ? Did::Nothing : Did::ErasedAndWrote);
                (kind == Change::Unchanged ? skipped : erased) += 1;
            }
            expectFlashProgrammed(f.board->flash, f.before, flashAfter(f.before, c.area, data, c.kinds, c.body),
                                  {blocksOf(c.area)}, f.mark);
            expectBlockOperations(f, c.area, did);
            EXPECT_EQ(recordedBlocks(f, c.body ? "named NCB" : "ROM hole"), std::make_tuple(skipped, 0u, erased));
        }
}

struct NoEraseFailureCase {
    const char* name;
    const char* option;
    Range area;
    std::vector<Change> kinds;
    std::vector<std::string> more;  // options after the file and the name (a fourth argument takes /Q)
    // the faults: (op, block, attempt); a read attempt counts from the verification's first read
    std::vector<std::tuple<const char*, std::uint32_t, std::uint32_t>> faults;
    int exitValue;
    Ends ends;
    std::vector<Did> did;          // what the blocks' operations show
    std::vector<unsigned> erases;  // the erases of each block, the write-back's included
};

TEST(NamedBlockUpdate, ABlockWrittenWithoutAnEraseThatFailsIsErasedAndWrittenAndAFailureStillRestores) {
    const char* restored = "- Warning: the named block could not be written; the blocks around it were restored.\n";
    const std::vector<NoEraseFailureCase> cases = {
        // the write without an erase fails: the block gets the erase it went without and is
        // written again, and /RETRY:1 still has its one attempt
        {"its write fails", "/HOLE:serial", kSerial4K, {Change::ClearsBits}, {"/RETRY:1", "/Q"}, {{"program", 2, 1}}, 0, Ends::New,
         {Did::ErasedAndWrote}, {1}},
        // its read back fails: an erase, a write and a read back besides the one attempt
        {"its read back fails", "/HOLE:serial", kSerial4K, {Change::ClearsBits}, {"/RETRY:1", "/Q"}, {{"read", 2, 1}}, 0, Ends::New,
         {Did::ErasedAndWrote}, {1}},
        // an erased block whose read back fails has its one attempt, as before: the area goes back
        {"the read back of an erased block fails", "/HOLE:serial", kSerial4K, {Change::NeedsErase}, {"/RETRY:1", "/Q"},
         {{"read", 2, 1}}, err::kVerifyFlash, Ends::Old, {Did::ErasedAndWrote}, {2}},
        // the next block never erases: the block written without an erase is erased for its
        // old contents
        {"the next block fails", "/HOLE:wide", kWide, {Change::ClearsBits, Change::NeedsErase}, {},
         {{"erase", 3, 1}, {"erase", 3, 2}, {"erase", 3, 3}, {"erase", 3, 4}, {"erase", 3, 5}}, err::kVerifyFlash, Ends::Old,
         {Did::ErasedAndWrote, Did::NotWritten}, {1, 5}},
        // the old contents only clear bits of the new ones, and still the write-back erases
        {"the next block fails after an erase that set bits", "/HOLE:wide", kWide, {Change::NeedsErase, Change::NeedsErase}, {},
         {{"erase", 3, 1}, {"erase", 3, 2}, {"erase", 3, 3}, {"erase", 3, 4}, {"erase", 3, 5}}, err::kVerifyFlash, Ends::Old,
         {Did::ErasedAndWrote, Did::NotWritten}, {2, 5}},
    };
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}})
        for (const NoEraseFailureCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(version));
            HoleRun probe(version, {{"bios", {{"layout", failureLayout()}}}});
            const std::vector<std::uint8_t> data = fileFor(probe.before, c.area, c.kinds);
            const std::vector<std::uint8_t> written = flashAfter(probe.before, c.area, data, c.kinds);
            const json faults = flashFaults(version, c.option, data, c.faults);
            HoleRun f(version, {{"bios", {{"layout", failureLayout()}}}, {"faults", {{"flash", faults}}}});
            std::vector<std::string> args = {f.file(data), c.option};
            args.insert(args.end(), c.more.begin(), c.more.end());
            EXPECT_EQ(f.run(args), c.exitValue) << f.system.console;
            if (c.ends == Ends::Old && c.more.empty()) f.printed(restored);
            expectFlashProgrammed(f.board->flash, f.before, c.ends == Ends::New ? written : f.before, {blocksOf(c.area)},
                                  f.mark);
            expectBlockOperations(f, c.area, c.did);
            const Range blocks = blocksOf(c.area);
            for (std::uint32_t k = 0; k < c.erases.size(); ++k) {
                const Range block{blocks.offset + k * kBlock, kBlock};
                auto erase = [&](const sim::FlashOperation& op) { return op.op == sim::FlashOp::Erase && block.contains(op.offset); };
                const auto& log = f.board->flash.log;
                EXPECT_EQ(std::count_if(log.begin() + static_cast<std::ptrdiff_t>(f.mark), log.end(), erase), c.erases[k])
                    << "erases of block " << blocks.offset / kBlock + k;
            }
        }
}

TEST(NamedBlockUpdate, TheChineseBuildWarnsInEnglishAsEveryWarningLineDoes) {
    HoleRun f(0x100, {{"bios", {{"romHoles", {{"answer", "none"}}}}}});
    f.session.language = base::Language::SimplifiedChinese;
    EXPECT_EQ(f.run({f.file(pseudoRandom(kRomH1.size, 9)), "/HOLE:RomH1"}), 0);
    f.printed("- Warning: BIOS did not answer the ROM hole request. Nothing was written.\n");
}

// ---- the holes the BIOS keeps across /P ----

constexpr Range kMain{0x00000, 0x60000};
constexpr Range kKeptSmall{0x22000, 0x1000};   // inside a block: the block is programmed around it
constexpr Range kKeptBlock{0x30000, 0x10000};  // a whole block: the passes leave it out
constexpr Range kNotKept{0x52000, 0x1000};

json preservationLayout() {
    json entries = json::array(), names = json::array();
    auto add = [&](const char* name, Range r, bool keep) {
        json entry = {{"type", 1}, {"offset", r.offset}, {"size", r.size}};
        if (keep) entry["keep"] = true;
        names.push_back({{"kind", 0}, {"index", entries.size()}, {"name", name}});
        entries.push_back(entry);
    };
    add("serial", kKeptSmall, true);
    add("oem", kKeptBlock, true);
    add("logo", kNotKept, false);
    return {{"offset", "0x100"}, {"entries", entries}, {"names", names}};
}

/// The board line's image with the three holes, each with data of its own, and an NCB of one
/// block at kNcb when asked for.
std::vector<std::uint8_t> imageWithHoles(bool withNcb = false) {
    romkit::ImagePlan plan;
    plan.size = 0x80000;
    plan.bootBlock.size = 0x10000;
    plan.bootBlock.romId = testing_support::kDefaultBoardRomId;
    plan.romIdModule = testing_support::kDefaultBoardRomId;
    romkit::ModulePlan module;
    module.type = 0x22;
    module.data = pseudoRandom(0x3000, 21);
    plan.modules.push_back(module);
    std::uint32_t seed = 30;
    for (const auto& [name, range] : {std::pair{"serial", kKeptSmall}, {"oem", kKeptBlock}, {"logo", kNotKept}}) {
        romkit::HolePlan hole;
        hole.offset = range.offset;
        hole.length = range.size;
        hole.data = pseudoRandom(range.size, seed++);
        hole.name = name;
        plan.holes.push_back(hole);
    }
    if (withNcb) {
        romkit::BlockPlan block;
        block.offset = kNcb.offset;
        block.length = kNcb.size;
        romkit::ModulePlan data;
        data.type = 0x22;
        data.data = pseudoRandom(0x8000, 23);
        block.modules.push_back(data);
        plan.blocks.push_back(block);
    }
    return testing_support::buildFilledImage(plan, 22);
}

struct PreserveCase {
    const char* name;
    const char* answer;
    int exitValue;
    bool programmed;  // the main BIOS is programmed
    bool kept;        // with the kept holes' old contents
};

TEST(HolePreservation, TheHolesTheBiosKeepsSurviveTheMainBiosUpdate) {
    const PreserveCase cases[] = {
        {"preserve", "preserve", 0, true, true},
        {"stop: nothing is programmed", "stop", 0, false, false},
        {"write-protected", "protect", err::kWriteProtected, false, false},
        {"no answer: the image whole", "none", 0, true, false},
    };
    const std::vector<std::uint8_t> image = imageWithHoles();
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}})
        for (const PreserveCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(version));
            HoleRun f(version, {{"bios", {{"layout", preservationLayout()}, {"romHoles", {{"answer", c.answer}}}}}});
            const std::string rom = testing_support::writeTestFile("new.rom", image);
            EXPECT_EQ(f.run({rom, "/P", "/B", "/N"}), c.exitValue) << f.system.console;
            if (!c.programmed) {
                f.untouched();
                continue;
            }
            std::vector<std::uint8_t> expected = image;
            std::vector<Range> ranges = {kMain, {0x60000, 0x20000}};
            if (c.kept) {
                for (const Range& r : {kKeptSmall, kKeptBlock})
                    std::copy_n(f.before.begin() + r.offset, r.size, expected.begin() + r.offset);
                // the whole-block hole is left out of the passes
                ranges = {{0, kKeptBlock.offset}, {kKeptBlock.offset + kKeptBlock.size, 0x80000 - 0x40000}};
            }
            expectFlashProgrammed(f.board->flash, f.before, expected, ranges, f.mark);
        }
}

TEST(HolePreservation, ABiosThatStopsTheProgrammingGetsAFlashThisRunDidNotTouchAndTheRunSaysSo) {
    // the BIOS may apply the update itself: the run ends normally with its later stages (the
    // restart), and the NCBs that come before the main BIOS are not written either
    const std::vector<std::uint8_t> image = imageWithHoles(true);
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}})
        for (base::Language language : {base::Language::English, base::Language::SimplifiedChinese}) {
            const bool chinese = language == base::Language::SimplifiedChinese;
            SCOPED_TRACE(std::to_string(version) + (chinese ? " Chinese" : " English"));
            HoleRun f(version, {{"bios", {{"layout", preservationLayout()}, {"romHoles", {{"answer", "stop"}}}}}}, true,
                      language);
            const std::string rom = testing_support::writeTestFile("new.rom", image);
            EXPECT_EQ(f.run({rom, "/P", "/B", "/N", "/K", "/SW", "/REBOOT"}), 0) << f.system.console;
            f.untouched();
            // a "- Warning: " line is English in both builds, the summary's text is the build's
            f.printed("- Warning: BIOS stopped the programming; this program wrote nothing to the flash.\n");
            f.printed(chinese ? "- Flash State Warning Information\n  Warning[406]: BIOS 停止了刷写，未向芯片写入任何内容!\n"
                              : "- Flash State Warning Information\n"
                                "  Warning[406]: BIOS stopped the programming; nothing was written to the flash!\n");
            f.printed("- Program ended normally.\n");
            EXPECT_TRUE(std::any_of(f.system.calls.begin(), f.system.calls.end(),
                                    [](const std::string& call) { return call.starts_with("ExitWindowsEx"); }))
                << "no restart";
        }
}

TEST(HolePreservation, EachHoleProgrammedFromTheImageForWantOfAnAnswerIsNamed) {
    // the image's holes lie in the main BIOS's blocks; nobody says which to keep
    const char* warning = "- Warning: ROM hole %s will be programmed from the ROM file; its current contents are not kept.\n";
    auto line = [&](const char* name) {
        char text[160];
        std::snprintf(text, sizeof text, warning, name);
        return std::string(text);
    };
    struct Case {
        const char* name;
        std::uint16_t version;
        json patch;
        std::vector<std::uint8_t> image;
        std::vector<std::string> named;  // the holes the warnings name, in order
    };
    // two holes that overlap, their sizes together more than the part: their data cannot go
    // to the BIOS
    romkit::ImagePlan crowded;
    crowded.size = 0x80000;
    crowded.bootBlock.size = 0x10000;
    crowded.bootBlock.romId = testing_support::kDefaultBoardRomId;
    crowded.romIdModule = testing_support::kDefaultBoardRomId;
    const std::vector<std::string> crowdedNames = {"low", "high"};
    for (std::uint32_t i = 0; i < 2; ++i) {
        romkit::HolePlan hole;
        hole.offset = 0x10000 + 0x8000 * i;
        hole.length = 0x48000;
        hole.name = crowdedNames[i];
        crowded.holes.push_back(hole);
    }
    const json none = {{"bios", {{"layout", preservationLayout()}, {"romHoles", {{"answer", "none"}}}}}};
    const std::vector<Case> cases = {
        {"no answer, version 0x100", 0x100, none, imageWithHoles(), {"serial", "oem", "logo"}},
        {"no answer, version 0x200", 0x200, none, imageWithHoles(), {"serial", "oem", "logo"}},
        {"no request frames", 0, {{"bios", {{"layout", preservationLayout()}}}}, imageWithHoles(), {"serial", "oem", "logo"}},
        {"holes that do not fit the request", 0x200, {{"bios", {{"layout", preservationLayout()}}}},
         testing_support::buildFilledImage(crowded, 22), crowdedNames},
        // an answer that keeps none of them is the BIOS's word: no warning
        {"an answer without the preserve bit", 0x200,
         {{"bios", {{"layout", preservationLayout()}, {"romHoles", {{"answer", "protect"}}}}}}, imageWithHoles(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoleRun f(c.version, c.patch);
        const std::string rom = testing_support::writeTestFile("new.rom", c.image);
        (void)f.run({rom, "/P"});
        std::string expected;
        for (const std::string& name : c.named) expected += line(name.c_str());
        std::string printed;
        for (std::size_t at = f.system.console.find("- Warning: ROM hole "); at != std::string::npos;
             at = f.system.console.find("- Warning: ROM hole ", at + 1))
            printed += f.system.console.substr(at, f.system.console.find('\n', at) + 1 - at);
        EXPECT_EQ(printed, expected) << f.system.console;
        if (!c.named.empty()) {
            EXPECT_LT(f.system.console.find(expected), f.system.console.find("- Erasing flash")) << "before the passes";
            expectFlashProgrammed(f.board->flash, f.before, c.image, {kMain}, f.mark);
        }
    }
}

TEST(HolePreservation, AHoleWhoseOwnReadFailsEndsTheRunBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::uint16_t version;
        json patch;
        std::vector<std::string> args;
        const char* hole;
    };
    json outside = layout();
    outside["names"].push_back({{"kind", 0}, {"index", outside["entries"].size()}, {"name", "far"}});
    outside["entries"].push_back({{"type", 1}, {"offset", 0x90000}, {"size", 0x1000}});
    const std::string rom = testing_support::writeTestFile("new.rom", imageWithHoles());
    const std::vector<Case> cases = {
        // the update request carries the hole's current contents, which cannot be read: the
        // layout entry lies outside the part
        {"/HOLE: of an entry outside the part", 0x200, {{"bios", {{"layout", outside}}}}, {"{file}", "/HOLE:far"}, "far"},
        // the kept hole's block never reads
        {"a kept hole that cannot be read", 0x100,
         {{"bios", {{"layout", preservationLayout()}}}, {"faults", {{"flash", {{{"op", "read"}, {"block", 2}, {"attempt", 0}}}}}}},
         {rom, "/P", "/B"}, "serial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoleRun f(c.version, c.patch);
        std::vector<std::string> args = c.args;
        if (args[0] == "{file}") args[0] = f.file(pseudoRandom(0x1000, 50));
        EXPECT_EQ(f.run(args), err::kReadFlash) << f.system.console;
        f.printed(std::string("- Warning: the current contents of ROM hole ") + c.hole +
                  " could not be read. Nothing was written.\n- Error: Problem reading flash\n");
        EXPECT_EQ(f.system.console.find("did not answer"), std::string::npos) << f.system.console;
        f.untouched();
    }
}

TEST(HolePreservation, OlderFrameVersionsReadTheKeptHolesFromTheFlash) {
    // with version 0x200 the BIOS's answer carries the contents; older versions read the
    // hole's block before the passes start
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}}) {
        SCOPED_TRACE(version);
        HoleRun f(version, {{"bios", {{"layout", preservationLayout()}}}});
        EXPECT_EQ(f.run({testing_support::writeTestFile("new.rom", imageWithHoles()), "/P"}), 0);
        std::size_t readsBeforeErase = 0;
        for (std::size_t i = f.mark; i < f.board->flash.log.size(); ++i) {
            const sim::FlashOperation& op = f.board->flash.log[i];
            if (op.op == sim::FlashOp::Erase) break;
            if (op.op == sim::FlashOp::Read && Range{0x20000, kBlock}.contains(op.offset)) ++readsBeforeErase;
        }
        // the erase pass reads each block it erases: the hole's block once more, with 0x100
        EXPECT_EQ(readsBeforeErase, version == 0x100 ? 0u + kBlock / 1024 : 0u) << f.system.console;
    }
}

}  // namespace
}  // namespace update
