// Expansion of the compressed streams of ROM modules, packed ROM files and executable records:
// an 8-byte length header followed by LHA "-lh5-" coded data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rom {

/// The 8-byte header in front of the coded data.
struct StreamHeader {
    std::uint32_t streamLength = 0;    // these 8 bytes included
    std::uint32_t expandedLength = 0;
};

/// Reads the header; nothing useful (zeros) when fewer than 8 bytes are given.
StreamHeader readStreamHeader(std::span<const std::uint8_t> stream);

/// One "-lh5-" decoder: bit reader, Huffman tables and dictionary state. It never reads past
/// the coded data it is given (past its end it reads zero bytes) and never writes past `out`;
/// the bytes of `out` past the count it returns keep what they held.
class Lh5Decoder {
public:
    static constexpr unsigned kDictionaryBits = 13;
    static constexpr unsigned kDictionarySize = 1u << kDictionaryBits;
    static constexpr unsigned kLiteralSymbols = 510;  // NC
    static constexpr unsigned kPositionSymbols = 14;  // NP
    static constexpr unsigned kLengthSymbols = 19;    // NT

    /// Expands `coded` into `out` until `out` is full or the decoder has read more bits than
    /// the coded data holds (a cut stream); returns the bytes written.
    std::size_t expand(std::span<const std::uint8_t> coded, std::span<std::uint8_t> out);

private:
    // the bit reader: the 64 bits from bitPosition_ on, zeros past the end of the coded data
    void refill();
    unsigned peek16() const { return static_cast<unsigned>(bits_ >> 48); }
    void drop(unsigned n);
    unsigned take(unsigned n);
    bool exhausted() const { return bitPosition_ > codedBits_; }

    void startBlock();
    /// With `positions`, the position lookup is built beside the table.
    void readLengthLengths(unsigned count, unsigned fieldBits, int special, std::uint32_t* positions);
    void readLiteralLengths();
    unsigned decodeLiteral();
    unsigned decodePosition();
    /// Builds `table` from the code lengths; with `lookup`, the fast loop's table beside it:
    /// `entries` for the symbols, tree nodes marked.
    void makeTable(unsigned symbols, const std::uint8_t* lengths, unsigned tableBits, std::uint16_t* table,
                   std::size_t tableSize, std::uint32_t* lookup, const std::uint32_t* entries);
    unsigned walkTree(unsigned node, unsigned symbols, unsigned firstMask) const;
    /// The fast loop's entry for a code that goes on in the tree below the table entry.
    [[gnu::noinline]] std::uint32_t literalTreeEntry(std::uint64_t bits, std::uint32_t entry);
    [[gnu::noinline]] std::uint32_t positionTreeEntry(std::uint64_t bits, std::uint32_t entry);
    std::size_t expandUnchecked(std::uint8_t* base, std::size_t pos, std::size_t size);

    std::span<const std::uint8_t> coded_;
    std::uint64_t bits_ = 0;          // valid bits at the top, most significant first
    unsigned available_ = 0;          // valid bits in bits_
    std::uint64_t bitPosition_ = 0;   // bits taken so far
    std::uint64_t codedBits_ = 0;
    unsigned blockRemaining_ = 0;

    std::array<std::uint8_t, kLiteralSymbols> literalLength_{};
    std::array<std::uint8_t, 32> lengthLength_{};  // code lengths of NT or NP symbols
    std::array<std::uint16_t, 4096> literalTable_{};
    std::array<std::uint16_t, 256> lengthTable_{};
    std::array<std::uint16_t, 2 * kLiteralSymbols> left_{};
    std::array<std::uint16_t, 2 * kLiteralSymbols> right_{};
    // literalTable_ and the position table as the fast loop reads them: bits 0-5 the bits the
    // code takes, bit 7 set for a tree node (bits 16-26); a literal entry has the byte in bits
    // 8-15, a match entry bit 6 set and the match length in bits 16-24; a position entry has
    // the count of its extra bits in bits 8-11 and the distance they add to in bits 16-31
    std::array<std::uint32_t, 4096> literalLookup_{};
    std::array<std::uint32_t, 256> positionLookup_{};
};

/// Expands the whole stream into `out` and returns the number of bytes written: the stream's
/// expanded length, or fewer when `out` is smaller or the stream breaks off.
std::uint32_t ExpandStream(std::span<std::uint8_t> out, std::span<const std::uint8_t> stream);

}  // namespace rom
