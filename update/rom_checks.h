// The checks made on a ROM file before programming, the BIOS's own ROM-file verification
// (request item 0x53) and the EC version comparison of /ECUF.
#pragma once

#include <cstdint>
#include <span>

namespace core {
struct Session;
}

namespace update {

inline constexpr std::uint32_t kRomCheckRequest = 0x10000000;
inline constexpr std::uint8_t kRomCheckItem = 0x53;
namespace rom_check {
inline constexpr std::uint8_t kQuery = 1;
inline constexpr std::uint8_t kValidate = 2;
inline constexpr std::uint8_t kOffered = 3;  // the mode byte of an answer that offers the check
inline constexpr std::uint16_t kMismatch = 0x08;
inline constexpr std::uint16_t kBiosText = 0x10;
}  // namespace rom_check

/// 14 when the ROM image's size differs from the flash size.
[[nodiscard]] int checkRomFileSize(core::Session& session);
/// The size check, then the ROM ID check; 0, 14, 15 or 44.
[[nodiscard]] int CheckRomFile(core::Session& session);
/// Whether the BIOS offers and performed its ROM-file verification; its answer in status.
bool VerifyRomWithBios(core::Session& session, std::uint16_t& status);
/// Sets the EC-newer flag when the file's EC version is higher than the flash's; 0 or 36.
[[nodiscard]] int CompareEcVersion(core::Session& session, std::span<const std::uint8_t> image);

}  // namespace update
