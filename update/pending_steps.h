// Steps of the update that belong to operations not built yet: each is called where the run
// needs it and succeeds without doing anything until then. The options that ask for one of
// them are refused before the run touches anything (refuseUnbuiltOperations).
#pragma once

#include <cstdint>

namespace update {

struct Session;

/// When an option asks for an operation this version does not carry out yet: names it as the
/// session's error subject and returns 89 ("... is not supported by this version."); else 0.
/// The run asks after the command line is parsed and again after the flash interface
/// discovery, which tells whether /E names an EC firmware file.
[[nodiscard]] int refuseUnbuiltOperations(Session& session);
/// Whether giving the option would ask for an operation that refuseUnbuiltOperations refuses:
/// what the run adds to the options after that check (the BIOS's defaults) must not.
bool refusesOption(const Session& session, int slot);

/// Compares the file's CMOS layout with the system's and asks about /C; an error code.
[[nodiscard]] int checkCmosLayoutDifference(Session& session);
/// Keeps the SMBIOS structures across an NVRAM update; an error code.
[[nodiscard]] int preserveSmbios(Session& session);
/// Keeps the CMOS contents held in NVRAM across an NVRAM update; an error code.
[[nodiscard]] int preserveNvramCmos(Session& session);
/// Carries over the MA information and updates the MAC address; an error code.
[[nodiscard]] int updateMaInformation(Session& session);

/// Destroys the CMOS checksum (/C without /Ln).
void destroyCmosChecksum(Session& session);
/// Loads the CMOS defaults chosen by /Ln; an error code.
[[nodiscard]] int loadCmosDefaults(Session& session);
/// /HOLE:, /NCB:, /HOLEOUT:, /NCBOUT:; an error code.
[[nodiscard]] int updateNamedBlocks(Session& session);
void releaseNamedBlockLists(Session& session);

/// Bit 1 of the result of the ROM-hole preparation: the holes were programmed and nothing
/// else is to be written.
inline constexpr std::uint32_t kRomHolesDone = 2;
/// Prepares the ROM holes of the file before the main BIOS is programmed: fills the
/// preserved-hole list and the ROM-hole flags.
std::uint32_t prepareRomHoles(Session& session);

}  // namespace update
