// SMBIOS and NVRAM-CMOS preservation through the flash stage: what the NVRAM holds after an
// NVRAM update with /R, /Rn and /Ln, record by record, and the warnings on the way.
#include "update/smbios.h"

#include <gtest/gtest.h>

#include "options/slots.h"
#include "nvram_records.h"
#include "program_fixture.h"

namespace update {
namespace {

using namespace update_testing;
using mixed::kBoot;
using mixed::kNvram;

// Must equal the offset of mixed::kNvram: withArea() writes the records here, while the flash
// checks select kNvram.
constexpr std::uint32_t kArea = 0x20000;  // the record area: the start of the NVRAM, 4 KB

const std::vector<std::uint8_t> kType0 = smbiosStructure(0, 0x0000, 20, {"QOR", "1.07"});
const std::vector<std::uint8_t> kType1 = smbiosStructure(1, 0x0001, 23, {"QOR", "Board X", "SN-0042"});
const std::vector<std::uint8_t> kType2 = smbiosStructure(2, 0x0002, 11, {"Base"});
// Shares its type with kType1 but not its handle or string, for the tables in which a type occurs
// twice.
const std::vector<std::uint8_t> kOtherType1 = smbiosStructure(1, 0x0011, 23, {"Other"});

NvramRecord systemSmbios(std::uint16_t size = 0x200) { return {kSmbiosRecord, size, joined({kType0, kType1, kType2, smbiosEnd()})}; }
NvramRecord emptySmbios(std::uint16_t size = 0x200) { return {kSmbiosRecord, size, {}}; }
NvramRecord eventLog(std::uint8_t fill) { return {1, 0x60, std::vector<std::uint8_t>(0x40, fill)}; }
NvramRecord shortEventLog(std::uint8_t fill) { return {1, 0x50, std::vector<std::uint8_t>(0x30, fill)}; }
NvramRecord emptied(std::uint16_t type, std::uint16_t size) { return {type, size, {}}; }
NvramRecord cmosRecord(std::uint8_t seed) {
    std::vector<std::uint8_t> data(0x80);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i * 3);
    return {kNvramCmosRecord, 0x100, data};
}
NvramRecord other(std::uint16_t type, std::uint16_t size, std::uint8_t fill) {
    return {type, size, std::vector<std::uint8_t>(size / 2, fill)};
}

// One run of the flash stage: system goes into the board's flash, file into the ROM image, and
// both areas start at kArea. An empty expected list means that the image is programmed unchanged,
// so a case cannot use it to ask for an area without records.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<NvramRecord> system;
    std::vector<NvramRecord> file;
    std::vector<NvramRecord> expected;  // the NVRAM's record area afterwards; empty: the file's
    std::vector<std::string> printed;   // in order
    std::vector<Range> selected = {kNvram};
};

const char* const kNoSmbios = "- Warning: No SMBIOS structures are found. Nothing will be preserved in NVRAM.\n";
const char* const kDoesNotFit = "- Warning: SMBIOS data does not fit and was not preserved.\n";
const char* const kNoCmos = "- Warning: No CMOS data in NVram found.\n           Nothing will be preserved from NVRAM of system.\n";
const char* const kCmosDoesNotFit = "- Warning: CMOS data in NVram does not fit the NVRAM records of rom file.\n"
                                    "           Nothing will be preserved from NVRAM of system.\n";
// Its second line is the same as that of kNoCmos, so only a search for the whole text tells the
// two warnings apart.
const char* const kFileCmos =
    "- Warning: Found NVramasCMOS data in rom file.\n           Nothing will be preserved from NVRAM of system.\n";

