// The "-lh5-" decoder: static Huffman blocks over an 8 KB dictionary, read most significant
// bit first. Tables built from broken code lengths are used as they come out; every table
// and tree index is kept inside its array.
#include "rom/expand_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/byte_reader.h"

namespace rom {
namespace {

constexpr unsigned kLiteralFieldBits = 9;   // CBIT
constexpr unsigned kPositionFieldBits = 4;  // PBIT
constexpr unsigned kLengthFieldBits = 5;    // TBIT
constexpr unsigned kLiteralTableBits = 12;
constexpr unsigned kLengthTableBits = 8;
constexpr unsigned kMatchBias = 253;        // symbol c >= 256 copies c - 253 bytes
constexpr unsigned kMaxCodeLength = 16;

/// The 8 bytes at `p` as one number, the first byte most significant.
inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
    return value;
}

constexpr std::uint32_t kEntryMatch = 0x40;  // literal entry: a match, its length in bits 16-24
constexpr std::uint32_t kEntryTree = 0x80;   // either entry: a tree node in bits 16-26

/// The fast loop's entry for a literal-table symbol whose code takes `used` bits.
inline std::uint32_t literalEntry(unsigned symbol, unsigned used) {
    return symbol < 256 ? symbol << 8 | used : (symbol - kMatchBias) << 16 | kEntryMatch | used;
}

/// The fast loop's entry for a position symbol whose code takes `used` bits: position j > 1
/// is 2^(j-1) plus j-1 extra bits, and the distance is one more.
inline std::uint32_t positionEntry(unsigned symbol, unsigned used) {
    const std::uint32_t extra = symbol > 1 ? symbol - 1 : 0;
    const std::uint32_t distance = symbol > 1 ? (1u << (symbol - 1)) + 1 : symbol + 1;
    return distance << 16 | extra << 8 | used;
}

/// Fills `count` entries from `at` with `value`, eight bytes at a time where it can: the runs
/// of a code table's short codes are mostly several entries long.
template <typename Entry>
inline void fillEntries(Entry* at, std::size_t count, Entry value) {
    static_assert(sizeof(Entry) == 2 || sizeof(Entry) == 4);
    constexpr std::size_t kPerWord = 8 / sizeof(Entry);
    const std::uint64_t word = sizeof(Entry) == 2 ? value * 0x0001000100010001ull : value * 0x0000000100000001ull;
    for (; count >= kPerWord; count -= kPerWord, at += kPerWord) std::memcpy(at, &word, 8);
    for (; count != 0; --count) *at++ = value;
}

}  // namespace

StreamHeader readStreamHeader(std::span<const std::uint8_t> stream) {
    base::ByteReader reader(stream);
    StreamHeader header;
    header.streamLength = reader.u32le();
    header.expandedLength = reader.u32le();
    if (!reader.ok()) return {};
    return header;
}

void Lh5Decoder::refill() {
    const std::uint64_t byte = bitPosition_ >> 3;
    const unsigned shift = static_cast<unsigned>(bitPosition_ & 7);
    const std::size_t size = coded_.size();
    std::uint64_t value = 0;
    if (byte < size) {
        const auto at = static_cast<std::size_t>(byte);
        if (size - at >= 8) {
            value = loadBigEndian64(coded_.data() + at);
        } else {
            for (unsigned k = 0; k < 8; ++k) value = (value << 8) | (k < size - at ? coded_[at + k] : 0u);
        }
    }
    bits_ = value << shift;
    available_ = 64 - shift;
}

void Lh5Decoder::drop(unsigned n) {
    bits_ <<= n;
    available_ -= n;
    bitPosition_ += n;
    if (available_ < 32) refill();  // every later step takes at most 20 bits
}

unsigned Lh5Decoder::take(unsigned n) {
    if (n == 0) return 0;
    unsigned value = static_cast<unsigned>(bits_ >> (64 - n));
    drop(n);
    return value;
}

