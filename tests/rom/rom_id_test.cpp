// ROM ID searches, the file's ROM ID module, and the recognition of full flash images and ME
// firmware files.
#include "rom/rom_id.h"

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "base/message_tables.h"
#include "options/slots.h"
#include "tests/rom/rom_fixtures.h"
#include "tests/support/run_fixture.h"

namespace {

using namespace rom_fixtures;

// Tells whether a warning was raised during the run. The ID must be one the table holds, because
// the entry found is used at once.
bool raised(const app::Session& session, int id) {
    return (session.options.warnings.find(id)->flags & warn::kRaised) != 0;
}

// Bytes of 0xFF are neither alphanumeric nor part of a tag, so a search finds nothing but what a
// test writes.
std::vector<std::uint8_t> blank(std::size_t n) { return std::vector<std::uint8_t>(n, 0xFF); }

// Overwrites in place without growing the vector, so the text must fit between the position and
// the end.
void put(std::vector<std::uint8_t>& v, std::size_t at, const std::string& s) { std::copy(s.begin(), s.end(), v.begin() + at); }

// A tagged ID is looked for as well as a bare run of exactly eight alphanumerics near the end. In
// the third case the tag begins 8 bytes before the end, leaving room for four of the eight ID
// characters, so it does not count.
TEST(BootBlockRomId, Searches) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::string>> writes;  // offsets from the end of 4096 bytes
        std::string id;
    } cases[] = {
        {"the last $BTS wins", {{4000, "$BTSFIRST123"}, {3000, "$BTSsecond45"}}, "SECOND45"},
        {"lower case is reported upper case", {{100, "$BTSbrdx1000"}}, "BRDX1000"},
        {"a tag whose ID runs past the end is ignored", {{8, "$BTS1234"}}, ""},
        {"eight alphanumerics near the end", {{200, "ABCD1234 "}}, "ABCD1234"},
        {"nine alphanumerics are no ID", {{200, "ABCD12345 "}}, ""},
        {"a run still open 17 bytes before the end is not taken", {{20, "ABCD1234"}}, ""},
        {"the last run near the end wins", {{250, "AAAA1111-"}, {200, "BBBB2222-"}}, "BBBB2222"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps a warning raised by one from showing up in the next.
        testing_support::RunFixture f;
        auto data = blank(4096);
        // Offsets count back from the end: 200 puts the text at 4096 - 200 = 3896.
        for (const auto& [fromEnd, text] : c.writes) put(data, 4096 - fromEnd, text);
        rom::RomId id{};
        EXPECT_EQ(rom::FindBootBlockRomId(f.session.options.warnings, data, id), !c.id.empty());
        EXPECT_EQ(std::string(rom::romIdText(id)), c.id);
        // The warning and the return value must agree: it is raised exactly when no ID was found.
        EXPECT_EQ(raised(f.session, warn::kRomIdNotInBootBlock), c.id.empty());
    }
}