std::vector<Case> cases() {
    const std::vector<NvramRecord> file = {eventLog(0x11), emptySmbios(), other(0x30, 0x100, 0x33)};
    // the new BIOS's records: a larger event log, the SMBIOS record and the type-0x20 record
    // after it, 0x10 bytes further on than the board's
    const std::vector<NvramRecord> grown = {eventLog(0x11), emptySmbios(), other(0x20, 0x100, 0x33)};
    // a last structure whose string runs to the end of the record's used length
    const std::vector<std::uint8_t> unterminated = {2, 4, 0x02, 0x00, 'A', 'B', 'C'};
    return {
        {"/R copies the whole record", {"/N", "/R", "/X"}, {eventLog(0xA0), systemSmbios()}, file,
         {eventLog(0x11), systemSmbios(), other(0x30, 0x100, 0x33)}, {}},
        {"/R0 /R11 without type 11 keeps type 0", {"/N", "/R0", "/R11", "/X"}, {eventLog(0xA0), systemSmbios()}, file,
         {eventLog(0x11), {kSmbiosRecord, 0x200, kType0}, other(0x30, 0x100, 0x33)},
         {"- Warning: System doesn't have Type-11 structure\n"}},
        {"/R2 /R0 appends in the option's value order, newest first", {"/N", "/R2", "/R0", "/X"},
         {eventLog(0xA0), systemSmbios()}, file,
         {eventLog(0x11), {kSmbiosRecord, 0x200, joined({kType0, kType2})}, other(0x30, 0x100, 0x33)}, {}},
        {"/Rn where no listed type exists keeps the file's record", {"/N", "/R7", "/R9", "/X"},
         {eventLog(0xA0), systemSmbios()}, file, {},
         {"- Warning: System doesn't have Type-9 structure\n", "- Warning: System doesn't have Type-7 structure\n"}},
        {"two structures of one type preserve nothing", {"/N", "/R", "/X"},
         {eventLog(0xA0), {kSmbiosRecord, 0x200, joined({kType1, kOtherType1, smbiosEnd()})}}, file, {}, {kNoSmbios}},
        {"an empty system record preserves nothing", {"/N", "/R1", "/X"}, {eventLog(0xA0), emptySmbios()}, file, {},
         {kNoSmbios}},
        {"no SMBIOS record preserves nothing", {"/N", "/R", "/X"}, {eventLog(0xA0)}, file, {}, {kNoSmbios}},
        {"/R without /N does nothing", {"/B", "/R", "/X"}, {eventLog(0xA0), systemSmbios()}, file, {}, {}, {kBoot}},
        {"a structure with an unterminated string ends the walk", {"/N", "/R2", "/R1", "/X"},
         {eventLog(0xA0), {kSmbiosRecord, 0x200, joined({kType0, kType1, unterminated})}}, file,
         {eventLog(0x11), {kSmbiosRecord, 0x200, kType1}, other(0x30, 0x100, 0x33)},
         {"- Warning: System doesn't have Type-2 structure\n"}},
        {"a table without its end structure is read to the record's end", {"/N", "/R0", "/X"},
         {eventLog(0xA0), {kSmbiosRecord, 0x200, joined({kType0, kType1})}}, file,
         {eventLog(0x11), {kSmbiosRecord, 0x200, kType0}, other(0x30, 0x100, 0x33)}, {}},
        {"an image record smaller than the system's takes nothing", {"/N", "/R", "/X"},
         {eventLog(0xA0), systemSmbios()}, {eventLog(0x11), emptySmbios(0x40), other(0x30, 0x100, 0x33)}, {},
         {kDoesNotFit}},
        {"a rebuilt record larger than the image's takes nothing", {"/N", "/R1", "/R1", "/X"},
         {eventLog(0xA0), systemSmbios()}, {eventLog(0x11), emptySmbios(0x60), other(0x30, 0x100, 0x33)}, {},
         {kDoesNotFit}},
        {"a rebuilt record over the 64 KB work buffer takes nothing", [] {
             std::vector<std::string> args = {"/N", "/X"};
             for (int i = 0; i < 25; ++i) args.push_back("/R0");
             return args;
         }(),
         {eventLog(0xA0), {kSmbiosRecord, 0xE00, joined({smbiosStructure(0, 0, 200, {std::string(3000, 'v')}), smbiosEnd()})}},
         file, {}, {kDoesNotFit}},
        {"no SMBIOS record in the image at that place takes nothing", {"/N", "/R", "/X"},
         {eventLog(0xA0), systemSmbios()}, {eventLog(0x11), other(0x10, 0x200, 0x44)}, {}, {kDoesNotFit}},
        {"a larger image record keeps its size and the records after it", {"/N", "/R", "/X"},
         {eventLog(0xA0), systemSmbios()}, {eventLog(0x11), emptySmbios(0x300), other(0x30, 0x100, 0x33)},
         {eventLog(0x11), {kSmbiosRecord, 0x300, systemSmbios().data}, other(0x30, 0x100, 0x33)}, {}},

        // a new BIOS whose records lie elsewhere: its event log grew from 0x50 to 0x60 bytes
        {"/R goes into the image's own record after a grown event log", {"/N", "/R", "/X"},
         {shortEventLog(0xA0), systemSmbios(), other(0x20, 0x100, 0x22)}, grown,
         {eventLog(0x11), systemSmbios(), other(0x20, 0x100, 0x33)}, {}},
        {"/R0 goes into the image's own record after a grown event log", {"/N", "/R0", "/X"},
         {shortEventLog(0xA0), systemSmbios(), other(0x20, 0x100, 0x22)}, grown,
         {eventLog(0x11), {kSmbiosRecord, 0x200, kType0}, other(0x20, 0x100, 0x33)}, {}},
        {"a system record that uses more than its size is no SMBIOS record", {"/N", "/R", "/X"},
         {eventLog(0xA0), {kSmbiosRecord, 0x200, systemSmbios().data, 0x210}}, file, {}, {kNoSmbios}},
        {"an image record past a record that uses more than its size is not reached", {"/N", "/R", "/X"},
         {eventLog(0xA0), systemSmbios()}, {{1, 0x60, std::vector<std::uint8_t>(0x40, 0x11), 0x61}, emptySmbios()}, {},
         {kDoesNotFit}},

        {"/N /L0 without a CMOS record keeps the file's NVRAM", {"/N", "/L0", "/X"}, {eventLog(0xA0), systemSmbios()},
         file, {}, {kNoCmos}},
        {"/N /L0 with a CMOS record in the file keeps the file's NVRAM", {"/N", "/L0", "/X"},
         {eventLog(0xA0), cmosRecord(1)}, {eventLog(0x11), cmosRecord(7)}, {}, {kFileCmos}},
        {"/N /L0 empties the records in front and copies them with the CMOS record", {"/N", "/L0", "/X"},
         {eventLog(0xA0), other(0x20, 0x40, 0x22), cmosRecord(1), other(0x50, 0x80, 0x55)},
         {eventLog(0x11), other(0x20, 0x40, 0x66), other(0x30, 0x100, 0x33), other(0x40, 0x80, 0x44)},
         {emptied(1, 0x60), emptied(0x20, 0x40), cmosRecord(1), other(0x40, 0x80, 0x44)}, {}},
        {"without /R an SMBIOS record in front is emptied too", {"/N", "/L0", "/X"}, {systemSmbios(), cmosRecord(1)},
         {emptySmbios(), other(0x30, 0x100, 0x33), other(0x40, 0x80, 0x44)},
         {emptied(kSmbiosRecord, 0x200), cmosRecord(1), other(0x40, 0x80, 0x44)}, {}},
        {"/N /R /L0 keeps the SMBIOS record in front", {"/N", "/R", "/L0", "/X"},
         {systemSmbios(), eventLog(0xA0), cmosRecord(1)}, {emptySmbios(), eventLog(0x11), other(0x30, 0x100, 0x33)},
         {systemSmbios(), emptied(1, 0x60), cmosRecord(1)}, {}},
        {"/N /R /L0 keeps an SMBIOS record between the others", {"/N", "/R", "/L0", "/X"},
         {eventLog(0xA0), systemSmbios(), cmosRecord(1)}, {eventLog(0x11), emptySmbios(), other(0x30, 0x100, 0x33)},
         {emptied(1, 0x60), systemSmbios(), cmosRecord(1)}, {}},
        {"/N /L0 copies the records in front and the CMOS record where the image's records meet them", {"/N", "/L0", "/X"},
         {shortEventLog(0xA0), other(0x20, 0x60, 0x22), cmosRecord(1), other(0x50, 0x80, 0x55)},
         {eventLog(0x11), other(0x20, 0x50, 0x66), other(0x30, 0x100, 0x33), other(0x40, 0x80, 0x44)},
         {emptied(1, 0x50), emptied(0x20, 0x60), cmosRecord(1), other(0x40, 0x80, 0x44)}, {}},
        {"/N /L0 copies nothing when the image has no record where the CMOS record ends", {"/N", "/L0", "/X"},
         {shortEventLog(0xA0), other(0x20, 0x100, 0x22), cmosRecord(1)},
         {eventLog(0x11), other(0x20, 0x100, 0x66), other(0x30, 0x100, 0x33)}, {}, {kCmosDoesNotFit}},
        {"/N /R /L0 after a grown event log keeps the SMBIOS data and the image's chain", {"/N", "/R", "/L0", "/X"},
         {shortEventLog(0xA0), systemSmbios(), cmosRecord(1)}, grown,
         {eventLog(0x11), systemSmbios(), other(0x20, 0x100, 0x33)}, {kCmosDoesNotFit}},
        {"/N /R /L0 never copies the CMOS record over the image's SMBIOS record", {"/N", "/R", "/L0", "/X"},
         {eventLog(0xA0), systemSmbios(), cmosRecord(1)},
         {eventLog(0x11), other(0x20, 0x200, 0x66), emptySmbios(0x100), other(0x30, 0x100, 0x33)},
         {eventLog(0x11), other(0x20, 0x200, 0x66), {kSmbiosRecord, 0x100, systemSmbios().data}, other(0x30, 0x100, 0x33)},
         {kCmosDoesNotFit}},
        {"/N /R /L0 copies nothing when the image has no record where the records in front start", {"/N", "/R", "/L0", "/X"},
         {systemSmbios(), eventLog(0xA0), cmosRecord(1)},
         {emptySmbios(0x1F0), {1, 0x70, std::vector<std::uint8_t>(0x40, 0x11)}, other(0x30, 0x100, 0x33)},
         {{kSmbiosRecord, 0x1F0, systemSmbios().data}, {1, 0x70, std::vector<std::uint8_t>(0x40, 0x11)},
          other(0x30, 0x100, 0x33)},
         {kCmosDoesNotFit}},
        {"a record in front that uses more than its size ends the walk", {"/N", "/L0", "/X"},
         {{1, 0x60, std::vector<std::uint8_t>(0x40, 0xA0), 0x61}, cmosRecord(1)},
         {eventLog(0x11), other(0x30, 0x100, 0x33), other(0x40, 0x80, 0x44)}, {}, {kNoCmos}},
    };
}

