// The executable's trailer: the container and record searches, the record data (stored and
// packed), the embedded command line with /CFGBHV:, and what start-up takes from the records.
#include "options/exec_records.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options/option_table.h"
#include "options/slots.h"
#include "os/fake_system.h"
#include "rom/expand_stream.h"
#include "base/byte_reader.h"
#include "base/file_io.h"
#include "support/pseudo_random.h"
#include "support/test_files.h"
#include "tools/romkit/lh5_encoder.h"

namespace options {
namespace {

// The adapter hands the real expander to the trailer code, so the packed cases run through actual
// decoding and not a stub.
const UnpackStream kUnpack = [](std::span<std::uint8_t> out, std::span<const std::uint8_t> stream) {
    return rom::ExpandStream(out, stream);
};
// This is the largest unpacked size the tests accept, 1,048,576 bytes. A record that declares more
// must be refused.
constexpr std::uint64_t kBound = 1u << 20;

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

RecordToWrite record(std::string tag, std::vector<std::uint8_t> data, bool packed = false) {
    RecordToWrite r{std::move(tag), std::move(data), {}, false};
    // The stream is packed from r.data because data was moved from on the line above. Stored
    // records keep an empty packedStream.
    if (packed) r.packedStream = romkit::packStream(r.data);
    return r;
}

/// A stand-in executable: program bytes of an odd length, then the container.
std::vector<std::uint8_t> executableWith(const std::vector<RecordToWrite>& records, std::size_t programSize = 1001) {
    // The default of 1001 bytes is no multiple of 16, while the search accepts containers only at
    // 16-byte boundaries. Finding the container therefore relies on appendContainer aligning it,
    // here at 1008 or a later boundary.
    return appendContainer(testing_support::pseudoRandom(programSize, 7), buildContainer(records));
}

// A missing or refused record stays nullopt, so callers can tell it from a record with empty data.
std::optional<std::string> textOf(const Trailer& trailer, std::string_view tag) {
    auto data = trailer.extractRecord(tag, kUnpack, kBound);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

// The search has to pick the last container that passes its checks, so a damaged later one must
// not hide a good earlier one. The "@CMD" text shows which container was chosen, since the status
// alone is the same for both.
TEST(Trailer, ContainerSearch) {
    const std::vector<std::uint8_t> one = buildContainer({record("@CMD", bytesOf("/P /B"))});
    const std::vector<std::uint8_t> two = buildContainer({record("@CMD", bytesOf("/N"))});
    std::vector<std::uint8_t> badCheck = two;
    // Offset 8 of the container header holds the check word, and flipping one bit there is enough
    // to disqualify it.
    badCheck[8] ^= 1;
    std::vector<std::uint8_t> tooLong = two;
    // Byte 5 is the second byte of the little-endian length, so the stated length becomes at least
    // 0xF000, far more than the 0x200 program bytes and the small container together.
    tooLong[5] = 0xF0;  // a length past the end of the file, the header's check word made right again
    // The check word must be zero while the header is summed, or its old value would enter the new
    // one.
    tooLong[8] = tooLong[9] = 0;
    // The new word makes the header's 16-bit words add up to zero modulo 0x10000: a sum of 0x1234
    // gives 0xEDCC. With the check word right again, only the length can cause the refusal.
    ASSERT_TRUE(base::store16le(tooLong, 8, static_cast<std::uint16_t>(0x10000u - wordSum(std::span(tooLong).first(16)))));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        int status;
        std::optional<std::string> command;
    };
    // 0x200 is a multiple of 16, so an appended container starts exactly at that offset. The
    // misaligned case relies on this when it inserts bytes there.
    const std::vector<std::uint8_t> program = testing_support::pseudoRandom(0x200, 3);
    auto cat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        return appendContainer(a, b);
    };
    const Case cases[] = {
        {"empty file", {}, trailer_status::kEmpty, std::nullopt},
        {"no container", program, trailer_status::kNoContainer, std::nullopt},
        {"one container", cat(program, one), trailer_status::kFound, "/P /B"},
        {"the later of two wins", cat(cat(program, one), two), trailer_status::kFound, "/N"},
        {"a later one with a wrong check word is ignored", cat(cat(program, one), badCheck), trailer_status::kFound,
         "/P /B"},
        {"a wrong check word alone", cat(program, badCheck), trailer_status::kNoContainer, std::nullopt},
        {"a stated length past the file", cat(program, tooLong), trailer_status::kNoContainer, std::nullopt},
        {"not at a 16-byte boundary", [&] {
             std::vector<std::uint8_t> f = cat(program, one);
             // Eight extra bytes move the intact container to 0x208, which is off the 16-byte
             // grid, so the search must miss it.
             f.insert(f.begin() + 0x200, 8, 0);
             return f;
         }(), trailer_status::kNoContainer, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trailer trailer;
        EXPECT_EQ(trailer.findContainer(c.file), c.status);
        // textOf is also called after a failed search, so extraction must give nothing when no
        // container was found.
        EXPECT_EQ(textOf(trailer, "@CMD"), c.command);
    }
}

TEST(Trailer, UnreadableFileIsStatusSeven) {
    Trailer trailer;
    // The explicit std::string selects the overload that opens a file by path, where the other
    // tests pass the bytes themselves.
    EXPECT_EQ(trailer.findContainer(std::string("orbwin_no_such_executable.exe")), trailer_status::kUnreadable);
}

// The first record with the wanted tag counts unless it fails its checks. The two payloads differ,
// so the text tells which record was used.
TEST(Trailer, RecordSearchSkipsDamagedRecords) {
    // two "@CMD" records: the first is damaged in each case, the second is good
    std::vector<std::uint8_t> container = buildContainer({record("@CMD", bytesOf("/P")), record("@CMD", bytesOf("/N"))});
    const std::size_t first = kContainerHeaderSize;
    struct Case {
        const char* name;
        // Offsets are relative to the first record: 4 to 7 hold the length, 8 the check word, and
        // 24 lies in the payload. Setting byte 7 to 0x7F makes the length at least 0x7F000000,
        // well past the container.
        std::function<void(std::vector<std::uint8_t>&)> damage;
        std::string expected;
    };
    const Case cases[] = {
        {"intact: the first counts", [](auto&) {}, "/P"},
        {"wrong check word: the second counts", [&](auto& c) { c[first + 8] ^= 0x40; }, "/N"},
        {"a payload byte changed", [&](auto& c) { c[first + 24] = 'Q'; }, "/N"},
        {"length 0: not checked, the first counts even when damaged",
         [&](auto& c) {
             // A zero length switches the check off, so the wrong check word set next has no
             // effect and "/P" is still returned.
             c[first + 4] = c[first + 5] = c[first + 6] = c[first + 7] = 0;
             c[first + 8] ^= 0x40;
         },
         "/P"},
        {"length past the container", [&](auto& c) { c[first + 7] = 0x7F; }, "/N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, otherwise the changes would pile up from row to row.
        std::vector<std::uint8_t> damaged = container;
        c.damage(damaged);
        // the container's own check word covers only its header
        Trailer trailer;
        // With no program bytes in front, the container starts at offset 0, which is a valid
        // boundary too.
        ASSERT_EQ(trailer.findContainer(appendContainer({}, damaged)), trailer_status::kFound);
        EXPECT_EQ(textOf(trailer, "@CMD"), c.expected);
    }
}

TEST(Trailer, StoredAndPackedRecordsGiveTheirData) {
    const std::vector<std::uint8_t> rom = testing_support::pseudoRandom(0x6000, 11);
    std::vector<std::uint8_t> text(0x4000, 'A');  // packs well
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "stored");
        Trailer trailer;
        // "@ROM" and "@CMD" stand behind another record, so reaching them means stepping over
        // records by their stored size, packed or not.
        ASSERT_EQ(trailer.findContainer(executableWith({record("@UII", bytesOf("about"), packed),
                                                        record("@ROM", rom, packed), record("@CMD", text, packed)})),
                  0);
        EXPECT_EQ(trailer.extractRecord("@ROM", kUnpack, kBound), rom);
        EXPECT_EQ(trailer.extractRecord("@CMD", kUnpack, kBound), text);
        const std::vector<RecordInfo> list = trailer.listRecords();
        ASSERT_EQ(list.size(), 3u);
        // The list follows the order in which the records were written, so "@CMD" is at index 2.
        EXPECT_EQ(list[2].tag, "@CMD");
        EXPECT_EQ(list[2].unpackedSize, text.size());
        // The two sizes must differ exactly when the record is packed. Only the repetitive text is
        // checked, since pseudo-random bytes need not shrink.
        EXPECT_EQ(list[2].storedSize != list[2].unpackedSize, packed);
        for (const RecordInfo& r : list) EXPECT_TRUE(r.valid) << r.tag;
    }
}

// A packed record gives its data in full or not at all. A short or mismatched stream must not
// return the part that did unpack.
TEST(Trailer, PackedRecordsThatDoNotUnpackToTheirSizeGiveNothing) {
    std::vector<std::uint8_t> text(0x4000, 'B');
    RecordToWrite r = record("@CMD", text, true);
    struct Case {
        const char* name;
        // The last case enlarges data to 0x5000 bytes but keeps the stream packed from 0x4000, so
        // the declared size is more than the stream can deliver.
        std::function<void(RecordToWrite&)> change;
        // One row uses 0x3FFF, a byte less than the 0x4000 of text, so a sound stream is refused
        // for its declared size alone.
        std::uint64_t bound;
    };
    const Case cases[] = {
        {"cut stream", [](RecordToWrite& w) { w.packedStream.resize(w.packedStream.size() / 2);
                                              w.packedStream[0] = static_cast<std::uint8_t>(w.packedStream.size()); }, kBound},
        {"declared size above the bound", [](RecordToWrite&) {}, 0x3FFF},
        {"declared size larger than the stream holds", [](RecordToWrite& w) { w.data.resize(0x5000, 'B'); }, kBound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordToWrite w = r;
        c.change(w);
        Trailer trailer;
        // The container itself is intact in every case, and the failure shows only when the record
        // is extracted.
        ASSERT_EQ(trailer.findContainer(executableWith({w})), 0);
        EXPECT_EQ(trailer.extractRecord("@CMD", kUnpack, c.bound), std::nullopt);
    }
}

/// The container with its header's alignment byte set, its check word made right again.
std::vector<std::uint8_t> statingAlignment(std::vector<std::uint8_t> container, std::uint8_t alignment) {
    container[10] = alignment;
    container[8] = container[9] = 0;
    EXPECT_TRUE(base::store16le(container, 8,
                                static_cast<std::uint16_t>(0x10000u - wordSum(std::span(container).first(16)))));
    return container;
}

/// The bytes of a record of length 0 (not checked) that stores the text.
std::vector<std::uint8_t> uncheckedRecordBytes(std::string_view tag, std::string_view text) {
    std::vector<std::uint8_t> bytes(kRecordHeaderSize, 0);
    std::copy(tag.begin(), tag.end(), bytes.begin());
    EXPECT_TRUE(base::store32le(bytes, 16, static_cast<std::uint32_t>(text.size())));
    EXPECT_TRUE(base::store32le(bytes, 20, static_cast<std::uint32_t>(text.size())));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

/// A descriptive text that holds, 24 bytes into the record's data, what reads as an unchecked
/// "@CMD" record: in a container of 32-byte alignment whose first record is this one, it lies at
/// offset 80, on the 16-byte grid and off the 32-byte one.
std::vector<std::uint8_t> textWithRecordInside() {
    std::vector<std::uint8_t> text(24, 'x');
    const std::vector<std::uint8_t> inside = uncheckedRecordBytes("@CMD", "/FAKE");
    text.insert(text.end(), inside.begin(), inside.end());
    text.resize(text.size() + 11, 'x');
    return text;
}

TEST(Trailer, RecordsLieAtTheAlignmentTheHeaderStates) {
    const std::vector<std::uint8_t> program = testing_support::pseudoRandom(1001, 9);
    // with 12 bytes of text the record after "@UII" begins at 56 at an alignment of 8, with 13
    // bytes at 54 at an alignment of 1: off the 16-byte grid
    auto records = [](std::vector<std::uint8_t> about) {
        return std::vector<RecordToWrite>{record("@UII", std::move(about)), record("@CMD", bytesOf("/N")),
                                          record("@VER", bytesOf("1.0"))};
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> container;
        std::optional<std::string> command, version;
        std::vector<std::string> listed;  // the tags of the walk, in order
        bool offTheSixteenByteGrid;       // some record begins between multiples of 16
    };
    const std::vector<std::string> all = {"@UII", "@CMD", "@VER"};
    const Case cases[] = {
        {"16", buildContainer(records(bytesOf("about"))), "/N", "1.0", all, false},
        {"8", buildContainer(records(bytesOf("twelve bytes")), 8), "/N", "1.0", all, true},
        {"1", buildContainer(records(bytesOf("thirteen byte")), 1), "/N", "1.0", all, true},
        {"24", buildContainer(records(bytesOf("about")), 24), "/N", "1.0", all, true},
        {"32: what reads as a record inside a record's data, off the grid, is none",
         buildContainer(records(textWithRecordInside()), 32), "/N", "1.0", all, false},
        {"200: the first record at 200", buildContainer(records(bytesOf("about")), 200), "/N", "1.0", all, true},
        {"0: no records", buildContainer(records(bytesOf("about")), 0), std::nullopt, std::nullopt, {}, false},
        {"40 in a container of 48 bytes: no record fits", statingAlignment(buildContainer({record("@CMD", bytesOf("/N"))}), 40),
         std::nullopt, std::nullopt, {}, false},
        {"255 in a container of records at 16", statingAlignment(buildContainer(records(bytesOf("about"))), 255),
         std::nullopt, std::nullopt, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trailer trailer;
        ASSERT_EQ(trailer.findContainer(appendContainer(program, c.container)), trailer_status::kFound);
        EXPECT_EQ(textOf(trailer, "@CMD"), c.command);
        EXPECT_EQ(textOf(trailer, "@VER"), c.version);
        EXPECT_EQ(trailer.holdsRecords(), !c.listed.empty());
        std::vector<std::string> tags;
        bool offGrid = false;
        for (const RecordInfo& r : trailer.listRecords()) {
            tags.push_back(r.tag);
            EXPECT_TRUE(r.valid) << r.tag;
            ASSERT_NE(trailer.recordAlignment(), 0) << "a record at an alignment of 0: " << r.tag;
            EXPECT_EQ(r.offset % trailer.recordAlignment(), 0u) << r.tag;
            offGrid = offGrid || r.offset % 16 != 0;
        }
        EXPECT_EQ(tags, c.listed);
        EXPECT_EQ(offGrid, c.offTheSixteenByteGrid);
    }
}

TEST(Trailer, TheListingShowsTheRecordsTheSearchTakes) {
    std::vector<std::uint8_t> runaway = buildContainer({record("@UII", bytesOf("about")), record("@CMD", bytesOf("/N"))});
    // the first record: length 0 (not checked), its sizes far past the container
    for (std::size_t i = 16 + 4; i < 16 + 8; ++i) runaway[i] = 0;
    ASSERT_TRUE(base::store32le(runaway, 16 + 16, 0x7FFFFFFF));
    ASSERT_TRUE(base::store32le(runaway, 16 + 20, 0x7FFFFFFF));
    std::vector<std::uint8_t> damagedFirst = buildContainer({record("@CMD", bytesOf("/P")), record("@CMD", bytesOf("/N"))});
    damagedFirst[16 + 24] = 'Q';
    struct Case {
        const char* name;
        std::vector<std::uint8_t> container;
        std::string command;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"a record of length 0 whose data runs past the container, then the command line", runaway, "/N",
         {"@UII", "@CMD"}},
        {"a damaged command line, then a good one", damagedFirst, "/N", {"@CMD", "@CMD"}},
        // at 16 the offset of the text's inner record is one the search visits
        {"a record inside a record's data, on the grid", buildContainer({record("@UII", textWithRecordInside()),
                                                                          record("@CMD", bytesOf("/N"))}),
         "/FAKE", {"@UII", "@CMD", "@CMD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trailer trailer;
        ASSERT_EQ(trailer.findContainer(appendContainer({}, c.container)), trailer_status::kFound);
        EXPECT_EQ(textOf(trailer, "@CMD"), c.command);
        const std::vector<RecordInfo> listed = trailer.listRecords();
        std::vector<std::string> tags;
        for (const RecordInfo& r : listed) tags.push_back(r.tag);
        EXPECT_EQ(tags, c.listed);
        // for every tag start-up reads, the record it takes is the first listed one whose check passes
        for (std::string_view tag : kStartupTags) {
            SCOPED_TRACE(std::string(tag));
            const auto first = std::find_if(listed.begin(), listed.end(),
                                            [&](const RecordInfo& r) { return r.tag == tag && r.valid; });
            const std::optional<RecordInfo> taken = trailer.findRecord(tag);
            ASSERT_EQ(taken.has_value(), first != listed.end());
            if (taken) {
                EXPECT_EQ(taken->offset, first->offset);
            }
        }
    }
}

TEST(Trailer, TakingTheContainersOffGivesTheFileBack) {
    const std::vector<RecordToWrite> records = {record("@UII", bytesOf("about")), record("@CMD", bytesOf("/P"))};
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 1001u}) {
        for (bool zerosAtTheEnd : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (zerosAtTheEnd ? " bytes ending in zeros" : " bytes"));
            std::vector<std::uint8_t> file = testing_support::pseudoRandom(size, 21);
            for (std::uint8_t& b : file) b |= 1;  // no zeros but those put at the end
            if (zerosAtTheEnd) std::fill(file.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, 3)), file.end(), 0);
            const std::vector<std::uint8_t> once = appendRecords(file, records);
            Trailer trailer;
            ASSERT_EQ(trailer.findContainer(once), trailer_status::kFound);
            EXPECT_EQ(trailer.containerOffset() % 16, 0u);
            EXPECT_EQ(textOf(trailer, "@CMD"), "/P");
            EXPECT_EQ(removeContainers(once), file);
            // packed again over its own trailer, as orbpack does
            const std::vector<std::uint8_t> twice = appendRecords(removeContainers(once), {record("@CMD", bytesOf("/N"))});
            EXPECT_EQ(removeContainers(twice), file);
        }
    }
    // zeros that no record counts, or more than there are, stay: they may be the file's
    const std::vector<std::uint8_t> file(1001, 0x5A);
    const std::vector<std::uint8_t> uncounted = appendContainer(file, buildContainer(records));
    std::vector<std::uint8_t> withZeros = file;
    withZeros.resize(1008, 0);
    EXPECT_EQ(removeContainers(uncounted), withZeros);
    const std::vector<std::uint8_t> overcounted =
        appendContainer(file, buildContainer({record("@CMD", bytesOf("/P")), record(std::string(kPaddingTag), {9})}));
    EXPECT_EQ(removeContainers(overcounted), withZeros);
}

