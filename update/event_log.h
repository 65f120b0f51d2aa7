// The NVRAM record area and the event-log clearing of /CLNEVNLOG.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {
struct FlashState;
}

namespace update {

struct Session;

inline constexpr std::uint16_t kEventLogRecord = 1;
inline constexpr std::uint32_t kRecordHeaderSize = 16;

/// The standard walk of a record area for the first record of the type: its offset within
/// the area, or nothing.
std::optional<std::uint32_t> findNvramRecord(std::span<const std::uint8_t> area, std::uint16_t type);
/// An image of the whole part, erased but for the current NVRAM copy at the first NVRAM block.
std::vector<std::uint8_t> imageOfCurrentNvram(const platform::FlashState& flash);
/// Where the record area lies in the current NVRAM copy; empty when it does not fit in it.
std::span<std::uint8_t> nvramRecordArea(Session& session);
/// Clears the event log in the NVRAM copy; without a ROM file it makes the image that only
/// the event-log pass programs from. 0 or 66.
[[nodiscard]] int PrepareEventLogClear(Session& session);

}  // namespace update