void Lh5Decoder::makeTable(unsigned symbols, const std::uint8_t* lengths, unsigned tableBits,
                           std::uint16_t* table, std::size_t tableSize, std::uint32_t* lookup,
                           const std::uint32_t* entries) {
    std::uint32_t count[kMaxCodeLength + 1] = {};
    std::uint32_t start[kMaxCodeLength + 2] = {};
    std::uint32_t weight[kMaxCodeLength + 1] = {};
    for (unsigned i = 0; i < symbols; ++i)
        if (lengths[i] <= kMaxCodeLength) ++count[lengths[i]];
    for (unsigned i = 1; i <= kMaxCodeLength; ++i) start[i + 1] = start[i] + (count[i] << (kMaxCodeLength - i));
    // an over- or under-subscribed set of lengths is not reported: the table is used as built
    const unsigned jut = kMaxCodeLength - tableBits;
    for (unsigned i = 1; i <= tableBits; ++i) {
        start[i] >>= jut;
        weight[i] = 1u << (tableBits - i);
    }
    for (unsigned i = tableBits + 1; i <= kMaxCodeLength; ++i) weight[i] = 1u << (kMaxCodeLength - i);
    if (start[kMaxCodeLength + 1] == (1u << kMaxCodeLength)) {
        // a complete code, as an encoder writes it: the short codes fill the table up to the
        // first long code's slot and each slot after it becomes a tree root, so only those
        // slots need their "no node yet"
        const std::size_t longFrom = std::min<std::size_t>(start[tableBits + 1] >> jut, tableSize);
        std::fill(table + longFrom, table + tableSize, std::uint16_t{0});
    } else {
        std::fill(table, table + tableSize, std::uint16_t{0});
        if (lookup) fillEntries(lookup, tableSize, entries[0]);
    }

    unsigned avail = symbols;
    const std::uint32_t mask = 1u << (kMaxCodeLength - 1 - tableBits);
    for (unsigned symbol = 0; symbol < symbols; ++symbol) {
        unsigned length = lengths[symbol];
        if (length == 0 || length > kMaxCodeLength) continue;
        std::uint32_t code = start[length];
        std::uint32_t nextCode = code + weight[length];
        start[length] = nextCode;
        if (length <= tableBits) {
            if (code < tableSize) {
                const std::size_t end = std::min<std::size_t>(nextCode, tableSize);
                fillEntries(table + code, end - code, static_cast<std::uint16_t>(symbol));
                if (lookup) fillEntries(lookup + code, end - code, entries[symbol]);
            }
            continue;
        }
        std::size_t slot = code >> jut;
        if (slot >= tableSize) continue;
        std::uint16_t* p = &table[slot];
        bool placed = true;
        for (unsigned i = length - tableBits; i != 0; --i) {
            if (*p == 0) {
                if (avail >= left_.size()) { placed = false; break; }
                left_[avail] = right_[avail] = 0;
                if (lookup && p == &table[slot]) lookup[slot] = avail << 16 | kEntryTree;
                *p = static_cast<std::uint16_t>(avail++);
            }
            if (*p >= left_.size()) { placed = false; break; }
            p = (code & mask) ? &right_[*p] : &left_[*p];
            code <<= 1;
        }
        if (placed) *p = static_cast<std::uint16_t>(symbol);
    }
}

unsigned Lh5Decoder::walkTree(unsigned node, unsigned symbols, unsigned firstMask) const {
    // tree nodes are created in increasing order and point only to newer nodes or symbols
    std::uint64_t mask = std::uint64_t{firstMask} << 48;
    while (node >= symbols) {
        if (node >= left_.size() || mask == 0) return 0;
        node = (bits_ & mask) ? right_[node] : left_[node];
        mask >>= 1;
    }
    return node;
}