/// The embedded command line for the payload and the user's arguments.
struct CommandLineCase {
    // The pointer is borrowed, so a string used for it must outlive the table of cases and stay
    // unchanged.
    const char* payload;
    std::vector<std::string> userArgs;
    std::vector<std::string> effective;  // empty: no embedded command line
    // This is the value stored in the records, with -1 for none. It can differ from the option
    // table: "/cfgbhv:1" with nothing after it marks the option as given with the text "1", yet
    // leaves -1 here because no embedded command line results.
    int behaviour;
    bool behaviourGiven;
    // nullopt means the value text is not compared.
    std::optional<std::string> behaviourValue;
};

// The embedded tokens replace the user's arguments, and the executable's path takes the place of
// the typed program name. With "/cfgbhv:0" the user's "BIOS.ROM" is carried over in front of the
// embedded options, while the user's "/X" is dropped. An unsupported value such as 7 is removed
// from the vector without marking the option.
TEST(EmbeddedCommandLine, Examples) {
    const std::string path = "C:\\OEM\\ORBWIN.exe";
    std::string many;
    for (int i = 0; i < 60; ++i) many += " /P";
    std::vector<std::string> manyArgs = {path};
    for (int i = 0; i < 60; ++i) manyArgs.push_back("/P");
    const std::string longName(300, 'F');
    const CommandLineCase cases[] = {
        {"/P /B /N /C", {"ORBWIN", "BIOS.ROM"}, {path, "/P", "/B", "/N", "/C"}, -1, false, std::nullopt},
        {"/cfgbhv:0 /P /B", {"ORBWIN", "BIOS.ROM", "/X"}, {path, "BIOS.ROM", "/P", "/B"}, 0, true, "0"},
        {"/cfgbhv:0 /P /B", {"ORBWIN", "/X"}, {path, "/P", "/B"}, 0, true, "0"},
        {"/cfgbhv:1", {"ORBWIN"}, {}, -1, true, "1"},
        {"/cfgbhv:1 /P", {"ORBWIN"}, {path, "/P"}, 1, true, "1"},
        {"/cfgbhv:7 /P", {"ORBWIN"}, {path, "/P"}, -1, false, std::nullopt},
        {"/P /CFGBHV:1", {"ORBWIN"}, {path, "/P"}, 1, true, "1"},
        {"   /P    /B  ", {"ORBWIN"}, {path, "/P", "/B"}, -1, false, std::nullopt},
        {"", {"ORBWIN", "BIOS.ROM"}, {}, -1, false, std::nullopt},
        {"    ", {"ORBWIN"}, {}, -1, false, std::nullopt},
        // no length limits: 60 tokens, and a token of 300 characters, stay whole
        {many.c_str(), {"ORBWIN"}, manyArgs, -1, false, std::nullopt},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(std::string("payload \"") + c.payload + "\"");
        // The table must be new for each case, because a /CFGBHV: from an earlier row would stay
        // marked as given.
        OptionTable table;
        table.buildMainTable();
        ExecutableRecords records;
        buildEmbeddedCommandLine(c.payload, table, c.userArgs, path, records);
        EXPECT_EQ(records.effectiveArgs, c.effective);
        EXPECT_EQ(records.configBehaviour, c.behaviour);
        EXPECT_EQ(table.isGiven(slot::kConfigBehaviour), c.behaviourGiven);
        if (c.behaviourValue) {
            EXPECT_EQ(table.valueText(slot::kConfigBehaviour), c.behaviourValue);
        }
    }
    OptionTable table;
    table.buildMainTable();
    ExecutableRecords records;
    buildEmbeddedCommandLine("/P " + longName, table, {"ORBWIN"}, path, records);
    EXPECT_EQ(records.effectiveArgs, (std::vector<std::string>{path, "/P", longName}));
}

