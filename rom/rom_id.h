// ROM identification: the ROM ID of the system's boot block and runtime segment, of a ROM
// file's ROM ID module, their comparison under /X and /X:n, and the kind of a ROM file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/message_tables.h"
#include "rom/rom_state.h"

namespace rom {

/// "$BTS" (last occurrence), else a run of exactly 8 alphanumerics near the end; warning 401
/// when neither is found. True when the ID is not empty.
bool FindBootBlockRomId(base::WarningTable& warnings, std::span<const std::uint8_t> data, RomId& out);
/// The boot-block search, then a "_TG_" tag of the runtime segment that differs wins (warning 403).
void FindSystemRomId(base::WarningTable& warnings, std::span<const std::uint8_t> bootBlock,
                     std::span<const std::uint8_t> runtimeSegment, RomId& out);
/// The first 8 data bytes of the ROM ID module (type 0x0C), upper-cased; 0, 9 (also for a
/// module shorter than 8 bytes) or 22.
[[nodiscard]] int GetFileRomId(const RomImageModel& model, RomId& out);

/// How /X and /X:n ask the ROM IDs to be compared.
struct RomIdRule {
    bool skip = false;              // /X: no comparison
    std::optional<long> length;     // /X:n: the first n characters (0 to 8), 44 when they differ
};
/// Compares the system's and the file's ROM ID: the first five characters (15 when they
/// differ) unless the rule says otherwise; 0, 15 or 44.
[[nodiscard]] int CompareRomIds(const RomId& system, const RomId& file, const RomIdRule& rule);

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
