// The analysis of a ROM image: the doubled-image rule, the module directory and its chain,
// the layout records, fixed-position and slot modules, split modules and link entries.
#include "rom/rom_image_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "rom/analysis_status.h"
#include "rom/expand_stream.h"
#include "rom/model_internal.h"
#include "rom/rom_state.h"

namespace rom {
namespace {

using base::ByteReader;

// Turns the bytes of a ROM image into a table of modules. The free functions walk the linked chain
// of module headers directly in the image, to find a module by type or ordinal and extract it. The
// analysis uses them to expand the layout module, applies that module's records, which may change
// how pointers are read, then walks the chain to complete the table and finally joins split
// modules; this order matters. Chain walks have a step limit because pointers can form a circle.
// The queries and table maintenance then work on the model alone.
struct RecordLimit {
    std::uint8_t type;
    std::uint8_t elementSize;
    std::uint8_t largestCount;
};
constexpr RecordLimit kRecordLimits[] = {
    {0x10, 2, 1}, {0x20, 8, 1}, {0x21, 8, 1}, {0x2F, 8, 1}, {0x30, 8, 1},
    {0x40, 6, 128}, {0x41, 3, 128}, {0x50, 10, 64}, {0x51, 18, 64}, {0x60, 4, 1},
};

const RecordLimit* recordLimit(std::uint8_t type) {
    for (const RecordLimit& limit : kRecordLimits)
        if (limit.type == type) return &limit;
    // A type without a row gives null, and layoutRecords then steps over the record without
    // checking or applying it.
    return nullptr;
}

/// The 20-byte header of the module whose anchor is given, when it lies inside the image.
std::optional<std::span<const std::uint8_t, kModuleHeaderSize>> headerAt(std::span<const std::uint8_t> image,
                                                                          std::uint64_t anchor) {
    if (anchor < kAnchorOffset) return std::nullopt;
    std::uint64_t start = anchor - kAnchorOffset;
    // The size is tested first so that the subtraction can't wrap for an image smaller than one
    // header.
    if (kModuleHeaderSize > image.size() || start > image.size() - kModuleHeaderSize) return std::nullopt;
    return image.subspan(static_cast<std::size_t>(start)).first<kModuleHeaderSize>();
}

/// A chain pointer turned into an anchor offset; nothing when it designates a place before
/// the image (a far pointer below the address base).
std::optional<std::uint64_t> pointerToAnchor(std::uint32_t value, bool pointers32, std::uint32_t base) {
    if (pointers32) return value;
    // A far pointer has its segment in the upper 16 bits and its offset in the lower: 0xF0001234
    // gives 0xF0000 + 0x1234 = 0xF1234, and with base 0xE0000 the anchor is 0x11234. The upper end
    // isn't checked here; headerAt does that.
    std::uint64_t linear = (std::uint64_t{value >> 16} << 4) + (value & 0xFFFF);
    if (linear < base) return std::nullopt;
    return linear - base;
}

/// At most one step per possible header position: a longer walk is going round in a circle.
std::uint64_t chainStepLimit(std::size_t length) { return length / 4 + 2; }

// Filled with 0xFF throughout, so a link entry, which gets no bytes from the image, reads as 0xFF
// over its whole stated length.
std::vector<std::uint8_t> spareBuffer(std::size_t dataLength) {
    return std::vector<std::uint8_t>(dataLength + kModuleSpare, 0xFF);
}

/// The bytes followed by the spare bytes, written once each.
std::vector<std::uint8_t> copyWithSpare(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> buffer;
    buffer.reserve(data.size() + kModuleSpare);
    buffer.assign(data.begin(), data.end());
    buffer.resize(data.size() + kModuleSpare, 0xFF);
    return buffer;
}


}  // namespace

// Longer text is cut to the size of the array and then has no terminating zero, which is why
// nameText also stops at the array's end. Shorter text is padded with zeros.
Name16 makeName(std::string_view text) {
    Name16 name{};
    std::memcpy(name.data(), text.data(), std::min(text.size(), name.size()));
    return name;
}

std::string_view nameText(const Name16& name) {
    std::size_t n = 0;
    while (n < name.size() && name[n] != '\0') ++n;
    return {name.data(), n};
}

// The order of the reads is the layout of the header: 4 + 4 + 4 + 2 + 1 + 1 + 2 + 2 = 20 bytes.
// Moving one of them shifts the fields that follow.
ModuleHeader parseModuleHeader(std::span<const std::uint8_t, kModuleHeaderSize> raw) {
    ByteReader reader(raw);
    ModuleHeader h;
    h.dataLength = reader.u32le();
    h.checksum = reader.u32le();
    h.next = reader.u32le();
    h.reserved = reader.u16le();
    h.type = reader.u8();
    h.attributes = reader.u8();
    h.idLow = reader.u16le();
    h.idHigh = reader.u16le();
    return h;
}

double RomImageModel::layoutVersionNumber() const {
    // The zero fill supplies the terminator that strtod needs, since the four version characters
    // are stored without one.
    char text[5] = {};
    std::memcpy(text, layoutVersion.data(), layoutVersion.size());
    return std::strtod(text, nullptr);
}

// Places an image of up to 1 MB so that it ends at the 1 MB boundary: length 0x20000 gives base
// 0xE0000, and length 0x100000 gives 0. A larger image has base 0.
std::uint32_t addressBaseFor(std::uint32_t length) {
    return length <= 0x100000 ? (0x100000 - length) & 0xFFFFF : 0;
}

// ---- the single model ----

int CreateRomImageModel(RomState& state) {
    state.model = std::make_unique<RomImageModel>();
    char version[8];
    // Gives the text "1.15", whose four characters are copied without the terminator. A record of
    // type 0x60 in the image's layout replaces this default.
    std::snprintf(version, sizeof version, "%1d.%02d", 1, 15);
    std::memcpy(state.model->layoutVersion.data(), version, 4);
    return 0;
}

RomImageModel* GetRomImageModel(RomState& state) { return state.model.get(); }

int DestroyRomImageModel(RomState& state) {
    // Destroying when there is no model is reported as a status, so a second call in a row doesn't
    // return 0.
    if (!state.model) return status::kNoModel;
    state.model.reset();
    return 0;
}

// ---- the main chain of an image ----

std::optional<std::uint32_t> FindModuleDirectory(std::span<const std::uint8_t> image) {
    // The directory is looked for at steps of 32 bytes, with its signature 10 bytes in; the offset
    // returned is that of the signature, so callers subtract 10 to reach the start. The size test
    // keeps image.size() - 32 from wrapping.
    for (std::size_t k = 0; image.size() >= 32 && 32 * k < image.size() - 32; ++k)
        if (base::tagAt(image, 32 * k + 10, kDirectorySignature)) return static_cast<std::uint32_t>(32 * k + 10);
    return std::nullopt;
}

std::optional<std::uint32_t> FindModuleHeader(std::span<const std::uint8_t> image, bool byOrdinal,
                                              std::uint32_t typeOrOrdinal, std::uint32_t instance) {
    auto directory = FindModuleDirectory(image);
    if (!directory) return std::nullopt;
    const std::size_t header = *directory - 10;
    // Bit 0 of this byte selects the pointer form for the whole chain; the base below matters only
    // for far pointers.
    const bool pointers32 = (image[header + 6] & 1) != 0;
    // the directory's 32-byte header lies inside the image: its signature was found 32 bytes
    // or more before the end
    const std::uint32_t firstPointer = base::load32le(image, header + 28).value_or(0);
    const std::uint32_t base = (0x100000 - static_cast<std::uint32_t>(image.size())) & 0xFFFFF;
    std::optional<std::uint64_t> anchor = pointerToAnchor(firstPointer, pointers32, base);

    std::uint32_t ordinal = 0;
    std::uint32_t completed = 0;
    std::optional<std::uint32_t> firstFragment;
    for (std::uint64_t steps = 0; anchor && steps < chainStepLimit(image.size()); ++steps) {
        auto raw = headerAt(image, *anchor);
        if (!raw) return std::nullopt;
        const ModuleHeader h = parseModuleHeader(*raw);
        const auto here = static_cast<std::uint32_t>(*anchor);
        // An ordinal counts the headers in chain order, links and fragments included. A search by
        // type passes over links and counts a split module once, at its last fragment.
        if (byOrdinal) {
            if (ordinal == typeOrOrdinal) return here;
            ++ordinal;
        } else if (h.type == typeOrOrdinal && !(h.attributes & attribute::kLink)) {
            if (h.attributes & attribute::kSplit) {
                // The first fragment is kept because it is the anchor to return once the module
                // proves to be the wanted instance. For the chain split, split, last, whole, all
                // of one type, instance 0 gives the first header and instance 1 the fourth.
                if (!firstFragment) firstFragment = here;
            } else {
                if (completed == instance) return firstFragment ? *firstFragment : here;
                ++completed;
                // Without this reset the next module of the type would be reported at the
                // fragments of the one before it.
                firstFragment.reset();
            }
        }
        if (h.next == kEndOfChain) return std::nullopt;
        anchor = pointerToAnchor(h.next, pointers32, base);
    }
    return std::nullopt;
}

// Three cases: a stored, unsplit module states its length in its header; a compressed one states
// it in the stream header at the start of its data; a stored, split one needs a walk to its last
// fragment. The anchor of a split module must be that of its first fragment.
std::optional<std::uint32_t> ModuleExpandedLength(std::span<const std::uint8_t> image, std::uint32_t anchor) {
    auto raw = headerAt(image, anchor);
    if (!raw) return std::nullopt;
    const ModuleHeader h = parseModuleHeader(*raw);
    std::size_t data = std::size_t{anchor} + kDataAfterAnchor;
    if (h.attributes & attribute::kStored) {
        if (!(h.attributes & attribute::kSplit)) return h.dataLength;
    }
    if (!(h.attributes & attribute::kStored)) {
        // The eight bytes of the stream header must lie inside the image before they are read; the
        // size is tested first to keep the subtraction from wrapping.
        if (8 > image.size() || data > image.size() - 8) return std::nullopt;
        return readStreamHeader(image.subspan(data, 8)).expandedLength;
    }
    // a split module stored as is: its total length is in its last fragment
    const std::size_t header = FindModuleDirectory(image).value_or(10) - 10;
    const bool pointers32 = (image[header + 6] & 1) != 0;
    const std::uint32_t base = (0x100000 - static_cast<std::uint32_t>(image.size())) & 0xFFFFF;
    std::optional<std::uint64_t> at = anchor;
    for (std::uint64_t steps = 0; at && steps < chainStepLimit(image.size()); ++steps) {
        auto fragment = headerAt(image, *at);
        if (!fragment) return std::nullopt;
        ModuleHeader f = parseModuleHeader(*fragment);
        // The first header without the split attribute ends the module, and its length field
        // covers the data of all the fragments together.
        if (!(f.attributes & attribute::kSplit)) return f.dataLength;
        if (f.next == kEndOfChain) return std::nullopt;
        at = pointerToAnchor(f.next, pointers32, base);
    }
    return std::nullopt;
}

std::uint32_t ExtractModule(std::span<const std::uint8_t> image, std::span<std::uint8_t> out, bool byOrdinal,
                            std::uint32_t typeOrOrdinal, std::uint32_t instance) {
    auto anchor = FindModuleHeader(image, byOrdinal, typeOrOrdinal, instance);
    // A return of 0 stands for a module that isn't found, a broken chain and an empty module
    // alike; callers can't tell them apart by the result.
    if (!anchor) return 0;
    auto raw = headerAt(image, *anchor);
    const ModuleHeader first = parseModuleHeader(*raw);

    std::vector<std::uint8_t> joined;  // the first header, then every fragment's data
    std::span<const std::uint8_t> data;
    std::uint32_t dataLength = first.dataLength;
    if (first.attributes & attribute::kSplit) {
        const std::size_t header = *FindModuleDirectory(image) - 10;
        const bool pointers32 = (image[header + 6] & 1) != 0;
        const std::uint32_t base = (0x100000 - static_cast<std::uint32_t>(image.size())) & 0xFFFFF;
        joined.assign(raw->begin(), raw->end());
        std::size_t copied = 0;
        std::optional<std::uint64_t> at = *anchor;
        bool done = false;
        for (std::uint64_t steps = 0; at && !done && steps < chainStepLimit(image.size()); ++steps) {
            auto fragmentHeader = headerAt(image, *at);
            if (!fragmentHeader) return 0;
            const ModuleHeader f = parseModuleHeader(*fragmentHeader);
            std::size_t take = f.dataLength;
            done = !(f.attributes & attribute::kSplit);
            if (done) {
                // The last fragment states the total, so its own share is what remains: after
                // fragments of 0x400 and 0x300 bytes, a stated 0x900 leaves 0x200 to copy. A total
                // below what was already copied would make the subtraction wrap.
                if (take < copied) return 0;
                take -= copied;
                dataLength = f.dataLength;
            }
            const std::uint64_t start = *at + kDataAfterAnchor;
            if (take > image.size() || start > image.size() - take) return 0;
            joined.insert(joined.end(), image.begin() + static_cast<std::ptrdiff_t>(start),
                          image.begin() + static_cast<std::ptrdiff_t>(start + take));
            copied += take;
            if (!done) {
                if (f.next == kEndOfChain) return 0;
                at = pointerToAnchor(f.next, pointers32, base);
            }
        }
        // Reached with done still false when a pointer falls before the image or the step limit is
        // used up.
        if (!done) return 0;
        // The header at the front is skipped, so both branches hand on nothing but module data.
        data = std::span<const std::uint8_t>(joined).subspan(kModuleHeaderSize);
    } else {
        const std::uint64_t start = std::uint64_t{*anchor} + kDataAfterAnchor;
        if (dataLength > image.size() || start > image.size() - dataLength) return 0;
        data = image.subspan(static_cast<std::size_t>(start), dataLength);
    }

    if (first.attributes & attribute::kStored) {
        // An output smaller than the module cuts it silently; the count returned is what was
        // really written.
        std::size_t n = std::min<std::size_t>(data.size(), out.size());
        std::copy_n(data.begin(), n, out.begin());
        return static_cast<std::uint32_t>(n);
    }
    return ExpandStream(out, data);
}

// ---- the analysis ----

namespace {

// Holds the model by reference and writes into it as it goes, so a step that fails leaves the
// results of the earlier ones in place. The steps return 0 or a status, which run hands on at
// once.
class Analysis {
public:
    Analysis(RomImageModel& model) : m_(model) {}