/// A FakeSystem whose own executable is a real file with this trailer.
struct OwnExecutable {
    explicit OwnExecutable(const std::vector<RecordToWrite>& records, const std::string& stem = "own.exe") {
        path = testing_support::testFileName(stem);
        // A fatal assertion cannot be used in a constructor, so a failed write is reported here
        // and the test goes on.
        EXPECT_TRUE(base::writeWholeFile(path, executableWith(records)));
        system.ownPath = path;
    }
    // The file lives as long as this object. Copying it would let the first copy destroyed delete
    // the file under the other.
    ~OwnExecutable() { std::remove(path.c_str()); }
    ExecutableRecords read(std::vector<std::string> args = {"ORBWIN"}, bool build64 = true) {
        // The table has to be built before reading, since an embedded /CFGBHV: is recorded in it.
        table.buildMainTable();
        RecordReading reading{build64, kUnpack, kBound};
        return readExecutableRecords(system, table, args, reading);
    }
    std::string path;
    os::FakeSystem system;
    OptionTable table;
};

// The suffix ends at the first zero byte or after 63 characters, whichever comes first, and an
// empty payload counts as no suffix at all.
TEST(ExecutableRecords, VersionSuffix) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        std::optional<std::string> suffix;
    };
    std::vector<std::uint8_t> withZero = bytesOf("2011.03.28");
    withZero.push_back(0);
    // This byte behind the zero would show up in the suffix if the whole payload were taken.
    withZero.push_back('X');
    const Case cases[] = {
        {"plain text", bytesOf("2011.03.28"), "2011.03.28"},
        {"ends at its zero", withZero, "2011.03.28"},
        {"empty payload: no suffix", {}, std::nullopt},
        {"64 characters are cut to 63", std::vector<std::uint8_t>(64, 'v'), std::string(63, 'v')},
        {"200 characters are cut to 63", std::vector<std::uint8_t>(200, 'w'), std::string(63, 'w')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnExecutable own({record("@UII", bytesOf("utility")), record("@VER", c.payload)});
        EXPECT_EQ(own.read().versionSuffix, c.suffix);
    }
}