void Lh5Decoder::readLengthLengths(unsigned count, unsigned fieldBits, int special, std::uint32_t* positions) {
    unsigned n = take(fieldBits);
    if (n == 0) {
        const unsigned constant = std::min(take(fieldBits), count - 1);
        std::fill(lengthLength_.begin(), lengthLength_.end(), std::uint8_t{0});
        std::fill(lengthTable_.begin(), lengthTable_.end(), static_cast<std::uint16_t>(constant));
        if (positions) std::fill(positions, positions + lengthTable_.size(), positionEntry(constant, 0));
        return;
    }
    n = std::min(n, count);
    unsigned i = 0;
    while (i < n) {
        unsigned c = peek16() >> 13;
        if (c == 7) {
            unsigned mask = 1u << 12;
            while ((mask & peek16()) != 0) {
                mask >>= 1;
                ++c;
            }
        }
        drop(c < 7 ? 3 : c - 3);
        lengthLength_[i++] = static_cast<std::uint8_t>(c);
        if (static_cast<int>(i) == special) {
            unsigned zeros = take(2);
            while (zeros-- > 0 && i < count) lengthLength_[i++] = 0;
        }
    }
    while (i < lengthLength_.size()) lengthLength_[i++] = 0;
    std::array<std::uint32_t, kPositionSymbols> entries{};
    if (positions)
        for (unsigned j = 0; j < kPositionSymbols; ++j) entries[j] = positionEntry(j, lengthLength_[j]);
    makeTable(count, lengthLength_.data(), kLengthTableBits, lengthTable_.data(), lengthTable_.size(), positions,
              entries.data());
}

void Lh5Decoder::readLiteralLengths() {
    unsigned n = take(kLiteralFieldBits);
    if (n == 0) {
        unsigned constant = take(kLiteralFieldBits);
        const unsigned symbol = std::min(constant, kLiteralSymbols - 1);
        literalLength_.fill(0);
        literalTable_.fill(static_cast<std::uint16_t>(symbol));
        literalLookup_.fill(literalEntry(symbol, 0));
        return;
    }
    n = std::min(n, kLiteralSymbols);
    unsigned i = 0;
    while (i < n) {
        unsigned c = lengthTable_[peek16() >> 8];
        if (c >= kLengthSymbols) c = walkTree(c, kLengthSymbols, 1u << 7);
        drop(lengthLength_[c]);
        if (c <= 2) {
            unsigned zeros;
            if (c == 0)
                zeros = 1;
            else if (c == 1)
                zeros = take(4) + 3;
            else
                zeros = take(kLiteralFieldBits) + 20;
            while (zeros-- > 0 && i < kLiteralSymbols) literalLength_[i++] = 0;
        } else {
            literalLength_[i++] = static_cast<std::uint8_t>(c - 2);
        }
    }
    while (i < kLiteralSymbols) literalLength_[i++] = 0;
    std::array<std::uint32_t, kLiteralSymbols> entries;
    for (unsigned c = 0; c < kLiteralSymbols; ++c) entries[c] = literalEntry(c, literalLength_[c]);
    makeTable(kLiteralSymbols, literalLength_.data(), kLiteralTableBits, literalTable_.data(), literalTable_.size(),
              literalLookup_.data(), entries.data());
}

void Lh5Decoder::startBlock() {
    blockRemaining_ = take(16);
    readLengthLengths(kLengthSymbols, kLengthFieldBits, 3, nullptr);
    readLiteralLengths();
    readLengthLengths(kPositionSymbols, kPositionFieldBits, -1, positionLookup_.data());
    if (blockRemaining_ == 0) blockRemaining_ = 0x10000;  // a zero count wraps as in a 16-bit counter
}

unsigned Lh5Decoder::decodeLiteral() {
    if (blockRemaining_ == 0) startBlock();
    --blockRemaining_;
    unsigned j = literalTable_[peek16() >> 4];
    if (j < kLiteralSymbols) {
        drop(literalLength_[j]);
    } else {
        j = walkTree(j, kLiteralSymbols, 1u << 3);
        drop(literalLength_[j]);
    }
    return j;
}

