// The "-lh5-" decoder: static Huffman blocks over an 8 KB dictionary, read most significant
// bit first. Tables built from broken code lengths are used as they come out; every table
// and tree index is kept inside its array.
#include "rom/expand_stream.h"

#include <algorithm>

#include "core/byte_reader.h"

namespace rom {
namespace {

constexpr unsigned kLiteralFieldBits = 9;   // CBIT
constexpr unsigned kPositionFieldBits = 4;  // PBIT
constexpr unsigned kLengthFieldBits = 5;    // TBIT
constexpr unsigned kLiteralTableBits = 12;
constexpr unsigned kLengthTableBits = 8;
constexpr unsigned kMatchBias = 253;        // symbol c >= 256 copies c - 253 bytes
constexpr unsigned kMaxCodeLength = 16;

}  // namespace

StreamHeader readStreamHeader(std::span<const std::uint8_t> stream) {
    core::ByteReader reader(stream);
    StreamHeader header;
    header.streamLength = reader.u32le();
    header.expandedLength = reader.u32le();
    if (!reader.ok()) return {};
    return header;
}

void Lh5Decoder::fill() {
    while (count_ <= 56) {
        std::uint64_t byte = next_ < coded_.size() ? coded_[next_] : 0;
        ++next_;
        bits_ |= byte << (56 - count_);
        count_ += 8;
    }
}

void Lh5Decoder::drop(unsigned n) {
    bits_ <<= n;
    count_ -= n;
    consumed_ += n;
    if (count_ < 32) fill();  // every later step takes at most 20 bits
}

unsigned Lh5Decoder::take(unsigned n) {
    if (n == 0) return 0;
    unsigned value = static_cast<unsigned>(bits_ >> (64 - n));
    drop(n);
    return value;
}

void Lh5Decoder::makeTable(unsigned symbols, const std::uint8_t* lengths, unsigned tableBits,
                           std::uint16_t* table, std::size_t tableSize) {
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
    std::fill(table, table + tableSize, std::uint16_t{0});

    unsigned avail = symbols;
    const std::uint32_t mask = 1u << (kMaxCodeLength - 1 - tableBits);
    for (unsigned symbol = 0; symbol < symbols; ++symbol) {
        unsigned length = lengths[symbol];
        if (length == 0 || length > kMaxCodeLength) continue;
        std::uint32_t code = start[length];
        std::uint32_t nextCode = code + weight[length];
        start[length] = nextCode;
        if (length <= tableBits) {
            for (std::uint32_t i = code; i < nextCode && i < tableSize; ++i) table[i] = static_cast<std::uint16_t>(symbol);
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

void Lh5Decoder::readLengthLengths(unsigned count, unsigned fieldBits, int special) {
    unsigned n = take(fieldBits);
    if (n == 0) {
        unsigned constant = take(fieldBits);
        std::fill(lengthLength_.begin(), lengthLength_.end(), std::uint8_t{0});
        std::fill(lengthTable_.begin(), lengthTable_.end(), static_cast<std::uint16_t>(std::min(constant, count - 1)));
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
    makeTable(count, lengthLength_.data(), kLengthTableBits, lengthTable_.data(), lengthTable_.size());
}

void Lh5Decoder::readLiteralLengths() {
    unsigned n = take(kLiteralFieldBits);
    if (n == 0) {
        unsigned constant = take(kLiteralFieldBits);
        literalLength_.fill(0);
        literalTable_.fill(static_cast<std::uint16_t>(std::min(constant, kLiteralSymbols - 1)));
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
    makeTable(kLiteralSymbols, literalLength_.data(), kLiteralTableBits, literalTable_.data(), literalTable_.size());
}

unsigned Lh5Decoder::decodeLiteral() {
    if (blockRemaining_ == 0) {
        blockRemaining_ = take(16);
        readLengthLengths(kLengthSymbols, kLengthFieldBits, 3);
        readLiteralLengths();
        readLengthLengths(kPositionSymbols, kPositionFieldBits, -1);
        if (blockRemaining_ == 0) blockRemaining_ = 0x10000;  // a zero count wraps as in a 16-bit counter
    }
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

std::size_t Lh5Decoder::expand(std::span<const std::uint8_t> coded, std::span<std::uint8_t> out) {
    coded_ = coded;
    next_ = 0;
    bits_ = 0;
    count_ = 0;
    consumed_ = 0;
    codedBits_ = static_cast<std::uint64_t>(coded.size()) * 8;
    blockRemaining_ = 0;
    fill();

    std::uint8_t* const base = out.data();
    const std::size_t size = out.size();
    std::size_t pos = 0;
    while (pos < size) {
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
        if (distance <= pos) {
            const std::uint8_t* from = base + pos - distance;
            std::uint8_t* to = base + pos;
            for (std::size_t k = 0; k < length; ++k) to[k] = from[k];  // overlapping copies repeat
        } else {
            // the dictionary starts out as zeros
            for (std::size_t k = 0; k < length; ++k)
                base[pos + k] = pos + k >= distance ? base[pos + k - distance] : 0;
        }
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
