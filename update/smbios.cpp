// SMBIOS and NVRAM-CMOS preservation: the system's NVRAM records copied into the ROM image so
// that the NVRAM pass writes them back.
#include "update/smbios.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "core/output.h"
#include "options/slots.h"
#include "update/event_log.h"
#include "update/session.h"

namespace update {
namespace {

namespace slot = options::slot;

constexpr std::size_t kSizeAt = 4;
constexpr std::size_t kRunningAt = 6;
constexpr std::size_t kUsedLengthAt = 8;
constexpr std::uint16_t kEndOfTableHandle = 0xFFFF;

struct RecordHeader {
    std::uint16_t type = 0;
    std::uint16_t size = 0;
    std::uint16_t running = 0;
    std::uint16_t used = 0;
};

std::optional<RecordHeader> headerAt(std::span<const std::uint8_t> area, std::size_t at) {
    base::ByteReader r = base::ByteReader(area).sub(at, kRecordHeaderSize);
    RecordHeader h;
    h.type = r.u16le();
    r.skip(2);
    h.size = r.u16le();
    h.running = r.u16le();
    h.used = r.u16le();
    if (!r.ok()) return std::nullopt;
    return h;
}

/// A record's used part; a record of the chain never uses more than its size.
std::span<const std::uint8_t> usedPart(std::span<const std::uint8_t> area, std::size_t at, const RecordHeader& h) {
    return area.subspan(at, h.used);
}

/// One record of a record area's chain.
struct ChainRecord {
    std::uint32_t at = 0;
    RecordHeader header;
};

/// The chain of records a walk from the area's start reaches. A record stops the walk when its
/// size is below a header's or runs past the area, when its running offset is not the sum of
/// the sizes before it, or when its used length is below a header's or above its size; every
/// record before it is in the chain. The last record may end with the area; the walk finds no
/// record there (its sum reaches the area's length), but the record is the BIOS's.
struct RecordChain {
    std::vector<ChainRecord> records;
    std::uint32_t end = 0;  // where the records end: the walk's stop

