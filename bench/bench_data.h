// The data the expansion and analysis benchmarks run on: x86-like code, text, zeros and random
// bytes, made the same way on every run, and a 32 MiB ROM image with a full module table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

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
