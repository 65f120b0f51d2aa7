// LZ77 match finding with hash chains, length-limited Huffman codes and the block writer.
#include "tools/romkit/lh5_encoder.h"

#include <algorithm>
#include <array>
#include <queue>
#include <string>

#include "base/byte_reader.h"

namespace romkit {
namespace {

// Turns bytes into "-lh5-" coded data and wraps that data in one of two containers. findMatches
// first cuts the whole input into literal and match tokens, then writeBlock codes up to 16384
// tokens at a time, with Huffman tables built from that block's own symbol counts. One BitWriter
// runs through all blocks, so a block may begin in the middle of a byte. The counting pass over a
// block must see the same symbols as the writing pass, because a symbol that was not counted has
// no code.
constexpr unsigned kDictionary = 8192;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 256;
// Symbols run up to 509: the longest match, 256 bytes, becomes 256 + 253.
constexpr unsigned kNC = 510;
constexpr unsigned kNP = 14;
constexpr unsigned kNT = 19;
constexpr unsigned kCBit = 9;
constexpr unsigned kPBit = 4;
constexpr unsigned kTBit = 5;
constexpr unsigned kMaxLength = 16;
constexpr std::size_t kBlockTokens = 0x4000;
constexpr unsigned kHashBits = 15;
constexpr unsigned kChainLimit = 128;

struct Token {
    std::uint16_t symbol;    // 0..255 literal, 256.. match of symbol - 253 bytes
    std::uint16_t position;  // distance - 1, for matches
};

// Packs values most significant bit first, so put(3, 5) appends 1, 0, 1. finish pads the last byte
// with zero bits and moves the buffer out, so it is the last call on a writer.
class BitWriter {
public:
    void put(unsigned n, std::uint32_t value) {
        for (unsigned i = n; i-- > 0;) {
            current_ = static_cast<std::uint8_t>((current_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8) {
                out_.push_back(current_);
                current_ = 0;
                filled_ = 0;
            }
        }
    }
    std::vector<std::uint8_t> finish() {
        if (filled_ != 0) put(8 - filled_, 0);
        return std::move(out_);
    }

private:
    std::vector<std::uint8_t> out_;
    std::uint8_t current_ = 0;
    unsigned filled_ = 0;
};

/// Huffman code lengths of at most 16 bits; frequencies are halved until the tree fits.
std::vector<std::uint8_t> codeLengths(std::vector<std::uint32_t> freq) {
    const std::size_t n = freq.size();
    for (;;) {
        std::vector<std::uint8_t> lengths(n, 0);
        // A leaf keeps its symbol in left as -1 - symbol, so a negative left marks a leaf and
        // symbol 0 stays distinct from node index 0.
        struct Node {
            std::uint64_t weight;
            int left, right;
        };
        std::vector<Node> nodes;
        using Item = std::pair<std::uint64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        for (std::size_t i = 0; i < n; ++i)
            if (freq[i] != 0) {
                nodes.push_back({freq[i], -1 - static_cast<int>(i), 0});
                queue.push({freq[i], static_cast<int>(nodes.size() - 1)});
            }
        if (nodes.size() < 2) return lengths;  // a single symbol uses the constant form
        while (queue.size() > 1) {
            auto a = queue.top();
            queue.pop();
            auto b = queue.top();
            queue.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
        }
        bool fits = true;
        // Walks down from the root and gives each leaf its depth as code length: counts 5, 2 and 1
        // join as 3 and then 8, which gives lengths 1, 2 and 2.
        std::vector<std::pair<int, unsigned>> stack{{queue.top().second, 0}};
        while (!stack.empty()) {
            auto [index, depth] = stack.back();
            stack.pop_back();
            const Node& node = nodes[static_cast<std::size_t>(index)];
            if (node.left < 0) {
                lengths[static_cast<std::size_t>(-1 - node.left)] = static_cast<std::uint8_t>(depth);
                if (depth > kMaxLength) fits = false;
                continue;
            }
            stack.push_back({node.left, depth + 1});
            stack.push_back({node.right, depth + 1});
        }
        if (fits) return lengths;
        // Flattens the counts and builds again; rounding up keeps a used symbol at 1 or more, so
        // it cannot lose its code.
        for (auto& f : freq)
            if (f != 0) f = (f + 1) / 2;
    }
}

/// Canonical codes in the order the decoder's table builder assigns them.
std::vector<std::uint16_t> canonicalCodes(const std::vector<std::uint8_t>& lengths) {
    std::array<unsigned, kMaxLength + 2> count{};
    for (auto l : lengths) ++count[l];
    count[0] = 0;
    std::array<std::uint32_t, kMaxLength + 2> next{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
        // The first code of a length follows the last code of the length before, with a zero bit
        // appended: lengths 1, 2 and 2 give the codes 0, 10 and 11.
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    for (std::size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] != 0) codes[i] = static_cast<std::uint16_t>(next[lengths[i]]++);
    return codes;
}

// Counts the significant bits of a position: 0 gives 0, 1 gives 1, 2 and 3 give 2. The farthest
// distance, 8192, is stored as position 8191 and gives 13, the last of the kNP symbols.
unsigned positionSymbol(unsigned p) {
    unsigned j = 0;
    while (p != 0) {
        ++j;
        p >>= 1;
    }
    return j;
}

struct Table {
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint16_t> codes;
    int single = -1;  // the one symbol of a constant table
};

Table makeTable(const std::vector<std::uint32_t>& freq) {
    Table t;
    t.lengths = codeLengths(freq);
    t.codes = canonicalCodes(t.lengths);
    // With fewer than two used symbols all lengths are 0 and the table is written as one constant
    // symbol. A block without matches uses no position at all and gets symbol 0.
    if (std::all_of(t.lengths.begin(), t.lengths.end(), [](std::uint8_t l) { return l == 0; })) {
        auto it = std::find_if(freq.begin(), freq.end(), [](std::uint32_t f) { return f != 0; });
        t.single = it == freq.end() ? 0 : static_cast<int>(it - freq.begin());
    }
    return t;
}

void putSymbol(BitWriter& w, const Table& t, unsigned symbol) {
    if (t.single >= 0) return;
    w.put(t.lengths[symbol], t.codes[symbol]);
}

/// Runs of zero literal lengths become the length-table symbols 0, 1 and 2.
template <typename Emit>
void walkLiteralLengths(const std::vector<std::uint8_t>& lengths, Emit emit) {
    std::size_t n = lengths.size();
    while (n > 0 && lengths[n - 1] == 0) --n;
    std::size_t i = 0;
    while (i < n) {
        unsigned k = lengths[i++];
        if (k != 0) {
            emit(k + 2, 0, 0);
            continue;
        }
        unsigned count = 1;
        while (i < n && lengths[i] == 0) {
            ++i;
            ++count;
        }
        if (count <= 2) {
            for (unsigned c = 0; c < count; ++c) emit(0, 0, 0);
        } else if (count <= 18) {
            emit(1, 4, count - 3);
        } else if (count == 19) {
            // A run of 19 is one too long for the 4-bit form (3 to 18) and one too short for the
            // 9-bit form (20 and up), so it goes out as a single zero and a run of 18.
            emit(0, 0, 0);
            emit(1, 4, 15);
        } else {
            emit(2, kCBit, count - 20);
        }
    }
}

// Writes the number of lengths, then each length: up to 6 in three bits, above that as ones closed
// by a zero, so 7 is 1110 and 8 is 11110. A special of -1 never matches i, which leaves the skip
// field out.
void writeLengthLengths(BitWriter& w, const std::vector<std::uint8_t>& lengths, unsigned fieldBits, int special) {
    std::size_t n = lengths.size();
    while (n > 0 && lengths[n - 1] == 0) --n;
    w.put(fieldBits, static_cast<std::uint32_t>(n));
    std::size_t i = 0;
    while (i < n) {
        unsigned k = lengths[i++];
        if (k <= 6)
            w.put(3, k);
        else
            w.put(k - 3, (1u << (k - 3)) - 2);
        // After the third length a 2-bit field tells how many zero lengths, up to three, are
        // skipped. The field is written even when that count is 0.
        if (static_cast<int>(i) == special) {
            while (i < 6 && i < lengths.size() && lengths[i] == 0) ++i;
            w.put(2, static_cast<std::uint32_t>((i - 3) & 3));
        }
    }
}

void writeBlock(BitWriter& w, const std::vector<Token>& tokens) {
    std::vector<std::uint32_t> cFreq(kNC, 0), pFreq(kNP, 0);
    for (const Token& t : tokens) {
        ++cFreq[t.symbol];
        if (t.symbol >= 256) ++pFreq[positionSymbol(t.position)];
    }
    Table c = makeTable(cFreq);
    Table p = makeTable(pFreq);
    w.put(16, static_cast<std::uint32_t>(tokens.size()));
    // A zero count followed by a symbol is the constant form. The length table is not needed here
    // but still has to be written first, because the fields come in a fixed order.
    if (c.single >= 0) {
        w.put(kTBit, 0);
        w.put(kTBit, 0);
        w.put(kCBit, 0);
        w.put(kCBit, static_cast<std::uint32_t>(c.single));
    } else {
        std::vector<std::uint32_t> tFreq(kNT, 0);
        walkLiteralLengths(c.lengths, [&](unsigned symbol, unsigned, std::uint32_t) { ++tFreq[symbol]; });
        Table t = makeTable(tFreq);
        if (t.single >= 0) {
            w.put(kTBit, 0);
            w.put(kTBit, static_cast<std::uint32_t>(t.single));
        } else {
            writeLengthLengths(w, t.lengths, kTBit, 3);
        }
        std::size_t n = c.lengths.size();
        while (n > 0 && c.lengths[n - 1] == 0) --n;
        w.put(kCBit, static_cast<std::uint32_t>(n));
        walkLiteralLengths(c.lengths, [&](unsigned symbol, unsigned extraBits, std::uint32_t extra) {
            putSymbol(w, t, symbol);
            if (extraBits != 0) w.put(extraBits, extra);
        });
    }
    if (p.single >= 0) {
        w.put(kPBit, 0);
        w.put(kPBit, static_cast<std::uint32_t>(p.single));
    } else {
        writeLengthLengths(w, p.lengths, kPBit, -1);
    }
    for (const Token& t : tokens) {
        putSymbol(w, c, t.symbol);
        if (t.symbol < 256) continue;
        unsigned j = positionSymbol(t.position);
        putSymbol(w, p, j);
        // The symbol gives the place of the top bit, so just the bits below it follow: position 5
        // has symbol 3 and then 5 - 4 = 1 in two bits.
        if (j > 1) w.put(j - 1, t.position - (1u << (j - 1)));
    }
}

std::vector<Token> findMatches(std::span<const std::uint8_t> in) {
    std::vector<Token> tokens;
    std::vector<std::int32_t> head(1u << kHashBits, -1);
    std::vector<std::int32_t> prev(in.size(), -1);
    auto hash = [&](std::size_t i) {
        return ((unsigned{in[i]} << 10) ^ (unsigned{in[i + 1]} << 5) ^ in[i + 2]) & ((1u << kHashBits) - 1);
    };
    auto insert = [&](std::size_t i) {
        if (i + kMinMatch > in.size()) return;
        unsigned h = hash(i);
        prev[i] = head[h];
        head[h] = static_cast<std::int32_t>(i);
    };
    std::size_t i = 0;
    while (i < in.size()) {
        unsigned bestLength = 0;
        std::size_t bestDistance = 0;
        if (i + kMinMatch <= in.size()) {
            const std::size_t limit = std::min<std::size_t>(kMaxMatch, in.size() - i);
            std::int32_t candidate = head[hash(i)];
            for (unsigned steps = 0; candidate >= 0 && steps < kChainLimit; ++steps) {
                const std::size_t distance = i - static_cast<std::size_t>(candidate);
                // Chains lead to ever older positions, so no later candidate can be back within
                // the dictionary.
                if (distance > kDictionary) break;
                // Bytes are compared from the start because different triples can share a hash. A
                // match may run past i into the bytes it produces itself: "aaaaa" becomes one
                // literal and a match of length 4 at distance 1.
                unsigned length = 0;
                while (length < limit && in[static_cast<std::size_t>(candidate) + length] == in[i + length]) ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                    if (length == limit) break;
                }
                candidate = prev[static_cast<std::size_t>(candidate)];
            }
        }
        if (bestLength >= kMinMatch) {
            tokens.push_back({static_cast<std::uint16_t>(bestLength + 253), static_cast<std::uint16_t>(bestDistance - 1)});
            // Positions inside the match are indexed too, so later matches can start there.
            // Position i goes in after its own search, so it never finds itself.
            for (unsigned k = 0; k < bestLength; ++k) insert(i + k);
            i += bestLength;
        } else {
            tokens.push_back({in[i], 0});
            insert(i);
            ++i;
        }
    }
    return tokens;
}

}  // namespace

std::vector<std::uint8_t> encodeLh5(std::span<const std::uint8_t> input) {
    std::vector<Token> tokens = findMatches(input);
    BitWriter w;
    // Matches can reach back into earlier blocks, since they were found before the split. Empty
    // input gives no tokens, so no block is written and the result is empty.
    for (std::size_t start = 0; start < tokens.size(); start += kBlockTokens) {
        std::size_t end = std::min(tokens.size(), start + kBlockTokens);
        writeBlock(w, std::vector<Token>(tokens.begin() + static_cast<std::ptrdiff_t>(start),
                                         tokens.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    return w.finish();
}

std::vector<std::uint8_t> packStream(std::span<const std::uint8_t> input) {
    std::vector<std::uint8_t> coded = encodeLh5(input);
    base::ByteWriter out;
    out.u32le(static_cast<std::uint32_t>(coded.size() + 8)).u32le(static_cast<std::uint32_t>(input.size())).bytes(coded);
    return out.take();
}

std::vector<std::uint8_t> lzhArchive(std::span<const std::uint8_t> input, const std::string& name) {
    std::vector<std::uint8_t> coded = encodeLh5(input);
    std::uint16_t crc = 0;
    for (std::uint8_t b : input) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    // level 0 header: size, checksum, method, packed and original sizes, time, attribute, level, name, crc
    base::ByteWriter header;
    header.fill(2, 0).text("-lh5-");  // size and checksum are set below
    header.u32le(static_cast<std::uint32_t>(coded.size())).u32le(static_cast<std::uint32_t>(input.size()));
    header.u32le(0x00210000);  // 1 January 1980
    header.u8(0x20).u8(0).u8(static_cast<std::uint8_t>(name.size())).text(name).u16le(crc);
    std::vector<std::uint8_t> h = header.take();
    // The size byte leaves out itself and the checksum: with an 8-byte name the header has 32
    // bytes and the field holds 30. One byte can describe names of up to 233 bytes.
    h[0] = static_cast<std::uint8_t>(h.size() - 2);
    std::uint8_t sum = 0;
    for (std::size_t k = 2; k < h.size(); ++k) sum = static_cast<std::uint8_t>(sum + h[k]);
    h[1] = sum;
    h.insert(h.end(), coded.begin(), coded.end());
    h.push_back(0);  // end of archive
    return h;
}

}  // namespace romkit
