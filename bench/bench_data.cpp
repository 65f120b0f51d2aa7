// Deterministic generators for the benchmark data and the ROM image they analyse.
#include "bench/bench_data.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "base/byte_reader.h"
#include "tools/romkit/image_builder.h"
#include "tools/romkit/lh5_encoder.h"

namespace bench {
namespace {

class Emitter {
public:
    // Both references are kept, so the vector and the generator must outlive the emitter.
    Emitter(std::vector<std::uint8_t>& out, Random& random) : out_(out), r_(random) {}
    void bytes(std::initializer_list<std::uint8_t> list) { out_.insert(out_.end(), list); }
    void u8(std::uint32_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
    void u32(std::uint32_t v) {
        // Lowest byte first, the order x86 uses for immediates and displacements.
        for (int k = 0; k < 4; ++k) out_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    /// A ModRM byte with a register field and [ebp/rbp + disp8] or a register operand.
    std::uint8_t modrm() {
        // Numbers 4 and 5 are left out: as a base with disp8, 4 would call for an SIB byte that is
        // not emitted, and 5 is ebp, which has its own case below.
        static constexpr std::array<std::uint8_t, 6> kRegisters = {0, 1, 2, 3, 6, 7};
        const std::uint8_t reg = kRegisters[r_.skewed(6)];
        const std::uint8_t rm = kRegisters[r_.below(6)];
        // A quarter are register operands, a quarter use ebp as base and half another base. With
        // reg 1 and rm 3 the results are 0xCB, 0x4D and 0x4B. Callers must add a displacement byte
        // whenever the top two bits are 01.
        switch (r_.below(4)) {
        case 0: return static_cast<std::uint8_t>(0xC0 | reg << 3 | rm);
        case 1: return static_cast<std::uint8_t>(0x40 | reg << 3 | 5);  // [ebp + disp8]
        default: return static_cast<std::uint8_t>(0x40 | reg << 3 | rm);
        }
    }
    std::uint8_t displacement() {
        const std::uint32_t slot = r_.skewed(16) + 1;
        // Slot 2 gives 8 in one case of three and otherwise 0xF8, which is -8 as a signed byte.
        // The range is 4 to 64 either side of the base.
        return static_cast<std::uint8_t>(r_.below(3) == 0 ? slot * 4 : 0x100 - slot * 4);  // locals below, arguments above
    }
    // Doubles as the offset of the next byte, which call displacements are computed from.
    std::size_t size() const { return out_.size(); }

private:
    std::vector<std::uint8_t>& out_;
    Random& r_;
};

/// One instruction of the kinds compilers emit most.
void x86Instruction(Emitter& e, Random& r, bool wide) {
    const std::uint32_t pick = r.below(100);
    // The draw happens only in wide code, so the two modes use up the generator differently.
    if (wide && r.below(3) == 0) e.u8(0x48);  // REX.W
    if (pick < 34) {
        e.u8(r.below(2) ? 0x8B : 0x89);  // mov
        const std::uint8_t m = e.modrm();
        e.u8(m);
        // Mode 01 promises one displacement byte; without it the next opcode would be read as the
        // operand.
        if ((m & 0xC0) == 0x40) e.u8(e.displacement());
    } else if (pick < 48) {
        static constexpr std::array<std::uint8_t, 6> kAlu = {0x01, 0x29, 0x31, 0x39, 0x85, 0x21};  // add sub xor cmp test and
        e.u8(kAlu[r.below(6)]);
        const std::uint8_t m = e.modrm();
        e.u8(m);
        if ((m & 0xC0) == 0x40) e.u8(e.displacement());
    } else if (pick < 60) {
        e.bytes({0x83, static_cast<std::uint8_t>(0xC0 | r.below(8) << 3 | r.below(8))});  // alu r, imm8
        e.u8(r.skewed(32));
    } else if (pick < 70) {
        e.u8(0x50 + r.skewed(8));  // push
    } else if (pick < 80) {
        e.bytes({0x8D, 0x45});  // lea eax, [ebp + disp8]
        e.u8(e.displacement());
    } else if (pick < 88) {
        e.u8(0xB8 + r.below(8));  // mov r, imm32
        // One constant in four is a full 32-bit value; the others stay below 4096 and lean towards
        // zero, so their upper bytes repeat.
        e.u32(r.below(4) == 0 ? r.next() : r.skewed(0x1000));
    } else if (pick < 94) {
        e.bytes({0x85, 0xC0, 0x74});  // test eax,eax; je short
        e.u8(r.skewed(48));
    } else {
        e.bytes({0xFF, 0x15});  // call [import]
        e.u32(0x00402000 + 4 * r.skewed(200));
    }
}

/// Functions built mostly from a set of recurring idioms (the same few instruction sequences
/// that a compiler emits again and again), with calls and branches to varying targets.
void x86Function(Emitter& e, Random& r, const std::vector<std::vector<std::uint8_t>>& idioms,
                 const std::vector<std::uint32_t>& functions) {
    const bool wide = r.below(2) == 0;
    if (wide)
        e.bytes({0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC});  // push rbp; mov rbp,rsp; sub rsp,imm8
    else
        e.bytes({0x55, 0x8B, 0xEC, 0x83, 0xEC});              // push ebp; mov ebp,esp; sub esp,imm8
    // Completes the stack adjustment whose immediate the prologue left open: 8 to 96 in steps of
    // 8.
    e.u8(8 * (r.skewed(12) + 1));
    const std::uint32_t count = 6 + r.below(40);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t pick = r.below(100);
        if (pick < 52) {
            // Low indices come up most, so a few idioms dominate. The list must not be empty,
            // since the index would then be 0 with nothing there.
            const auto& idiom = idioms[r.skewed(static_cast<std::uint32_t>(idioms.size()))];
            for (std::uint8_t b : idiom) e.u8(b);
        } else if (pick < 76) {
            e.u8(0xE8);  // call rel32 to another function
            const std::uint32_t target = functions[r.skewed(static_cast<std::uint32_t>(functions.size()))];
            // The displacement counts from the end of the 4-byte operand, and the opcode is
            // already written. A call at offset 100 to target 16 stores 16 - (101 + 4) = -89, or
            // 0xFFFFFFA7.
            e.u32(static_cast<std::uint32_t>(target - (e.size() + 4)));
        } else if (pick < 88) {
            // A short conditional jump of up to 63 bytes either way; a backward distance of 10 is
            // stored as 0xF6. The distance ignores instruction boundaries.
            e.bytes({static_cast<std::uint8_t>(0x70 + r.skewed(16)),
                     static_cast<std::uint8_t>(r.below(2) ? r.skewed(64) : 0x100 - r.skewed(64))});
        } else {
            x86Instruction(e, r, wide);
        }
    }
    if (r.below(2))
        e.bytes({0xC9, 0xC3});  // leave; ret
    else
        e.bytes({0x8B, 0xE5, 0x5D, 0xC3});
}

// Position sets frequency, because the skewed draw favours the front. Reordering the words changes
// the text of every seed.
constexpr std::array<std::string_view, 96> kWords = {
    "the", "of", "and", "to", "a", "in", "is", "it", "that", "for", "was", "on", "are", "with", "as", "be",
    "this", "by", "at", "from", "or", "an", "not", "which", "have", "all", "but", "one", "were", "can",
    "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "block", "flash", "module",
    "image", "boot", "memory", "device", "update", "write", "erase", "verify", "checksum", "address",
    "system", "board", "setup", "value", "table", "record", "header", "length", "offset", "section",
    "firmware", "version", "program", "file", "data", "error", "reset", "power", "chip", "sector",
    "region", "buffer", "pointer", "segment", "default", "option", "command", "read", "first", "last",
    "between", "before", "after", "every", "each", "other", "only", "then", "where", "while", "because",
};

}  // namespace

std::vector<std::uint8_t> x86LikeCode(std::size_t length, std::uint32_t seed) {
    Random r(seed);
    // Each idiom is 2 to 5 instructions, fixed before the first function so that the whole output
    // repeats the same byte strings.
    std::vector<std::vector<std::uint8_t>> idioms(512);
    for (auto& idiom : idioms) {
        Emitter e(idiom, r);
        const bool wide = r.below(2) == 0;
        for (std::uint32_t n = 2 + r.below(4); n > 0; --n) x86Instruction(e, r, wide);
    }
    std::vector<std::uint8_t> out;
    out.reserve(length + 1024);
    std::vector<std::uint32_t> functions;
    Emitter e(out, r);
    while (out.size() < length) {
        // Recorded before the body is emitted, so the target list is never empty and a function
        // may call itself. Padding keeps these offsets multiples of 16.
        functions.push_back(static_cast<std::uint32_t>(out.size()));
        x86Function(e, r, idioms, functions);
        while (out.size() % 16 != 0) out.push_back(r.below(4) == 0 ? 0x90 : 0xCC);  // padding between functions
    }
    // The last function usually overshoots; the cut may fall inside an instruction.
    out.resize(length);
    return out;
}

std::vector<std::uint8_t> text(std::size_t length, std::uint32_t seed) {
    Random r(seed);
    std::string out;
    out.reserve(length + 128);
    std::size_t lineStart = 0;
    bool capital = true;
    while (out.size() < length) {
        std::string word(kWords[r.skewed(kWords.size())]);
        if (capital) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        capital = false;
        // The separating space is not counted: at column 65 a 5-letter word still fits, making 71
        // characters before any punctuation.
        if (out.size() - lineStart + word.size() > 70) {
            out += '\n';
            lineStart = out.size();
        } else if (out.size() != lineStart) {
            out += ' ';
        }
        out += word;
        // One draw decides both marks: a full stop after one word in twenty, a comma after another
        // one in twenty.
        const std::uint32_t mark = r.below(20);
        if (mark == 0) {
            out += '.';
            capital = true;
        } else if (mark == 1) {
            out += ',';
        }
    }
    out.resize(length);
    return {out.begin(), out.end()};
}

std::vector<std::uint8_t> randomBytes(std::size_t length, std::uint32_t seed) {
    Random r(seed);
    std::vector<std::uint8_t> out(length);
    for (auto& b : out) b = static_cast<std::uint8_t>(r.next() >> 11);
    return out;
}

std::vector<std::uint8_t> mixed(std::size_t length, std::uint32_t seed) {
    Random r(seed);
    std::vector<std::uint8_t> out;
    out.reserve(length);
    while (out.size() < length) {
        // Runs are 4096 to 65535 bytes, and the last is shortened so that the total is exactly the
        // requested length.
        const std::size_t run = std::min<std::size_t>(4096 + r.below(60 * 1024), length - out.size());
        const std::uint32_t kind = r.below(10);
        std::vector<std::uint8_t> part;
        // Each generated part gets a seed of its own, so the number of draws inside it does not
        // disturb the sequence of runs here.
        if (kind < 4)
            part = x86LikeCode(run, r.next());
        else if (kind < 7)
            part = text(run, r.next());
        else if (kind < 8)
            part.assign(run, 0);
        else
            part = randomBytes(run, r.next());
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<std::uint8_t> romImage() {
    romkit::ImagePlan plan;
    plan.size = kImageSize;
    plan.pointers32 = true;
    plan.bootBlock.size = 0x10000;
    plan.bootBlock.romId = "BENCH001";
    plan.romIdModule = "BENCH001";
    constexpr std::size_t kModuleLength = 25600;
    // Uncompressed, 1278 modules of 25600 bytes take 32,716,800 bytes, against 33,488,896 in the
    // image less its boot block. A longer module or a higher count soon uses up that margin.
    const std::size_t count = kImageModules - 2;
    const std::vector<std::uint8_t> pool = mixed(2u << 20, 1280);
    for (std::size_t i = 0; i < count; ++i) {
        romkit::ModulePlan m;
        m.type = static_cast<std::uint8_t>(0x20 + i % 64);
        // The index is unique and fits 16 bits, so modules whose type repeats after 64 still
        // differ.
        m.idLow = static_cast<std::uint16_t>(i);
        // Windows step 126704 bytes through the pool and wrap: module 16 starts at 2027264, module
        // 17 at 82416. Taking the module length off the modulus keeps the window's end inside the
        // pool.
        const std::size_t from = (i * 7919 * 16) % (pool.size() - kModuleLength);
        m.data.assign(pool.begin() + static_cast<std::ptrdiff_t>(from),
                      pool.begin() + static_cast<std::ptrdiff_t>(from + kModuleLength));
        m.compress = i % 8 == 0;
        plan.modules.push_back(std::move(m));
    }
    return romkit::buildImage(plan);
}

std::vector<std::uint8_t> codedDataOf(const std::vector<std::uint8_t>& archive) {
    // The first byte leaves itself and the checksum byte out of the header length, hence the 2;
    // the 1 is the end mark. With 30 there and 100 bytes in all, the coded data is offsets 32 to
    // 98.
    if (archive.size() < 3 || std::size_t{archive[0]} + 2 > archive.size() - 1)
        throw std::runtime_error("not a level 0 archive");
    return {archive.begin() + archive[0] + 2, archive.end() - 1};
}

std::vector<std::uint8_t> streamAround(const std::vector<std::uint8_t>& coded, std::size_t expandedLength) {
    base::ByteWriter out;
    // The stream length includes the two 4-byte fields: 100 coded bytes that expand to 400 are
    // stored as 108, 400, then the data.
    out.u32le(static_cast<std::uint32_t>(coded.size() + 8)).u32le(static_cast<std::uint32_t>(expandedLength)).bytes(coded);
    return out.take();
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    // Opened at the end so that the position gives the size; the seek back must come before the
    // read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short read also sets the fail state, so a partly filled buffer is not returned.
    if (!in) throw std::runtime_error("cannot read " + path);
    return bytes;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open makes the write do nothing and leaves the stream failed, so this one test
    // covers both.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace bench