// Takes the image by value, so the caller's copy stays as it was. The image must reach past the
// record area, as std::copy does not check. Bytes outside the area keep their pseudo-random
// contents.
std::vector<std::uint8_t> withArea(std::vector<std::uint8_t> image, const std::vector<NvramRecord>& records) {
    const std::vector<std::uint8_t> area = recordArea(records);
    std::copy(area.begin(), area.end(), image.begin() + kArea);
    return image;
}

// Each case gets a fresh fixture. Options, flash and image must be in place before the discovery
// stage, which programAndExit() runs itself unless the case has already done so.
TEST(PreserveNvram, KeepsTheSystemsRecords) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ProgramFixture f;
        // /L0 joins the options after the discovery stage, which would refuse it while its CMOS
        // load is to come: the flash stage sees it as a run that loads CMOS defaults does
        std::vector<std::string> args = c.args;
        // std::erase both takes /L0 out of the arguments and tells whether it was there.
        const bool loadCmos = std::erase(args, "/L0") > 0;
        f.options(args);
        // Board and image use different seeds, so a byte taken from the wrong side shows in the
        // comparison.
        f.flashWith(withArea(pseudoRandom(0x40000, 11), c.system));
        const std::vector<std::uint8_t> image = withArea(pseudoRandom(0x40000, 29), c.file);
        f.image(image);
        if (loadCmos) {
            // Called here so that /L0 can be added behind it. programAndExit() sees that the
            // discovery is done and goes straight to the flash stage.
            f.discover();
            f.session.options.table.markGiven(options::slot::kLoadCmos);
            f.session.options.table.setNumbers(options::slot::kLoadCmos, 1);
        }
        EXPECT_EQ(f.programAndExit(), 0) << f.system.console;
        // the preserved bytes are the board's, everything else the file's
        const std::vector<std::uint8_t> expected = c.expected.empty() ? image : withArea(image, c.expected);
        // f.before is the flash as flashWith() left it, the reference for what lies outside the
        // selected ranges.
        expectFlashProgrammed(f.board->flash, f.before, expected, c.selected);
        std::size_t from = 0;
        for (const std::string& line : c.printed) {
            const std::size_t at = f.system.console.find(line, from);
            EXPECT_NE(at, std::string::npos) << line << "\n" << f.system.console;
            // Searching on from the end of the last match enforces the order of the warnings.
            // After a miss the position stays, so the remaining lines are still looked for.
            if (at != std::string::npos) from = at + line.size();
        }
        // A case that lists no text must run without a single warning, not just without the ones
        // known here.
        if (c.printed.empty()) {
            EXPECT_EQ(f.system.console.find("- Warning"), std::string::npos) << f.system.console;
        }
    }
}

