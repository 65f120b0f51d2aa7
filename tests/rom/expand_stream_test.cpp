// The lh5 expander: round trips through romkit's encoder, exact streams, broken streams, and
// streams made by independent LHA programs.
#include "rom/expand_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_directory.h"
#include "tests/rom/rom_fixtures.h"
#include "tools/romkit/lh5_encoder.h"

namespace {

using rom::ExpandStream;
using rom_fixtures::pseudoRandom;

// Expands into a buffer 4096 bytes larger than the header declares, then trims it to the count
// returned. An expander that ran past the declared length would therefore return a longer vector,
// and comparisons with the original data would fail.
std::vector<std::uint8_t> expandAll(const std::vector<std::uint8_t>& stream) {
    rom::StreamHeader h = rom::readStreamHeader(stream);
    std::vector<std::uint8_t> out(h.expandedLength + 4096, 0xEE);
    out.resize(ExpandStream(out, stream));
    return out;
}

// Builds repeatable data: each round adds one of ten opcodes, a byte from 0xC0 to 0xFF and, when
// the noise byte is odd, a displacement below 0x20. The different strides through the noise keep
// the three choices from moving in step.
std::vector<std::uint8_t> codeLike(std::size_t n) {
    // opcodes, register fields and small displacements, the mix of a BIOS module
    std::vector<std::uint8_t> out;
    auto noise = pseudoRandom(n, 99);
    static const std::uint8_t ops[] = {0x8B, 0x89, 0xE8, 0x74, 0x75, 0x0F, 0xC3, 0x50, 0x58, 0x66};
    for (std::size_t i = 0; out.size() < n; ++i) {
        out.push_back(ops[noise[i % n] % 10]);
        out.push_back(static_cast<std::uint8_t>(0xC0 | (noise[(i * 7) % n] & 0x3F)));
        if (noise[(i * 3) % n] & 1) out.push_back(static_cast<std::uint8_t>(i & 0x1F));
    }
    // A round adds two or three bytes, so the last one can overshoot n by up to two.
    out.resize(n);
    return out;
}

// Puts four kinds of data in one stream of about 130 KB: code-like bytes, text with long runs of
// spaces, zeros, and noise. The statistics change along the way, and the tail hardly compresses,
// so cutting the end of the stream loses real output.
std::vector<std::uint8_t> mixed() {
    std::vector<std::uint8_t> data = codeLike(40000);
    auto text = rom_fixtures::text(std::string(2000, ' ') + "Press F1 to continue, DEL to enter SETUP\n");
    for (int i = 0; i < 20; ++i) data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), 30000, 0);
    auto noise = pseudoRandom(20000, 3);
    data.insert(data.end(), noise.begin(), noise.end());
    return data;
}

TEST(ExpandStream, RoundTripsWhatTheEncoderMakes) {
    // a block of 8192 random bytes repeated makes matches at the full window distance
    std::vector<std::uint8_t> window = pseudoRandom(8192, 11);
    std::vector<std::uint8_t> wrapped = window;
    wrapped.insert(wrapped.end(), window.begin(), window.end());
    // The result is 8192 + 8192 + 3000 bytes in which everything after the first window repeats
    // what stood exactly 8192 bytes earlier.
    wrapped.insert(wrapped.end(), window.begin(), window.begin() + 3000);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"one byte", {0x42}},
        {"8193 bytes", pseudoRandom(8193, 5)},
        {"zeros: 256-byte matches at distance 1", std::vector<std::uint8_t>(100000, 0)},
        {"window-distance matches", wrapped},
        {"random", pseudoRandom(70000, 8)},
        {"mixed", mixed()},
        {"one symbol only", std::vector<std::uint8_t>(5, 'A')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = romkit::packStream(c.data);
        // The first header dword holds the length of the whole stream, its own 8 header bytes
        // included.
        EXPECT_EQ(rom_fixtures::read32(stream, 0), stream.size());
        EXPECT_EQ(expandAll(stream), c.data);
    }
}

// An expanded length of zero is valid and must leave the output buffer as it was. Three bytes
// cannot hold the 8-byte header and must also yield zero, not a read past the input.
TEST(ExpandStream, AnEmptyExpansionProducesNothing) {
    auto stream = romkit::packStream({});
    std::vector<std::uint8_t> out(16, 0xEE);
    EXPECT_EQ(ExpandStream(out, stream), 0u);
    EXPECT_EQ(out, std::vector<std::uint8_t>(16, 0xEE));
    EXPECT_EQ(ExpandStream(out, std::vector<std::uint8_t>{1, 2, 3}), 0u);  // shorter than its header
}

