// Fuzzes the lh5 expander with arbitrary streams; the output buffer is the size the header asks
// for (capped), so every write past it is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rom/expand_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> stream(data, size);
    rom::StreamHeader header = rom::readStreamHeader(stream);
    std::vector<std::uint8_t> out(std::min<std::uint32_t>(header.expandedLength, 1u << 20));
    std::uint32_t produced = rom::ExpandStream(out, stream);
    if (produced > out.size()) __builtin_trap();
    return 0;
}
