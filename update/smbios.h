// Keeping what the system holds in its NVRAM across an NVRAM update: the SMBIOS structures of
// record type 5 (/R, /Rn) and the CMOS contents of record type 0x82 (/N with /Ln), copied from
// the current NVRAM into the ROM image before the NVRAM is programmed from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace update {

struct Session;

inline constexpr std::uint16_t kSmbiosRecord = 5;
inline constexpr std::uint16_t kNvramCmosRecord = 0x82;
/// The work buffer a rebuilt SMBIOS record is put together in.
inline constexpr std::uint32_t kSmbiosWorkBufferSize = 0x10000;

/// One SMBIOS structure of a record: where it starts in the record and its total length
/// (formatted part and strings).
struct SmbiosStructure {
    std::uint32_t offset = 0;
    std::uint16_t length = 0;
};
/// At most one structure per type.
using SmbiosTable = std::array<std::optional<SmbiosStructure>, 256>;

/// The structures of an SMBIOS record (header included, as long as its used length), up to
/// the one whose handle is 0xFFFF or to the record's end; nothing when a type comes twice or
/// no structure is complete.
std::optional<SmbiosTable> buildSmbiosTable(std::span<const std::uint8_t> record);

/// Where the NVRAM record area starts in an image of this size; nothing when it does not hold it.
std::optional<std::size_t> imageRecordAreaOffset(const Session& session, std::size_t imageSize);
/// Where the NVRAM record area lies in the ROM image; empty when the image does not hold it.
std::span<std::uint8_t> imageRecordArea(Session& session, std::span<std::uint8_t> image);
/// The ROM image made writable: a copy of the loaded bytes that romImage then points at (the
/// ROM image model keeps viewing the bytes as loaded). Empty when there is no image.
std::span<std::uint8_t> editableRomImage(Session& session);

/// /N with /R: copies the system's SMBIOS record, or the structures of the listed types, into
/// the image's own SMBIOS record (the first its record chain reaches), when they fit its size;
/// that record keeps its size and place. Always 0; what it cannot do it reports as a warning.
[[nodiscard]] int PreserveSmbios(Session& session);
/// /N with /Ln: copies the system's CMOS record and the records in front of it, emptied, into
/// the image at their offsets, when the image's record chain starts and ends records where
/// they do (or ends before they do) and, with /R, they leave the image's SMBIOS record alone:
/// every record of the image stays reachable. Always 0; what it cannot do it reports as a
/// warning. A record whose used length exceeds its size ends a walk, in either area.
[[nodiscard]] int PreserveNvramCmos(Session& session);

}  // namespace update
