// The MA information and MAC update through the flash stage: which MA data the boot block
// holds afterwards, with a valid boot block checksum, for every case of system record, file
// record and /M, and the runs refused before anything is written.
#include "update/ma_information.h"

#include <optional>

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "options/parser.h"
#include "program_fixture.h"

namespace update {
namespace {

using namespace update_testing;
using mixed::kBoot;
using mixed::kMain1;
using mixed::kMain2;
using mixed::kNvram;

using Bytes = std::vector<std::uint8_t>;

// The test parts are 256 KB (0x40000 bytes), so the boot block runs from 0x38000 up to the last
// byte. A record near its end therefore also runs into the end of the part.
constexpr std::uint32_t kBootBlock = 0x38000;  // 32 KB at the top of the part
constexpr std::uint32_t kBootBlockSize = 0x8000;
// The tag sits at 0x3F000 and the checksum dword at 0x3F004, clear of both MA records.
constexpr std::uint32_t kChecksumTag = kBootBlock + 0x7000;  // "$BCS", the dword after it
// The system's record is at 0x3C000 and the file's at 0x3D000. With different places, a run that
// writes MA data where the old boot block had its record, instead of where the new one has it,
// fails the comparison.
constexpr std::uint32_t kSystemMa = kBootBlock + 0x4000;
constexpr std::uint32_t kFileMa = kBootBlock + 0x5000;

// The MA values share no byte between board and file records, so a wrong source shows up in the
// first byte that differs.
const Bytes kSix = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const Bytes kEight = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
const Bytes kFileSix = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
const Bytes kNewMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

/// Flash contents or an image: distinct bytes, no '$' in the boot block but for "$BCS" and
/// the "$MA" record (with this length byte, when given).
Bytes withBootBlock(std::uint32_t seed, std::uint32_t maAt, const std::optional<Bytes>& ma,
                    std::optional<std::uint8_t> lengthByte = std::nullopt) {
    // The same seed gives the same contents, so a test can build the flash and the image apart and
    // still know both exactly.
    Bytes bytes = pseudoRandom(0x40000, seed);
    // Random data could otherwise form a tag by chance and be found before the planted one. The
    // sweep has to come before the tags are copied in, or it would turn their own '$' into '%'.
    for (std::uint32_t i = kBootBlock; i < bytes.size(); ++i)
        if (bytes[i] == '$') bytes[i] = '%';
    std::copy_n("$BCS", 4, bytes.begin() + kChecksumTag);
    if (ma) {
        std::copy_n("$MA", 3, bytes.begin() + maAt);
        // The length byte counts the four header bytes as well as the data: 6 data bytes give 10,
        // and 8 give 12. A given length byte replaces this value without changing how much data is
        // stored.
        bytes[maAt + 3] = lengthByte.value_or(static_cast<std::uint8_t>(4 + ma->size()));
        // a record placed near the end keeps only the data bytes the part holds
        const std::size_t n = std::min<std::size_t>(ma->size(), bytes.size() - (maAt + 4));
        // For a record at 0x3FFF8 the data starts at 0x3FFFC, which leaves room for 4 of the 6
        // bytes. Without the limit the copy would write past the end of the vector.
        std::copy_n(ma->begin(), n, bytes.begin() + maAt + 4);
    }
    return bytes;
}

/// The flash's boot block sums to zero in dwords: its checksum is valid.
void expectValidChecksum(const ProgramFixture& f) {
    const auto flash = f.board->flash.contents();
    // The sum covers the whole 32 KB including the checksum dword itself, so changing MA data
    // without adjusting that dword leaves a nonzero sum.
    EXPECT_EQ(base::sumOfDwords(flash.subspan(kBootBlock, kBootBlockSize)), 0u);
}

/// What the flash should hold: the image with the MA data at the record, and the checksum
/// dword the flash holds (checked to be valid on its own).
Bytes expectedWith(const ProgramFixture& f, Bytes image, std::uint32_t maAt, const Bytes& data) {
    // The header of the record, with its length byte, stays as the image has it; data shorter than
    // the record leaves the remaining bytes of the image in place.
    std::copy(data.begin(), data.end(), image.begin() + maAt + 4);
    const auto flash = f.board->flash.contents();
    // The dword is taken from the flash, so comparing with this image says nothing about the
    // checksum. Callers must pair it with expectValidChecksum, and must call it after the run,
    // when the flash has its final contents.
    std::copy_n(flash.begin() + kChecksumTag + 4, 4, image.begin() + kChecksumTag + 4);
    return image;
}

// The lines must appear in the given order, since the search for one starts where the previous
// match ended. A line that is not found leaves the position alone, so the later ones are still
// checked.
void expectPrinted(const ProgramFixture& f, const std::vector<std::string>& lines) {
    std::size_t from = 0;
    for (const std::string& line : lines) {
        const std::size_t at = f.system.console.find(line, from);
        EXPECT_NE(at, std::string::npos) << line << "\n" << f.system.console;
        if (at != std::string::npos) from = at + line.size();
    }
}

struct FileCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<Bytes> systemMa;
    std::optional<Bytes> fileMa;
    int exitValue;
    // The ranges the run has to program, which also show what options a new MAC turns on by
    // itself: kBoot can be listed without /B in the arguments. Refused runs and /MAI have none.
    std::vector<Range> selected;
    std::optional<Bytes> expectedMa;  // the file record's data afterwards; none: the image unchanged
    std::vector<std::string> printed = {};
    // Overrides the length byte of the board's record. The value 0xFF also makes the test move
    // that record to the end of the part.
    std::optional<std::uint8_t> systemLengthByte = std::nullopt;
};

std::vector<FileCase> fileCases() {
    const Bytes fumaShort = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x17, 0x18};
    const std::vector<Range> all = {kMain1, kMain2, kBoot};
    return {
        {"equal lengths keep the board's MA", {"/P", "/B", "/X"}, kSix, kFileSix, 0, all, kSix},
        {"different lengths without /FUMA keep the file's", {"/P", "/B", "/X"}, kSix, kEight, 0, all, std::nullopt},
        {"/FUMA copies the system's 6 bytes over the file's 8", {"/P", "/B", "/FUMA", "/X"}, kSix, kEight, 0, all, fumaShort},
        {"/FUMA copies 6 of the system's 8 bytes", {"/P", "/B", "/FUMA", "/X"}, kEight, kFileSix, 0, all,
         Bytes(kEight.begin(), kEight.begin() + 6)},
        {"no MA on the board keeps the file's", {"/P", "/B", "/X"}, std::nullopt, kFileSix, 0, all, std::nullopt},
        {"a length byte below 4 is no MA record", {"/P", "/B", "/X"}, kSix, kFileSix, 0, all, std::nullopt, {}, 3},
        {"a record running past the boot block is no MA record", {"/P", "/B", "/X"}, kSix, kFileSix, 0, all,
         std::nullopt, {}, 0xFF},
        {"a new MAC into the file's record selects /B and /P", {"/N", "/M001122334455", "/X"}, std::nullopt, kFileSix, 0,
         {kMain1, kMain2, kNvram, kBoot}, kNewMac},
        {"a new MAC longer than the file's MA data", {"/M00112233445566", "/X"}, std::nullopt, kFileSix,
         err::kInvalidMac, {}, std::nullopt},
        {"a new MAC with both records selects /B", {"/N", "/M001122334455", "/X"}, kSix, kFileSix, 0, {kNvram, kBoot},
         kNewMac},
        {"a shorter new MAC writes the start of the MA data", {"/B", "/M0011", "/X"}, kSix, kFileSix, 0, {kBoot},
         Bytes{0x00, 0x11, 0x23, 0x24, 0x25, 0x26}},
        {"a 7-byte MAC against 6-byte MA data", {"/M00112233445566", "/X"}, kSix, kFileSix, err::kInvalidMac, {},
         std::nullopt},
        {"a new MAC with records of different lengths", {"/M001122334455", "/X"}, kSix, kEight, err::kInvalidMac, {},
         std::nullopt},
        {"a new MAC without MA anywhere", {"/M001122334455", "/X"}, std::nullopt, std::nullopt, err::kMacNotSupported,
         {}, std::nullopt},
        // the system's own boot block takes a new MAC only when no ROM file is given
        {"a new MAC for a ROM file without an MA record", {"/P", "/B", "/M0A0B0C0D0E0F", "/X"}, kSix, std::nullopt,
         err::kInvalidOption, {}, std::nullopt,
         {"- No MA information in given ROM File.\n  /M can't be given with it.\n", "- Error: Invalid option\n"}},
        {"a new MAC alone for a ROM file without an MA record", {"/M0A0B0C0D0E0F", "/X"}, kSix, std::nullopt,
         err::kInvalidOption, {}, std::nullopt, {"- No MA information in given ROM File.\n"}},
        {"/MAI shows both records and programs nothing", {"/MAI", "/X"}, kSix, kFileSix, 0, {}, std::nullopt,
         {"- ROM File MA information:   21 22 23 24 25 26 \n", "- System ROM MA information: AA BB CC DD EE FF \n"}},
        {"/MAI with a file without MA", {"/MAI", "/P", "/N", "/B", "/X"}, kSix, std::nullopt, 0, {}, std::nullopt,
         {"- No MA information in given ROM File.\n", "- System ROM MA information: AA BB CC DD EE FF \n"}},
        {"/MAI without MA anywhere", {"/MAI", "/X"}, std::nullopt, std::nullopt, 0, {}, std::nullopt,
         {"- No MA information in given ROM File.\n", "- No MA information in current system ROM.\n"}},
    };
}

