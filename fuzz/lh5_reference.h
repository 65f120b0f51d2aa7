// The lh5 decoder as it was before the fast token loop of rom/expand_stream.cpp was rewritten,
// kept as the reference the fuzz target compares the program's decoder with, byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lh5_reference {

/// One "-lh5-" decoder: bit reader, Huffman tables and dictionary state. It never reads past
/// the coded data it is given (past its end it reads zero bytes) and never writes past `out`;
/// the bytes of `out` past the count it returns keep what they held.
class ReferenceLh5Decoder {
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
    void readLengthLengths(unsigned count, unsigned fieldBits, int special);
    void readLiteralLengths();
    unsigned decodeLiteral();
    unsigned decodePosition();
    void makeTable(unsigned symbols, const std::uint8_t* lengths, unsigned tableBits, std::uint16_t* table,
                   std::size_t tableSize);
    void makeLookups();
    unsigned walkTree(unsigned node, unsigned symbols, unsigned firstMask) const;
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
    // literalTable_ and the position table with each symbol's code length beside it: bits 0-4
    // the length, bits 5-14 the symbol, or a tree node when bit 15 is set
    std::array<std::uint16_t, 4096> literalLookup_{};
    std::array<std::uint16_t, 256> positionLookup_{};
};

/// Expands the whole stream as ExpandStream does, with the reference decoder.
std::uint32_t referenceExpandStream(std::span<std::uint8_t> out, std::span<const std::uint8_t> stream);

}  // namespace lh5_reference
