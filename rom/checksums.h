// The checksums of a ROM image: the boot block dword, every module header's dword and the two
// fields of a block header, with the wrapping sum helpers they are made of.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "rom/rom_image_model.h"

namespace rom {

/// The negated 16-bit sum of ((length - 1) / 2) + 1 words (a missing last byte counts as 0).
std::uint16_t NegWordSum(std::span<const std::uint8_t> data);
/// 0 for no bytes, else the negated 32-bit sum of ((length - 1) / 4) + 1 dwords (zero-padded).
std::uint32_t NegDwordSum(std::span<const std::uint8_t> data);
/// The 32-bit sum of length / 4 whole dwords; a remainder of 1 to 3 bytes is not summed.
std::uint32_t dwordSum(std::span<const std::uint8_t> data);
/// The complement of the dword sum of a 1 KB transfer unit.
std::uint32_t transferChecksum(std::span<const std::uint8_t> data);

/// True when the boot block (without its extension) sums to zero.
bool CheckBootBlockChecksum(const RomImageModel& model);

struct ModuleChecksums {
    bool ok = false;
    /// A module of the chain lies at or above the system's boot block: the boot block is to be
    /// programmed too.
    bool reachesBootBlock = false;
};
/// Checks every module's checksum along the chain. systemBootBlockSize: the system's boot
/// block when its size is known.
ModuleChecksums CheckModuleChecksums(const RomImageModel& model, std::optional<std::uint32_t> systemBootBlockSize);
/// Recomputes the boot block checksum dword in place.
void UpdateBootBlockChecksum(std::span<std::uint8_t> data);

/// Position of the boot block checksum dword: after the first "$BCS", else 176 bytes before
/// the end; nothing when the data is too short for either.
std::optional<std::size_t> bootBlockChecksumPosition(std::span<const std::uint8_t> data);
/// Sets the header checksum (offset 10) and block checksum (offset 16) of a block in place.
void UpdateBlockChecksums(std::span<std::uint8_t> block);
struct BlockChecksums {
    bool header = false;
    bool block = false;
};
BlockChecksums CheckBlockChecksums(std::span<const std::uint8_t> block);

}  // namespace rom
