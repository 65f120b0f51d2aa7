// The checked fields at an offset, the bounded C-string read, the tag finder and the writer's
// additions: edge cases at the ends of buffers and offsets large enough to wrap around.
#include "base/byte_reader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

// Checks loads and stores at an offset, bounded text reads, tag searches, the byte writer and the
// dword sum on small hand-made buffers. One table of field cases serves both loads and stores, so
// the two must agree on what fits. The offsets near kMax, the largest size_t, are there because a
// check on offset + size would wrap round to a small number and pass. The rule for fields is all
// or nothing: one that does not lie wholly inside the buffer is neither written in part nor read
// in part.
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
// Differs from the bytes the store test writes, 0x11 to 0x88, so a stray write shows up.
constexpr std::uint8_t kUntouched = 0xEE;

// Copies by length, so NULs inside the text survive if the caller passes a std::string that holds
// them. A plain literal ends at its first NUL. Characters above 0x7F keep their bit pattern.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The casts keep the low bytes of v: width 2 stores 0x2211 of 0x8877665544332211. Widths other
// than 1, 2 and 4 go to the 64-bit store, so the tables must use 8 for it.
bool storeOfWidth(int width, std::span<std::uint8_t> at, std::size_t offset, std::uint64_t v) {
    switch (width) {
    case 1: return store8(at, offset, static_cast<std::uint8_t>(v));
    case 2: return store16le(at, offset, static_cast<std::uint16_t>(v));
    case 4: return store32le(at, offset, static_cast<std::uint32_t>(v));
    default: return store64le(at, offset, v);
    }
}

// Widens the narrower results to 64 bits so that one test can compare them. An empty result stays
// empty and does not turn into 0.
std::optional<std::uint64_t> loadOfWidth(int width, std::span<const std::uint8_t> at, std::size_t offset) {
    switch (width) {
    case 1: return load8(at, offset);
    case 2: return load16le(at, offset);
    case 4: return load32le(at, offset);
    default: return load64le(at, offset);
    }
}

struct FieldCase {
    const char* name;
    int width;
    std::size_t size;
    std::size_t offset;
    // The answer in exact arithmetic: offset + width is at most size. With offset kMax - 1 and
    // width 2 the true sum is far too large, although in size_t it wraps to 0.
    bool fits;
};

const FieldCase kFieldCases[] = {
    {"8-bit field, the last byte", 1, 4, 3, true},
    {"8-bit field, at the end", 1, 4, 4, false},
    {"8-bit field, empty buffer", 1, 0, 0, false},
    {"16-bit field, at the start", 2, 4, 0, true},
    {"16-bit field, just fits", 2, 4, 2, true},
    {"16-bit field, one byte too far", 2, 4, 3, false},
    {"16-bit field, at the end", 2, 4, 4, false},
    {"16-bit field, past the end", 2, 4, 9, false},
    {"16-bit field, buffer of one byte", 2, 1, 0, false},
    {"16-bit field, empty buffer", 2, 0, 0, false},
    {"16-bit field, offset + 2 wraps to 0", 2, 4, kMax - 1, false},
    {"16-bit field, largest offset", 2, 4, kMax, false},
    {"32-bit field, the whole buffer", 4, 4, 0, true},
    {"32-bit field, just fits", 4, 8, 4, true},
    {"32-bit field, one byte too far", 4, 8, 5, false},
    {"32-bit field, buffer one byte short", 4, 3, 0, false},
    {"32-bit field, offset + 4 wraps to 0", 4, 8, kMax - 3, false},
    {"32-bit field, offset + 4 wraps to 2", 4, 8, kMax - 1, false},
    {"64-bit field, just fits", 8, 9, 1, true},
    {"64-bit field, one byte too far", 8, 9, 2, false},
    {"64-bit field, offset + 8 wraps to 0", 8, 9, kMax - 7, false},
};

TEST(ByteFields, AStoreWritesTheWholeFieldOrNothing) {
    // Stored low byte first, the bytes are 0x11, 0x22 and so on up to 0x88, so byte i of a field
    // is 0x11 * (i + 1). A 32-bit field at offset 4 becomes 11 22 33 44 at offsets 4 to 7.
    const std::uint64_t value = 0x8877665544332211;
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> buffer(c.size, kUntouched);
        EXPECT_EQ(storeOfWidth(c.width, buffer, c.offset, value), c.fits);
        std::vector<std::uint8_t> expected(c.size, kUntouched);
        if (c.fits)
            for (int i = 0; i < c.width; ++i) expected[c.offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x11 * (i + 1));
        // Comparing the whole buffer covers the bytes around a field that fits as well as a
        // refused store, which must leave the buffer as it was.
        EXPECT_EQ(buffer, expected);
    }
}

