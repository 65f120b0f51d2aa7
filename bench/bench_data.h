// The data the expansion and analysis benchmarks run on: x86-like code, text, zeros and random
// bytes, made the same way on every run, and a 32 MiB ROM image with a full module table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

/// A xorshift generator: the same numbers for the same seed on every run.
class Random {
public:
    explicit Random(std::uint32_t seed) : x_(seed * 2654435761u | 1) {}
    std::uint32_t next() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }
    /// 0 .. n-1
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((std::uint64_t{next()} * n) >> 32); }
    /// low .. high
    std::uint32_t between(std::uint32_t low, std::uint32_t high) { return low + below(high - low + 1); }
    /// Small values far more often than large ones.
    std::uint32_t skewed(std::uint32_t n) { return below(below(n) + 1); }

private:
    std::uint32_t x_;
};

/// Instruction streams shaped like compiled 32/64-bit x86 functions.
std::vector<std::uint8_t> x86LikeCode(std::size_t length, std::uint32_t seed);
/// English-like prose in lines of about 70 characters.
std::vector<std::uint8_t> text(std::size_t length, std::uint32_t seed);
std::vector<std::uint8_t> randomBytes(std::size_t length, std::uint32_t seed);
/// Runs of code (40 %), text (30 %), zeros (10 %) and random bytes (20 %) of 4 to 64 KiB.
std::vector<std::uint8_t> mixed(std::size_t length, std::uint32_t seed);

inline constexpr std::size_t kMixedLength = 4u << 20;
inline constexpr std::size_t kCodeLength = 16u << 20;
inline constexpr std::uint32_t kImageSize = 32u << 20;
inline constexpr std::size_t kImageModules = 1280;  // the table's limit, the layout module included

/// A 32 MiB image with 32-bit pointers whose module table holds 1280 entries: the layout module,
/// 1278 modules of mixed data (every eighth one compressed) and the ROM ID module.
std::vector<std::uint8_t> romImage();

/// The coded data of an .lzh archive made by romkit::lzhArchive: the bytes after its level 0
/// header, without the end mark.
std::vector<std::uint8_t> codedDataOf(const std::vector<std::uint8_t>& archive);
/// The ROM format's stream around coded data: stream length, expanded length, coded data.
std::vector<std::uint8_t> streamAround(const std::vector<std::uint8_t>& coded, std::size_t expandedLength);

std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace bench