    /// Whether the walk finds the record: it ends before the area does.
    bool findable(const ChainRecord& r, std::size_t areaLength) const { return r.at + r.header.size < areaLength; }
    /// The first record of the type that the walk finds.
    const ChainRecord* first(std::uint16_t type, std::size_t areaLength) const {
        for (const ChainRecord& r : records)
            if (r.header.type == type && findable(r, areaLength)) return &r;
        return nullptr;
    }
    /// Whether a record of the chain starts at the offset, or the chain ends there.
    bool boundaryAt(std::uint64_t offset) const {
        if (offset == end) return true;
        return std::any_of(records.begin(), records.end(), [&](const ChainRecord& r) { return r.at == offset; });
    }
};

RecordChain walkChain(std::span<const std::uint8_t> area) {
    RecordChain chain;
    std::uint64_t at = 0;
    for (;;) {
        chain.end = static_cast<std::uint32_t>(at);
        const std::optional<RecordHeader> h = headerAt(area, static_cast<std::size_t>(at));
        if (!h || h->size < kRecordHeaderSize || h->size > area.size() - at || h->running != at ||
            h->used < kRecordHeaderSize || h->used > h->size)
            return chain;
        chain.records.push_back({static_cast<std::uint32_t>(at), *h});
        at += h->size;
        if (at == area.size()) {
            chain.end = static_cast<std::uint32_t>(at);
            return chain;
        }
    }
}

/// What PreserveNvramCmos copies: runs of consecutive records of the system's chain, the CMOS
/// record ending the last one.
struct Stretch {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
};

void smbiosDoesNotFit(Session& session) {
    core::print(session, "- Warning: SMBIOS data does not fit and was not preserved.\n");
}

bool given(const Session& session, int option) { return session.options.table.isGiven(option); }

/// The record area of the ROM image as it stands (as loaded, or as a step before changed it);
/// empty when the image does not hold it.
std::span<const std::uint8_t> romImageRecordArea(const Session& session) {
    const std::span<const std::uint8_t> image = session.rom.image.bytes;
    const std::optional<std::size_t> at = imageRecordAreaOffset(session, image.size());
    if (!at) return {};
    return image.subspan(*at, session.flash.nvramRecordLength);
}

}  // namespace

std::optional<SmbiosTable> buildSmbiosTable(std::span<const std::uint8_t> record) {
    SmbiosTable table;
    unsigned count = 0;
    std::size_t at = kRecordHeaderSize;
    // a structure that would run past the record (no end-of-table structure, an unterminated
    // string) ends the walk: what came before it stands
    while (base::fitsIn(record.size(), at, 4)) {
        const std::uint8_t type = record[at];
        const std::uint8_t formatted = record[at + 1];
        // inside the 4 bytes the loop's bound holds
        const std::uint16_t handle = base::load16le(record, at + 2).value_or(0);
        if (handle == kEndOfTableHandle) break;
        // the strings part: each string with its zero, up to and including the first empty one
        std::size_t end = at + formatted;
        bool complete = false;
        while (end < record.size()) {
            if (record[end] == 0) {
                ++end;
                complete = true;
                break;
            }
            const auto zero = std::find(record.begin() + static_cast<std::ptrdiff_t>(end), record.end(), std::uint8_t{0});
            if (zero == record.end()) break;
            end = static_cast<std::size_t>(zero - record.begin()) + 1;
        }
        if (!complete || end - at > 0xFFFF) break;
        if (table[type]) return std::nullopt;
        table[type] = SmbiosStructure{static_cast<std::uint32_t>(at), static_cast<std::uint16_t>(end - at)};
        ++count;
        at = end;
    }
    if (count == 0) return std::nullopt;
    return table;
}

std::optional<std::size_t> imageRecordAreaOffset(const Session& session, std::size_t imageSize) {
    const platform::FlashState& flash = session.flash;
    // the area's address lies in the top megabyte: its image offset counts from the image's end
    const std::int64_t offset = std::int64_t{flash.nvramRecordAddress} + flash.flashSize - 0x100000;
    const std::uint32_t length = flash.nvramRecordLength;
    if (offset < 0 || length == 0 || !base::fitsIn(imageSize, static_cast<std::size_t>(offset), length)) return std::nullopt;
    return static_cast<std::size_t>(offset);
}

std::span<std::uint8_t> imageRecordArea(Session& session, std::span<std::uint8_t> image) {
    const std::optional<std::size_t> offset = imageRecordAreaOffset(session, image.size());
    if (!offset) return {};
    return image.subspan(*offset, session.flash.nvramRecordLength);
}

std::span<std::uint8_t> editableRomImage(Session& session) {
    UpdateState& state = session.update;
    rom::RomImage& image = session.rom.image;
    const bool alreadyEdited = !state.editedImage.empty() && image.bytes.data() == state.editedImage.data();
    if (!alreadyEdited) {
        if (image.bytes.empty()) return {};
        state.editedImage.assign(image.bytes.begin(), image.bytes.end());
        image.bytes = state.editedImage;
    }
    return state.editedImage;
}

int PreserveSmbios(Session& session) {
    session.update.smbiosRecordFound = false;
    if (!given(session, slot::kNvram) || !given(session, slot::kSmbiosAll) || session.flash.nvramSize == 0) return 0;
    // without a ROM image there is nothing to carry the structures to
    if (session.rom.image.bytes.empty()) return 0;
    const std::span<const std::uint8_t> area = nvramRecordArea(session);
    const RecordChain system = walkChain(area);
    const ChainRecord* found = system.first(kSmbiosRecord, area.size());
    std::optional<SmbiosTable> table;
    std::span<const std::uint8_t> record;
    if (found && found->header.used != kRecordHeaderSize) {
        record = usedPart(area, found->at, found->header);
        table = buildSmbiosTable(record);
    }
    if (!table) {
        core::print(session, "- Warning: No SMBIOS structures are found. Nothing will be preserved in NVRAM.\n");
        return 0;
    }
    UpdateState& state = session.update;
    state.smbiosRecordFound = true;
    state.smbiosRecordOffset = found->at;
    state.smbiosRecordSize = found->header.size;

    // the image's own SMBIOS record takes the copy, wherever its chain has it, within its size
    const std::span<const std::uint8_t> fileArea = romImageRecordArea(session);
    const RecordChain image = walkChain(fileArea);
    const ChainRecord* target = image.first(kSmbiosRecord, fileArea.size());
    const std::uint32_t room = target ? target->header.size : 0;

    std::vector<std::uint8_t> rebuilt;
    auto& options = session.options.table;
    if (!options.valueAt(slot::kSmbiosAll, 0)) {
        rebuilt.assign(record.begin(), record.end());
    } else {
        rebuilt.assign(record.begin(), record.begin() + kRecordHeaderSize);
        bool appended = false, fits = true;
        for (std::size_t i = 0;; ++i) {
            const std::optional<std::string> value = options.valueAt(slot::kSmbiosAll, i);
            if (!value) break;
            // the parser let through numbers 0 to 255 only
            const int type = std::clamp(std::atoi(value->c_str()), 0, 255);
            const std::optional<SmbiosStructure>& structure = (*table)[static_cast<std::size_t>(type)];
            if (!structure) {
                core::print(session, "- Warning: System doesn't have Type-%d structure\n", type);
                continue;
            }
            appended = true;
            if (rebuilt.size() + structure->length > kSmbiosWorkBufferSize) {
                fits = false;
                continue;
            }
            const auto from = record.begin() + static_cast<std::ptrdiff_t>(structure->offset);
            rebuilt.insert(rebuilt.end(), from, from + structure->length);
        }
        if (!appended) return 0;
        if (!fits) {
            smbiosDoesNotFit(session);
            return 0;
        }
        (void)base::store16le(rebuilt, kUsedLengthAt, static_cast<std::uint16_t>(rebuilt.size()));
    }
    if (!target || rebuilt.size() > room) {
        smbiosDoesNotFit(session);
        return 0;
    }
    // the image's record keeps its size and running offset: its chain stays as the file has it
    std::span<std::uint8_t> imageArea = imageRecordArea(session, editableRomImage(session));
    std::copy(rebuilt.begin(), rebuilt.end(), imageArea.begin() + target->at);
    (void)base::store16le(imageArea, target->at + kSizeAt, target->header.size);
    (void)base::store16le(imageArea, target->at + kRunningAt, target->header.running);
    return 0;
}

int PreserveNvramCmos(Session& session) {
    if (!given(session, slot::kNvram) || !given(session, slot::kLoadCmos)) return 0;
    if (session.rom.image.bytes.empty()) return 0;
    const std::span<const std::uint8_t> area = nvramRecordArea(session);
    const RecordChain system = walkChain(area);
    const ChainRecord* cmos = system.first(kNvramCmosRecord, area.size());
    if (!cmos) {
        core::print(session, "- Warning: No CMOS data in NVram found.\n"
                             "           Nothing will be preserved from NVRAM of system.\n");
        return 0;
    }
    const std::span<const std::uint8_t> fileArea = romImageRecordArea(session);
    const RecordChain image = walkChain(fileArea);
    if (image.first(kNvramCmosRecord, fileArea.size())) {
        core::print(session, "- Warning: Found NVramasCMOS data in rom file.\n"
                             "           Nothing will be preserved from NVRAM of system.\n");
        return 0;
    }

    // the records in front of the CMOS record and the CMOS record itself, in runs; under /R the
    // SMBIOS records stay as they are in the image, which PreserveSmbios prepared
    const bool keepSmbios = given(session, slot::kSmbiosAll);
    std::vector<Stretch> stretches;
    bool open = false;
    for (const ChainRecord& r : system.records) {
        if (keepSmbios && r.header.type == kSmbiosRecord) {
            open = false;
            continue;
        }
        if (!open) stretches.push_back({r.at, r.at});
        open = true;
        stretches.back().to = r.at + r.header.size;
        if (r.at == cmos->at) break;
    }

    // the image's chain must hold: each run starts where a record of the image starts and ends
    // where one starts or past the image's records, so that what follows stays reachable; and
    // under /R no run covers the image's own SMBIOS record
    const ChainRecord* imageSmbios = keepSmbios ? image.first(kSmbiosRecord, fileArea.size()) : nullptr;
    for (const Stretch& s : stretches) {
        const bool fits = fileArea.size() == area.size() && image.boundaryAt(s.from) && (s.to >= image.end || image.boundaryAt(s.to)) &&
                          !(imageSmbios && imageSmbios->at >= s.from && imageSmbios->at < s.to);
        if (!fits) {
            core::print(session, "- Warning: CMOS data in NVram does not fit the NVRAM records of rom file.\n"
                                 "           Nothing will be preserved from NVRAM of system.\n");
            return 0;
        }
    }

    // the runs go into the image with the records in front of the CMOS record emptied: bytes 16
    // up to the used length erased, the used length 16
    std::span<std::uint8_t> imageArea = imageRecordArea(session, editableRomImage(session));
    for (const Stretch& s : stretches)
        std::copy(area.begin() + s.from, area.begin() + s.to, imageArea.begin() + s.from);
    for (const ChainRecord& r : system.records) {
        if (r.at == cmos->at) break;
        if (keepSmbios && r.header.type == kSmbiosRecord) continue;
        std::fill_n(imageArea.begin() + r.at + kRecordHeaderSize, r.header.used - kRecordHeaderSize, std::uint8_t{0xFF});
        (void)base::store16le(imageArea, r.at + kUsedLengthAt, static_cast<std::uint16_t>(kRecordHeaderSize));
    }
    return 0;
}

}  // namespace update