unsigned Lh5Decoder::decodePosition() {
    unsigned j = lengthTable_[peek16() >> 8];
    if (j >= kPositionSymbols) j = walkTree(j, kPositionSymbols, 1u << 7);
    drop(lengthLength_[j]);
    if (j != 0) j = (1u << (j - 1)) + take(j - 1);
    return j;
}

namespace {

/// Copies a match inside the output; an overlapping copy repeats the last `distance` bytes.
/// Writes exactly `length` bytes (at least 3): pieces that would reach past the match end are
/// moved back to end with it, rewriting bytes with the values they already hold.
inline void copyMatch(std::uint8_t* to, std::size_t distance, std::size_t length) {
    const std::uint8_t* from = to - distance;
    if (distance >= length) {
        // apart: the two pieces of a short match read only bytes before `to`
        if (length >= 16) {
            std::memcpy(to, from, length);
        } else if (length >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + length - 8, from + length - 8, 8);
        } else if (length >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + length - 4, from + length - 4, 4);
        } else {
            std::memcpy(to, from, 2);
            std::memcpy(to + length - 2, from + length - 2, 2);
        }
    } else if (distance >= 8) {
        std::size_t k = 0;
        for (; k + 8 <= length; k += 8) std::memcpy(to + k, from + k, 8);  // each chunk reads bytes already written
        if (k != length) std::memcpy(to + length - 8, from + length - 8, 8);
    } else if (distance == 1) {
        std::memset(to, *from, length);
    } else {
        for (std::size_t k = 0; k < length; ++k) to[k] = from[k];
    }
}

}  // namespace

// The codes longer than the tables: out of the fast loop, whose registers they would take.
std::uint32_t Lh5Decoder::literalTreeEntry(std::uint64_t bits, std::uint32_t entry) {
    bits_ = bits;
    const unsigned c = walkTree(entry >> 16 & 0x7FF, kLiteralSymbols, 1u << 3);
    return literalEntry(c, literalLength_[c]);
}

std::uint32_t Lh5Decoder::positionTreeEntry(std::uint64_t bits, std::uint32_t entry) {
    bits_ = bits;
    const unsigned j = walkTree(entry >> 16 & 0x7FF, kPositionSymbols, 1u << 7);
    return positionEntry(j, lengthLength_[j]);
}

namespace {

constexpr std::size_t kWideSlack = 16;  // what a wide copy may write past the end of its match

/// copyMatch for a match that may write up to 15 bytes past its end, in chunks of 16 bytes (8
/// for distances under 16) that each read only bytes written before them; distances under 8
/// are copied exactly.
inline void copyMatchWide(std::uint8_t* to, std::size_t distance, std::size_t length) {
    const std::uint8_t* from = to - distance;
    if (distance >= 16) {
        std::memcpy(to, from, 16);
        for (std::size_t k = 16; k < length; k += 16) std::memcpy(to + k, from + k, 16);
    } else if (distance >= 8) {
        for (std::size_t k = 0; k < length; k += 8) std::memcpy(to + k, from + k, 8);
    } else {
        copyMatch(to, distance, length);
    }
}

}  // namespace

