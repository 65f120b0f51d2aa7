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

/// A record as far as its used length goes, never past its size or the area.
std::span<std::uint8_t> usedPart(std::span<std::uint8_t> area, std::size_t at, const RecordHeader& h) {
    const std::size_t end = std::min<std::size_t>({h.used, h.size, area.size() - at});
    return area.subspan(at, end);
}

/// The walk PreserveNvramCmos uses, over the records in front of the CMOS record and that
/// record itself. A record whose size is below a header's ends it, as in the standard walk:
/// such a record would overlap the next one.
struct CmosWalk {
    std::optional<std::uint32_t> cmosAt;     // the CMOS record's offset in the area
    std::vector<std::uint32_t> passed;       // offsets of the records in front of it
};

CmosWalk walkToCmosRecord(std::span<const std::uint8_t> area) {
    CmosWalk walk;
    const std::uint64_t length = area.size();
    std::uint64_t sum = 0, at = 0;
    for (;;) {
        std::optional<RecordHeader> h = headerAt(area, static_cast<std::size_t>(at));
        if (!h) return {};
        if (h->size < kRecordHeaderSize || h->running != sum || h->used < kRecordHeaderSize) return {};
        sum += h->size;
        if (sum >= length) return {};
        if (h->type == kNvramCmosRecord) {
            walk.cmosAt = static_cast<std::uint32_t>(at);
            return walk;
        }
        walk.passed.push_back(static_cast<std::uint32_t>(at));
        at += h->size;
    }
}

void smbiosDoesNotFit(Session& session) {
    if (session.language == base::Language::SimplifiedChinese)
        core::print(session, "- 警告: SMBIOS 数据放不下，未予保留。\n");
    else
        core::print(session, "- Warning: SMBIOS data does not fit and was not preserved.\n");
}

bool given(const Session& session, int option) { return session.options.table.isGiven(option); }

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
    std::span<std::uint8_t> area = nvramRecordArea(session);
    const std::optional<std::uint32_t> at = findNvramRecord(area, kSmbiosRecord);
    std::optional<RecordHeader> header;
    if (at) header = headerAt(area, *at);
    std::optional<SmbiosTable> table;
    std::span<std::uint8_t> record;
    if (header && header->used != kRecordHeaderSize) {
        record = usedPart(area, *at, *header);
        table = buildSmbiosTable(record);
    }
    if (!table) {
        core::print(session, "- Warning: No SMBIOS structures are found. Nothing will be preserved in NVRAM.\n");
        return 0;
    }
    UpdateState& state = session.update;
    state.smbiosRecordFound = true;
    state.smbiosRecordOffset = *at;
    state.smbiosRecordSize = header->size;

    // the image's record at the same place takes the copy, within the space it occupies
    std::span<std::uint8_t> imageArea = imageRecordArea(session, editableRomImage(session));
    std::optional<RecordHeader> target = headerAt(imageArea, *at);
    std::uint32_t room = 0;
    if (target && target->type == kSmbiosRecord) room = std::min<std::uint32_t>(target->size, static_cast<std::uint32_t>(imageArea.size() - *at));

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
    if (rebuilt.size() > room) {
        smbiosDoesNotFit(session);
        return 0;
    }
    // the image's record keeps its own size, so that the records after it stay where they are
    const std::uint16_t size = target->size;
    std::copy(rebuilt.begin(), rebuilt.end(), imageArea.begin() + *at);
    (void)base::store16le(imageArea, *at + kSizeAt, size);
    return 0;
}

int PreserveNvramCmos(Session& session) {
    if (!given(session, slot::kNvram) || !given(session, slot::kLoadCmos)) return 0;
    if (session.rom.image.bytes.empty()) return 0;
    std::span<std::uint8_t> area = nvramRecordArea(session);
    const CmosWalk system = walkToCmosRecord(area);
    if (!system.cmosAt) {
        core::print(session, "- Warning: No CMOS data in NVram found.\n"
                             "           Nothing will be preserved from NVRAM of system.\n");
        return 0;
    }
    const std::span<const std::uint8_t> fileImage = session.rom.image.bytes;
    const std::optional<std::size_t> fileArea = imageRecordAreaOffset(session, fileImage.size());
    if (fileArea && walkToCmosRecord(fileImage.subspan(*fileArea, session.flash.nvramRecordLength)).cmosAt) {
        core::print(session, "- Warning: Found NVramasCMOS data in rom file.\n"
                             "           Nothing will be preserved from NVRAM of system.\n");
        return 0;
    }

    // empty the records in front of the CMOS record; under /R the SMBIOS records stay as they
    // are, in the system's NVRAM and in the image that PreserveSmbios prepared
    const bool keepSmbios = given(session, slot::kSmbiosAll);
    struct Stretch {
        std::uint32_t at;
        std::uint32_t size;
    };
    std::vector<Stretch> copies;
    for (std::uint32_t at : system.passed) {
        const RecordHeader h = *headerAt(area, at);
        if (keepSmbios && h.type == kSmbiosRecord) continue;
        std::span<std::uint8_t> used = usedPart(area, at, h);
        std::fill(used.begin() + kRecordHeaderSize, used.end(), std::uint8_t{0xFF});
        (void)base::store16le(area, at + kUsedLengthAt, static_cast<std::uint16_t>(kRecordHeaderSize));
        copies.push_back({at, h.size});
    }
    copies.push_back({*system.cmosAt, headerAt(area, *system.cmosAt)->size});

    std::span<std::uint8_t> imageArea = imageRecordArea(session, editableRomImage(session));
    for (const Stretch& s : copies) {
        // the walk kept every record inside the area, and the image's area is as long
        if (!base::fitsIn(imageArea.size(), s.at, s.size) || !base::fitsIn(area.size(), s.at, s.size)) continue;
        std::copy_n(area.begin() + s.at, s.size, imageArea.begin() + s.at);
    }
    return 0;
}

}  // namespace update