// The header gives 15 bytes in all, 8 of header and 7 coded, and an expanded length of 5. The
// coded fields take 52 bits, padded to 56. Since a constant table names its one symbol outright,
// the five literals need no further bits: 001000001 is 65, the letter A.
TEST(ExpandStream, ReadsAHandWrittenConstantTableStream) {
    // block of 5 symbols; length table and literal table constant ('A'), position table constant 0:
    // 0000000000000101 00000 00000 000000000 001000001 0000 0000, padded
    const std::vector<std::uint8_t> stream = {15, 0, 0, 0, 5, 0, 0, 0, 0x00, 0x05, 0x00, 0x00, 0x04, 0x10, 0x00};
    // The spare bytes show where output stops. The sixth byte must still be 0xEE after five
    // literals.
    std::vector<std::uint8_t> out(5 + 4096, 0xEE);
    EXPECT_EQ(ExpandStream(out, stream), 5u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "AAAAA\xEE");
}

// The stream expands to far more than the 1000 bytes offered. The count must stop at the span's
// size with the right prefix written, and the 64 bytes behind the span serve as a guard zone that
// has to keep its fill value.
TEST(ExpandStream, NeverWritesPastTheOutput) {
    auto data = mixed();
    auto stream = romkit::packStream(data);
    std::vector<std::uint8_t> buffer(1000 + 64, 0xEE);
    std::span<std::uint8_t> out(buffer.data(), 1000);
    EXPECT_EQ(ExpandStream(out, stream), 1000u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1000, data.begin()));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 1000, buffer.end()), std::vector<std::uint8_t>(64, 0xEE));
}

TEST(ExpandStream, ACutStreamYieldsFewerBytes) {
    auto data = mixed();
    auto full = romkit::packStream(data);
    // The cuts range from a single coded byte after the 8-byte header to a stream that lacks just
    // its last byte.
    for (std::size_t keep : {std::size_t{9}, std::size_t{40}, full.size() / 2, full.size() - 1}) {
        SCOPED_TRACE(keep);
        std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(keep));
        // Makes the length field agree with the shortened buffer while the expanded length keeps
        // its old value. The expander then meets the end of its input before it has produced what
        // was promised.
        rom_fixtures::write32(cut, 0, static_cast<std::uint32_t>(cut.size()));
        auto produced = expandAll(cut);
        EXPECT_LT(produced.size(), data.size());
        // what comes out before the cut is right
        EXPECT_TRUE(std::equal(produced.begin(), produced.begin() + static_cast<std::ptrdiff_t>(produced.size() / 2), data.begin()));
    }
    // a header that claims more coded data than the buffer holds reads only the buffer
    std::vector<std::uint8_t> claims(full.begin(), full.begin() + 100);
    // Here the length field still states the full stream size although 100 bytes remain, so the
    // limit has to come from the buffer.
    EXPECT_LT(expandAll(claims).size(), data.size());
}

TEST(ExpandStream, ALongCutStreamLeavesTheBytesPastItsCountAlone) {
    // long enough that most of it is expanded far from the ends, where matches are copied in
    // whole chunks; cut at many points near its end and one far from it, and with outputs that
    // end early
    auto data = codeLike(120000);
    // then 3-byte matches between runs of literals: a cut among them stops a few literals
    // after a short match
    auto noise = pseudoRandom(4000, 21);
    for (std::size_t i = 0; i + 12 <= noise.size(); i += 12) {
        data.insert(data.end(), data.end() - 1000, data.end() - 997);
        data.insert(data.end(), noise.begin() + static_cast<std::ptrdiff_t>(i),
                    noise.begin() + static_cast<std::ptrdiff_t>(i + 12));
    }
    auto full = romkit::packStream(data);
    // The cuts below take at most 397 bytes off the end. On a stream this long that is under one
    // percent, so they all fall near the tail.
    ASSERT_GT(full.size(), std::size_t{40000});
    struct Case {
        std::size_t keep;
        std::size_t outputSize;
    };
    // The first case cuts far from the end, just past the middle. The other two keep the whole
    // stream but offer an output that fills up early, at sizes that are not round.
    std::vector<Case> cases = {{full.size() / 2 + 1, data.size()}, {full.size(), data.size() / 3 + 7},
                               {full.size(), 60001}};
    for (std::size_t back = 1; back < 400; back += 3) cases.push_back({full.size() - back, data.size()});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keep << " bytes, output " << c.outputSize);
        std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.keep));
        rom_fixtures::write32(cut, 0, static_cast<std::uint32_t>(cut.size()));
        std::vector<std::uint8_t> out(c.outputSize, 0xEE);
        const std::size_t produced = ExpandStream(out, cut);
        ASSERT_LE(produced, c.outputSize);
        // With nothing cut, the output size is the sole limit, so it must be filled completely.
        if (c.keep == full.size()) {
            ASSERT_EQ(produced, c.outputSize);
        }
        // Guards against passing with almost no output. Even the stream cut near its middle must
        // give more than a third of the data.
        ASSERT_GT(produced, c.outputSize / 3);
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced), data.begin()));
        // Counts the fill bytes behind the reported end. A match copied in whole chunks could
        // spill past the count, and one changed byte there would make the number too small.
        ASSERT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(produced), out.end(), 0xEE),
                  static_cast<std::ptrdiff_t>(c.outputSize - produced));
    }
}