TEST(PreserveNvram, TheSmbiosWarningIsEnglishInTheChineseBuild) {
    ProgramFixture f(mixedLayout(), base::Language::SimplifiedChinese);
    f.options({"/N", "/R", "/X"});
    f.flashWith(withArea(pseudoRandom(0x40000, 11), {eventLog(0xA0), systemSmbios()}));
    const std::vector<std::uint8_t> image = withArea(pseudoRandom(0x40000, 29), {eventLog(0x11), emptySmbios(0x40)});
    f.image(image);
    EXPECT_EQ(f.programAndExit(), 0);
    // a "- Warning: " line is English in both builds
    EXPECT_NE(f.system.console.find("- Warning: SMBIOS data does not fit and was not preserved.\n"), std::string::npos)
        << f.system.console;
    expectFlashProgrammed(f.board->flash, f.before, image, {kNvram});
}

TEST(PreserveNvram, NothingWithoutARomImage) {
    // the steps run before the programming; without an image they write into nothing
    ProgramFixture f;
    f.options({"/N", "/R"});
    // The board holds both an SMBIOS and a CMOS record, so the empty results below come from the
    // absent image and not from a lack of data to preserve.
    f.flashWith(withArea(pseudoRandom(0x40000, 11), {eventLog(0xA0), systemSmbios(), cmosRecord(1)}));
    f.discover();
    // Set after the discovery for the same reason as in the test above. The two steps are then
    // called directly, without the flash stage around them.
    f.session.options.table.markGiven(options::slot::kLoadCmos);
    EXPECT_EQ(PreserveSmbios(f.session), 0);
    EXPECT_EQ(PreserveNvramCmos(f.session), 0);
    EXPECT_TRUE(f.session.rom.image.bytes.empty());
    EXPECT_TRUE(f.session.update.editedImage.empty());
}

