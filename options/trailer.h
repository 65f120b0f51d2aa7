// The trailer appended to the executable: a container of tagged records ("@ZQF" header at a
// 16-byte boundary of the file, records at the alignment its header states, word-sum checks),
// read from outside bytes without ever trusting an offset or length.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace options {

/// Unpacks a compressed stream (8-byte length header, then the coded data) into `out`;
/// returns the bytes produced. The ROM model's expander is passed in from above.
using UnpackStream = std::function<std::uint32_t(std::span<std::uint8_t> out, std::span<const std::uint8_t> stream)>;

inline constexpr std::string_view kContainerTag = "@ZQF";
inline constexpr std::size_t kContainerHeaderSize = 16;
inline constexpr std::size_t kRecordHeaderSize = 24;  // tag, length, check, reserved, two sizes
inline constexpr std::uint8_t kRecordAlignment = 16;  // what orbpack writes; a reader takes the header's
/// The tags start-up reads (version suffix, ROM image, the three drivers, command line); the
/// descriptive record it skips.
inline constexpr std::string_view kStartupTags[] = {"@VER", "@ROM", "@W64", "@W32", "@VXD", "@CMD"};
inline constexpr std::string_view kDescriptiveTag = "@UII";
/// The record that counts the zeros put before the container to bring it to a 16-byte boundary
/// (one byte of data), so that the file comes back whole when the container is taken off.
inline constexpr std::string_view kPaddingTag = "@PAD";

/// The 16-bit little-endian word sum of the bytes; an odd last byte counts as a word of its own.
std::uint16_t wordSum(std::span<const std::uint8_t> bytes);

/// One record's header fields, as read; `valid` when its check passes.
struct RecordInfo {
    std::size_t offset = 0;  // from the container start
    std::string tag;
    std::uint32_t length = 0;
    std::uint16_t check = 0;
    std::uint32_t storedSize = 0;
    std::uint32_t unpackedSize = 0;
    bool valid = false;
};

/// Status of findContainer.
namespace trailer_status {
inline constexpr int kFound = 0;
inline constexpr int kEmpty = 5;
inline constexpr int kUnreadable = 7;
inline constexpr int kNoContainer = 9;
}  // namespace trailer_status

/// A record as a packager writes it.
struct RecordToWrite {
    std::string tag;                        // four characters
    std::vector<std::uint8_t> data;         // the record's data as the program reads it
    std::vector<std::uint8_t> packedStream; // when not empty: the data packed (length header, coded data)
    bool descriptive = false;               // the reserved bytes of the descriptive record: 00 FF FF FF FF FF
};

/// The container with its records, each at a multiple of the alignment with its check word set
/// (an alignment of 0 is stated as such, the records laid out at 16). A packed stream that is
/// no shorter than the data is not used: the data is stored instead.
std::vector<std::uint8_t> buildContainer(const std::vector<RecordToWrite>& records,
                                         std::uint8_t alignment = kRecordAlignment);
/// The file with the container appended at the next 16-byte boundary (zeros fill the gap).
std::vector<std::uint8_t> appendContainer(std::span<const std::uint8_t> file, std::span<const std::uint8_t> container);
/// The file with the records appended as a container at the next 16-byte boundary; when zeros
/// fill a gap before it, a "@PAD" record counts them.
std::vector<std::uint8_t> appendRecords(std::span<const std::uint8_t> file, std::vector<RecordToWrite> records,
                                        std::uint8_t alignment = kRecordAlignment);
/// The file without its containers, from the last one down, each with the zeros its "@PAD"
/// record counts: the file as it was before appendRecords.
std::vector<std::uint8_t> removeContainers(std::vector<std::uint8_t> file);

class Trailer {
public:
    /// Looks for the last valid container in the file's bytes and keeps a copy of it; 0, 5
    /// (empty) or 9 (none).
    [[nodiscard]] int findContainer(std::span<const std::uint8_t> file);
    /// As above from a file; 7 when it cannot be read whole.
    [[nodiscard]] int findContainer(const std::string& utf8Path);

    bool found() const { return !container_.empty(); }
    std::size_t containerOffset() const { return containerOffset_; }
    std::span<const std::uint8_t> container() const { return container_; }

    /// The record alignment the container's header states.
    std::uint8_t recordAlignment() const;
    /// Whether any offset can hold a record: none when the alignment is 0, or when a record
    /// header does not fit at the first multiple of it past the container header.
    bool holdsRecords() const;

    /// The first record with the tag whose check passes (a record of length 0 is not checked),
    /// in the order of the record walk.
    std::optional<RecordInfo> findRecord(std::string_view tag) const;
    /// The record's data: copied, or unpacked to exactly its unpacked size. Nothing when the
    /// record is missing, damaged, declares more than maxUnpacked bytes or does not unpack
    /// to its size.
    std::optional<std::vector<std::uint8_t>> extractRecord(std::string_view tag, const UnpackStream& unpack,
                                                           std::uint64_t maxUnpacked) const;
    /// What the record walk that findRecord takes meets, in container order: every record
    /// with a tag that start-up reads (or "@UII", "@PAD"), checked or not, and every other
    /// record whose tag has the form "@" and three letters or digits and whose check passes.
    std::vector<RecordInfo> listRecords() const;
    /// The data of a record as extractRecord takes it (for a record already found).
    std::optional<std::vector<std::uint8_t>> extract(const RecordInfo& record, const UnpackStream& unpack,
                                                     std::uint64_t maxUnpacked) const;

    void release() { container_.clear(); container_.shrink_to_fit(); }

private:
    std::optional<RecordInfo> recordAt(std::size_t offset) const;
    /// Calls `visit` with every offset a record can begin at (the multiples of the alignment past
    /// the container header at which a record header fits), in order, until it returns false.
    void walkRecords(const std::function<bool(std::size_t offset)>& visit) const;

    std::vector<std::uint8_t> container_;
    std::size_t containerOffset_ = 0;
};

}  // namespace options
