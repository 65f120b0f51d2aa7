// The checks made on a ROM file before programming: its size, its ROM ID (the BIOS's own
// verification when it offers one), and the EC version comparison of /ECUF.
#pragma once

#include <cstdint>
#include <span>

namespace update {

struct Session;

/// 14 when the ROM image's size differs from the flash size.
[[nodiscard]] int checkRomFileSize(Session& session);
/// The BIOS's verification of the image when it offers one, else the comparison of the
/// system's and the file's ROM ID under /X and /X:n; 0, 15 or 44.
[[nodiscard]] int checkRomId(Session& session);
/// The size check, then the ROM ID check; 0, 14, 15 or 44.
[[nodiscard]] int CheckRomFile(Session& session);
/// Sets the EC-newer flag when the file's EC version is higher than the flash's; 0 or 36.
[[nodiscard]] int CompareEcVersion(Session& session, std::span<const std::uint8_t> image);

}  // namespace update
