// Discovery of the BIOS flash interface against simulated boards: flash size and base, the
// tables, the system's boot block, NVRAM and ROM ID, the optional records, the layout
// information, the probes that follow it, and every refusal.
#include "platform/flash_interface.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <random>

#include <gtest/gtest.h>

#include "support/scratch_directory.h"

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "app/exit_path.h"
#include "app/pipeline.h"
#include "base/file_io.h"
#include "options/slots.h"
#include "platform/flash_calls.h"
#include "support/run_fixture.h"

namespace platform {
namespace {

using nlohmann::json;
using testing_support::RunFixture;
namespace slot = options::slot;

// Runs the BIOS flash interface discovery against simulated boards and checks what it leaves in
// session.flash. A test describes its board as a JSON patch over the default one, calls discover()
// and then compares the session with the board's flash contents, service log and console. Changes
// to the flash or to the options must come before discover(), because the boot block, NVRAM and
// records are copied while it runs. Later probes, such as those for the EC, the layout and the
// CMOS defaults, work on the state a successful discovery left. The last part replaces the board
// by a BIOS of random bytes to show that damaged tables end in an error code.
struct Discovery : RunFixture {
    /// Replaces the default board by one with the patch merged into its description.
    explicit Discovery(const json& patch = json::object()) { useBoard(testing_support::makeBoard(patch)); }
    int discover() { return discoverFlashInterface(session); }
    std::size_t serviceCalls(const std::string& prefix) const {
        return static_cast<std::size_t>(std::count_if(board->serviceLog.begin(), board->serviceLog.end(),
                                                       [&](const auto& line) { return line.text.starts_with(prefix); }));
    }
    // Returns the last bytes of the chip, where the boot block lies. The size must not exceed the
    // part, as the start is found by counting back from the end.
    std::vector<std::uint8_t> flashTop(std::size_t size) const {
        auto contents = board->flash.contents();
        return {contents.end() - static_cast<std::ptrdiff_t>(size), contents.end()};
    }
};

TEST(Discovery, FlashSizeBaseAndTablesOfEachPartSize) {
    struct Case {
        const char* size;
        const char* blockSize;
        std::uint32_t flashSize;
        std::uint32_t base;
    };
    // A part smaller than 1 MB is addressed so that it ends at 0x100000: 0x100000 - 0x80000 gives
    // the base 0x80000. From 1 MB on the base is 0.
    const Case cases[] = {
        {"0x80000", "0x10000", 0x80000, 0x80000},
        {"0x100000", "0x10000", 0x100000, 0},
        {"0x200000", "0x10000", 0x200000, 0},
        {"0x1000000", "0x10000", 0x1000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Discovery f(json{{"flash", {{"size", c.size}, {"blockSize", c.blockSize}}}});
        ASSERT_EQ(f.discover(), 0) << f.system.console;
        const FlashState& s = f.session.flash;
        EXPECT_EQ(s.flashSize, c.flashSize);
        EXPECT_EQ(s.flashBase, c.base);
        ASSERT_EQ(s.blocks.size(), f.board->flash.blocks().size());
        // The session keeps absolute addresses, while the board counts from the start of the chip,
        // so the two differ by the base.
        for (std::size_t i = 0; i < s.blocks.size(); ++i) {
            EXPECT_EQ(s.blocks[i].address, c.base + f.board->flash.blocks()[i].offset);
            EXPECT_EQ(s.blocks[i].size, f.board->flash.blocks()[i].size);
        }
        // the boot block is the last 64 KB (one block, or the trailing blocks that cover it)
        const std::uint32_t bootBlock = std::max<std::uint32_t>(0x10000, f.board->flash.blocks().back().size);
        EXPECT_EQ(s.bootBlockSize, bootBlock);
        EXPECT_EQ(s.bootBlockData, f.flashTop(bootBlock));
        EXPECT_EQ(s.partName, "QOR SIMFLASH");
        EXPECT_EQ(std::string(rom::romIdText(f.session.flash.systemRomId.value())), "BRDX1000");
        EXPECT_EQ(f.session.flash.flashSize, c.flashSize);
        EXPECT_TRUE(f.session.flash.described);
        EXPECT_EQ(s.biosDate, "12/21/2026");
        EXPECT_EQ(s.coreVersion, "08.00.16");
        // the NVRAM: the 64 KB below the boot block, read whole
        ASSERT_EQ(s.nvramBlocks.size(), 1u);
        EXPECT_EQ(s.nvramSize, 0x10000u);
        // For the 512 KB part this is 0x80000 + 0x80000 - 0x10000 - 0x10000 = 0xE0000.
        EXPECT_EQ(s.nvramBlocks[0].address, c.base + c.flashSize - bootBlock - 0x10000);
        EXPECT_EQ(s.nvramCopy.size(), 0x10000u);
        // The record address keeps only the low 20 bits. For the 16 MB part 0xFE0000 becomes
        // 0xE0000, the same value the three smaller parts give.
        EXPECT_EQ(s.nvramRecordAddress, (c.base + c.flashSize - bootBlock - 0x10000) & 0xFFFFF);
        EXPECT_TRUE(f.session.flash.serviceOpen);
        EXPECT_FALSE(f.session.options.warnings.find(warn::kRomIdBootRuntimeMismatch)->flags & warn::kRaised);
    }
}

TEST(Discovery, MixedBlockSizesKeepTheBootBlockBlocksLast) {
    // Seven blocks of 64 KB and four of 16 KB make 0x80000 bytes. The base is then 0x80000, and
    // the eighth block starts at 0x80000 + 0x70000 = 0xF0000. The four small blocks together form
    // the 64 KB boot block.
    json blocks = json::array();
    for (int i = 0; i < 7; ++i) blocks.push_back({{"size", "0x10000"}});
    for (int i = 0; i < 4; ++i) blocks.push_back({{"size", "0x4000"}});
    Discovery f(json{{"flash", {{"blocks", blocks}}}, {"bios", {{"nvram", false}}}});
    ASSERT_EQ(f.discover(), 0) << f.system.console;
    const FlashState& s = f.session.flash;
    EXPECT_EQ(s.flashSize, 0x80000u);
    ASSERT_EQ(s.blocks.size(), 11u);
    EXPECT_EQ(s.bootBlockBlocks, 4);
    EXPECT_EQ(s.blocks[7], (FlashBlock{0xF0000, 0x4000}));
    EXPECT_EQ(s.bootBlockSize, 0x10000u);
    // A board without NVRAM is no error: the size stays zero and nothing is copied.
    EXPECT_EQ(s.nvramSize, 0u);
    EXPECT_TRUE(s.nvramCopy.empty());
}

TEST(Discovery, BootBlockSizeMustBeAMultipleOf4K) {
    // With 4 KB blocks 0x3000 is exactly three of them, while 0x3800 would end in the middle of
    // the fourth and is refused.
    for (const auto& [size, code] : {std::pair{"0x3000", 0}, {"0x3800", err::kBiosNotSupported}}) {
        SCOPED_TRACE(size);
        Discovery f(json{{"flash", {{"size", "0x80000"}, {"blockSize", "0x1000"}}}, {"bios", {{"bootBlockSize", size}}}});
        EXPECT_EQ(f.discover(), code);
        if (code == 0) {
            EXPECT_EQ(f.session.flash.bootBlockData, f.flashTop(0x3000));
            EXPECT_EQ(f.session.flash.bootBlockBlocks, 3);
        }
    }
}

TEST(Discovery, WithoutTheNeedForTheInterfaceItEndsAfterTheVersionProbe) {
    Discovery f(json{{"bios", {{"frameVersion", "0x200"}}}});
    f.session.options.ruleFlags.openFlashInterface = false;  // what /EC leaves
    ASSERT_EQ(f.discover(), 0);
    EXPECT_EQ(f.session.flash.frameVersion, 0x200);
    // The SMI buffer exists even on this short path, because the version probe sends its frame
    // through it. The session is not opened and the chip is not touched, as the empty logs below
    // show.
    EXPECT_NE(f.session.flash.smiBuffer.user, nullptr);
    EXPECT_EQ(f.serviceCalls("bios frame probe"), 1u);
    EXPECT_EQ(f.serviceCalls("bios open"), 0u);
    EXPECT_TRUE(f.board->flash.log.empty());
    EXPECT_FALSE(f.session.flash.runtime);
    EXPECT_FALSE(f.session.flash.systemRomId);
    EXPECT_FALSE(f.session.flash.serviceOpen);
}

TEST(Discovery, EveryRefusalHasItsCode) {
    struct Case {
        const char* name;
        json patch;
        int code;
    };
    // Each patch changes one thing on the default board, a 0x80000-byte part in eight 64 KB blocks
    // with the boot block in block 7 and the NVRAM in block 6. Rows with code 0 mark the allowed
    // side of a limit: 0x70000 + 0x10000 ends exactly at the part's end, while 0x70000 + 0x20000
    // runs past it. The offset 0xFFFFF000 plus 0x2000 wraps to 0x1000 in 32 bits, so a plain
    // comparison of the sum would let it through.
    const Case cases[] = {
        {"no flash interface", {{"bios", false}}, err::kBiosNotSupported},
        {"no supported part", {{"bios", {{"unsupportedPart", true}}}}, err::kFlashPartNotSupported},
        {"write-protected", {{"faults", {{"writeProtected", true}}}}, err::kWriteProtected},
        {"segment not mapped", {{"faults", {{"refuse", {"map"}}}}}, err::kFreeMappingBios},
        {"no SMI buffer", {{"faults", {{"refuse", {"alloc"}}}}}, err::kAllocateBiosBuffer},
        {"NVRAM size", {{"bios", {{"nvram", {{"offset", "0x60000"}, {"size", "0x800"}}}}}}, err::kBiosNotSupported},
        {"part description past the segment", {{"bios", {{"partOffset", "0xFFF8"}}}}, err::kBiosNotSupported},
        {"part description far outside", {{"bios", {{"partOffset", "0x12345678"}}}}, err::kBiosNotSupported},
        {"table past the segment", {{"bios", {{"tableOffset", "0xFFF0"}}}}, err::kBiosNotSupported},
        {"block table past the segment", {{"bios", {{"blockTableOffset", "0xFFE0"}}}}, err::kBiosNotSupported},
        {"NVRAM table past the segment", {{"bios", {{"nvramTableOffset", "0xFFFE"}}}}, err::kBiosNotSupported},
        {"boot block larger than the part", {{"bios", {{"bootBlockSize", "0x100000"}}}}, err::kBiosNotSupported},
        {"a block outside the part",
         {{"bios", {{"blockTable", {{{"offset", 0}, {"size", "0x40000"}}, {{"offset", "0x70000"}, {"size", "0x20000"}}}}}}},
         err::kBiosNotSupported},
        {"NVRAM ending at the end of the part", {{"bios", {{"nvram", {{"offset", "0x70000"}, {"size", "0x10000"}}}}}}, 0},
        // a table whose entries share bytes: a pass would erase what it has just written
        {"two blocks that overlap",
         {{"bios", {{"blockTable", {{{"offset", 0}, {"size", "0x20000"}}, {{"offset", "0x10000"}, {"size", "0x70000"}}}}}}},
         err::kBiosNotSupported},
        {"a block listed twice",
         {{"bios",
           {{"blockTable",
             {{{"offset", 0}, {"size", "0x10000"}}, {{"offset", 0}, {"size", "0x10000"}}, {{"offset", "0x10000"}, {"size", "0x70000"}}}}}}},
         err::kBiosNotSupported},
        {"overlapping blocks out of order",
         {{"bios", {{"blockTable", {{{"offset", "0x40000"}, {"size", "0x40000"}}, {{"offset", 0}, {"size", "0x48000"}}}}}}},
         err::kBiosNotSupported},
        {"a block inside another",
         {{"bios",
           {{"blockTable", {{{"offset", 0}, {"size", "0x40000"}}, {{"offset", "0x10000"}, {"size", "0x1000"}}, {{"offset", "0x40000"}, {"size", "0x40000"}}}}}}},
         err::kBiosNotSupported},
        // one that leaves part of the flash out is the BIOS's to decide: programming warns
        {"blocks from 0x10000 on", {{"bios", {{"blockTable", {{{"offset", "0x10000"}, {"size", "0x70000"}}}}}}}, 0},
        {"blocks with a gap between them",
         {{"bios", {{"blockTable", {{{"offset", 0}, {"size", "0x30000"}}, {{"offset", "0x40000"}, {"size", "0x40000"}}}}}}}, 0},
        {"boot block unreadable", {{"faults", {{"flash", {{{"op", "read"}, {"block", 7}}}}}}}, err::kReadFlash},
        {"NVRAM unreadable", {{"faults", {{"flash", {{{"op", "read"}, {"block", 6}}}}}}}, err::kReadFlash},
        {"a BIOS that never answers", {{"bios", {{"faults", {{"statusStuck", true}}}}}}, err::kWriteProtected},
        // records whose areas reach past the part: nothing may be sized from them
        {"an EC region of 1 GB", {{"bios", {{"ec", {{"size", "0x40000000"}}}}}}, err::kBiosNotSupported},
        {"an EC region of nearly 4 GB", {{"bios", {{"ec", {{"size", "0xFFFFFC00"}}}}}}, err::kBiosNotSupported},
        {"an EC region running past the end",
         {{"bios", {{"ec", {{"offset", "0x70000"}, {"size", "0x20000"}}}}}}, err::kBiosNotSupported},
        {"an EC region whose offset wraps",
         {{"bios", {{"ec", {{"offset", "0xFFFFF000"}, {"size", "0x2000"}}}}}}, err::kBiosNotSupported},
        {"an EC reserved area larger than its region",
         {{"bios", {{"ec", {{"size", "0x10000"}, {"reservedSize", "0x20000"}}}}}}, err::kBiosNotSupported},
        {"an EC region at the end of the part", {{"bios", {{"ec", {{"offset", "0x70000"}, {"size", "0x10000"}}}}}}, 0},
        {"a flash descriptor past the part",
         {{"bios", {{"flashDescriptor", {{"flags", 0}, {"offset", "0x7F000"}, {"size", "0x2000"}}}}}},
         err::kBiosNotSupported},
        {"a flash descriptor inside the part",
         {{"bios", {{"flashDescriptor", {{"flags", 0}, {"offset", 0}, {"size", "0x1000"}}}}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Discovery f(c.patch);
        EXPECT_EQ(f.discover(), c.code);
        // The comparison works both ways: the mapping message must appear for the mapping refusal
        // and must be absent from every other row.
        EXPECT_EQ(f.system.console.find(" error mapping physical memory!\n") != std::string::npos,
                  c.code == err::kFreeMappingBios);
        // The boot block has already been read successfully when the NVRAM read fails, so only
        // this row can show that the copy is dropped again. In the other read failure there was no
        // complete copy to release.
        if (c.code == err::kReadFlash && std::string(c.name) == "NVRAM unreadable") {
            EXPECT_TRUE(f.session.flash.bootBlockData.empty());  // released with the failure
        }
    }
}

TEST(Discovery, AnUnmappableRuntimeSegmentIs28) {
    Discovery f;
    // Only the runtime segment's memory is taken away. The F000 segment can still be mapped, so
    // the discovery gets as far as the second mapping and reports that one's own code.
    ASSERT_TRUE(f.board->memory.remove(f.board->runtimeBase));
    EXPECT_EQ(f.discover(), err::kMapBiosData);
}

TEST(Discovery, TheRuntimeTagOverridesTheBootBlockId) {
    Discovery f(json{{"bios", {{"runtimeRomId", "brdy2000"}}}});
    ASSERT_EQ(f.discover(), 0);
    // The runtime ID is given in small letters and comes out in capitals. It wins over the ID in
    // the boot block, and the difference only raises a warning while the discovery still succeeds.
    EXPECT_EQ(std::string(rom::romIdText(*f.session.flash.systemRomId)), "BRDY2000");
    EXPECT_TRUE(f.session.options.warnings.find(warn::kRomIdBootRuntimeMismatch)->flags & warn::kRaised);
}

TEST(Discovery, MaRecordFromTheBootBlock) {
    Discovery f;
    std::vector<std::uint8_t> image(f.board->flash.contents().begin(), f.board->flash.contents().end());
    // The fourth byte is the length of the whole record: three tag bytes, the length itself and
    // two data bytes make 6. All six are kept.
    const std::uint8_t record[] = {'$', 'M', 'A', 6, 0x11, 0x22};
    // At 0x300 bytes before the end of the chip the record lies inside the boot block. The image
    // is loaded before the discovery because the search works on the copy made then.
    std::copy(std::begin(record), std::end(record), image.end() - 0x300);
    ASSERT_TRUE(f.board->flash.load(image));
    ASSERT_EQ(f.discover(), 0);
    EXPECT_EQ(f.session.flash.maRecord, std::vector<std::uint8_t>(std::begin(record), std::end(record)));
}

TEST(Discovery, OptionalRecordsOfSegmentF000) {
    // Nearly every field gets its own value, so that a field read from the wrong offset shows up.
    // The region still satisfies the limits: it ends at 0x80000, the end of the part, and the
    // reserved 0x1000 bytes fit inside it.
    json ec = {{"flags", "0x05"}, {"offset", "0x70000"}, {"size", "0x10000"}, {"reservedSize", "0x1000"},
               {"versionOffset", "0x100"}, {"versionMask", "0xFFFF"}, {"split", "0x8000"}};
    Discovery f(json{{"bios", {{"flashDescriptor", {{"flags", 1}, {"offset", 0}, {"size", "0x1000"}}}, {"ec", ec}}}});
    ASSERT_EQ(f.discover(), 0);
    const FlashState& s = f.session.flash;
    // The records are optional, so each is asserted before it is dereferenced: a missing one ends
    // the test here and is not read.
    ASSERT_TRUE(s.descriptorRecord);
    EXPECT_EQ(s.descriptorRecord->flags, 1);
    EXPECT_EQ(s.descriptorRecord->descriptorSize, 0x1000u);
    ASSERT_TRUE(s.ecRecord);
    EXPECT_EQ(s.ecRecord->flags, 0x05);
    EXPECT_EQ(s.ecRecord->regionOffset, 0x70000u);
    EXPECT_EQ(s.ecRecord->regionSize, 0x10000u);
    EXPECT_EQ(s.ecRecord->reservedSize, 0x1000u);
    EXPECT_EQ(s.ecRecord->versionOffset, 0x100);
    EXPECT_EQ(s.ecRecord->versionMask, 0xFFFFu);
    EXPECT_EQ(s.ecRecord->reservedSplit, 0x8000u);
}

TEST(EcPermission, TheFirstRefusalBitSelectsTheText) {
    struct Case {
        const char* flags;
        bool permitted;
        const char* text;
    };
    // The upper four bits refuse, each with its own text, and the lowest one set decides: 0x30 has
    // 0x10 and 0x20 set and shows the first text, 0xC0 shows the one for 0x40. The bits in 0x05 do
    // not refuse.
    const Case cases[] = {
        {"0x00", true, ""}, {"0x05", true, ""}, {"0x30", false, "EC says ten"},
        {"0x20", false, "EC says twenty"}, {"0xC0", false, "EC says forty"}, {"0x80", false, "EC says eighty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        json ec = {{"flags", c.flags}, {"size", "0x10000"},
                   {"texts", {"EC says ten", "EC says twenty", "EC says forty", "EC says eighty"}}};
        Discovery f(json{{"bios", {{"ec", ec}}}});
        ASSERT_EQ(f.discover(), 0);
        // The discovery may have printed something itself, so the console is emptied and holds
        // only what the permission check writes.
        f.system.console.clear();
        // Without a message routine the text goes to the console, followed by a line break.
        EXPECT_EQ(checkEcPermission(f.session, nullptr), c.permitted);
        EXPECT_EQ(f.system.console, c.permitted ? "" : std::string(c.text) + "\n");
        EXPECT_TRUE(f.session.flash.ecPresent);
    }
    // A board without an EC record has nothing that could refuse, so the check permits, and
    // ecPresent stays false. In the loop above it was true even for a refusal.
    Discovery none;
    ASSERT_EQ(none.discover(), 0);
    EXPECT_TRUE(checkEcPermission(none.session, nullptr));
    EXPECT_FALSE(none.session.flash.ecPresent);
}

TEST(EcPermission, TheMessageRoutineGetsTheText) {
    json ec = {{"flags", "0x40"}, {"texts", {"", "", "EC busy", ""}}};
    Discovery f(json{{"bios", {{"ec", ec}}}});
    ASSERT_EQ(f.discover(), 0);
    // A lambda without captures can still reach a static variable, which a plain local would not
    // allow. Being static, it keeps its value when the test is repeated in one process, hence the
    // clear.
    static std::string shown;
    shown.clear();
    EXPECT_FALSE(checkEcPermission(f.session, [](Session&, std::string_view text) { shown = text; }));
    // The routine receives the bare text, without the line break that the console variant adds.
    EXPECT_EQ(shown, "EC busy");
}

TEST(EcOnlyFile, TheEcRegionMustHoldTheWholeFile) {
    const testing_support::ScratchDirectory scratch("orbwin-ec-only");
    const std::string path = (scratch / "ec-only.bin").string();
    for (const auto& [fileSize, expected] : {std::pair{0x10000u, true}, {0x10001u, false}}) {
        SCOPED_TRACE(fileSize);
        ASSERT_TRUE(base::writeWholeFile(path, std::vector<std::uint8_t>(fileSize, 0x5A)));
        Discovery f(json{{"bios", {{"ec", {{"size", "0x10000"}}}}}});
        auto& table = f.session.options.table;
        table.markGiven(slot::kRomFile);
        table.addValue(slot::kRomFile, path);
        table.markGiven(slot::kEcBlock);
        f.session.options.ruleFlags.openFlashInterface = false;
        ASSERT_EQ(f.discover(), 0);
        EXPECT_EQ(f.session.flash.ecOnlyFile, expected);
        EXPECT_EQ(f.session.flash.ecOnlyFile, expected);
        // an EC-only file needs the flash interface even when the options said otherwise
        EXPECT_EQ(f.session.flash.serviceOpen, expected);
    }
}

TEST(EcOnlyFile, AnUnreadableRomFileEndsTheRun) {
    for (bool programming : {false, true}) {
        SCOPED_TRACE(programming);
        auto askForEc = [&](Discovery& f) {
            auto& table = f.session.options.table;
            table.markGiven(slot::kRomFile);
            table.addValue(slot::kRomFile, "NOSUCHDIR/EC.BIN");
            table.markGiven(slot::kEcBlock);
            if (programming) table.markGiven(slot::kMainBios);
        };
        const int code = programming ? err::kOpenFileForReading : err::kInvalidEcFile;
        Discovery f(json{{"bios", {{"ec", {{"size", "0x10000"}}}}}});
        askForEc(f);
        EXPECT_EQ(f.discover(), code);
        // the discovery stage shows the banner and ends the run with it
        Discovery g(json{{"bios", {{"ec", {{"size", "0x10000"}}}}}});
        askForEc(g);
        EXPECT_EQ(g.exitValueOf([&] { app::windowsStageHook(g.session, app::Stage::Discovery, {}); }),
                  core::exitValue(g.session, code));
        EXPECT_NE(g.system.console.find(core::errorMessage(g.session, code)), std::string::npos);
    }
}

json layoutPatch(json entries, json names, bool tagInBootBlock = false) {
    // The offset counts from the start of the chip. HeaderRulesAndRecordCounts writes to the same
    // place under the name header, so the two values have to change together.
    return {{"bios", {{"layout", {{"offset", "0x50100"}, {"entries", entries}, {"names", names},
                                  {"tagInBootBlock", tagInBootBlock}}}}}};
}

TEST(LayoutInfo, EntriesAndNamesAreKept) {
    json entries = {{{"type", 1}, {"offset", "0x40000"}, {"size", "0x1000"}}};
    json names = {{{"kind", 0}, {"index", 0}, {"name", "serial"}}, {{"kind", 0}, {"index", 1}, {"name", "oem"}},
                  {{"kind", 1}, {"index", 0}, {"name", "extra"}}};
    for (bool inBootBlock : {false, true}) {
        SCOPED_TRACE(inBootBlock);
        Discovery f(layoutPatch(entries, names, inBootBlock));
        ASSERT_EQ(f.discover(), 0);
        const LayoutInfo& layout = f.session.flash.layout;
        EXPECT_TRUE(layout.read);
        EXPECT_FALSE(layout.failed);
        EXPECT_TRUE(layout.supported);
        // A record starts with five bytes, the last of them the entry count, and each entry takes
        // ten: 5 + 1 * 10 = 15.
        ASSERT_EQ(layout.entries.size(), 5u + 10u);
        EXPECT_EQ(layout.entries[4], 1);  // the count
        EXPECT_EQ(layout.entries[5], 1);  // the type of the one entry
        // more names than entries: every name is kept
        ASSERT_EQ(layout.names.size(), 5u + 3u * 18u);
        // Names take 18 bytes each, with kind and index in the first two. The third one starts at
        // 5 + 2 * 18 = 41, so its text begins at 43.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(layout.names.data()) + 5 + 2 * 18 + 2), "extra");
    }
}

TEST(LayoutInfo, HeaderRulesAndRecordCounts) {
    Discovery f(layoutPatch({{{"type", 2}, {"offset", "0x30000"}, {"size", "0x10000"}}}, json::array()));
    ASSERT_EQ(f.discover(), 0);
    EXPECT_TRUE(f.session.flash.layout.supported);
    EXPECT_TRUE(f.session.flash.layout.names.empty());  // no record 0x51: no names

    // the same information, damaged in the flash, seen through readBiosLayoutInfo again
    auto reread = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
        std::vector<std::uint8_t> image(f.board->flash.contents().begin(), f.board->flash.contents().end());
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        EXPECT_TRUE(f.board->flash.load(image));
        f.session.flash.layout = {};
        return readBiosLayoutInfo(f.session, f.session.flash.segmentF000.bytes());
    };
    const std::size_t header = 0x50100;
    // A header that contradicts the area counts as read but failed. This differs from an address
    // outside the flash, where read stays false as well.
    EXPECT_FALSE(reread(header + 4, {0x00, 0x00}));  // header length differs from the area length
    EXPECT_TRUE(f.session.flash.layout.read);
    EXPECT_TRUE(f.session.flash.layout.failed);
    // Puts back the true length, five bytes of record header and one entry of ten, so that the
    // next check sees only its own damage.
    EXPECT_TRUE(reread(header + 4, {15, 0}));
    // The record follows the 12-byte header and its count is the fifth byte. A count of zero is
    // valid data, so the result is "not supported" and not "failed".
    EXPECT_FALSE(reread(header + 12 + 4, {0}));  // record 0x50 with no entries: no ROM holes
    EXPECT_FALSE(f.session.flash.layout.failed);
    EXPECT_FALSE(f.session.flash.layout.supported);

    // eleven records of an unknown type make the information invalid; ten do not
    for (int records : {10, 11}) {
        SCOPED_TRACE(records);
        // The first record repeats the entry given at the top of the test: type 2, offset 0x30000
        // and size 0x10000, the numbers with their low byte first.
        std::vector<std::uint8_t> area = {0xFF, 0xFF, 0x50, 10, 1, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0};
        // Each unknown record is only its five header bytes. Ten of them make the area 15 + 50 =
        // 65 bytes and eleven make 70, so the length still fits into the single byte used below.
        for (int i = 0; i < records; ++i) area.insert(area.end(), {0xFF, 0xFF, 0x77, 0, 0});
        const auto length = static_cast<std::uint8_t>(area.size());
        std::vector<std::uint8_t> whole = {length, 0, 0, 0, 0, 0, 0, 0, '$', 'L', 'I', 'H', length, 0, 0, 0, 0, 0, 0, 0};
        whole.insert(whole.end(), area.begin(), area.end());
        // The write starts eight bytes before the header, because the area's own length stands
        // there. It is stored a second time in the header, and both must agree, or the information
        // would fail for that reason and not for the number of records.
        EXPECT_EQ(reread(header - 8, whole), records == 10);
        EXPECT_EQ(f.session.flash.layout.failed, records == 11);
    }
}

TEST(LayoutInfo, AnAddressNoBlockHoldsIsNotRead) {
    Discovery f;
    ASSERT_EQ(f.discover(), 0);
    // The four bytes after the tag are the address, low byte first. The default part is addressed
    // from 0x80000 on, so no block holds 0x10000.
    std::vector<std::uint8_t> data = {'$', 'I', 'I', 'M', 0x00, 0x00, 0x01, 0x00};  // 0x10000 lies below the base
    EXPECT_FALSE(readBiosLayoutInfo(f.session, data));
    EXPECT_FALSE(f.session.flash.layout.read);
    // Only three address bytes are left after the tag, one too few, so the tag is found but its
    // address cannot be read.
    data = {'$', 'I', 'I', 'M', 0x00, 0x00, 0x08};  // the address runs past the data
    EXPECT_FALSE(readBiosLayoutInfo(f.session, data));
}

TEST(CmosDefaults, TheProbeAsksTheBiosForTheSize) {
    struct Case {
        const char* name;
        json patch;
        bool supported;
    };
    const Case cases[] = {
        {"size 128", {{"bios", {{"cmosDefaults", {{"size", 128}}}}}}, true},
        {"size 0", {{"bios", {{"cmosDefaults", {{"size", 0}}}}}}, false},
        {"no $SDM", json::object(), false},
        {"SMI refused", {{"bios", {{"cmosDefaults", {{"size", 128}}}}}, {"faults", {{"refuse", {"smi"}}}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Discovery f(c.patch);
        ASSERT_EQ(f.discover(), 0);
        // Remembers how much the discovery printed, so that only the probe's own output is
        // compared.
        const std::size_t printed = f.system.console.size();
        EXPECT_EQ(probeCmosDefaults(f.session), c.supported);
        // a refused SMI says so, as the driver client does
        EXPECT_EQ(f.system.console.substr(printed),
                  std::string(c.name) == "SMI refused" ? "Driver \"HALIX\" status: Unable to access port\n" : "");
        EXPECT_EQ(f.session.flash.cmosDefaults.armed, c.supported);
        // Called for unsupported rows too, where nothing was armed: clearing then changes nothing.
        clearCmosDefaultsProbe(f.session);
        EXPECT_FALSE(f.session.flash.cmosDefaults.armed);
    }
}

TEST(Cleanup, CloseBiosMappingClosesTheSessionAndFreesTheBuffer) {
    Discovery f;
    ASSERT_EQ(f.discover(), 0);
    EXPECT_EQ(closeBiosMapping(f.session), 0);
    // The service log's last line proves that the session was closed through the BIOS and not only
    // marked closed in the session's state.
    EXPECT_EQ(f.board->serviceLog.back().text, "bios close ok");
    EXPECT_FALSE(f.hardware->heldBuffer());
    EXPECT_FALSE(f.session.flash.segmentF000);
    EXPECT_TRUE(f.session.flash.bootBlockData.empty());
    EXPECT_FALSE(f.session.flash.serviceOpen);

    Discovery refused;
    ASSERT_EQ(refused.discover(), 0);
    // The refusal is added after the discovery, so the buffer was handed out normally and only
    // giving it back fails.
    refused.board->faults.refusedRequests.insert(sim::Request::FreeContiguousBuffer);
    EXPECT_EQ(closeBiosMapping(refused.session), err::kFreeBiosBuffer);
}

TEST(OemSmi, TheByteGoesToTheSmiPort) {
    Discovery f(json{{"smiPort", "0xB0"}});
    ASSERT_EQ(f.discover(), 0);
    // The count is taken after the discovery, whose own BIOS calls may also raise SMIs. Only the
    // one added by the write matters.
    const std::size_t before = f.board->smi.calls.size();
    writeSmiCommandPort(f.session, 0x2B);
    ASSERT_EQ(f.board->smi.calls.size(), before + 1);
    EXPECT_EQ(f.board->smi.calls.back().command, 0x2B);
}

namespace robustness {

/// A BIOS made of random bytes: mappings exactly as long as asked (so that a read past one is
/// caught by the address sanitizer), a "$ASF" header with random fields, and a service that
/// answers every call and reads random data with a right checksum.
class RandomBios : public HardwareAccess {
public:
    // All structures and answers are drawn from this one engine, so a failing seed can be repeated
    // exactly, as long as the order of the draws is left alone.
    explicit RandomBios(std::uint32_t seed) : engine_(seed) {}

    std::uint8_t* mapPhysicalMemory(std::uint32_t address, std::uint32_t length) override {
        // Each call adds a mapping of its own and keeps the earlier ones. A list is needed because
        // segment_ points at an element, which a growing vector would move.
        std::vector<std::uint8_t>& mapping = mappings_.emplace_back(length, 0);
        std::span<std::uint8_t> m(mapping);
        // the random offsets may point anywhere: a field that would leave the mapping is left out
        if (address == kFSegmentAddress) {
            // Leaving out the last 20 bytes keeps the tag and the fields written below it inside
            // the mapping. The length must therefore be greater than 20.
            const std::uint32_t at = random_() % (length - 20);
            std::memcpy(m.data() + at, "$ASF", 4);
            m[at + 4] = static_cast<std::uint8_t>(16 + random_() % 48);
            (void)base::store16le(m, at + 8, static_cast<std::uint16_t>(random_() % 3 == 0 ? random_() : 0x100));
            (void)base::store16le(m, at + 10, 0xE000);
            // The parameter block begins right behind a header of 16 to 63 bytes. With the header
            // near the end of the segment the block may lie partly outside, which writePortByte
            // checks before it uses it.
            parameters_ = at + m[at + 4];
            segment_ = &mapping;
            // Each tag is planted with a chance of one half, followed by up to 36 random bytes
            // that stop at the end of the mapping. A later tag may land on an earlier one or on
            // the header, which is one more kind of damage.
            for (const char* tag : {"$iFD", "$ECB", "$IIM", "$SDM", "08.0", "_TG_", "$MA"})
                if (random_() % 2) {
                    const std::size_t where = random_() % (length - 4);
                    std::memcpy(m.data() + where, tag, std::strlen(tag));
                    for (std::size_t i = where + 4; i < std::min<std::size_t>(length, where + 40); ++i)
                        m[i] = static_cast<std::uint8_t>(random_());
                }
            return mapping.data();
        }
        // the runtime segment: tables near where the header says, sane or not
        auto pick = [&](std::uint32_t sane) { return random_() % 8 == 0 ? random_() : sane; };
        const std::uint32_t table = 0x100;
        const std::uint32_t part = pick(0x120) & 0xFFFF;
        (void)base::store32le(m, table, random_() % 16 == 0 ? 0xFFFFFFFF : part);
        (void)base::store32le(m, table + 4, 4096 * (random_() % 3));
        (void)base::store32le(m, table + 8, pick(4096 * (random_() % 4)));
        (void)base::store32le(m, table + 12, random_());
        (void)base::store16le(m, table + 16, static_cast<std::uint16_t>(random_()));
        // Half of the runs describe a 512 KB part. The others mostly say 1024 and now and then any
        // 16-bit number.
        const std::uint32_t kb = random_() % 2 ? 512 : pick(1024) & 0xFFFF;
        const std::uint32_t blocks = pick(0x200) & 0xFFFF, nvram = pick(0x800) & 0xFFFF;
        (void)base::store16le(m, part + 6, static_cast<std::uint16_t>(kb));
        (void)base::store16le(m, part + 8, static_cast<std::uint16_t>(pick(0x140)));
        (void)base::store16le(m, part + 10, static_cast<std::uint16_t>(blocks));
        (void)base::store16le(m, part + 12, static_cast<std::uint16_t>(nvram));
        const std::uint32_t count = random_() % 32;
        // One table in four may hold bad blocks. In the others the blocks of 16 KB follow each
        // other without gaps, and at most 31 of them, 0x7C000 bytes, still fit into a 512 KB part.
        const bool damaged = random_() % 4 == 0;
        (void)base::store16le(m, blocks, static_cast<std::uint16_t>(pick(count)));
        (void)base::store16le(m, blocks + 2, static_cast<std::uint16_t>(random_() % 3));
        // Follows the rule for the flash base: 512 KB gives 0x100000 - 0x80000 = 0x80000, and 1 MB
        // or more gives 0.
        const std::uint32_t partBase = kb * 1024 <= 0x100000 ? 0x100000 - kb * 1024 : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            (void)base::store32le(m, blocks + 4 + 8 * i, damaged ? pick(partBase + i * 0x4000) : partBase + i * 0x4000);
            (void)base::store32le(m, blocks + 8 + 8 * i, damaged ? pick(0x4000) : 0x4000);
        }
        (void)base::store16le(m, nvram, static_cast<std::uint16_t>(random_() % 3));
        (void)base::store32le(m, nvram + 2, pick(partBase));
        (void)base::store32le(m, nvram + 6, 0x1000);
        return mapping.data();
    }
    bool allocContiguousBuffer(std::uint32_t length, ContiguousBuffer& out) override {
        // There is a single buffer, owned by this object. Another allocation would replace its
        // contents and might move it, so an earlier user pointer must not be used afterwards.
        buffer_.assign(length, 0);
        out = {buffer_.data(), 0x100000, length};
        return true;
    }
    bool freeContiguousBuffer() override { return true; }
    bool readPortByte(std::uint16_t, std::uint8_t& value) override {
        value = 0;
        return true;
    }
    bool writePortByte(std::uint16_t, std::uint8_t command) override {
        // A parameter block takes 17 bytes. If it does not fit, the write is still reported as
        // done but no answer appears, as with a BIOS that ignores the call.
        if (!segment_ || parameters_ + 17 > segment_->size()) return true;
        // A read delivers one unit of 1024 random bytes and stores the matching checksum, so that
        // reads succeed and the code behind them gets to work on random data. The status byte is
        // cleared last, for every command, as the sign that the call is finished.
        if (command == command::kRead && buffer_.size() >= 1024) {
            for (std::size_t i = 0; i < 1024; ++i) buffer_[i] = static_cast<std::uint8_t>(random_());
            const std::uint32_t sum = unitChecksum(std::span(buffer_).first(1024));
            (void)base::store32le(*segment_, parameters_ + 12, sum);  // the block lies inside (checked above)
        }
        (*segment_)[parameters_ + 16] = 0;
        return true;
    }
    std::uint16_t raiseSmi(std::uint16_t, std::uint8_t, std::uint32_t) override {
        return static_cast<std::uint16_t>(random_() % 2);
    }

private:
    std::uint32_t random_() { return static_cast<std::uint32_t>(engine_()); }
    std::mt19937 engine_;
    std::list<std::vector<std::uint8_t>> mappings_;  // stable addresses
    // Points into mappings_ and stays null until the F000 segment has been mapped, so port writes
    // before that have no effect.
    std::vector<std::uint8_t>* segment_ = nullptr;
    std::uint32_t parameters_ = 0;
    std::vector<std::uint8_t> buffer_;
};

TEST(Discovery, RandomBiosStructuresAreReadWithinTheirMappings) {
    int succeeded = 0;
    for (std::uint32_t seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE(seed);
        RunFixture f;
        RandomBios bios(seed);
        f.session.hardware = &bios;
        const int code = discoverFlashInterface(f.session);
        // Damaged tables may end in one of these refusals only. A read error is not among them,
        // because this BIOS answers with right checksums, so one would point to a call made with
        // wrong values.
        EXPECT_TRUE(code == 0 || code == err::kBiosNotSupported || code == err::kFlashPartNotSupported ||
                    code == err::kAllocateMemory)
            << code;
        if (code == 0) {
            ++succeeded;
            (void)probeCmosDefaults(f.session);
            (void)checkEcPermission(f.session, [](Session&, std::string_view) {});
        }
        // Closing must work after a failed discovery as well as after a complete one, whatever
        // part of the state had been set up.
        EXPECT_EQ(closeBiosMapping(f.session), 0);
        // The session only borrows the BIOS object. It was declared after the fixture and is
        // destroyed first, so the pointer is cleared before the fixture's own cleanup could follow
        // it.
        f.session.hardware = nullptr;
    }
    EXPECT_GT(succeeded, 0);  // some random tables are whole enough to be read to the end
}

}  // namespace robustness
}  // namespace
}  // namespace platform