TEST(ExecutableRecords, RomImageAndCommandLine) {
    const std::vector<std::uint8_t> rom = testing_support::pseudoRandom(0x8000, 5);
    OwnExecutable own({record("@ROM", rom, true), record("@CMD", bytesOf("/P /B /N"))});
    ExecutableRecords records = own.read({"ORBWIN", "/X"});
    EXPECT_EQ(records.romImage, rom);
    // The user's "/X" is gone, and the first entry is the real file's path instead of "ORBWIN".
    EXPECT_EQ(records.effectiveArgs, (std::vector<std::string>{own.path, "/P", "/B", "/N"}));
    EXPECT_FALSE(records.ownPathError);
}

TEST(ExecutableRecords, RomImageAboveTheBoundIsRefused) {
    // The image is 16 bytes over the bound but a single repeated byte, so it packs small. The
    // refusal has to come from its unpacked size, not from the size of the file.
    OwnExecutable own({record("@ROM", std::vector<std::uint8_t>(kBound + 16, 0x11), true)});
    EXPECT_TRUE(own.read().romImage.empty());
}

// All three driver records are present each time, so the choice rests on the system and the build
// alone. A 64-bit build or WOW64 takes "@W64", because the driver must fit the running kernel, not
// the program.
TEST(ExecutableRecords, DriverRecordForThisWindows) {
    struct Case {
        const char* name;
        // Windows reports 2 for the NT family and 1 for Windows 9x.
        std::uint32_t platformId;
        bool build64;
        bool wow64;
        const char* tag;
        const char* file;
    };
    const Case cases[] = {
        {"64-bit build", 2, true, false, "@W64", "HALIXW64.SYS"},
        {"32-bit build under WOW64", 2, false, true, "@W64", "HALIXW64.SYS"},
        {"32-bit build on 32-bit Windows", 2, false, false, "@W32", "HALIXSYS.SYS"},
        {"Windows 9x", 1, false, false, "@VXD", "HALIXVXD.VXD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnExecutable own({record("@W64", bytesOf("driver 64")), record("@W32", bytesOf("driver 32")),
                           record("@VXD", bytesOf("driver 9x"))});
        own.system.version.platformId = c.platformId;
        own.system.wow64 = c.wow64;
        ExecutableRecords records = own.read({"ORBWIN"}, c.build64);
        EXPECT_EQ(records.driverFileName, c.file);
        // The expected payload comes from the tag: "@W64" without its first two characters gives
        // "driver 64", while "@VXD" has no W in second place and gives "driver 9x".
        EXPECT_EQ(records.driverImage, bytesOf(std::string("driver ") + (c.tag[1] == 'W' ? c.tag + 2 : "9x")));
    }
}

TEST(ExecutableRecords, OwnPathFailureAndMissingFile) {
    os::FakeSystem system;
    OptionTable table;
    table.buildMainTable();
    system.ownPath.reset();
    system.ownPathError = 122;
    ExecutableRecords records = readExecutableRecords(system, table, {"ORBWIN"}, RecordReading{true, kUnpack, kBound});
    // The system's error number must arrive unchanged.
    EXPECT_EQ(records.ownPathError, 122u);
    // Here the path is known but nothing can be opened there. That is no path error: the records
    // just stay empty, and the user's "/P" is not copied into effectiveArgs.
    system.ownPath = "orbwin_missing_own.exe";
    records = readExecutableRecords(system, table, {"ORBWIN", "/P"}, RecordReading{true, kUnpack, kBound});
    EXPECT_FALSE(records.ownPathError);
    EXPECT_TRUE(records.effectiveArgs.empty());
    EXPECT_FALSE(records.versionSuffix);
}

}  // namespace
}  // namespace options
