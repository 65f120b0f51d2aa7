// Byte buffers whose size comes from the flash or a file: an allocation that fails is an answer
// of its own (error 22 to the caller), not an exception that ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace base {

/// Gives the buffer size bytes of fill; false when the memory is not there.
[[nodiscard]] inline bool assignBytes(std::vector<std::uint8_t>& buffer, std::size_t size, std::uint8_t fill = 0) {
    try {
        buffer.assign(size, fill);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace base
