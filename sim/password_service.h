// The simulated BIOS's supervisor password (request item 0x52). The board description keeps
// no password in the clear, only what a BIOS keeps to check one: its length, a salt and the
// SHA-256 digest of the salt followed by the password:
//   "bios": {"password": {"length": 6, "salt": "HEX", "sha256": "HEX", "text": "..."}}
// "password": {} is a BIOS that serves the request and has no password set. "text", when not
// empty, comes with every answer to a submitted password (status bit 4). The operation log
// counts the attempts ("bios password attempt 2 wrong"); it never holds what was typed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sim {

class Board;

/// SHA-256 of the bytes.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

/// The "password" object of a board description for this password (characters 32 to 126,
/// at least one) with this salt; the text for the user, when not empty.
nlohmann::json passwordDescription(std::string_view password, std::span<const std::uint8_t> salt,
                                   std::string_view text = {});

/// Registers the item 0x52 handler when the description has "bios.password"; false and the
/// reason when that object cannot be read.
bool attachPasswordService(Board& board, std::string& error);

}  // namespace sim