// Tokens of the current block while the coded data and the output have room for whole tokens:
// no token can then run out of input or output, so nothing is checked per token or byte; the
// loop runs in stretches of as many tokens as surely fit. A token takes at most 16 + 20 + 12
// bits (literal code, position code, position bits) of the 56 or more that the refill before
// it supplies, so it moves the reader on by at most 6 bytes, and it writes at most 256 bytes.
// After a literal 40 or more bits are left, so the next token's entry is looked up before the
// refill. Gives the same bytes and stops at the same bit as the checked path.
//
// Far from the ends the stretches are wide: their matches are copied in whole chunks that may
// write up to 15 bytes past the match, bytes that later tokens write over. Whatever stops the
// expansion leaves none of them behind: a wide stretch ends more than 16 bytes before the end
// of the output and more than kWideInputMargin bytes before the end of the coded data, which
// hold the next 15 tokens with a block start before each (at most 16 + 330 + 9 + 510 * 29 +
// 242 bits, under 2 KB), and each of them writes at least one byte.
std::size_t Lh5Decoder::expandUnchecked(std::uint8_t* const base, std::size_t start, const std::size_t size) {
    constexpr std::size_t kLongestMatch = kLiteralSymbols - 1 - kMatchBias;
    constexpr std::size_t kMostBytesPerToken = 6;
    constexpr std::size_t kWideInputMargin = 32 << 10;
    const std::size_t codedSize = coded_.size();
    if (size <= kLongestMatch || codedSize < 8) return start;
    const std::size_t outputEnd = size - kLongestMatch;  // a token that starts before it fits
    const std::size_t wideOutputEnd = outputEnd > kWideSlack ? outputEnd - kWideSlack : 0;
    const std::uint8_t* const coded = coded_.data();
    // the bits from `next` on are loaded into the buffer below its `count` valid bits; bytes
    // loaded only in part are loaded again, to the same place, by the next refill
    if ((bitPosition_ >> 3) > codedSize - 8) return start;
    const std::uint8_t* nextOut = coded + static_cast<std::size_t>(bitPosition_ >> 3);
    const std::uint8_t* const lastNext = coded + (codedSize - 8);
    const std::size_t wideLast = codedSize - 8 > kWideInputMargin ? codedSize - 8 - kWideInputMargin : 0;
    const auto shift = static_cast<unsigned>(bitPosition_ & 7);
    std::uint64_t bitsOut = loadBigEndian64(nextOut) << shift;
    nextOut += 7;
    unsigned countOut = 56 - shift;
    std::size_t posOut = start;
    unsigned remaining = blockRemaining_;
    // one stretch on copies of the reader and the position, which then stay in registers
    auto stretch = [&]<bool kWide>(std::size_t tokens) {
        // the tables and the output as values of the stretch's own: a byte written to the
        // output may alias anything whose address is taken (a member, a captured local), which
        // would then be loaded again after every literal
        const std::uint32_t* const literals = literalLookup_.data();
        const std::uint32_t* const positions = positionLookup_.data();
        std::uint8_t* const out = base;
        std::uint64_t bits = bitsOut;
        unsigned count = countOut;
        const std::uint8_t* next = nextOut;
        std::size_t pos = posOut;
        auto load = [&] {
            bits |= loadBigEndian64(next) >> count;
            next += (63 - count) >> 3;
            count |= 56;
        };
        load();
        std::uint32_t entry = literals[bits >> 52];
        do {
            if (entry & kEntryTree) entry = literalTreeEntry(bits, entry);
            bits <<= entry & 63;
            count -= entry & 63;
            // looked up before the branch: after a mispredicted literal the match has its
            // position entry already
            std::uint32_t position = positions[bits >> 56];
            if (!(entry & kEntryMatch)) {
                out[pos++] = static_cast<std::uint8_t>(entry >> 8);
                entry = literals[bits >> 52];  // 40 bits or more are left
                load();
                continue;
            }
            const std::size_t length = entry >> 16;
            if (position & kEntryTree) position = positionTreeEntry(bits, position);
            bits <<= position & 63;
            count -= position & 63;
            const unsigned extra = position >> 8 & 15;
            // with no extra bits the shifts give 0
            const std::size_t distance = (position >> 16) + static_cast<std::size_t>((bits >> 1) >> (63 - extra));
            bits <<= extra;
            count -= extra;
            if (distance <= pos) {
                if constexpr (kWide)
                    copyMatchWide(out + pos, distance, length);
                else
                    copyMatch(out + pos, distance, length);
            } else {
                // the dictionary starts out as zeros
                for (std::size_t k = 0; k < length; ++k) out[pos + k] = pos + k >= distance ? out[pos + k - distance] : 0;
            }
            pos += length;
            load();
            entry = literals[bits >> 52];
        } while (--tokens != 0);
        bitsOut = bits;
        countOut = count;
        nextOut = next;
        posOut = pos;
    };
    for (;;) {
        // a stretch of tokens: each refill, the one after the last token included, loads at
        // most 6 bytes further on, and each token starts before outputEnd (wideOutputEnd)
        if (remaining == 0 || posOut >= outputEnd || nextOut > lastNext) break;
        const auto read = static_cast<std::size_t>(nextOut - coded);
        const bool wide = posOut < wideOutputEnd && read < wideLast;
        const std::size_t end = wide ? wideOutputEnd : outputEnd;
        const std::size_t last = wide ? wideLast : codedSize - 8;
        std::size_t tokens = std::min<std::size_t>(remaining, (end - posOut - 1) / kLongestMatch + 1);
        tokens = std::min<std::size_t>(tokens, (last - read) / kMostBytesPerToken);
        if (tokens == 0) {
            if (wide) {
                // the last wide tokens: the rest goes exactly
                tokens = std::min<std::size_t>(remaining, (outputEnd - posOut - 1) / kLongestMatch + 1);
                tokens = std::min<std::size_t>(tokens, (codedSize - 8 - read) / kMostBytesPerToken);
                if (tokens == 0) break;
                remaining -= static_cast<unsigned>(tokens);
                stretch.template operator()<false>(tokens);
                continue;
            }
            break;
        }
        remaining -= static_cast<unsigned>(tokens);
        if (wide)
            stretch.template operator()<true>(tokens);
        else
            stretch.template operator()<false>(tokens);
    }
    const std::uint64_t position = static_cast<std::uint64_t>(nextOut - coded) * 8 - countOut;
    blockRemaining_ = remaining;
    bitPosition_ = position;
    refill();
    return posOut;
}