TEST(UpdateMaInformation, TheBootBlockGetsTheRightMaData) {
    for (const FileCase& c : fileCases()) {
        SCOPED_TRACE(c.name);
        ProgramFixture f;
        f.options(c.args);
        // From 0x3FFF8 a length of 0xFF would reach 0x400F7, beyond the block's end at 0x40000, so
        // this record must be ignored and the file's MA data kept.
        const std::uint32_t systemAt = c.systemLengthByte == 0xFF ? 0x3FFF8 : kSystemMa;
        // Seeds 11 and 29 make the old and new contents differ nearly everywhere, so a range that
        // was wrongly programmed or wrongly left out is noticed.
        f.flashWith(withBootBlock(11, systemAt, c.systemMa, c.systemLengthByte));
        const Bytes image = withBootBlock(29, kFileMa, c.fileMa);
        f.image(image);
        EXPECT_EQ(f.programAndExit(), c.exitValue) << f.system.console;
        if (c.expectedMa) {
            // The expected data goes to the file's record position, because the image's boot block
            // replaces the board's and brings its own record.
            expectFlashProgrammed(f.board->flash, f.before, expectedWith(f, image, kFileMa, *c.expectedMa), c.selected);
            expectValidChecksum(f);
        } else {
            // Without expected MA data the image must arrive byte for byte, its checksum dword
            // included. With an empty range list the same call checks that the flash was left
            // alone.
            expectFlashProgrammed(f.board->flash, f.before, image, c.selected);
        }
        expectPrinted(f, c.printed);
    }
}

