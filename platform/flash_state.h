// What discovery of the BIOS flash interface keeps for the rest of the run: the mapped
// segments, the SMI port and buffer, the request-frame version and the flash description.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hardware_access.h"

namespace platform {

/// A mapping of BIOS memory; every access is checked against its length.
struct MappedSegment {
    std::uint8_t* base = nullptr;  // not owned; lives until the device is closed
    std::uint32_t length = 0;

    explicit operator bool() const { return base != nullptr; }
    bool contains(std::uint32_t offset, std::uint32_t size) const {
        return base && size <= length && offset <= length - size;
    }
    std::span<std::uint8_t> bytes() const { return {base, length}; }
};

struct FlashBlock {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    bool operator==(const FlashBlock&) const = default;
};

/// Offsets of the parameter block's fields.
namespace parameter {
inline constexpr std::uint32_t kBufferPhysical = 0;
inline constexpr std::uint32_t kAddress = 4;
inline constexpr std::uint32_t kLength = 8;
inline constexpr std::uint32_t kChecksum = 12;
inline constexpr std::uint32_t kStatus = 16;
inline constexpr std::uint32_t kSize = 17;
}  // namespace parameter

struct FlashState {
    MappedSegment segmentF000;
    std::uint32_t headerOffset = 0;     // where "$ASF" lies in segment F0000h
    std::uint32_t parameterOffset = 0;  // the parameter block, in segment F0000h
    std::uint16_t smiPort = 0;
    ContiguousBuffer smiBuffer;
    std::uint16_t frameVersion = 0;     // what the BIOS answered to the version probe
    MappedSegment runtime;
    std::uint32_t flashSize = 0;
    std::uint32_t flashBase = 0;
    std::vector<FlashBlock> blocks;     // the flash block table; the boot block's blocks last
    std::uint16_t bootBlockBlocks = 0;
    std::vector<FlashBlock> nvramBlocks;
    std::uint32_t nvramSize = 0;
    std::uint32_t bootBlockSize = 0;
    std::uint32_t nvramRecordAddress = 0;
    std::uint16_t nvramRecordLength = 0;
    std::string partName;
    std::vector<std::uint8_t> bootBlockData;
    std::vector<std::uint8_t> nvramCopy;
};

}  // namespace platform
