// Discovery of the BIOS flash interface: the "$ASF" header and the optional records of segment
// F0000h, the flash description of the runtime data segment, the system's boot block, NVRAM and
// ROM ID, the BIOS's layout information, and the CMOS-defaults and EC permission probes.
#include "platform/flash_interface.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "base/buffers.h"
#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/file_io.h"
#include "core/output.h"
#include "platform/session.h"
#include "options/slots.h"
#include "platform/flash_calls.h"
#include "rom/rom_id.h"

namespace platform {
namespace {

namespace slot = options::slot;

// Finds the BIOS flash service in the mapped segment F0000h and fills session.flash with what
// later operations need. discoverFlashInterface drives the order: header and records first, then
// the SMI buffer and the frame probe, and, if the options or an EC-only file call for it, opening
// the service, mapping the runtime segment, checking the flash description and reading boot block
// and NVRAM through readFlash. Each stage uses what the one before stored, such as the block table
// that the layout search needs. Offsets and sizes supplied by the BIOS are checked against the
// mapping or the part before use. closeBiosMapping ends the service and gives up buffer and
// mappings.
constexpr std::uint32_t kNoFlashPart = 0xFFFFFFFF;
constexpr std::uint32_t kSizeGranule = 4096;
constexpr std::uint32_t kTagSearchEnd = 0xFFFA;       // last position a four-byte tag is looked for
constexpr std::uint32_t kVersionSearchEnd = 0xFFF9;
constexpr std::size_t kMaxPartName = 256;
// Tag 4, header length 1, three skipped bytes, table offset and runtime segment 4, port 2.
constexpr std::size_t kHeaderSize = 14;               // "$ASF" header fields up to the SMI port
constexpr std::size_t kDescriptorRecordSize = 13;
// Tag 4, flags 1, three dwords 12, version offset 2, mask 4, four text offsets 8, one skipped byte
// and a last dword 4 make 36.
constexpr std::size_t kEcRecordSize = 36;
constexpr std::size_t kDescriptionTableSize = 18;
constexpr std::size_t kPartDescriptionSize = 14;
constexpr std::size_t kBiosDateLength = 10;
constexpr std::uint32_t kLayoutHeaderSize = 12;
constexpr int kMaxOtherLayoutRecords = 10;

bool given(const Session& session, int option) { return session.options.table.isGiven(option); }

std::span<const std::uint8_t> constBytes(const MappedSegment& segment) { return segment.bytes(); }

/// A reader over [offset, offset + size) of the mapping; failed when that leaves the mapping.
base::ByteReader readerAt(const MappedSegment& segment, std::uint32_t offset, std::size_t size) {
    // Callers read several fields in a row and test ok() once at the end, so values must not be
    // used before that test.
    return base::ByteReader(constBytes(segment)).sub(offset, size);
}

/// A block table: a u16 entry count first, the entries of {u32 address, u32 size} after a header
/// of headerSize bytes; nothing when the table leaves the mapping.
std::optional<std::vector<FlashBlock>> readBlockTable(const MappedSegment& segment, std::uint32_t offset,
                                                      std::size_t headerSize) {
    // The count needs no check of its own: the table reader below starts at the same offset and
    // covers at least these two bytes, so it fails as well. Three entries behind a 4-byte header
    // need 4 + 24 = 28 bytes.
    const std::uint16_t count = readerAt(segment, offset, 2).u16le();
    base::ByteReader table = readerAt(segment, offset, headerSize + std::size_t{count} * 8);
    table.skip(headerSize);
    std::vector<FlashBlock> blocks;
    for (std::uint16_t i = 0; i < count && table.ok(); ++i) {
        FlashBlock block;
        block.address = table.u32le();
        block.size = table.u32le();
        blocks.push_back(block);
    }
    // A count of 0 gives an empty table, which is not the same as nothing: that stands for a table
    // leaving the mapping.
    if (!table.ok()) return std::nullopt;
    return blocks;
}

// The caller has already matched the tag, so its four bytes are skipped. A record cut off by the
// end of the mapping gives nothing, which the caller treats as an unsupported BIOS.
std::optional<FlashDescriptorRecord> readDescriptorRecord(const MappedSegment& segment, std::uint32_t at) {
    base::ByteReader r = readerAt(segment, at, kDescriptorRecordSize);
    r.skip(4);
    FlashDescriptorRecord record;
    record.offset = at;
    record.flags = r.u8();
    record.descriptorOffset = r.u32le();
    record.descriptorSize = r.u32le();
    if (!r.ok()) return std::nullopt;
    return record;
}

std::optional<EcRecord> readEcRecord(const MappedSegment& segment, std::uint32_t at) {
    base::ByteReader r = readerAt(segment, at, kEcRecordSize);
    r.skip(4);
    EcRecord record;
    record.offset = at;
    record.flags = r.u8();
    record.regionOffset = r.u32le();
    record.regionSize = r.u32le();
    record.reservedSize = r.u32le();
    record.versionOffset = r.u16le();
    record.versionMask = r.u32le();
    // These are offsets of strings in segment F0000h; checkEcPermission pairs entry i with refusal
    // bit 0x10 << i.
    for (std::uint16_t& text : record.refusalTexts) text = r.u16le();
    r.skip(1);  // byte 31 is not interpreted
    record.reservedSplit = r.u32le();
    if (!r.ok()) return std::nullopt;
    return record;
}

/// Whether two entries of a block table share a byte; entries of size 0 hold none.
bool blocksOverlap(std::vector<FlashBlock> blocks) {
    // The table came by value, so dropping and sorting entries leaves the order of the caller's
    // table alone.
    std::erase_if(blocks, [](const FlashBlock& b) { return b.size == 0; });
    std::sort(blocks.begin(), blocks.end(), [](const FlashBlock& a, const FlashBlock& b) { return a.address < b.address; });
    // After sorting, comparing neighbours is enough: a block that reaches into a later one also
    // reaches into the next. The sum is 64-bit because a block at 0xFFFF0000 of size 0x10000 ends
    // at 0x100000000, which would wrap to 0 in 32 bits.
    for (std::size_t i = 1; i < blocks.size(); ++i)
        if (std::uint64_t{blocks[i - 1].address} + blocks[i - 1].size > blocks[i].address) return true;
    return false;
}

/// The header, the parameter block and the optional records.
int readHeaderAndRecords(FlashState& s) {
    std::span<const std::uint8_t> segment = constBytes(s.segmentF000);
    std::optional<std::uint32_t> asf = base::findTag(segment, "$ASF", kTagSearchEnd);
    if (!asf) return err::kBiosNotSupported;
    base::ByteReader header = readerAt(s.segmentF000, *asf, kHeaderSize);
    header.skip(4);
    const std::uint8_t headerLength = header.u8();
    header.skip(3);
    header.skip(4);  // the description table and runtime segment, read once the service is open
    const std::uint16_t port = header.u16le();
    // The parameter block follows the header at the distance given by the header's own length
    // byte, and it must lie wholly in the mapping because the block calls write to it.
    if (!header.ok() || !s.segmentF000.contains(*asf + headerLength, parameter::kSize)) return err::kBiosNotSupported;
    s.headerOffset = *asf;
    s.parameterOffset = *asf + headerLength;

    // Results of an earlier discovery are dropped first, since the tags below are optional and may
    // be absent this time.
    s.descriptorRecord.reset();
    s.ecRecord.reset();
    s.coreVersion.clear();
    if (std::optional<std::uint32_t> at = base::findTag(segment, "$iFD", kTagSearchEnd)) {
        s.descriptorRecord = readDescriptorRecord(s.segmentF000, *at);
        // A missing tag is fine, but a tag whose record is cut off rejects the BIOS.
        if (!s.descriptorRecord) return err::kBiosNotSupported;
    }
    if (std::optional<std::uint32_t> at = base::findTag(segment, "$ECB", kTagSearchEnd)) {
        s.ecRecord = readEcRecord(s.segmentF000, *at);
        if (!s.ecRecord) return err::kBiosNotSupported;
    }
    // "08.00" is found wherever "08.0" is, at the same position
    if (std::optional<std::uint32_t> at = base::findTag(segment, "08.0", kVersionSearchEnd))
        s.coreVersion = base::cStringAt(segment, *at);
    // Stored last, so a rejected record leaves the earlier port value.
    s.smiPort = port;
    return 0;
}

/// The flash description table, the part description and the two tables.
int readFlashDescription(Session& session, std::uint16_t tableOffset) {
    FlashState& s = session.flash;
    base::ByteReader table = readerAt(s.runtime, tableOffset, kDescriptionTableSize);
    const std::uint32_t partOffset = table.u32le();
    const std::uint32_t nvramSize = table.u32le();
    const std::uint32_t bootBlockSize = table.u32le();
    const std::uint32_t nvramRecordAddress = table.u32le();
    const std::uint16_t nvramRecordLength = table.u16le();
    // The check comes before partOffset is compared, because after a failed read its value means
    // nothing. An offset of 0xFFFFFFFF has its own error: the BIOS was understood, but it has no
    // description of the part.
    if (!table.ok()) return err::kBiosNotSupported;
    if (partOffset == kNoFlashPart) return err::kFlashPartNotSupported;

    base::ByteReader part = readerAt(s.runtime, partOffset, kPartDescriptionSize);
    part.skip(6);
    const std::uint16_t sizeKb = part.u16le();
    const std::uint16_t nameOffset = part.u16le();
    const std::uint16_t blockTableOffset = part.u16le();
    const std::uint16_t nvramTableOffset = part.u16le();
    // A size of 0 would leave every later bound empty, so it is refused here.
    if (!part.ok() || sizeKb == 0) return err::kBiosNotSupported;

    s.partName.clear();
    if (s.runtime.contains(nameOffset, 1)) {
        std::string name = base::cStringAt(constBytes(s.runtime), nameOffset);
        // The byte after the name must still be inside the mapping; otherwise the string ran to
        // the end without a terminator. An unterminated or overlong name just leaves partName
        // empty and is no error.
        const bool terminated = s.runtime.contains(nameOffset + static_cast<std::uint32_t>(name.size()), 1);
        if (terminated && name.size() < kMaxPartName) s.partName = std::move(name);
    }
    // The size is widened before multiplying: 1024 KB becomes 0x100000, and the largest u16 value
    // still fits in 32 bits.
    s.flashSize = std::uint32_t{sizeKb} * 1024;
    s.flashBase = flashBaseFor(s.flashSize);

    // the flash block table: u16 count, u16 boot-block count, then the entries
    auto blocks = readBlockTable(s.runtime, blockTableOffset, 4);
    const std::uint16_t bootBlockBlocks = readerAt(s.runtime, blockTableOffset + 2, 2).u16le();
    // The boot-block count refers to entries of this same table, so it cannot exceed their number.
    // The short-circuit also keeps a missing table from being dereferenced.
    if (!blocks || bootBlockBlocks > blocks->size()) return err::kBiosNotSupported;
    s.blocks = std::move(*blocks);
    s.bootBlockBlocks = bootBlockBlocks;
    // the NVRAM block table: u16 count, then the entries
    auto nvram = readBlockTable(s.runtime, nvramTableOffset, 2);
    if (!nvram) return err::kBiosNotSupported;
    s.nvramBlocks = std::move(*nvram);

    // Multiples of 4096 are also multiples of the 1024-byte unit, so readFlash later fills the
    // boot block and NVRAM buffers without a remainder. Zero passes.
    if (nvramSize % kSizeGranule != 0 || bootBlockSize % kSizeGranule != 0) return err::kBiosNotSupported;
    // a boot block or NVRAM larger than the part, NVRAM without a block to read it from, or a
    // block the part does not hold would make the reads below (and every later block
    // operation) address flash outside the part
    if (bootBlockSize > s.flashSize || nvramSize > s.flashSize || (nvramSize != 0 && s.nvramBlocks.empty()))
        return err::kBiosNotSupported;
    // The size is tested before flashSize - block.size is formed, which would otherwise wrap. In a
    // 0x100000-byte part a block of 0x10000 may start at offset 0xF0000 at the latest; a block of
    // 0x11000 there is refused, as its limit is 0xEF000.
    auto inPart = [&](const FlashBlock& block) {
        return block.address >= s.flashBase && block.size <= s.flashSize &&
               block.address - s.flashBase <= s.flashSize - block.size;
    };
    if (!std::all_of(s.blocks.begin(), s.blocks.end(), inPart) ||
        !std::all_of(s.nvramBlocks.begin(), s.nvramBlocks.end(), inPart))
        return err::kBiosNotSupported;
    // a pass would erase, under one entry, bytes that it has just written under another
    if (blocksOverlap(s.blocks)) return err::kBiosNotSupported;
    // NVRAM is read as one run from the first NVRAM block, whatever that block's own size, so the
    // whole run must end inside the part.
    if (nvramSize != 0 && s.nvramBlocks.front().address - s.flashBase > s.flashSize - nvramSize)
        return err::kBiosNotSupported;
    s.nvramSize = nvramSize;
    s.bootBlockSize = bootBlockSize;
    // Keeps the low 20 bits: 0xFFFE1234 becomes 0xE1234.
    s.nvramRecordAddress = nvramRecordAddress & 0xFFFFF;
    s.nvramRecordLength = nvramRecordLength;
    return 0;
}

/// The MA record: from the first "$MA", as many bytes as the byte after the tag says.
std::vector<std::uint8_t> findMaRecord(std::span<const std::uint8_t> data) {
    std::optional<std::uint32_t> at = base::findTag(data, "$MA", static_cast<std::uint32_t>(data.size()));
    // The tag and its length byte need four bytes.
    if (!at || data.size() - *at < 4) return {};
    const std::size_t length = data[*at + 3];
    // The length counts from the tag, so a value of 16 means "$MA", the length byte and 12 more. A
    // record reaching past the data is dropped whole, not shortened.
    if (length > data.size() - *at) return {};
    return {data.begin() + *at, data.begin() + *at + static_cast<std::ptrdiff_t>(length)};
}

/// The system's boot block, ROM ID, MA record, layout information, BIOS
/// date and NVRAM.
int readSystemData(Session& session) {
    FlashState& s = session.flash;
    if (!base::assignBytes(s.bootBlockData, s.bootBlockSize)) return err::kAllocateMemory;
    const std::uint32_t bootBlockAddress = s.flashBase + s.flashSize - s.bootBlockSize;
    if (!readFlash(session, bootBlockAddress, s.bootBlockData, {})) return err::kReadFlash;

    rom::RomId id{};
    rom::FindSystemRomId(session.options.warnings, s.bootBlockData, constBytes(s.segmentF000), id);
    s.systemRomId = id;
    s.described = true;
    s.maRecord = findMaRecord(s.bootBlockData);

    s.layout = {};
    if (!readBiosLayoutInfo(session, constBytes(s.segmentF000))) {
        // no usable "$IIM" in segment F0000h: the boot block may name the information
        const LayoutInfo fromSegment = s.layout;
        s.layout = {};
        if (!readBiosLayoutInfo(session, s.bootBlockData) && !s.layout.read) s.layout = fromSegment;
    }

    s.biosDate.clear();
    if (s.bootBlockData.size() > kBiosDateLength) {
        auto end = s.bootBlockData.end() - 1;
        s.biosDate.assign(end - kBiosDateLength, end);
    }

    if (s.nvramSize != 0) {
        if (!base::assignBytes(s.nvramCopy, s.nvramSize)) return err::kAllocateMemory;
        if (!readFlash(session, s.nvramBlocks.front().address, s.nvramCopy, {})) {
            s.bootBlockData.clear();
            s.nvramCopy.clear();
            return err::kReadFlash;
        }
    }
    return 0;
}

/// The flash block that holds the address, by the table's ascending order.
std::optional<FlashBlock> blockHolding(const std::vector<FlashBlock>& blocks, std::uint32_t address) {
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        const FlashBlock& block = blocks[j];
        if (block.address > address) continue;
        if (j + 1 < blocks.size()) {
            // Between two entries the start of the next one decides, not the size, so an address
            // in a gap is given to the block below it; the last entry is bounded by its size. The
            // caller's readers then find such a gap address outside the block's contents.
            if (blocks[j + 1].address > address) return block;
        } else if (address - block.address < block.size) {
            return block;
        }
    }
    return std::nullopt;
}

// The whole member only views the block contents read by readBiosLayoutInfo, so whatever must
// outlive that call is copied into session.flash.layout.
struct LayoutRecord {
    std::uint8_t type = 0;
    std::uint8_t elementSize = 0;
    std::uint8_t count = 0;
    std::span<const std::uint8_t> whole;  // 5-byte header and elements
};

// Types outside this list start the record count in readBiosLayoutInfo.
bool keptType(std::uint8_t type) {
    switch (type) {
    case 0x10: case 0x20: case 0x21: case 0x2F: case 0x30: case 0x40: case 0x41: case 0x50: case 0x51: case 0x60:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool readBiosLayoutInfo(Session& session, std::span<const std::uint8_t> data) {
    FlashState& s = session.flash;
    std::optional<std::uint32_t> at;
    if (data.size() > 4) at = base::findTag(data, "$IIM", static_cast<std::uint32_t>(data.size() - 5));
    if (!at) return false;
    base::ByteReader pointer = base::ByteReader(data).sub(*at + 4, 4);
    const std::uint32_t address = pointer.u32le();
    if (!pointer.ok()) return false;
    std::optional<FlashBlock> block = blockHolding(s.blocks, address);
    if (!block) return false;
    std::vector<std::uint8_t> contents;
    if (!base::assignBytes(contents, block->size) || !readFlash(session, block->address, contents, {})) return false;
    s.layout.read = true;

    auto failed = [&] {
        s.layout.failed = true;
        return false;
    };
    const std::uint32_t position = address - block->address;
    if (position < 8) return failed();
    base::ByteReader lengthField = base::ByteReader(contents).sub(position - 8, 4);
    const std::uint32_t length = lengthField.u32le();
    base::ByteReader header = base::ByteReader(contents).sub(position, kLayoutHeaderSize);
    header.skip(4);
    const std::uint16_t headerLength = header.u16le();
    if (!lengthField.ok() || !header.ok() || length == 0 || headerLength != length) return failed();
    base::ByteReader area = base::ByteReader(contents).sub(position + kLayoutHeaderSize, length);
    if (!area.ok()) return failed();

    std::optional<LayoutRecord> entries, names;
    int others = 0;
    bool counting = false;
    while (area.remaining() >= 5) {
        const std::size_t start = area.position();
        base::ByteReader peek = area.sub(start, 5);
        peek.skip(2);  // the next-record field; records are walked by their size
        LayoutRecord record;
        record.type = peek.u8();
        record.elementSize = peek.u8();
        record.count = peek.u8();
        const std::size_t size = 5 + std::size_t{record.elementSize} * record.count;
        if (size > area.remaining()) break;
        record.whole = area.bytes(size);
        if (!keptType(record.type)) counting = true;
        if (counting && ++others > kMaxOtherLayoutRecords) return failed();
        if (record.type == 0x50) entries = record;
        if (record.type == 0x51) names = record;
    }
    // the hole operations read these records element by element
    if ((entries && entries->elementSize != 10) || (names && names->elementSize != 18)) return failed();
    if (!entries) return false;
    s.layout.entries.assign(entries->whole.begin(), entries->whole.end());
    if (names) s.layout.names.assign(names->whole.begin(), names->whole.end());
    if (entries->count == 0) return false;
    s.layout.supported = true;
    return true;
}

namespace {

/// The EC region and the flash descriptor lie inside the part, and the EC's reserved area
/// inside its region: everything later sized from them is bounded by the part.
bool recordsInsidePart(const FlashState& s) {
    // The 64-bit sum cannot wrap: 0xFFFFF000 + 0x1000 gives 0x100000000 and is refused, not taken
    // for 0.
    auto inside = [&](std::uint64_t offset, std::uint64_t size) { return offset + size <= s.flashSize; };
    if (s.ecRecord && (!inside(s.ecRecord->regionOffset, s.ecRecord->regionSize) ||
                       s.ecRecord->reservedSize > s.ecRecord->regionSize))
        return false;
    if (s.descriptorRecord && !inside(s.descriptorRecord->descriptorOffset, s.descriptorRecord->descriptorSize))
        return false;
    return true;
}

}  // namespace

int checkEcOnlyFile(Session& session, bool& ecOnly) {
    ecOnly = false;
    const FlashState& s = session.flash;
    // Without an EC record or the EC block option the question does not arise, and ecOnly stays
    // false with no error.
    if (!s.ecRecord || !given(session, slot::kEcBlock)) return 0;
    const std::optional<std::string> name =
        given(session, slot::kRomFile) ? session.options.table.valueText(slot::kRomFile) : std::nullopt;
    const std::vector<std::uint8_t>& embedded = session.rom.image.embedded;
    if (embedded.empty() && !name) return 0;
    std::uint64_t length = embedded.size();
    if (name) {
        // only its size counts: the file is not read here
        const std::optional<std::uintmax_t> size = base::openedFileSize(*name);
        if (!size) {
            // The error for a file that cannot be opened depends on the other options: if main
            // BIOS, boot block, NVRAM or NCB programming was asked for, it is reported as an
            // ordinary open failure, otherwise as an invalid EC file.
            const bool programming = given(session, slot::kMainBios) || given(session, slot::kBootBlock) ||
                                     given(session, slot::kNvram) || given(session, slot::kAllNcb) ||
                                     given(session, slot::kNcbNumbers);
            return programming ? err::kOpenFileForReading : err::kInvalidEcFile;
        }
        length = *size;
    }
    // A file no larger than the EC region is taken as EC-only. With a region of 0x20000 bytes a
    // 128 KB file qualifies, a 1 MB file does not. A named file's size takes precedence over the
    // embedded image's.
    ecOnly = s.ecRecord->regionSize >= length;
    return 0;
}

int discoverFlashInterface(Session& session) {
    FlashState& s = session.flash;
    HardwareAccess* hardware = session.hardware;
    // Missing hardware takes the same error path as a failed mapping.
    std::uint8_t* segment = hardware ? hardware->mapPhysicalMemory(kFSegmentAddress, kSegmentMapLength) : nullptr;
    if (!segment) {
        core::print(session, " error mapping physical memory!\n");
        return err::kFreeMappingBios;
    }
    s.segmentF000 = {segment, kSegmentMapLength};
    if (int code = readHeaderAndRecords(s); code != 0) return code;

    // A buffer left from before is reused. It has to exist before the frame probe, which sends its
    // frame through it and would otherwise report version 0.
    if (!s.smiBuffer.user) {
        ContiguousBuffer buffer;
        if (!hardware->allocContiguousBuffer(kSmiBufferSize, buffer) || !buffer.user || buffer.length < kSmiBufferSize)
            return err::kAllocateBiosBuffer;
        s.smiBuffer = buffer;
    }
    s.frameVersion = probeFrameVersion(session);

    if (int code = checkEcOnlyFile(session, s.ecOnlyFile); code != 0) return code;
    // Success without an open service: the runtime mapping, the flash description and the system
    // data are not filled on this path.
    if (!session.options.ruleFlags.openFlashInterface && !s.ecOnlyFile) return 0;

    if (openFlashService(session) != 0) return err::kWriteProtected;
    // Set only after the service has opened, so closeBiosMapping closes it just in that case.
    s.interfaceNeeded = true;

    base::ByteReader header = readerAt(s.segmentF000, s.headerOffset + 8, 4);
    const std::uint16_t tableOffset = header.u16le();
    const std::uint16_t runtimeSegment = header.u16le();
    // A real-mode segment value times 16 is its physical address: 0xE000 becomes 0xE0000.
    std::uint8_t* runtime = hardware->mapPhysicalMemory(std::uint32_t{runtimeSegment} * 16, kSegmentMapLength);
    if (!runtime) return err::kMapBiosData;
    s.runtime = {runtime, kSegmentMapLength};

    if (int code = readFlashDescription(session, tableOffset); code != 0) return code;
    // This check needs flashSize, which readFlashDescription has just set.
    if (!recordsInsidePart(s)) return err::kBiosNotSupported;
    return readSystemData(session);
}

bool probeCmosDefaults(Session& session) {
    FlashState& s = session.flash;
    const ContiguousBuffer& buffer = s.smiBuffer;
    if (session.hardware && s.smiPort != 0 && s.segmentF000 && buffer.user && buffer.length >= 8) {
        std::span<const std::uint8_t> segment = constBytes(s.segmentF000);
        if (std::optional<std::uint32_t> at = base::findTag(segment, "$SDM", kSegmentMapLength, 16)) {
            // function 0: the CMOS size comes back at +6; a call that does not reach the
            // BIOS leaves it 0 (the buffer, a page at least, always holds it)
            base::ByteWriter request;
            // The request points at its own last word: the address field holds the buffer's
            // physical address plus 6, where a 0 is stored beforehand.
            request.u16le(0).u32le(buffer.physical + 6).u16le(0);
            std::copy(request.data().begin(), request.data().end(), buffer.user);
            const std::uint16_t status = session.hardware->raiseSmi(s.smiPort, kCmosDefaultsSmiValue, buffer.physical);
            const std::uint16_t size = base::load16le(std::span(buffer.user, buffer.length), 6).value_or(0);
            // Both are required: a zero status with the size still 0 means that nobody filled in
            // the answer.
            if (status == 0 && size != 0) {
                s.cmosDefaults = {true, *at};
                return true;
            }
            s.cmosDefaults = {};
            return false;
        }
    }
    // Each unsuccessful path clears the result, so an earlier positive probe does not linger.
    s.cmosDefaults = {};
    return false;
}

void clearCmosDefaultsProbe(Session& session) { session.flash.cmosDefaults = {}; }

bool checkEcPermission(Session& session, MessageRoutine showMessage) {
    FlashState& s = session.flash;
    // No EC record means nothing to refuse, so the answer is yes.
    if (!s.ecRecord) {
        s.ecPresent = false;
        return true;
    }
    static constexpr std::uint8_t kRefusalBits[4] = {0x10, 0x20, 0x40, 0x80};
    for (std::size_t i = 0; i < 4; ++i) {
        // The first set bit decides: flags of 0x30 show the text for 0x10 alone.
        if ((s.ecRecord->flags & kRefusalBits[i]) == 0) continue;
        const std::uint16_t offset = s.ecRecord->refusalTexts[i];
        // A text offset outside the segment gives an empty message, but permission is still
        // refused.
        const std::string text =
            s.segmentF000.contains(offset, 1) ? base::cStringAt(constBytes(s.segmentF000), offset) : "";
        if (showMessage)
            showMessage(session, text);
        else
            core::print(session, "%s\n", text.c_str());
        return false;
    }
    return true;
}

int closeBiosMapping(Session& session) {
    FlashState& s = session.flash;
    int result = 0;
    // This must come before the mapping is dropped, because callService reaches the parameter
    // block through segmentF000.
    if (s.interfaceNeeded) closeFlashService(session);
    s.interfaceNeeded = false;
    if (s.smiBuffer.user) {
        // If freeing fails, the buffer stays recorded and the error is returned at the end, after
        // the remaining clean-up. Without hardware the record is simply cleared.
        if (session.hardware && !session.hardware->freeContiguousBuffer())
            result = err::kFreeBiosBuffer;
        else
            s.smiBuffer = {};
    }
    // there is no unmap request: the mappings are simply given up
    s.segmentF000 = {};
    // The flash size, block tables and layout information are not touched here and remain readable
    // after closing.
    s.runtime = {};
    s.headerOffset = 0;
    s.parameterOffset = 0;
    s.partName.clear();
    s.bootBlockData.clear();
    s.bootBlockData.shrink_to_fit();
    s.nvramCopy.clear();
    s.nvramCopy.shrink_to_fit();
    s.nvramRecordAddress = 0;
    s.nvramRecordLength = 0;
    s.cmosDefaults = {};
    return result;
}

std::uint32_t frameVersion(const Session& session) { return session.flash.frameVersion; }

// Sends the bare value with no status poll, and drops the result of the port write.
void writeSmiCommandPort(Session& session, std::uint8_t value) {
    if (session.hardware) (void)session.hardware->writePortByte(session.flash.smiPort, value);
}

int replaceSmiBuffer(Session& session, std::uint32_t length) {
    FlashState& flash = session.flash;
    if (!session.hardware) return err::kAllocateBiosBuffer;
    // The old buffer goes first, since the free call names no buffer. If that fails, the old one
    // stays in use.
    if (flash.smiBuffer.user && !session.hardware->freeContiguousBuffer()) return err::kFreeBiosBuffer;
    // Cleared before allocating, so a failed allocation does not leave a pointer to freed memory.
    flash.smiBuffer = {};
    ContiguousBuffer buffer;
    if (!session.hardware->allocContiguousBuffer(length, buffer) || !buffer.user || buffer.length < length)
        return err::kAllocateBiosBuffer;
    std::fill_n(buffer.user, buffer.length, std::uint8_t{0});
    flash.smiBuffer = buffer;
    // openFlashService gave the BIOS the old buffer's address, so the new one has to replace it in
    // the parameter block or later transfers would go to the old place.
    if (flash.segmentF000.contains(flash.parameterOffset, parameter::kSize))
        (void)base::store32le(flash.segmentF000.bytes().subspan(flash.parameterOffset, parameter::kSize),
                              parameter::kBufferPhysical, buffer.physical);
    return 0;
}

}  // namespace platform