struct SystemCase {
    const char* name;
    std::vector<std::string> args;  // no ROM file
    std::optional<Bytes> systemMa;
    int exitValue;
    std::optional<Bytes> expectedMa;  // programmed into the boot block; none: nothing written
    std::vector<std::string> printed = {};
};

TEST(UpdateMaInformation, ANewMacWithoutARomFileProgramsOnlyTheBootBlock) {
    // The refusal prints this line first and then names the option that cannot be combined with
    // the new address.
    const char* const refused =
        "- A new MAC address without an MA record in the ROM file programs the system's own boot block only:\n";
    const std::vector<SystemCase> cases = {
        {"the new address", {"/M001122334455"}, kSix, 0, kNewMac},
        {"a shorter address", {"/M0011"}, kSix, 0, Bytes{0x00, 0x11, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"an address longer than the MA data", {"/M00112233445566"}, kSix, err::kInvalidMac, std::nullopt},
        {"no MA on the board", {"/M001122334455"}, std::nullopt, err::kMacNotSupported, std::nullopt},
        {"with /N", {"/M001122334455", "/N"}, kSix, err::kInvalidOption, std::nullopt,
         {refused, "  /N can't be given with it.\n", "- Error: Invalid option"}},
        {"with /R", {"/M001122334455", "/R"}, kSix, err::kInvalidOption, std::nullopt, {"  /R can't be given with it.\n"}},
        {"with /CLNEVNLOG", {"/M001122334455", "/CLNEVNLOG"}, kSix, err::kInvalidOption, std::nullopt,
         {"  /CLNEVNLOG can't be given with it.\n"}},
        {"with /ECUF", {"/M001122334455", "/ECUF"}, kSix, err::kInvalidOption, std::nullopt,
         {"  /ECUF can't be given with it.\n"}},
    };
    for (const SystemCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFixture f;
        std::vector<std::string> all = {"ORBWIN.exe"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        // Parsing has to succeed even for the combinations that are refused later, so the exit
        // value below comes from the run and not from the command line parser.
        ASSERT_EQ(options::parseCommandLine(f.session.options, all), 0);
        // With no ROM file the board's own contents serve as the image, so the expected flash is
        // this copy with new MA data at kSystemMa. The address 0011 over AA BB CC DD EE FF gives
        // 00 11 CC DD EE FF.
        const Bytes flash = withBootBlock(11, kSystemMa, c.systemMa);
        f.flashWith(flash);
        EXPECT_EQ(f.programAndExit(), c.exitValue) << f.system.console;
        if (c.expectedMa) {
            // the rest of the part is not touched: only the boot block is programmed
            expectFlashProgrammed(f.board->flash, f.before, expectedWith(f, flash, kSystemMa, *c.expectedMa), {kBoot});
            expectValidChecksum(f);
        } else {
            expectFlashProgrammed(f.board->flash, f.before, flash, {});
        }
        expectPrinted(f, c.printed);
    }
}

// The offset is that of the '$', and the length includes the 4-byte header. A record fits when
// offset plus length does not pass the block's size.
TEST(MaRecord, FoundOnlyWhenItFitsTheBootBlock) {
    struct RecordCase {
        const char* name;
        Bytes block;
        std::optional<std::uint32_t> offset;
        std::uint8_t length = 0;
    };
    // In the first case 1 + 10 = 11 lies within 12 bytes, and in the second 0 + 6 ends exactly at
    // the block's end. A length of 8 in a 6-byte block does not fit. In the last case the second
    // tag would fit, at 4 + 4 = 8, but the search does not go on after the bad first one.
    const std::vector<RecordCase> cases = {
        {"a record of 6 data bytes", {'x', '$', 'M', 'A', 10, 1, 2, 3, 4, 5, 6, 'y'}, 1, 10},
        {"a record that ends with the block", {'$', 'M', 'A', 6, 1, 2}, 0, 6},
        {"a record of no data", {'$', 'M', 'A', 4}, 0, 4},
        {"a length byte below 4", {'$', 'M', 'A', 3, 1, 2, 3}, std::nullopt},
        {"a record past the block's end", {'$', 'M', 'A', 8, 1, 2}, std::nullopt},
        {"the tag without its length byte", {'x', '$', 'M', 'A'}, std::nullopt},
        {"only the first tag counts", {'$', 'M', 'A', 2, '$', 'M', 'A', 4}, std::nullopt},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<MaRecord> record = findMaRecord(c.block);
        // This must stop the test on a mismatch, since the lines below dereference both optionals.
        ASSERT_EQ(record.has_value(), c.offset.has_value());
        if (!record) continue;
        EXPECT_EQ(record->offset, *c.offset);
        EXPECT_EQ(record->length, c.length);
    }
    // Hex digits are taken in either case, two to a byte.
    EXPECT_EQ(macAddressBytes("001122aAbB"), (Bytes{0x00, 0x11, 0x22, 0xAA, 0xBB}));
    EXPECT_EQ(macAddressBytes("00112"), (Bytes{0x00, 0x11}));  // the GUI's field may end on half a pair
}

}  // namespace
}  // namespace update