TEST(ByteFields, ALoadReadsTheWholeFieldOrGivesNothing) {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> buffer(c.size);
        // Each byte tells its own offset, so a load from the wrong place gives a wrong value.
        for (std::size_t i = 0; i < c.size; ++i) buffer[i] = static_cast<std::uint8_t>(0xA0 + i);
        const std::optional<std::uint64_t> loaded = loadOfWidth(c.width, buffer, c.offset);
        ASSERT_EQ(loaded.has_value(), c.fits);
        if (!c.fits) continue;
        std::uint64_t expected = 0;
        // Built from the highest byte down. For a 16-bit field at offset 2, i = 1 gives 0xA3, then
        // i = 0 shifts that up and adds 0xA2, making 0xA3A2.
        for (int i = c.width - 1; i >= 0; --i) expected = expected << 8 | (0xA0 + c.offset + static_cast<std::size_t>(i));
        EXPECT_EQ(*loaded, expected);
    }
}

TEST(ByteFields, LittleEndianOrderAndRoundTrips) {
    const std::vector<std::uint8_t> data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    EXPECT_EQ(load8(data, 8), 0x09);
    EXPECT_EQ(load16le(data, 1), 0x0302);
    EXPECT_EQ(load32le(data, 5), 0x09080706u);
    EXPECT_EQ(load64le(data, 0), 0x0807060504030201u);

    // The fields take bytes 1 to 2, 3 to 6 and 8 to 15, two of them at odd offsets. Bytes 0 and 7
    // lie outside them and must still be 0 at the end.
    std::vector<std::uint8_t> buffer(16, 0);
    ASSERT_TRUE(store16le(buffer, 1, 0xBEEF));
    ASSERT_TRUE(store32le(buffer, 3, 0xDEADC0DE));
    ASSERT_TRUE(store64le(buffer, 8, 0xFEDCBA9876543210));
    EXPECT_EQ(load16le(buffer, 1), 0xBEEF);
    EXPECT_EQ(load32le(buffer, 3), 0xDEADC0DEu);
    EXPECT_EQ(load64le(buffer, 8), 0xFEDCBA9876543210u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[7], 0);
}

TEST(ByteFields, FitsInCannotBeWrappedAround) {
    EXPECT_TRUE(fitsIn(8, 4, 4));
    EXPECT_TRUE(fitsIn(8, 8, 0));
    EXPECT_FALSE(fitsIn(8, 9, 0));
    EXPECT_FALSE(fitsIn(8, 5, 4));
    // In size_t, kMax + 1 wraps to 0 and, on the next line, 2 + kMax wraps to 1. Both would pass a
    // check that adds first and compares afterwards.
    EXPECT_FALSE(fitsIn(8, kMax, 1));
    EXPECT_FALSE(fitsIn(8, 2, kMax));
    // An empty buffer has no room for even one byte.
    EXPECT_FALSE(fitsIn(0, 0, 1));
}

struct TextCase {
    const char* name;
    std::string data;  // may hold NULs
    std::size_t offset;
    std::size_t maxLength;
    std::string expected;
};

TEST(CStringAt, StopsAtTheNulTheEndOfTheDataOrTheMaximum) {
    // npos is the largest size_t and stands for no limit. Adding it to an offset would wrap, so
    // these cases also cover the way the limit is applied.
    const std::size_t any = std::string::npos;
    // The explicit length keeps the NUL in the sample, which a plain literal would end at. In
    // "abc\0def" the NUL is at 3, so offset 4 finds none after it and the text stops where the
    // data does, giving "def".
    const TextCase cases[] = {
        {"text up to its NUL", std::string("abc\0def", 7), 0, any, "abc"},
        {"text from inside", std::string("abc\0def", 7), 1, any, "bc"},
        {"at the NUL", std::string("abc\0def", 7), 3, any, ""},
        {"no NUL before the end", std::string("abc\0def", 7), 4, any, "def"},
        {"the last byte", std::string("abc\0def", 7), 6, any, "f"},
        {"offset at the end", std::string("abc\0def", 7), 7, any, ""},
        {"offset past the end", std::string("abc\0def", 7), 8, any, ""},
        {"largest offset", std::string("abc\0def", 7), kMax, any, ""},
        {"empty data", "", 0, any, ""},
        {"cut at the maximum", "abcdef", 0, 2, "ab"},
        {"maximum of 0", "abcdef", 0, 0, ""},
        {"maximum equal to the text", std::string("abc\0", 4), 0, 3, "abc"},
        {"maximum past the NUL", std::string("abc\0x", 5), 0, 10, "abc"},
        {"maximum past the end", "abc", 1, 10, "bc"},
        {"bytes above 0x7F are kept", "\xB0\xA1\xC4\xE3", 0, any, "\xB0\xA1\xC4\xE3"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cStringAt(bytes(c.data), c.offset, c.maxLength), c.expected);
    }
}

