// ROM identification: the ROM ID of the system's boot block and runtime segment, of a ROM
// file's ROM ID module, their comparison under /X and /X:n, and the kind of a ROM file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "rom/rom_state.h"

namespace core {
struct Session;
}

namespace rom {

/// "$BTS" (last occurrence), else a run of exactly 8 alphanumerics near the end; warning 401
/// when neither is found. True when the ID is not empty.
bool FindBootBlockRomId(core::Session& session, std::span<const std::uint8_t> data, RomId& out);
/// The boot-block search, then a "_TG_" tag of the runtime segment that differs wins (warning 403).
void FindSystemRomId(core::Session& session, std::span<const std::uint8_t> bootBlock,
                     std::span<const std::uint8_t> runtimeSegment, RomId& out);
/// The first 8 data bytes of the ROM ID module (type 0x0C), upper-cased; 0, 9 or 22.
[[nodiscard]] int GetFileRomId(const RomImageModel& model, RomId& out);

/// The BIOS's own verification of the ROM file, when it offers one; its 16-bit status.
std::optional<std::uint16_t> verifyRomWithBios(core::Session& session);
/// The result of the BIOS's verification status: 0 or 44 (and whether the BIOS printed its text).
struct BiosVerdict {
    int code = 0;
    bool biosPrintedMessage = false;
};
BiosVerdict biosVerdict(std::uint16_t status);
/// Compares the system's and the file's ROM ID; 0, 15 or 44.
[[nodiscard]] int CheckRomId(core::Session& session);

enum class RomFileKind : int {
    BiosImage = 0,
    MeFirmwareFile = 1,
    FullFlashImage = 2,
    MeDataUnreadable = 4,
    RomDataUnreadable = 8,
};
/// Recognises a full flash image with a descriptor, a BIOS image or a bare ME firmware file.
/// `meRecord` is the record of the BIOS's first ME query (empty when there was none); a full
/// image larger than the flash part narrows `romFile` to its BIOS region.
RomFileKind ClassifyRomFile(RomState& state, std::span<const std::uint8_t>& romFile, std::uint32_t flashSize,
                            std::span<const std::uint8_t> meRecord);

}  // namespace rom