    int run(std::span<const std::uint8_t> bytes);

    /// Per-entry construction from the module whose anchor is given; fragmentBytes is the data
    /// of the split fragments of its module that come before it.
    int buildEntry(std::uint64_t anchor, ModuleEntry& entry, std::uint64_t fragmentBytes = 0);
    int appendEntry(ModuleEntry entry);
    int layoutRecords();
    int record(std::uint8_t type, std::uint8_t count, std::span<const std::uint8_t> elements);
    int fixedPositionRecord(std::uint8_t count, std::span<const std::uint8_t> elements);
    int mainChain();
    int joinSplitModules();

private:
    std::span<const std::uint8_t> image() const { return m_.image; }
    RomImageModel& m_;
};

// Leaves the position and slot of the entry alone; those are the caller's to set. The data is
// copied with spare bytes behind it.
int Analysis::buildEntry(std::uint64_t anchor, ModuleEntry& entry, std::uint64_t fragmentBytes) {
    auto raw = headerAt(image(), anchor);
    if (!raw) return status::kPointerOutsideImage;
    const ModuleHeader h = parseModuleHeader(*raw);
    // the last fragment of a split module states the length of all the fragments' data; its
    // own bytes are what the fragments before it leave of that
    std::uint64_t ownLength = h.dataLength;
    if (fragmentBytes != 0 && !(h.attributes & attribute::kSplit)) {
        if (fragmentBytes > h.dataLength) return status::kBadFragments;
        // With 0x700 bytes in the fragments before it and a stated length of 0x900, the last
        // fragment owns 0x200 bytes. Taking the full stated length would copy bytes that belong to
        // whatever follows.
        ownLength = h.dataLength - fragmentBytes;
    }
    const std::uint64_t dataStart = anchor + kDataAfterAnchor;
    if (ownLength > image().size() || dataStart > image().size() - ownLength) return status::kModuleOutsideImage;
    const bool link = (h.attributes & attribute::kLink) != 0;
    entry.data = link ? spareBuffer(h.dataLength)
                      : copyWithSpare(image().subspan(static_cast<std::size_t>(dataStart),
                                                      static_cast<std::size_t>(ownLength)));
    std::copy(raw->begin(), raw->end(), entry.header.begin());
    entry.anchor = static_cast<std::uint32_t>(anchor);
    if (link) {
        entry.link = 1;
        entry.blockName = {};
        // the linked module is named by the first following header that is not a link
        std::uint64_t next = anchor - kAnchorOffset + kModuleHeaderSize;
        for (;;) {
            if (kModuleHeaderSize > image().size() || next > image().size() - kModuleHeaderSize)
                return status::kLinkWithoutTarget;
            const ModuleHeader t = parseModuleHeader(image().subspan(static_cast<std::size_t>(next)).first<kModuleHeaderSize>());
            if (!(t.attributes & attribute::kLink)) {
                entry.linkTargetLow = t.idLow;
                entry.linkTargetHigh = t.idHigh;
                break;
            }
            next += kModuleHeaderSize;
        }
    }
    if (!(h.attributes & attribute::kStored)) {
        entry.compressed = 1;
        entry.expandedLength = readStreamHeader(entry.data).expandedLength;
    } else {
        entry.expandedLength = h.dataLength;
    }
    // The last fragment lacks the split attribute and stays unmarked; joinSplitModules relies on
    // that to find where a run of fragments ends.
    if (h.attributes & attribute::kSplit) entry.splitState = split::kFragment;
    return 0;
}

int Analysis::appendEntry(ModuleEntry entry) {
    // The limit is tested before the entry is stored, so a refused entry leaves the table
    // unchanged.
    if (m_.modules.size() + 1 > kMaxModules) return status::kTooManyModules;
    m_.modules.push_back(std::move(entry));
    return 0;
}

// Each element is six bytes: ordinal, slot, then a 32-bit position. The entries made here come
// ahead of the main chain in the table, and mainChain later recognises them by their anchor.
int Analysis::fixedPositionRecord(std::uint8_t count, std::span<const std::uint8_t> elements) {
    ByteReader reader(elements);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t ordinal = reader.u8();
        const std::uint8_t slot = reader.u8();
        const std::uint32_t position = reader.u32le();
        ModuleEntry entry;
        std::uint64_t anchor = 0;
        // This position value marks a slot module without a fixed place. It is found by its
        // ordinal in the chain instead, and a slot number of 0 would leave it with neither, so
        // that is refused.
        if (position == kEndOfChain) {
            if (slot == 0) return status::kNoSuchModule;
            if (m_.slotOutsideCount + 1u > kSlotLimit) return status::kSlotCounter;
            ++m_.slotOutsideCount;
            auto found = FindModuleHeader(image(), true, ordinal, 0);
            if (!found) return status::kNoSuchModule;
            anchor = *found;
            entry.position = 0;
        } else {
            ++m_.fixedCount;
            entry.position = position;
            if (position < kDataAfterAnchor) return status::kPointerOutsideImage;
            // A position designates the module's data, while buildEntry wants the anchor that lies
            // kDataAfterAnchor bytes before it.
            anchor = std::uint64_t{position} - kDataAfterAnchor;
            // With layout offsets the position is an image offset and the base is added for the
            // entry. Otherwise a value inside the image length is used as an offset, and a larger
            // one as an address: with length 0x40000 and base 0xC0000, position 0xD0000 means
            // offset 0x10000. The base is still the one derived from the length, because run
            // clears it after the records.
            if (m_.layoutOffsets) {
                entry.position = position + m_.addressBase;
            } else if (position >= m_.imageLength) {
                if (anchor < m_.addressBase) return status::kPointerOutsideImage;
                anchor -= m_.addressBase;
            }
        }
        const std::uint32_t keepPosition = entry.position;
        if (int s = buildEntry(anchor, entry); s != 0) return s;
        entry.position = keepPosition;
        entry.slot = slot;
        if (int s = appendEntry(std::move(entry)); s != 0) return s;
    }
    return 0;
}

// Expects a size and count that layoutRecords has checked, which is what allows the 0x10 case to
// read two elements bytes once the count isn't zero.
int Analysis::record(std::uint8_t type, std::uint8_t count, std::span<const std::uint8_t> elements) {
    switch (type) {
    case 0x10: {
        if (count == 0) return 0;
        const std::uint8_t offsetsFlag = elements[0];
        const std::uint8_t pointerFlags = elements[1];
        // The flags go into the model's copy of the directory header; the bytes of the image stay
        // as they were.
        m_.directoryHeader[5] = offsetsFlag;
        m_.directoryHeader[6] = pointerFlags;
        m_.pointers32 = pointerFlags & 1;
        // the kept header is 32 bytes long: the pointer is always there
        const std::uint32_t firstPointer = base::load32le(m_.directoryHeader, 28).value_or(0);
        // Offsets are accepted only for an image below 1 MB whose first pointer lies inside it.
        // For length 0x80000, a first pointer of 0x7F000 qualifies and 0xF0000000 does not. Plain
        // offsets need no segment arithmetic, so 32-bit pointers are switched on with them.
        if (offsetsFlag != 0 && m_.imageLength < 0x100000 && firstPointer < m_.imageLength) {
            m_.layoutOffsets = 1;
            m_.pointers32 = 1;
        }
        return 0;
    }
    case 0x30: return ReadBootBlockRecord(m_, elements);
    case 0x40: return fixedPositionRecord(count, elements);
    case 0x50: return ReadBlocksAndHolesRecord(m_, elements);
    case 0x51: return ReadNamesRecord(m_, elements);
    case 0x60:
        if (count != 0) std::copy_n(elements.begin(), 4, m_.layoutVersion.begin());
        return 0;
    default: return 0;  // 0x20, 0x21, 0x2F and 0x41 are only validated here
    }
}

int Analysis::layoutRecords() {
    const std::span<const std::uint8_t> layout(m_.layout.data(), m_.layoutLength);
    std::size_t position = 0;
    // Rounding up to a multiple of four ends the walk when just a few padding bytes are left: with
    // 0x42 bytes of layout, position 0x41 rounds to 0x44 and stops, while 0x3D rounds to 0x40 and
    // goes on.
    for (std::uint64_t steps = 0; ((position + 3) & ~std::size_t{3}) < layout.size(); ++steps) {
        // A record's next field may point backwards, so the number of steps is limited too.
        if (steps > layout.size()) return status::kChainLoops;
        ByteReader reader(layout);
        reader.seek(position);
        const std::uint16_t next = reader.u16le();
        const std::uint8_t type = reader.u8();
        const std::uint8_t size = reader.u8();
        const std::uint8_t count = reader.u8();
        if (!reader.ok()) return status::kRecordOutsideLayout;
        if (const RecordLimit* limit = recordLimit(type)) {
            const double version = m_.layoutVersionNumber();
            // In layout versions strictly between 3.34 and 4.0 a 0x20 record may have another size
            // or count. It is then skipped as a whole, without its elements being read.
            const bool waived = type == 0x20 && version > 3.34 && version < 4.0;
            if (!waived && (size != limit->elementSize || count > limit->largestCount))
                return status::kBadRecordBase + type;
            if (!waived) {
                auto elements = reader.bytes(std::size_t{size} * count);
                if (!reader.ok()) return status::kRecordOutsideLayout;
                if (int s = record(type, count, elements); s != 0) return s;
            }
        }
        // A next field of 0xFFFF means that the following record comes directly behind this one:
        // from position 0x10, five header bytes and three elements of six bytes lead to 0x27.
        position = next == 0xFFFF ? position + 5 + std::size_t{size} * count : next;
    }
    return 0;
}

// Completes the table in chain order, merging with the entries that the layout records have
// already put there. It must run after those records, as they settle the pointer form and the
// base.
int Analysis::mainChain() {
    // the kept header is 32 bytes long: the pointer is always there
    const std::optional<std::uint64_t> first =
        pointerToAnchor(base::load32le(m_.directoryHeader, 28).value_or(0), m_.pointers32 != 0, m_.addressBase);
    std::optional<std::uint64_t> anchor = first;
    // the anchors the table holds, so that a module is looked for in the table only when it is there
    std::unordered_set<std::uint64_t> known;
    for (const ModuleEntry& e : m_.modules) known.insert(e.anchor);
    std::uint64_t fragmentBytes = 0;  // data of the split fragments right before this header
    for (std::uint64_t steps = 0;; ++steps) {
        if (steps > chainStepLimit(m_.imageLength)) return status::kChainLoops;
        if (!anchor) return status::kPointerOutsideImage;
        auto raw = headerAt(image(), *anchor);
        if (!raw) return status::kPointerOutsideImage;
        const ModuleHeader h = parseModuleHeader(*raw);
        auto existing = m_.modules.end();
        if (known.count(*anchor) != 0)
            existing = std::find_if(m_.modules.begin(), m_.modules.end(),
                                    [&](const ModuleEntry& e) { return e.anchor == *anchor; });
        if (existing != m_.modules.end()) {
            // A slot module found earlier through its record moves to the end, which gives it its
            // place in chain order. An entry without a slot stays where it is.
            if (existing->slot != 0) {
                const auto oldIndex = static_cast<std::size_t>(existing - m_.modules.begin());
                // Copied first, because the insertion may move the table's storage and leave the
                // iterator invalid. Inserting at the end before removing keeps oldIndex correct,
                // and the slot counter raised by the insertion is lowered again by the removal.
                ModuleEntry moved = *existing;
                if (int s = InsertModuleEntry(m_, m_.modules.size(), std::move(moved)); s != 0) return s;
                if (int s = RemoveModuleEntry(m_, oldIndex); s != 0) return s;
            }
        } else {
            ModuleEntry entry;
            if (int s = buildEntry(*anchor, entry, fragmentBytes); s != 0) return s;
            if (int s = appendEntry(std::move(entry)); s != 0) return s;
            known.insert(*anchor);
        }
        // Runs for modules already in the table as well, so that the sum is right when the last
        // fragment is built. Fragments of 0x400 and 0x300 make 0x700, and the first header without
        // the split attribute sets it back to 0.
        fragmentBytes = (h.attributes & attribute::kSplit) ? fragmentBytes + h.dataLength : 0;
        if (h.next == kEndOfChain) return 0;
        anchor = pointerToAnchor(h.next, m_.pointers32 != 0, m_.addressBase);
    }
}

// Gathers the data of a split module in its last entry. The fragments stay in the table with their
// mark, and FindModuleIndex passes over them, so a query arrives at the joined entry.
int Analysis::joinSplitModules() {
    std::size_t i = 0;
    while (i < m_.modules.size()) {
        if (m_.modules[i].splitState != split::kFragment) {
            ++i;
            continue;
        }
        std::size_t last = i;
        while (last < m_.modules.size() && m_.modules[last].splitState == split::kFragment) ++last;
        if (last == m_.modules.size()) break;  // the table ends inside a split module
        ModuleEntry& end = m_.modules[last];
        const std::uint32_t total = end.dataLength();
        const ModuleEntry& head = m_.modules[i];
        // For compressed data the expanded length comes from the first fragment, since the stream
        // header is at the start of the joined data; the last fragment holds bytes from further on
        // in the stream.
        const std::uint32_t expanded = head.compressed ? readStreamHeader(head.data).expandedLength : total;
        std::vector<std::uint8_t> joined = spareBuffer(total);
        std::size_t copied = 0;
        for (std::size_t f = i; f < last; ++f) {
            const std::uint32_t length = m_.modules[f].dataLength();
            // This keeps copied from exceeding total, so the subtraction here and the one for the
            // last fragment can't wrap.
            if (length > total - copied) return status::kBadFragments;
            std::copy_n(m_.modules[f].data.begin(), length, joined.begin() + static_cast<std::ptrdiff_t>(copied));
            copied += length;
        }
        std::copy_n(end.data.begin(), total - copied, joined.begin() + static_cast<std::ptrdiff_t>(copied));
        end.splitState = split::kLast;
        end.expandedLength = expanded;
        end.data = std::move(joined);
        i = last + 1;
    }
    return 0;
}

int Analysis::run(std::span<const std::uint8_t> bytes) {
    std::size_t length = bytes.size();
    // Lengths and anchors are kept in 32 bits in the model, so a longer image can't be described.
    if (length > 0xFFFFFFFFu) return status::kBadImageLength;
    // a doubled image: the first half repeats as the second half
    if (length >= 8 && length % 8 == 0) {
        const std::size_t half = length / 2;
        // Equal halves mean that one half is analysed: 0x80000 bytes of two identical parts count
        // as 0x40000. The test is made once, so a half that repeats within itself isn't cut
        // further. It comes before the base is derived, which depends on the final length.
        if (std::memcmp(bytes.data(), bytes.data() + half, half) == 0) length = half;
    }
    m_.image = bytes.first(length);
    m_.imageLength = static_cast<std::uint32_t>(length);
    if (length % kImageGranule != 0) return status::kBadImageLength;
    m_.addressBase = addressBaseFor(m_.imageLength);

    auto directory = FindModuleDirectory(image());
    if (!directory) return status::kNoDirectory;
    m_.directory = *directory;
    std::copy_n(image().begin() + (*directory - 10), kDirectoryHeaderSize, m_.directoryHeader.begin());
    m_.pointers32 = m_.directoryHeader[6] & 1;

    auto layoutAnchor = FindModuleHeader(image(), false, module_type::kLayout, 0);
    if (!layoutAnchor) return status::kNoLayoutModule;
    auto expanded = ModuleExpandedLength(image(), *layoutAnchor);
    if (!expanded) return status::kEmptyLayout;
    // The length is read from the image, so it is limited before memory of that size is requested.
    if (*expanded > kMaxExpandedLength) return status::kOutOfMemory;
    m_.layout.assign(std::size_t{*expanded} + kModuleSpare, 0xFF);
    // The buffer includes the spare bytes, so layoutLength, the count really produced, marks where
    // the records end, not the size of the vector.
    m_.layoutLength = ExtractModule(image(), m_.layout, false, module_type::kLayout, 0);
    if (m_.layoutLength == 0) return status::kEmptyLayout;

    if (int s = layoutRecords(); s != 0) return s;
    // Has to wait for the records, because type 0x10 can switch to 32-bit pointers and type 0x40
    // still needs the base. From here on 32-bit pointers count as image offsets.
    if (m_.pointers32) m_.addressBase = 0;

    // Tested first because the next line steps back from the end of the image by this length.
    if (m_.bootBlockLength > m_.imageLength) return status::kBootBlockOutsideImage;
    m_.bootBlock.assign(m_.image.end() - static_cast<std::ptrdiff_t>(m_.bootBlockLength), m_.image.end());

    if (int s = mainChain(); s != 0) return s;
    // Needs the complete chain in the table: a fragment can be joined only when the entries up to
    // the last one stand behind it.
    if (int s = joinSplitModules(); s != 0) return s;
    return 0;
}

}  // namespace