std::size_t Lh5Decoder::expand(std::span<const std::uint8_t> coded, std::span<std::uint8_t> out) {
    coded_ = coded;
    bitPosition_ = 0;
    codedBits_ = static_cast<std::uint64_t>(coded.size()) * 8;
    blockRemaining_ = 0;
    refill();

    std::uint8_t* const base = out.data();
    const std::size_t size = out.size();
    std::size_t pos = 0;
    while (pos < size) {
        pos = expandUnchecked(base, pos, size);
        if (pos >= size) break;
        // one token with every check: a block start, the end of the coded data or of the output
        unsigned c = decodeLiteral();
        if (c < 256) {
            if (exhausted()) break;
            base[pos++] = static_cast<std::uint8_t>(c);
            continue;
        }
        std::size_t length = c - kMatchBias;
        std::size_t distance = decodePosition() + 1;
        if (exhausted()) break;
        length = std::min(length, size - pos);
        for (std::size_t k = 0; k < length; ++k)
            base[pos + k] = pos + k >= distance ? base[pos + k - distance] : 0;  // the dictionary starts out as zeros
        pos += length;
    }
    return pos;
}

std::uint32_t ExpandStream(std::span<std::uint8_t> out, std::span<const std::uint8_t> stream) {
    StreamHeader header = readStreamHeader(stream);
    if (stream.size() < 8) return 0;
    std::size_t codedLength = header.streamLength < 8 ? 0 : header.streamLength - 8u;
    codedLength = std::min(codedLength, stream.size() - 8);
    std::size_t want = std::min<std::size_t>(header.expandedLength, out.size());
    if (want == 0) return 0;
    Lh5Decoder decoder;
    return static_cast<std::uint32_t>(decoder.expand(stream.subspan(8, codedLength), out.first(want)));
}

}  // namespace rom