// The boot block supplies BRDX1000 in each case. A runtime tag replaces it when its ID differs,
// and that case alone raises the mismatch warning. Without a tag the boot block's ID stands and
// nothing is raised.
TEST(SystemRomId, ARuntimeTagThatDiffersWins) {
    struct Case {
        const char* name;
        std::string runtimeId;
        std::string id;
        bool mismatch;
    } cases[] = {
        {"no tag", "", "BRDX1000", false},
        {"same ID", "BRDX1000", "BRDX1000", false},
        {"different ID", "brdx9999", "BRDX9999", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RunFixture f;
        auto boot = blank(4096);
        put(boot, 100, "$BTSBRDX1000");
        auto runtime = blank(0x10000);
        if (!c.runtimeId.empty()) put(runtime, 0x8000, "_TG_" + c.runtimeId);
        rom::RomId id{};
        rom::FindSystemRomId(f.session.options.warnings, boot, runtime, id);
        EXPECT_EQ(std::string(rom::romIdText(id)), c.id);
        EXPECT_EQ(raised(f.session, warn::kRomIdBootRuntimeMismatch), c.mismatch);
    }
}

TEST(FileRomId, FromTheRomIdModule) {
    auto plan = basicPlan();
    // Written in lower case to show that an ID read from the module is reported in upper case too.
    plan.romIdModule = "brdx2000";
    auto a = analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    rom::RomId id{};
    EXPECT_EQ(rom::GetFileRomId(a->model(), id), 0);
    EXPECT_EQ(std::string(rom::romIdText(id)), "BRDX2000");
}

TEST(FileRomId, AModuleShorterThanAnIdHoldsNone) {
    // the module's buffer has spare 0xFF bytes (or an expansion's zeros) behind its own
    struct Case {
        std::string data;
        bool compress;
        int code;
        const char* id;
    };
    const Case cases[] = {
        {"brdx2000", false, 0, "BRDX2000"}, {"brdx2000", true, 0, "BRDX2000"}, {"BRDX200", false, err::kModuleExtract, ""},
        {"BRDX", false, err::kModuleExtract, ""}, {"", false, err::kModuleExtract, ""}, {"BRDX20", true, err::kModuleExtract, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data + (c.compress ? ", compressed" : ", stored"));
        auto plan = basicPlan();
        // Removes the plan's own ROM ID module, so that the one added next is the only one the
        // lookup can find.
        plan.romIdModule.reset();
        plan.modules.push_back(module(rom::module_type::kRomId, text(c.data), c.compress));
        auto a = analyse(romkit::buildImage(plan));
        ASSERT_EQ(a->status, 0);
        rom::RomId id{};
        EXPECT_EQ(rom::GetFileRomId(a->model(), id), c.code);
        // A short module must leave the ID empty. The boot block still carries BRDX1000, so this
        // also shows that there is no fallback to it.
        EXPECT_EQ(std::string(rom::romIdText(id)), c.id);
    }
}

// Builds an 18-byte record with three little-endian dwords at 6, 10 and 14; the last one ends
// exactly at the record's end. The first six bytes stay zero.
std::vector<std::uint8_t> meRecord(std::uint32_t meSize, std::uint32_t regionOffset, std::uint32_t regionLength) {
    std::vector<std::uint8_t> r(18, 0);
    write32(r, 6, meSize);
    write32(r, 10, regionOffset);
    write32(r, 14, regionLength);
    return r;
}

TEST(ClassifyRomFile, Kinds) {
    // Makes a file recognisable as a full flash image by the four signature bytes at offset 16.
    // The tag 300 bytes before the end is optional, since without it the kind becomes
    // RomDataUnreadable.
    auto fullImage = [](std::size_t size, bool bts) {
        auto v = blank(size);
        const std::uint8_t signature[4] = {0x5A, 0xA5, 0xF0, 0x0F};
        std::copy_n(signature, 4, v.begin() + 16);
        if (bts) put(v, size - 300, "$BTSBRDX1000");
        return v;
    };
    // The last two fields give the part of the file the caller is left with. In the larger full
    // image the region 0x18000 + 0x8000 ends exactly at 0x20000 and matches the flash size, so the
    // view narrows to it. A region of 0x4000 does not match a flash of 0x8000, and the view stays
    // whole.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::uint32_t flashSize;
        std::vector<std::uint8_t> me;
        rom::RomFileKind kind;
        std::size_t narrowedOffset, narrowedLength;
    } cases[] = {
        {"a BIOS image", blank(0x8000), 0x8000, {}, rom::RomFileKind::BiosImage, 0, 0x8000},
        {"an ME firmware file", blank(0x3000), 0x8000, meRecord(0x3000, 0, 0), rom::RomFileKind::MeFirmwareFile, 0, 0x3000},
        {"a full image of the flash size", fullImage(0x10000, true), 0x10000, {}, rom::RomFileKind::FullFlashImage, 0, 0x10000},
        {"a full image larger than the flash", fullImage(0x20000, true), 0x8000, meRecord(0, 0x18000, 0x8000),
         rom::RomFileKind::FullFlashImage, 0x18000, 0x8000},
        {"no ME record", fullImage(0x20000, true), 0x8000, {}, rom::RomFileKind::MeDataUnreadable, 0, 0x20000},
        {"a region that does not fit", fullImage(0x20000, true), 0x8000, meRecord(0, 0x18000, 0x4000),
         rom::RomFileKind::MeDataUnreadable, 0, 0x20000},
        {"no $BTS", fullImage(0x10000, false), 0x10000, {}, rom::RomFileKind::RomDataUnreadable, 0, 0x10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rom::RomState state;
        std::span<const std::uint8_t> file(c.file);
        // The span is passed by reference and may be narrowed by the call, which is why it is
        // declared anew for each case.
        EXPECT_EQ(rom::ClassifyRomFile(state, file, c.flashSize, c.me), c.kind);
        // Comparing addresses shows that the result is still a view into the same file and not a
        // copy.
        EXPECT_EQ(file.data(), c.file.data() + c.narrowedOffset);
        EXPECT_EQ(file.size(), c.narrowedLength);
        EXPECT_EQ(state.image.meSingleFileUpdate, c.kind == rom::RomFileKind::MeFirmwareFile);
        // For a full flash image the state keeps the entire file, even where the span was narrowed
        // to one region. For the other kinds it stays empty.
        EXPECT_EQ(state.image.fullFlashImage.size(), c.kind == rom::RomFileKind::FullFlashImage ? c.file.size() : 0u);
    }
}

}  // namespace
