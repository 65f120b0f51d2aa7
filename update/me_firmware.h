// The ME firmware update: the BIOS's answer about ME Ignition (/MEUF) and ME Entire (/ME)
// updates and its ME record, the size check of a file with a flash descriptor, the version
// check and the programming of the ME area in 64 KB chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/flash_calls.h"

namespace update {

struct Session;

/// Offsets of the ME record's fields (the 38-byte body of the BIOS's answer).
namespace me_record {
inline constexpr std::size_t kSize = 38;
inline constexpr std::size_t kAreaStart = 2;
inline constexpr std::size_t kIgnitionSize = 6;
inline constexpr std::size_t kAreaEnd = 10;
inline constexpr std::size_t kBiosRegionSize = 14;
inline constexpr std::size_t kVersionTag = 18;  // "Ver0"
inline constexpr std::size_t kVersionOffset = 22;
inline constexpr std::size_t kMajor = 30;
inline constexpr std::size_t kMinor = 32;
inline constexpr std::size_t kMinimumBuild = 36;
}  // namespace me_record

/// The bits the start-up's ME queries leave in MeInformation::capabilities.
namespace me_capability {
inline constexpr std::uint8_t kIgnition = 1;
inline constexpr std::uint8_t kEntire = 2;
}  // namespace me_capability

/// The ME request's sub-functions: support, begin and end of an Ignition or an Entire update.
namespace me_function {
inline constexpr std::uint8_t kIgnitionSupport = 0;
inline constexpr std::uint8_t kIgnitionBegin = 1;
inline constexpr std::uint8_t kIgnitionEnd = 2;
inline constexpr std::uint8_t kEntireSupport = 3;
inline constexpr std::uint8_t kEntireBegin = 4;
inline constexpr std::uint8_t kEntireEnd = 5;
}  // namespace me_function

inline constexpr std::uint32_t kMeRequestWord = 0x04000000;
inline constexpr std::uint8_t kMeItem = 0x55;
inline constexpr std::uint32_t kMeChunk = 0x10000;

/// The ME record's fields.
struct MeRecord {
    std::uint32_t areaStart = 0;
    std::uint32_t ignitionSize = 0;
    std::uint32_t areaEnd = 0;
    std::uint32_t biosRegionSize = 0;
};
MeRecord meRecordOf(std::span<const std::uint8_t> record);

/// Asks the BIOS about sub-function 0 to 5; 0, 86 (0 to 2) or 85 (3 to 5). A successful
/// answer to 0 or 3 is kept as the ME record.
[[nodiscard]] int QueryMeSupport(Session& session, std::uint8_t subFunction);
/// Stage 7 with a ROM image: the two queries, the data size check and, with /ME or /MEUF,
/// the version check, so that nothing is programmed from a file the ME update refuses.
[[nodiscard]] int checkMeCapability(Session& session);
/// The size check of a file with a flash descriptor; may narrow the ROM image to its BIOS
/// region, or mark it an Ignition firmware image alone. 0, 14, 84 or 10.
[[nodiscard]] int CheckMeDataSize(Session& session);
/// 0, or 87 when the file's ME version is not the one the BIOS asks for.
[[nodiscard]] int CheckMeVersion(Session& session, std::span<const std::uint8_t> meImage);

/// One chunk of the ME range: its offset in the range and its length.
struct MeChunk {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    bool operator==(const MeChunk&) const = default;
};
/// The range of the given length in 64 KB chunks, the first skip bytes of chunk 0 left out.
std::vector<MeChunk> meChunks(std::uint32_t length, std::uint32_t skip);

/// Erases and writes the ME area from data, then reads every chunk back (a failed read is
/// tried again) and compares it; 0, 37, 38, 39 (a chunk differs or cannot be read, after every
/// chunk was checked) or 77 (the board lost its power). A service that refuses the reads gets
/// a warning that the area could not be verified. Each pass goes into the run's records.
[[nodiscard]] int ProgramMeFirmware(Session& session, std::span<const std::uint8_t> data,
                                    platform::FlashProgress* eraseProgress,
                                    platform::FlashProgress* writeProgress);

/// What the ME update writes: a bare ME image whole, the file (/ME) or the file from the ME
/// area start (/MEUF); empty when the file does not hold it.
std::span<const std::uint8_t> meFirmwareData(const Session& session);

/// Stage 14: /ME and /MEUF; an error code. Releases the ME record in every case.
[[nodiscard]] int updateMeFirmware(Session& session);
/// The dialog's /ME and /MEUF: the same exchange, with the record of the update asked for
/// again where the start-up's is not the one it needs, and the start-up's kept for the next
/// Flash; `writing` hears when the ME region is being written. An error code.
[[nodiscard]] int updateMeFirmwareKeepingRecord(Session& session, platform::FlashProgress* eraseProgress,
                                                platform::FlashProgress* writeProgress,
                                                const std::function<void(bool)>& writing);
/// GUI start-up: asks the BIOS which ME firmware updates it supports.
void queryMeCapabilities(Session& session);
void releaseMeInformation(Session& session);

}  // namespace update
