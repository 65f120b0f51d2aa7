// NVRAM record areas and SMBIOS structures for tests, written byte by byte: 16-byte record
// headers with their running offsets, structures with their strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace update_testing {

struct NvramRecord {
    std::uint16_t type = 0;
    std::uint16_t size = 0;                 // header included
    std::vector<std::uint8_t> data;         // after the header; the used length is 16 + its size
    std::optional<std::uint16_t> used = {}; // a used length of its own in the header
};

/// A record area of the length: the records one after the other, 0xFF after them.
inline std::vector<std::uint8_t> recordArea(const std::vector<NvramRecord>& records, std::size_t length = 0x1000) {
    std::vector<std::uint8_t> area(length, 0xFF);
    std::size_t at = 0;
    for (const NvramRecord& r : records) {
        const std::size_t used = r.used.value_or(static_cast<std::uint16_t>(16 + r.data.size()));
        auto put16 = [&](std::size_t offset, std::size_t value) {
            area[at + offset] = static_cast<std::uint8_t>(value);
            area[at + offset + 1] = static_cast<std::uint8_t>(value >> 8);
        };
        put16(0, r.type);
        put16(2, 0);
        put16(4, r.size);
        put16(6, at);
        put16(8, used);
        for (std::size_t i = 10; i < 16; ++i) area[at + i] = 0;
        std::copy(r.data.begin(), r.data.end(), area.begin() + static_cast<std::ptrdiff_t>(at + 16));
        at += r.size;
    }
    return area;
}

/// An SMBIOS structure: type, formatted length, handle, `extra` formatted bytes after the
/// first four, then each string with its zero and the empty string that ends them.
inline std::vector<std::uint8_t> smbiosStructure(std::uint8_t type, std::uint16_t handle, std::size_t extra,
                                                 const std::vector<std::string>& strings) {
    std::vector<std::uint8_t> s = {type, static_cast<std::uint8_t>(4 + extra), static_cast<std::uint8_t>(handle),
                                   static_cast<std::uint8_t>(handle >> 8)};
    for (std::size_t i = 0; i < extra; ++i) s.push_back(static_cast<std::uint8_t>(type + 0x30 + i));
    for (const std::string& text : strings) {
        s.insert(s.end(), text.begin(), text.end());
        s.push_back(0);
    }
    s.push_back(0);
    return s;
}

/// The structure that ends the table: handle 0xFFFF.
inline std::vector<std::uint8_t> smbiosEnd() { return {127, 4, 0xFF, 0xFF, 0}; }

inline std::vector<std::uint8_t> joined(const std::vector<std::vector<std::uint8_t>>& parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace update_testing