TEST(ExpandStream, CorruptTablesAndRandomStreamsStayInBounds) {
    auto data = mixed();
    auto good = romkit::packStream(data);
    auto noise = pseudoRandom(4096, 21);
    for (unsigned trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<std::uint8_t> broken = good;
        // the tables sit at the start of each block; hit them and a few later bytes
        for (unsigned k = 0; k < 1 + trial % 4; ++k) {
            // Odd trials hit one of the first 60 coded bytes, even trials any coded byte. Adding 8
            // leaves the header intact, so the declared lengths stay true and the damage reaches
            // the decoder.
            std::size_t at = 8 + (noise[(trial * 5 + k) % noise.size()] * 7 + trial * 13) % (trial % 2 ? 60 : broken.size() - 8);
            // The remainder is taken before the shift, so this flips one bit from 0 to 7. Trial 3
            // with k = 2, for example, flips bit 5.
            broken[at] ^= static_cast<std::uint8_t>(1u << (trial + k) % 8);
        }
        std::vector<std::uint8_t> out(data.size());
        // Only the bound is checked, because a damaged stream may still decode to some wrong
        // bytes.
        EXPECT_LE(ExpandStream(out, broken), data.size());
    }
    for (unsigned trial = 0; trial < 100; ++trial) {
        // Lengths run from 8 bytes, a header with no coded data at all, to 8 + 99 * 37 = 3671.
        // Both header fields are then overwritten with plausible values so that the random part is
        // what gets decoded.
        std::vector<std::uint8_t> junk = pseudoRandom(8 + trial * 37, trial + 1);
        rom_fixtures::write32(junk, 0, static_cast<std::uint32_t>(junk.size()));
        rom_fixtures::write32(junk, 4, 300000);
        std::vector<std::uint8_t> out(300000);
        EXPECT_LE(ExpandStream(out, junk), out.size());
    }
}

// ---- cross-checks with LHA programs written elsewhere ----

void writeFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, which makes the comparison or size check in the
// calling test fail.
std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ExpandStreamCrossCheck, LhasaExpandsWhatRomkitEncodes) {
#if defined(_WIN32)
    GTEST_SKIP() << "the cross-checks run the Debian tools, natively only";
#endif
    if (!std::filesystem::exists("/usr/bin/lhasa")) GTEST_SKIP() << "lhasa is not installed";
    auto data = mixed();
    testing_support::ScratchDirectory scratch("orbwin-lh5");
    auto archive = scratch / "romkit.lzh";
    auto expanded = scratch / "lhasa.out";
    writeFile(archive, romkit::lzhArchive(data, "DATA.BIN"));
    std::string command = "/usr/bin/lhasa -pq '" + archive.string() + "' > '" + expanded.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(expanded), data);
}

TEST(ExpandStreamCrossCheck, ExpandsStreamsThatJlhaMakes) {
#if defined(_WIN32)
    GTEST_SKIP() << "the cross-checks run the Debian tools, natively only";
#endif
    if (!std::filesystem::exists("/usr/bin/jlha") || !std::filesystem::exists("/usr/bin/java"))
        GTEST_SKIP() << "jlha is not installed";
    auto data = mixed();
    testing_support::ScratchDirectory scratch("orbwin-lh5");
    auto input = scratch / "jlha.bin";
    auto archive = scratch / "jlha.lzh";
    writeFile(input, data);
    std::filesystem::remove(archive);
    std::string command = "cd '" + input.parent_path().string() + "' && /usr/bin/jlha co5 jlha.lzh jlha.bin > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto lzh = readFile(archive);
    ASSERT_GT(lzh.size(), 24u);
    ASSERT_EQ(std::string(lzh.begin() + 2, lzh.begin() + 7), "-lh5-");
    std::size_t header = 0;
    if (lzh[20] == 2)
        header = lzh[0] | (lzh[1] << 8);
    else if (lzh[20] == 0)
        header = lzh[0] + 2u;
    else
        GTEST_SKIP() << "header level " << int(lzh[20]);
    const std::uint32_t packed = rom_fixtures::read32(lzh, 7);
    ASSERT_LE(header + packed, lzh.size());
    // cut the coded data out and put the 8-byte header in front of it
    std::vector<std::uint8_t> stream(8);
    rom_fixtures::write32(stream, 0, packed + 8);
    rom_fixtures::write32(stream, 4, static_cast<std::uint32_t>(data.size()));
    stream.insert(stream.end(), lzh.begin() + static_cast<std::ptrdiff_t>(header),
                  lzh.begin() + static_cast<std::ptrdiff_t>(header + packed));
    EXPECT_EQ(expandAll(stream), data);
}

}  // namespace