int AnalyseRomImage(RomImageModel& model, std::span<const std::uint8_t> bytes) {
    // The object carries no state besides the reference to the model, so it can be dropped after
    // the call.
    Analysis analysis(model);
    return analysis.run(bytes);
}

int buildModuleEntry(RomImageModel& model, std::uint64_t anchor, ModuleEntry& entry, std::uint64_t fragmentBytes) {
    Analysis analysis(model);
    return analysis.buildEntry(anchor, entry, fragmentBytes);
}

// ---- queries ----

std::uint16_t FindModuleIndex(const RomImageModel& model, std::uint8_t type, std::uint16_t high, std::uint16_t low) {
    for (std::size_t i = 0; i < model.modules.size(); ++i) {
        const ModuleEntry& e = model.modules[i];
        const ModuleHeader h = e.fields();
        // Fragments are skipped because the joined data is in the last entry of their module.
        if (h.type != type || e.splitState == split::kFragment) continue;
        // An ID of 0 and 0 works as a wildcard and gives the first module of the type.
        if ((high != 0 || low != 0) && (h.idHigh != high || h.idLow != low)) continue;
        return static_cast<std::uint16_t>(i);
    }
    return kNoModule;
}

int GetModuleData(const RomImageModel& model, ModuleDataRequest& request) {
    std::uint16_t index = FindModuleIndex(model, request.type, 0, 0);
    if (index == kNoModule) return err::kModuleExtract;
    const ModuleEntry& e = model.modules[index];
    request.expandedLength = e.expandedLength;
    // A link or stored module is answered from the table entry itself, without a buffer of the
    // request. In both branches the data has spare bytes behind it, so expandedLength tells how
    // much belongs to the module, not the size of the data.
    if (e.link || !e.compressed) {
        request.data = e.data;
        request.owned = false;
        return 0;
    }
    if (e.expandedLength > kMaxExpandedLength) return err::kAllocateMemory;
    request.ownedBuffer.assign(std::size_t{e.expandedLength} + kModuleSpare, 0);
    request.owned = true;
    std::uint32_t produced = ExpandStream(request.ownedBuffer, e.data);
    request.data = request.ownedBuffer;
    // A stream that gives fewer or more bytes than announced is an error, although request.data
    // already refers to the buffer by then.
    if (produced != e.expandedLength) return err::kModuleExtract;
    return 0;
}

