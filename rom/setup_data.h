// The setup-data module of a ROM file: its named segments, the "$SDS" and "$SDSPOST" records
// and the two CMOS images (optimal and failsafe) built from them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rom/rom_image_model.h"

namespace rom {

struct SetupDefaults {
    // "$SDS"
    bool sdsFound = false;
    std::uint16_t lastRegister = 0;              // L: the images cover registers 0 to L
    std::vector<std::uint16_t> excluded;         // registers left out of the checksums
    std::vector<std::uint16_t> secondList;
    std::vector<std::uint8_t> failsafeBlock;     // registers 16 onward, L - 16 bytes
    std::uint16_t checksumEnd = 0;               // E: last register of the second checksum range
    // "$SDSPOST"
    bool postFound = false;
    std::uint8_t layoutChecksum = 0;
    std::vector<std::uint8_t> optimalBlock;      // registers 16 to L
    // L + 1 bytes each, both present or both empty
    std::vector<std::uint8_t> optimal;
    std::vector<std::uint8_t> failsafe;
};

/// Offset of the named segment when it is present in the module, else 0.
std::uint32_t FindSetupSegment(std::span<const std::uint8_t> moduleData, std::string_view name);
SetupDefaults BuildSetupDefaults(std::span<const std::uint8_t> moduleData);
bool ValidSetupDefaults(const SetupDefaults& defaults);
/// Frees what the defaults own.
void ReleaseSetupDefaults(SetupDefaults& defaults);
/// The standard CMOS checksums over the first n bytes of an image: 0x2E/0x2F over 0x10 to
/// 0x2D, 0x3E/0x3F over 0x37 to n - 1, registers of `excluded` left out.
void applyCmosChecksums(std::span<std::uint8_t> image, std::size_t n, std::span<const std::uint16_t> excluded);

/// The CMOS layout checksum of the ROM file's setup data; code 0, 22, 46 or 48.
struct LayoutChecksum {
    int code = 0;
    std::uint8_t checksum = 0;
    bool ok() const { return code == 0; }
};
LayoutChecksum GetLayoutChecksum(const RomImageModel& model);

/// The setup data of the ROM file's module, built and validated as GetLayoutChecksum does:
/// code 0 with the defaults, or 22, 46 or 48.
struct RomSetupDefaults {
    int code = 0;
    SetupDefaults defaults;
};
RomSetupDefaults ReadRomSetupDefaults(const RomImageModel& model);

}  // namespace rom
