// Reading the executable's trailer: the container search, the record search and the record data.
#include "options/trailer.h"

#include <algorithm>
#include <cstring>

#include "base/byte_reader.h"
#include "base/file_io.h"

namespace options {
namespace {

// The bounds test comes first, so memcmp does not read past the end when the tag would overrun the
// bytes.
bool tagAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view tag) {
    return base::fitsIn(bytes.size(), offset, tag.size()) && std::memcmp(bytes.data() + offset, tag.data(), tag.size()) == 0;
}

}  // namespace

// Adds the bytes as little-endian 16-bit words and keeps the low 16 bits; an odd last byte counts
// as the low half of a word. The bytes 01 02 03 give 0x0201 + 0x03 = 0x0204.
std::uint16_t wordSum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] | (bytes[i + 1] << 8));
    if (i < bytes.size()) sum += bytes[i];
    return static_cast<std::uint16_t>(sum);
}

namespace {

// Makes wordSum over the same bytes 0, which is what findContainer and recordAt test for. The
// field at offset 8 is cleared first so that an old value does not enter the sum; a sum of 0x1234
// then stores 0xEDCC. The span must hold at least 10 bytes.
void setCheckWord(std::span<std::uint8_t> bytes) {
    (void)base::store16le(bytes, 8, 0);
    (void)base::store16le(bytes, 8, static_cast<std::uint16_t>(0x10000u - wordSum(bytes)));
}

std::size_t alignedUp(std::size_t n, std::size_t alignment) { return (n + alignment - 1) / alignment * alignment; }

/// The first offset a record can begin at: the first multiple of the alignment past the
/// container header, when a record header fits there.
std::optional<std::size_t> firstRecordOffset(std::span<const std::uint8_t> container) {
    if (container.size() < kContainerHeaderSize || container[10] == 0) return std::nullopt;
    const std::size_t first = alignedUp(kContainerHeaderSize, container[10]);
    if (!base::fitsIn(container.size(), first, kRecordHeaderSize)) return std::nullopt;
    return first;
}

bool isListedTag(std::string_view tag) {
    return std::find(std::begin(kStartupTags), std::end(kStartupTags), tag) != std::end(kStartupTags) ||
           tag == kDescriptiveTag || tag == kPaddingTag;
}

/// "@" and three upper-case letters or digits: the form of every tag of the format.
bool hasTagForm(std::string_view tag) {
    return tag.size() == 4 && tag[0] == '@' && std::all_of(tag.begin() + 1, tag.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

}  // namespace

std::vector<std::uint8_t> buildContainer(const std::vector<RecordToWrite>& records, std::uint8_t alignment) {
    const std::size_t step = alignment == 0 ? kRecordAlignment : alignment;
    std::vector<std::uint8_t> out(alignedUp(kContainerHeaderSize, step), 0);
    for (const RecordToWrite& record : records) {
        const bool packed = !record.packedStream.empty() && record.packedStream.size() >= 8 &&
                            record.packedStream.size() - 8 < record.data.size() &&
                            record.packedStream.size() != record.data.size();
        std::vector<std::uint8_t> r(16, 0);
        std::memcpy(r.data(), record.tag.data(), std::min<std::size_t>(4, record.tag.size()));
        if (record.descriptive) std::fill(r.begin() + 11, r.end(), 0xFF);
        if (packed) {
            r.insert(r.end(), record.packedStream.begin(), record.packedStream.end());
            // the stream's own header is the two size fields
            (void)base::store32le(r, 16, static_cast<std::uint32_t>(record.packedStream.size()));
            (void)base::store32le(r, 20, static_cast<std::uint32_t>(record.data.size()));
        } else {
            r.resize(kRecordHeaderSize, 0);
            (void)base::store32le(r, 16, static_cast<std::uint32_t>(record.data.size()));
            (void)base::store32le(r, 20, static_cast<std::uint32_t>(record.data.size()));
            r.insert(r.end(), record.data.begin(), record.data.end());
        }
        (void)base::store32le(r, 4, static_cast<std::uint32_t>(r.size()));
        if (r.size() % 2) r.push_back(0);  // the check runs over an even count of bytes
        setCheckWord(r);
        r.resize(alignedUp(r.size(), step), 0);
        out.insert(out.end(), r.begin(), r.end());
    }
    std::memcpy(out.data(), kContainerTag.data(), 4);
    (void)base::store32le(out, 4, static_cast<std::uint32_t>(out.size()));
    out[10] = alignment;
    (void)base::store32le(out, 12, 0xFFFFFFFFu);
    setCheckWord(std::span<std::uint8_t>(out).first(kContainerHeaderSize));
    return out;
}

std::vector<std::uint8_t> appendContainer(std::span<const std::uint8_t> file, std::span<const std::uint8_t> container) {
    std::vector<std::uint8_t> out(file.begin(), file.end());
    out.resize(alignedUp(out.size(), 16), 0);
    out.insert(out.end(), container.begin(), container.end());
    return out;
}

std::vector<std::uint8_t> appendRecords(std::span<const std::uint8_t> file, std::vector<RecordToWrite> records,
                                        std::uint8_t alignment) {
    const std::size_t padding = alignedUp(file.size(), 16) - file.size();
    if (padding != 0) records.push_back({std::string(kPaddingTag), {static_cast<std::uint8_t>(padding)}, {}, false});
    return appendContainer(file, buildContainer(records, alignment));
}

std::vector<std::uint8_t> removeContainers(std::vector<std::uint8_t> file) {
    Trailer trailer;
    while (trailer.findContainer(file) == trailer_status::kFound) {
        const std::size_t at = trailer.containerOffset();
        std::size_t padding = 0;
        // only zeros that the record counts and that are there go: anything else is the file's
        if (auto pad = trailer.extractRecord(kPaddingTag, {}, 1); pad && pad->size() == 1 && (*pad)[0] < 16 &&
                                                                  (*pad)[0] <= at) {
            const auto gap = file.begin() + static_cast<std::ptrdiff_t>(at - (*pad)[0]);
            if (std::all_of(gap, file.begin() + static_cast<std::ptrdiff_t>(at), [](std::uint8_t b) { return b == 0; }))
                padding = (*pad)[0];
        }
        file.resize(at - padding);
    }
    return file;
}

// The scan does not stop at the first match: the last container whose header check and length hold
// is kept. Earlier results are cleared first, so a failed search leaves no records to find.
int Trailer::findContainer(std::span<const std::uint8_t> file) {
    container_.clear();
    containerOffset_ = 0;
    if (file.empty()) return trailer_status::kEmpty;
    std::optional<std::size_t> last;
    std::size_t lastLength = 0;
    for (std::size_t offset = 0; base::fitsIn(file.size(), offset, kContainerHeaderSize); offset += 16) {
        if (file[offset] != '@' || !tagAt(file, offset, kContainerTag)) continue;
        if (wordSum(file.subspan(offset, kContainerHeaderSize)) != 0) continue;
        // inside the header, which fits in the file (the loop's bound)
        const std::uint32_t length = base::load32le(file, offset + 4).value_or(0);
        // A length shorter than the header or running past the end of the file rules this match
        // out, and the scan goes on.
        if (length < kContainerHeaderSize || !base::fitsIn(file.size(), offset, length)) continue;
        last = offset;
        lastLength = length;
    }
    if (!last) return trailer_status::kNoContainer;
    containerOffset_ = *last;
    // The bytes are copied, so record offsets count from the start of the container and the file
    // buffer need not outlive the call.
    container_.assign(file.begin() + static_cast<std::ptrdiff_t>(*last),
                      file.begin() + static_cast<std::ptrdiff_t>(*last + lastLength));
    return trailer_status::kFound;
}

int Trailer::findContainer(const std::string& utf8Path) {
    // Cleared before reading, so that an unreadable file does not leave the previous container's
    // records behind.
    container_.clear();
    std::optional<std::vector<std::uint8_t>> file = base::readWholeFile(utf8Path);
    if (!file) return trailer_status::kUnreadable;
    return findContainer(*file);
}

std::optional<RecordInfo> Trailer::recordAt(std::size_t offset) const {
    const std::span<const std::uint8_t> c = container_;
    // Ten bytes cover the tag, length and check word; size fields past the end read as 0.
    if (!base::fitsIn(c.size(), offset, 10)) return std::nullopt;
    RecordInfo info;
    info.offset = offset;
    info.tag.assign(reinterpret_cast<const char*>(c.data() + offset), 4);
    info.length = *base::load32le(c, offset + 4);
    info.check = *base::load16le(c, offset + 8);
    // a record cut off by the container's end before its sizes: 0 and 0 make its data empty
    // (a record of length 0); a longer one does not fit the container, so it is not valid
    info.storedSize = base::load32le(c, offset + 16).value_or(0);
    info.unpackedSize = base::load32le(c, offset + 20).value_or(0);
    // Length 0 marks a record without a check, which is accepted as it stands. Otherwise the sum
    // over the whole length, check word included, must be 0; a length past the container leaves
    // valid at its default.
    if (info.length == 0) {
        info.valid = true;
    } else if (base::fitsIn(c.size(), offset, info.length)) {
        info.valid = wordSum(c.subspan(offset, info.length)) == 0;
    }
    return info;
}

std::uint8_t Trailer::recordAlignment() const { return container_.size() > 10 ? container_[10] : 0; }

bool Trailer::holdsRecords() const { return firstRecordOffset(container_).has_value(); }

void Trailer::walkRecords(const std::function<bool(std::size_t offset)>& visit) const {
    const std::optional<std::size_t> first = firstRecordOffset(container_);
    if (!first) return;
    const std::size_t step = container_[10];
    for (std::size_t offset = *first; base::fitsIn(container_.size(), offset, kRecordHeaderSize); offset += step)
        if (!visit(offset)) return;
}

std::optional<RecordInfo> Trailer::findRecord(std::string_view tag) const {
    std::optional<RecordInfo> found;
    if (tag.empty()) return found;
    walkRecords([&](std::size_t offset) {
        if (!tagAt(container_, offset, tag)) return true;
        found = recordAt(offset);
        if (found && found->valid) return false;
        found.reset();
        return true;
    });
    return found;
}

std::vector<RecordInfo> Trailer::listRecords() const {
    std::vector<RecordInfo> records;
    walkRecords([&](std::size_t offset) {
        const std::string_view tag(reinterpret_cast<const char*>(container_.data() + offset), 4);
        const bool listed = isListedTag(tag);
        if (!listed && !hasTagForm(tag)) return true;
        std::optional<RecordInfo> record = recordAt(offset);
        if (record && (listed || record->valid)) records.push_back(std::move(*record));
        return true;
    });
    return records;
}

std::optional<std::vector<std::uint8_t>> Trailer::extract(const RecordInfo& record, const UnpackStream& unpack,
                                                          std::uint64_t maxUnpacked) const {
    const std::span<const std::uint8_t> c = container_;
    if (!record.valid || !base::fitsIn(c.size(), record.offset, kRecordHeaderSize)) return std::nullopt;
    // a checked record's data lies inside its length; an unchecked one inside the container
    const std::size_t recordEnd = record.length == 0 ? c.size() : record.offset + record.length;
    const std::span<const std::uint8_t> body = c.subspan(record.offset, recordEnd - record.offset);
    // Checked before the buffer is allocated, because the size is read from the file.
    if (record.unpackedSize > maxUnpacked) return std::nullopt;
    if (record.storedSize == record.unpackedSize) {
        if (!base::fitsIn(body.size(), kRecordHeaderSize, record.unpackedSize)) return std::nullopt;
        const auto first = body.begin() + static_cast<std::ptrdiff_t>(kRecordHeaderSize);
        return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(record.unpackedSize));
    }
    // packed: the stream starts at the two size fields, which are its length header
    if (!unpack || record.storedSize < 8 || !base::fitsIn(body.size(), 16, record.storedSize)) return std::nullopt;
    std::vector<std::uint8_t> data(record.unpackedSize, 0);
    const std::uint32_t produced = unpack(data, body.subspan(16, record.storedSize));
    // Output of a different length than the record states is dropped as a whole, not returned in
    // part.
    if (produced != record.unpackedSize) return std::nullopt;
    return data;
}

std::optional<std::vector<std::uint8_t>> Trailer::extractRecord(std::string_view tag, const UnpackStream& unpack,
                                                                std::uint64_t maxUnpacked) const {
    std::optional<RecordInfo> record = findRecord(tag);
    // The caller gets the same empty result for a record that is not found and for one that cannot
    // be unpacked.
    if (!record) return std::nullopt;
    return extract(*record, unpack, maxUnpacked);
}

}  // namespace options
