// The BIOS's own verification of a ROM file (request item 0x53): whether it offers one, the
// image range it asks for, and what its answer means.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

struct Session;

inline constexpr std::uint32_t kRomCheckRequest = 0x10000000;
inline constexpr std::uint8_t kRomCheckItem = 0x53;
namespace rom_check {
inline constexpr std::uint8_t kQuery = 1;
inline constexpr std::uint8_t kValidate = 2;
inline constexpr std::uint8_t kOffered = 3;  // the mode byte of an answer that offers the check
inline constexpr std::uint16_t kMismatch = 0x08;
inline constexpr std::uint16_t kBiosText = 0x10;
}  // namespace rom_check

/// Sends the image range the BIOS asks for and returns its 16-bit answer; nothing when the
/// BIOS offers no verification (or the range is not part of the image). A text the BIOS
/// gives with its answer is shown as an error line.
std::optional<std::uint16_t> VerifyRomWithBios(Session& session, std::span<const std::uint8_t> image);

/// What the BIOS's answer means: 0 or 44, and whether the BIOS gave its own text for it.
struct BiosVerdict {
    int code = 0;
    bool biosPrintedMessage = false;
};
BiosVerdict biosVerdict(std::uint16_t status);

/// Makes the SMI buffer hold at least `length` bytes (the driver keeps one contiguous buffer:
/// the old one is given back first); false when it could not grow.
bool ensureSmiBuffer(Session& session, std::uint32_t length);

/// The error line of a check that reports a failing item and goes on: input is unblocked and
/// the flash service closed while it shows.
void reportVerifyError(Session& session, std::string_view text);

}  // namespace platform