TEST(CStringAt, NeverReadsPastTheSpan) {
    // the bytes after the span are text too: a read that went on would take them
    const std::vector<std::uint8_t> storage = bytes("abcdefgh");
    const std::span<const std::uint8_t> first(storage.data(), 3);
    EXPECT_EQ(cStringAt(first, 0), "abc");
    EXPECT_EQ(cStringAt(first, 2), "c");
    EXPECT_EQ(cStringAt(first, 3), "");
    // The span is empty, but its pointer is valid and points at the d, so a read that ignored the
    // length would return text.
    EXPECT_EQ(cStringAt(std::span<const std::uint8_t>(storage.data() + 3, 0), 0), "");
}

TEST(CStringAt, ReadsAsTheTextBeforeTheFirstNulOfTheRest) {
    // every offset of data with NULs at its start, inside, at its end and none at all
    const std::string samples[] = {std::string("\0ab\0\0cde\0", 9), "no terminator", std::string("\0", 1), ""};
    for (const std::string& sample : samples) {
        const std::vector<std::uint8_t> data = bytes(sample);
        // Runs two offsets past the end, to include the first position outside the data and one
        // beyond it.
        for (std::size_t offset = 0; offset <= data.size() + 2; ++offset) {
            SCOPED_TRACE(offset);
            std::string rest;
            // Beyond the data the expected text stays empty; forming an iterator there would be
            // undefined. In the first sample offset 1 gives "ab", offset 4 sits on a NUL and gives
            // "", and offset 5 gives "cde".
            if (offset < data.size())
                rest.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                            std::find(data.begin() + static_cast<std::ptrdiff_t>(offset), data.end(), std::uint8_t{0}));
            EXPECT_EQ(cStringAt(data, offset), rest);
        }
    }
}

struct TagCase {
    const char* name;
    std::string data;
    std::size_t offset;
    std::string tag;
    bool expected;
};

TEST(TagAt, TheTagMustLieWhollyInsideTheData) {
    // With a four-byte tag, offset kMax - 1 wraps to 2, which looks as if it were inside the data.
    // An empty tag needs no bytes, so it matches at the end, offset 2 of "ab", but not at 3, which
    // is outside.
    const TagCase cases[] = {
        {"at the start", "$ASF....", 0, "$ASF", true},
        {"at the last possible offset", "..$ASF", 2, "$ASF", true},
        {"one byte too far", "..$ASF", 3, "$ASF", false},
        {"only its start inside", "....$AS", 4, "$ASF", false},
        {"other bytes", "..$ASG", 2, "$ASF", false},
        {"offset at the end", "$ASF", 4, "$ASF", false},
        {"offset + size wraps around", "$ASF", kMax - 1, "$ASF", false},
        {"largest offset", "$ASF", kMax, "$ASF", false},
        {"tag longer than the data", "$AS", 0, "$ASF", false},
        {"empty data", "", 0, "$", false},
        {"empty tag at the end", "ab", 2, "", true},
        {"empty tag past the end", "ab", 3, "", false},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tagAt(bytes(c.data), c.offset, c.tag), c.expected);
    }
}

TEST(TagAt, BinaryTags) {
    // An array of exactly four bytes, without the NUL a string literal would bring along, so the
    // comparison covers the four bytes alone.
    static constexpr std::uint8_t kSignature[4] = {0x5A, 0xA5, 0xF0, 0x0F};
    const std::vector<std::uint8_t> data = {0x00, 0x5A, 0xA5, 0xF0, 0x0F};
    EXPECT_TRUE(tagAt(data, 1, kSignature));
    EXPECT_FALSE(tagAt(data, 0, kSignature));
    // Three bytes are left from offset 2, one fewer than the tag needs.
    EXPECT_FALSE(tagAt(data, 2, kSignature));
    // The last offset, 27, lies beyond the five bytes of data; the search ends with the data and
    // does not treat that as an error.
    EXPECT_EQ(findTag(data, kSignature, 27), 1u);
}

struct FindCase {
    const char* name;
    std::string data;
    std::string tag;
    // The highest offset at which a tag may start, itself included. The rest of the tag may reach
    // past it, as with "$IIM" found at 5 when the last offset is 5.
    std::uint32_t lastOffset;
    // The distance between the offsets tried, counted from 0. A tag that starts between two of
    // them is passed over.
    std::uint32_t step;
    std::optional<std::uint32_t> expected;
};

