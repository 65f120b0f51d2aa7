// Fuzzes the lh5 expander with arbitrary streams; the output buffer is the size the header asks
// for (capped), so every write past it is caught. The program's decoder must give exactly what
// the reference decoder gives: the same count, the same bytes, and the same bytes left alone
// past the count.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/lh5_reference.h"
#include "rom/expand_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> stream(data, size);
    rom::StreamHeader header = rom::readStreamHeader(stream);
    const std::size_t length = std::min<std::uint32_t>(header.expandedLength, 1u << 20);
    std::vector<std::uint8_t> out(length, 0xA5);
    std::vector<std::uint8_t> expected(length, 0xA5);
    const std::uint32_t produced = rom::ExpandStream(out, stream);
    if (produced > out.size()) __builtin_trap();
    if (lh5_reference::referenceExpandStream(expected, stream) != produced || out != expected) __builtin_trap();
    return 0;
}
