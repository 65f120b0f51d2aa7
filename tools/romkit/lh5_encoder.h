// romkit's own "-lh5-" encoder: LZ77 over the 8 KB dictionary with hash chains, and static
// Huffman blocks in the layout the program's decoder reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace romkit {

/// The coded data alone, as an .lzh archive stores it for method "-lh5-".
std::vector<std::uint8_t> encodeLh5(std::span<const std::uint8_t> input);
/// The stream the ROM format uses: u32 stream length (header included), u32 expanded length,
/// then the coded data.
std::vector<std::uint8_t> packStream(std::span<const std::uint8_t> input);
/// A one-file .lzh archive (level 0 header) holding the coded data, for cross-checks with lha tools.
std::vector<std::uint8_t> lzhArchive(std::span<const std::uint8_t> input, const std::string& name);

}  // namespace romkit