TEST(FindTag, FirstOffsetOnTheStepsUpToTheLastOffset) {
    // Pushes what follows along by 16 bytes. In the case with two tags the first starts at 8, off
    // the steps, and the second at 12 + 16 + 4 = 32, which is on one.
    const std::string sixteen(16, '.');
    // In "$$A$AS$ASF" the search meets false starts at 0, 1 and 3 before the match at 6. A step of
    // 0xFFFFFFFF would wrap a 32-bit offset on its second addition, and a step of 0 would not move
    // on at all, so both must still come to an end.
    const FindCase cases[] = {
        {"at the start", "$ASF....", "$ASF", 100, 1, 0},
        {"the first of two", "..$A..$A", "$A", 100, 1, 2},
        {"at the last possible offset of the data", "......$MA", "$MA", 9, 1, 6},
        {"search end past the data", "......$MA", "$MA", 0xFFFFFFFF, 1, 6},
        {"only its start inside", ".......$M", "$MA", 9, 1, std::nullopt},
        {"at the last offset searched", ".....$IIM", "$IIM", 5, 1, 5},
        {"one past the last offset searched", ".....$IIM", "$IIM", 4, 1, std::nullopt},
        {"not there", "abcdefgh", "$ASF", 100, 1, std::nullopt},
        {"after false starts on its first byte", "$$A$AS$ASF", "$ASF", 100, 1, 6},
        {"a false start at the last offset searched", "..$AS$ASF", "$ASF", 2, 1, std::nullopt},
        {"last offset 0", "$ASF", "$ASF", 0, 1, 0},
        {"empty data", "", "$ASF", 100, 1, std::nullopt},
        {"step 16, on a step", sixteen + "$SDM", "$SDM", 0x10000, 16, 16},
        {"step 16, between steps", "........$SDM" + sixteen, "$SDM", 0x10000, 16, std::nullopt},
        {"step 16, the one on a step", "........$SDM" + sixteen + "....$SDM", "$SDM", 0x10000, 16, 32},
        {"step 16, last offset between steps", sixteen + "$SDM", "$SDM", 15, 16, std::nullopt},
        {"step 2, odd offset passed over", ".$A.$A", "$A", 100, 2, 4},
        {"step larger than the data", "$A", "$A", 0xFFFFFFFF, 0xFFFFFFFF, 0},
        {"step larger than the data, tag not at 0", ".$A", "$A", 0xFFFFFFFF, 0xFFFFFFFF, std::nullopt},
        {"step 0 looks at offset 0", "$A", "$A", 100, 0, 0},
        {"step 0 looks at offset 0 only", ".$A", "$A", 100, 0, std::nullopt},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findTag(bytes(c.data), c.tag, c.lastOffset, c.step), c.expected);
    }
}

TEST(ByteWriter, GoesOnAfterEarlierBytesAndWritesTexts) {
    ByteWriter writer(std::vector<std::uint8_t>{0x01, 0x02});
    // The text goes in without a closing NUL, and 0x0403 follows low byte first as 03 04. The
    // calls can be chained, and the bytes given to the constructor stay in front.
    writer.text("$A").u16le(0x0403);
    EXPECT_EQ(writer.data(), (std::vector<std::uint8_t>{0x01, 0x02, '$', 'A', 0x03, 0x04}));
}

TEST(ByteWriter, PatchesOnlyFieldsItHasWritten) {
    ByteWriter writer;
    // Six bytes exist, so a four-byte patch fits up to offset 2, where it covers bytes 2 to 5. At
    // 3 it would need a seventh byte, and kMax - 1 + 4 wraps to 2.
    writer.fill(6, 0);
    EXPECT_TRUE(writer.patch32le(2, 0x44332211));
    EXPECT_FALSE(writer.patch32le(3, 0xFFFFFFFF));
    EXPECT_FALSE(writer.patch32le(kMax - 1, 0xFFFFFFFF));
    // The refused patches have changed nothing, and the writer has not grown to make room for
    // them.
    EXPECT_EQ(writer.data(), (std::vector<std::uint8_t>{0, 0, 0x11, 0x22, 0x33, 0x44}));
}

TEST(SumOfDwords, WholeLittleEndianDwordsWrappingTheRemainderLeftOut) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::uint32_t sum;
    } cases[] = {
        {"empty", {}, 0},
        {"one dword", {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {"a remainder of three bytes is not summed", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF}, 1},
        {"the sum wraps", {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}, 1},
        {"shorter than a dword", {0xAA, 0xBB}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sumOfDwords(c.data), c.sum);
    }
}

}  // namespace
}  // namespace base
