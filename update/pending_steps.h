// Steps of stage 10 and of block programming that belong to operations not built yet: each
// is called where the run needs it and succeeds without doing anything until then.
#pragma once

#include <cstdint>

namespace core {
struct Session;
}

namespace update {

/// Compares the file's CMOS layout with the system's and asks about /C; an error code.
[[nodiscard]] int checkCmosLayoutDifference(core::Session& session);
/// Keeps the SMBIOS structures across an NVRAM update; an error code.
[[nodiscard]] int preserveSmbios(core::Session& session);
/// Keeps the CMOS contents held in NVRAM across an NVRAM update; an error code.
[[nodiscard]] int preserveNvramCmos(core::Session& session);
/// Carries over the MA information and updates the MAC address; an error code.
[[nodiscard]] int updateMaInformation(core::Session& session);
/// The EC update from a separate EC firmware file; an error code.
[[nodiscard]] int updateEcFromFile(core::Session& session);
/// The EC flash-type update of /EC; an error code.
[[nodiscard]] int updateEcFlashType(core::Session& session);

/// Bit 1 of the result of the ROM-hole preparation: the holes were programmed and nothing
/// else is to be written.
inline constexpr std::uint32_t kRomHolesDone = 2;
/// Prepares the ROM holes of the file before the main BIOS is programmed: fills the
/// preserved-hole list and the ROM-hole flags.
std::uint32_t prepareRomHoles(core::Session& session);

}  // namespace update
