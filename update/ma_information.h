// The MA information of the boot block ("$MA", the on-board MAC address): shown with /MAI,
// carried over from the system into a new BIOS, and set anew with /M<hex>.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace update {

struct Session;

/// An "$MA" record in a boot block: where it starts and its length byte (the MA data follows
/// the 4 bytes of tag and length).
struct MaRecord {
    std::uint32_t offset = 0;
    std::uint8_t length = 0;
    std::uint32_t dataLength() const { return length - 4u; }
};

/// The first "$MA" of the boot block; nothing when there is none, or when its length byte is
/// below 4 or the record would run past the boot block.
std::optional<MaRecord> findMaRecord(std::span<const std::uint8_t> bootBlock);
/// The bytes of /M's value: one per pair of hexadecimal digits (an odd last digit is left out).
std::vector<std::uint8_t> macAddressBytes(std::string_view digits);

/// Whether the MA step of this run shows the MA information (/MAI, neither /O nor /U): it then
/// takes back every option that would program, before anything is written.
bool showsMaInformation(const Session& session);
/// The options /MAI takes back.
std::span<const int> optionsWithdrawnByMaInformation();

/// A new MAC with the system's MA record and no ROM file programs only the system's own boot
/// block: refuses the options that would write the image outside it (/N, /R, /CLNEVNLOG,
/// /ECUF), and a ROM file (which has no MA record to take the address), before anything is
/// written. 0, or 12 ("Error: Invalid option").
[[nodiscard]] int RefuseBootBlockOnlyConflicts(Session& session);
/// /MAI, /M<hex>, /FUMA and the MA record kept across an update: changes the ROM image and the
/// options that decide what is programmed. 0, 4 ("Error: Invalid MAC address"), 6 ("Error:
/// System doesn't support MAC programming") or 12 ("Error: Invalid option", a new MAC for a ROM
/// file without an MA record while the system has one).
[[nodiscard]] int UpdateMaInformation(Session& session);

}  // namespace update