TEST(PreserveNvram, NothingIntoAnImageWithoutTheRecordArea) {
    // an image too short to hold the record area has no records to take the system's
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"/N", "/R"}, std::string(kDoesNotFit) + kCmosDoesNotFit},
        {{"/N"}, kCmosDoesNotFit},
    };
    for (const auto& [args, printed] : cases) {
        SCOPED_TRACE(args.size());
        ProgramFixture f;
        f.options(args);
        f.flashWith(withArea(pseudoRandom(0x40000, 11), {eventLog(0xA0), systemSmbios(), cmosRecord(1)}));
        const std::vector<std::uint8_t> image = pseudoRandom(0x10000, 29);
        f.image(image);
        f.discover();
        f.session.options.table.markGiven(options::slot::kLoadCmos);
        EXPECT_EQ(PreserveSmbios(f.session), 0);
        EXPECT_EQ(PreserveNvramCmos(f.session), 0);
        EXPECT_EQ(f.system.console, printed);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), f.session.rom.image.bytes.begin(), f.session.rom.image.bytes.end()));
    }
}

// Structures that end within the record are entered by type. A cut header or an overlong formatted
// part ends the walk: {3, 8} has two of four header bytes and leaves type 0 in place, while length
// 0xF0 in seven bytes leaves no entry at all. A repeated type discards the whole table, not just
// the second structure.
TEST(SmbiosTable, BuildsOneEntryPerType) {
    struct TableCase {
        const char* name;
        std::vector<std::uint8_t> data;
        std::vector<std::pair<int, std::size_t>> entries;  // type, total length; empty: no table
    };
    const std::vector<TableCase> tableCases = {
        {"three structures and the end", joined({kType0, kType1, kType2, smbiosEnd()}),
         {{0, kType0.size()}, {1, kType1.size()}, {2, kType2.size()}}},
        {"a strings part that begins with its zero counts one byte", joined({smbiosStructure(4, 4, 3, {}), smbiosEnd()}),
         {{4, 8}}},
        {"nothing but the end", smbiosEnd(), {}},
        {"a repeated type", joined({kType1, kOtherType1, smbiosEnd()}), {}},
        {"a formatted part running past the record", {9, 0xF0, 0x01, 0x00, 1, 2, 3}, {}},
        {"a structure header cut by the record's end", joined({kType0, {3, 8}}), {{0, kType0.size()}}},
    };
    for (const TableCase& c : tableCases) {
        SCOPED_TRACE(c.name);
        // Sixteen bytes stand in front for the record's header; the structures are read from
        // behind it.
        std::vector<std::uint8_t> record(16, 0);
        record.insert(record.end(), c.data.begin(), c.data.end());
        const std::optional<SmbiosTable> table = buildSmbiosTable(record);
        // A walk that finds no structure gives no table rather than an empty one, so the end
        // structure alone and a repeated type look the same to the caller.
        ASSERT_EQ(table.has_value(), !c.entries.empty());
        if (!table) continue;
        // Counting the filled entries catches a type that the case does not list; the loop below
        // would miss it.
        std::size_t count = 0;
        for (const auto& entry : *table) count += entry.has_value();
        EXPECT_EQ(count, c.entries.size());
        for (auto [type, length] : c.entries) {
            // Must stop the test here, because the next line dereferences the entry.
            ASSERT_TRUE((*table)[type]);
            EXPECT_EQ((*table)[type]->length, length);
        }
    }
}

}  // namespace
}  // namespace update
