// What discovery of the BIOS flash interface keeps for the rest of the run: the mapped
// segments, the SMI port and buffer, the request-frame version and the flash description.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hardware_access.h"
#include "rom/rom_state.h"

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

/// Where a part of this size starts: parts up to 1 MB sit below 1 MB, larger ones at 0.
constexpr std::uint32_t flashBaseFor(std::uint32_t flashSize) {
    return flashSize <= 0x100000 ? 0x100000 - flashSize : 0;
}

/// Offsets of the parameter block's fields.
namespace parameter {
inline constexpr std::uint32_t kBufferPhysical = 0;
inline constexpr std::uint32_t kAddress = 4;
inline constexpr std::uint32_t kLength = 8;
inline constexpr std::uint32_t kChecksum = 12;
inline constexpr std::uint32_t kStatus = 16;
inline constexpr std::uint32_t kSize = 17;
}  // namespace parameter

/// "$iFD": the flash descriptor area.
struct FlashDescriptorRecord {
    std::uint32_t offset = 0;           // of the record in segment F0000h
    std::uint8_t flags = 0;             // nonzero: the descriptor's blocks are always programmed
    std::uint32_t descriptorOffset = 0; // from the flash base
    std::uint32_t descriptorSize = 0;
};

/// "$ECB": the EC firmware region and the BIOS's refusal texts.
struct EcRecord {
    std::uint32_t offset = 0;           // of the record in segment F0000h
    std::uint8_t flags = 0;
    std::uint32_t regionOffset = 0;     // from the flash base
    std::uint32_t regionSize = 0;
    std::uint32_t reservedSize = 0;
    std::uint16_t versionOffset = 0;    // within the EC region
    std::uint32_t versionMask = 0;
    std::uint16_t refusalTexts[4] = {}; // segment offsets of the texts for flag bits 0x10 to 0x80
    std::uint32_t reservedSplit = 0;
};

/// What the BIOS's own layout information ("$IIM") says about blocks and holes.
struct LayoutInfo {
    bool read = false;       // the flash block holding it was read
    bool failed = false;     // it was found but could not be analysed
    bool supported = false;  // record 0x50 has entries: the BIOS supports ROM holes
    std::vector<std::uint8_t> entries;  // record 0x50: 5-byte header and 10-byte elements
    std::vector<std::uint8_t> names;    // record 0x51: 5-byte header and 18-byte elements
};

/// The CMOS-defaults interface as the probe left it; cleared when no request may be sent.
struct CmosDefaultsAccess {
    bool armed = false;
    std::uint32_t sdmOffset = 0;  // "$SDM" in segment F0000h
};

/// The block operations asked of the BIOS flash service so far, for the run report.
struct FlashCallCounts {
    std::uint64_t erases = 0;       // eraseFlash calls
    std::uint64_t writes = 0;       // writeFlash calls
    std::uint64_t reads = 0;        // readFlash calls (the contents a pass keeps, a save)
    std::uint64_t verifyReads = 0;  // verifyFlash calls
};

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

    bool described = false;        // the flash description was read
    std::optional<rom::RomId> systemRomId;  // read with the boot block and the runtime segment
    bool interfaceNeeded = false;  // the service was opened (the options asked for it)
    bool serviceOpen = false;      // the BIOS flash service is open and must be closed
    bool boardPowerLost = false;   // a flash call found the board without power: no call is sent any more
    std::optional<FlashDescriptorRecord> descriptorRecord;
    std::optional<EcRecord> ecRecord;
    std::optional<std::uint32_t> iimOffset;  // "$IIM" in segment F0000h
    std::string coreVersion;                 // "08.00..." text of segment F0000h
    std::string biosDate;                    // 10 bytes near the end of the boot block
    std::vector<std::uint8_t> maRecord;      // "$MA" record of the boot block
    bool ecOnlyFile = false;       // /E with a file the EC region can hold: the file is EC firmware
    bool ecPresent = true;         // the BIOS has an EC block record
    bool cmosDefaultsSupported = true;
    LayoutInfo layout;
    CmosDefaultsAccess cmosDefaults;
    FlashCallCounts calls;
};

}  // namespace platform
