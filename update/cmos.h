// The CMOS options: destroying the standard CMOS checksum (/C), loading CMOS defaults from the
// BIOS or from the ROM file (/Ln), and the CMOS layout check before programming.
#pragma once

#include <cstdint>

namespace update {

struct Session;

/// Marks the standard CMOS checksum bad (register 0x0E bit 6) and spoils its high byte
/// (register 0x2E), so that the BIOS loads its defaults at the next start. 0, or, when a port
/// request of the driver fails, 53 ("Error: Writting CMOS data") for a write and 52 ("Error:
/// Reading CMOS data") for a read: the checksum is then left as it was (the status register
/// written back) and the run is told so.
[[nodiscard]] int DestroyCmosChecksum(Session& session);
/// Loads the CMOS defaults that /Ln chose through the BIOS's CMOS-defaults interface: the
/// BIOS's current optimal or failsafe defaults (/L0, /L1) or the ROM file's (/L2, /L3). 0, or
/// 46, 48, 51, 52, 53, 55 or 56.
[[nodiscard]] int LoadCmosDefaults(Session& session);
/// Before programming: compares the ROM file's CMOS layout checksum with register 0x60 and, on
/// a difference, asks whether to add /B and /C (the console's prompt, or the dialog in GUI
/// mode). 0, 82 when the user quits, or 34 when the flash service cannot be opened again.
/// Accepting gives /B and /C and takes /Ln back.
[[nodiscard]] int CheckCmosLayout(Session& session, bool guiMode);

/// The CMOS registers these options touch.
inline constexpr std::uint8_t kCmosStatusRegister = 0x0E;    // bit 6: bad checksum
inline constexpr std::uint8_t kCmosBadChecksum = 0x40;
inline constexpr std::uint8_t kCmosChecksumHigh = 0x2E;
inline constexpr std::uint8_t kCmosLayoutRegister = 0x60;    // layout checksum of the BIOS that set the CMOS up

}  // namespace update
