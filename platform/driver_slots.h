// The three driver image slots in the program's data. A packaging step may fill them in the
// executable; each is a four-character tag, a u32 image length, 8 reserved bytes and room
// for the image, and they lie 20480 bytes apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

inline constexpr std::size_t kDriverSlotStride = 20480;
inline constexpr std::size_t kDriverSlotHeader = 16;
inline constexpr std::size_t kDriverSlotRoom = kDriverSlotStride - kDriverSlotHeader;  // 20464
inline constexpr std::size_t kDriverSlotCount = 3;

inline constexpr std::string_view kSlotTagNt32 = "#IOD";
inline constexpr std::string_view kSlotTagNt64 = "#MMD";
inline constexpr std::string_view kSlotTagWin9x = "#WWD";

/// The slot area this executable carries (all three slots empty in a normal build).
std::span<const std::uint8_t> builtInDriverSlots();

/// The image in the slot with this tag; empty when the slot is empty, missing, or claims
/// more than its room.
std::span<const std::uint8_t> driverSlotImage(std::span<const std::uint8_t> area, std::string_view tag);

bool allDriverSlotsFilled(std::span<const std::uint8_t> area);

}  // namespace platform