std::optional<std::uint32_t> FindLayoutRecord(const RomImageModel& model, std::uint8_t type) {
    const std::span<const std::uint8_t> layout(model.layout.data(), std::min<std::size_t>(model.layoutLength, model.layout.size()));
    std::size_t position = 0;
    // A record needs its five header bytes inside the layout, and the step count ends a walk whose
    // next fields form a circle.
    for (std::size_t steps = 0; steps <= layout.size() && position + 5 <= layout.size(); ++steps) {
        ByteReader reader(layout);
        reader.seek(position);
        const std::uint16_t next = reader.u16le();
        if (reader.u8() == type) return static_cast<std::uint32_t>(position);
        if (next == 0xFFFF) return std::nullopt;
        position = next;
    }
    return std::nullopt;
}

// ---- table maintenance ----

int InsertModuleEntry(RomImageModel& model, std::size_t index, ModuleEntry entry) {
    if (model.modules.size() + 1 > kMaxModules) return status::kTooManyModules;
    if (entry.splitState == split::kFragment) return status::kInsertFragment;
    // Position 0 means that the module has no fixed place. A fixed module can't also have a slot,
    // a block name or a link, so an insertion raises at most one counter, and a refused one raises
    // none.
    if (entry.position != 0) {
        if (entry.position < model.addressBase) return status::kPositionBelowBase;
        if (entry.blockName[0] != '\0' || entry.slot != 0 || entry.link) return status::kFixedWithExtras;
        if (entry.position != kEndOfChain) ++model.fixedCount;
    }
    if (entry.slot != 0) {
        // Slot modules are counted separately by whether they have a block name; RemoveModuleEntry
        // must choose the counter by the same test.
        std::uint8_t& counter = entry.blockName[0] != '\0' ? model.slotInsideCount : model.slotOutsideCount;
        if (counter + 1u > kSlotLimit) return status::kSlotCounter;
        ++counter;
    }
    // An index at or past the end appends, which mainChain uses by passing the table's size.
    if (index >= model.modules.size())
        model.modules.push_back(std::move(entry));
    else
        model.modules.insert(model.modules.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
    return 0;
}

int RemoveModuleEntry(RomImageModel& model, std::size_t index) {
    if (model.modules.empty()) return status::kRemoveFromEmpty;
    if (index >= model.modules.size()) return status::kRemoveIndex;
    const ModuleEntry& e = model.modules[index];
    // Stops at zero, since an eight-bit counter would otherwise wrap to 255.
    auto lower = [](std::uint8_t& counter) { if (counter > 0) --counter; };
    if (e.position != 0 && e.position != kEndOfChain) lower(model.fixedCount);
    if (e.slot != 0) lower(e.blockName[0] != '\0' ? model.slotInsideCount : model.slotOutsideCount);
    // The erase comes last because e refers to the entry it destroys, and the counters are chosen
    // from its fields.
    model.modules.erase(model.modules.begin() + static_cast<std::ptrdiff_t>(index));
    return 0;
}

}  // namespace rom
