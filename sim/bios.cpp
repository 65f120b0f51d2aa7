// The simulated BIOS: its description, its structures in the F0000h and runtime segments, and
// the data it expects the flash to hold.
#include "sim/bios.h"

#include <algorithm>
#include <cstring>

#include "base/byte_reader.h"
#include "sim/board.h"
#include "sim/password_service.h"
#include "sim/hole_service.h"
#include "sim/rom_check.h"

namespace sim {
namespace {

using nlohmann::json;

// Also stored in byte 4 of the "$ASF" header, so readers can find the parameter block from it.
constexpr std::uint32_t kHeaderLength = 16;     // the parameter block follows the header
constexpr std::uint32_t kRecordsOffset = 0x40;  // optional records, after header and parameters
constexpr std::uint32_t kSegmentSize = 0x10000;

/// Reads fields of one object, keeping the first error.
class Fields {
public:
    // Keeps references to the object and the error text, so both must outlive the reader and its
    // children.
    Fields(const json& object, std::string where, std::string& error)
        : object_(object), where_(std::move(where)), error_(error) {}

    // A null value counts as absent and leaves the caller's default in place. An object of another
    // JSON type has no keys, so reads from it change nothing.
    bool has(const char* key) const { return object_.is_object() && object_.contains(key) && !object_[key].is_null(); }
    // The const operator of nlohmann::json must not be given a missing key, so call has() first.
    const json& operator[](const char* key) const { return object_[key]; }

    // Takes non-negative integers, and strings that parseSize understands; a fraction such as 1.5
    // is refused. On failure `value` keeps its default. The default limit is 32 bits, so a caller
    // with a narrower T has to pass a matching `max`, or the cast would cut the number.
    template <typename T>
    void number(const char* key, T& value, std::uint64_t max = UINT32_MAX) {
        if (!has(key)) return;
        const json& field = object_[key];
        std::optional<std::uint64_t> parsed;
        if (field.is_number_unsigned()) parsed = field.get<std::uint64_t>();
        else if (field.is_number_integer() && field.get<std::int64_t>() >= 0)
            parsed = static_cast<std::uint64_t>(field.get<std::int64_t>());
        else if (field.is_string()) parsed = parseSize(field.get_ref<const std::string&>());
        if (!parsed) return fail(std::string(key) + " is not a number");
        if (*parsed > max) return fail(std::string(key) + " is out of range");
        value = static_cast<T>(*parsed);
    }
    // Lets an absent key stay distinct from a given 0. After a failed parse the optional holds
    // T{}, but the recorded error makes readBiosConfig return nothing.
    template <typename T>
    void number(const char* key, std::optional<T>& value, std::uint64_t max = UINT32_MAX) {
        if (!has(key)) return;
        T parsed{};
        number(key, parsed, max);
        value = parsed;
    }
    void text(const char* key, std::string& value) {
        if (!has(key)) return;
        if (!object_[key].is_string()) return fail(std::string(key) + " is not a text");
        value = object_[key].get<std::string>();
    }
    void text(const char* key, std::optional<std::string>& value) {
        if (!has(key)) return;
        std::string parsed;
        text(key, parsed);
        value = parsed;
    }
    void flag(const char* key, bool& value) {
        if (!has(key)) return;
        if (!object_[key].is_boolean()) return fail(std::string(key) + " is not true or false");
        value = object_[key].get<bool>();
    }
    // Later errors are dropped, since they may only follow from the first. The text doubles as the
    // ok() state, so it must start empty.
    void fail(const std::string& message) {
        if (error_.empty()) error_ = where_ + message;
    }
    bool ok() const { return error_.empty(); }
    // The child writes to the same error text, so its failure also turns the parent's ok() false.
    // Prefixes add up: a bad offset in the third block entry reads "bios.blockTable[2].offset is
    // not a number".
    Fields child(const json& object, const std::string& name) const { return Fields(object, where_ + name, error_); }

private:
    const json& object_;
    std::string where_;
    std::string& error_;
};

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Appends to `ranges` and leaves it alone when the key is absent. A missing offset or size counts
// as 0.
void readRanges(Fields& fields, const char* key, Ranges& ranges) {
    if (!fields.has(key)) return;
    const json& list = fields[key];
    if (!list.is_array()) return fields.fail(std::string(key) + " is not a list");
    for (std::size_t i = 0; i < list.size(); ++i) {
        Fields entry = fields.child(list[i], std::string(key) + "[" + std::to_string(i) + "].");
        std::uint32_t offset = 0, size = 0;
        entry.number("offset", offset);
        entry.number("size", size);
        ranges.emplace_back(offset, size);
    }
}

/// The trailing blocks whose sizes add up to at least the size (all blocks when they do not).
std::uint16_t trailingBlocksFor(const Ranges& blocks, std::uint32_t size) {
    // 64 bits, so that large block sizes cannot wrap the sum and keep the loop going. Trailing
    // blocks of 0x8000, 0x2000, 0x2000 and 0x4000 bytes give 4 for a size of 0x10000; a size of 0
    // gives 0.
    std::uint64_t sum = 0;
    std::uint16_t count = 0;
    for (auto it = blocks.rbegin(); it != blocks.rend() && sum < size; ++it, ++count) sum += it->second;
    return count;
}

/// Writes what fits: a structure placed near the end of a segment is cut there, as a test of
/// a BIOS whose tables leave their segment asks.
void putBytes(std::span<std::uint8_t> at, std::size_t offset, std::span<const std::uint8_t> bytes) {
    // The bound is tested for each byte, so an offset past the end writes nothing at all.
    for (std::size_t i = 0; i < bytes.size() && offset + i < at.size(); ++i) at[offset + i] = bytes[i];
}
void putText(std::span<std::uint8_t> at, std::size_t offset, std::string_view text, bool terminate) {
    putBytes(at, offset, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // A text that reaches the end of the segment stays without its terminator.
    if (terminate && offset + text.size() < at.size()) at[offset + text.size()] = 0;
}

/// The boot block's "$BTS" ID as the flash holds it; empty when there is none.
std::string bootBlockRomId(const Board& board) {
    const BiosConfig& config = board.bios->config;
    std::span<const std::uint8_t> flash = board.flash.contents();
    // A boot block size larger than the flash is capped, which makes the search cover the whole
    // flash.
    std::size_t start = flash.size() - std::min<std::size_t>(config.bootBlockSize, flash.size());
    std::string id;
    // The 12 bytes are the tag and its 8-character ID. Each match replaces the one before, so the
    // last "$BTS" in the flash wins; writeFactoryData puts its own at 0x100 before the end.
    for (std::size_t i = start; i + 12 <= flash.size(); ++i)
        if (base::tagAt(flash, i, "$BTS")) id.assign(reinterpret_cast<const char*>(flash.data() + i + 4), 8);
    return id;
}

std::vector<std::uint8_t> blockTableBytes(std::uint32_t flashBase, const Ranges& ranges, bool withBootCount,
                                          std::uint16_t bootBlocks) {
    // The result takes 2 bytes, 2 more with the boot count, and 8 per range. postBios relies on
    // this size to place the NVRAM table behind the block table. Offsets become physical
    // addresses: 0x70000 in a flash based at 0x80000 is written as 0xF0000.
    base::ByteWriter out;
    out.u16le(static_cast<std::uint16_t>(ranges.size()));
    if (withBootCount) out.u16le(bootBlocks);
    for (const auto& [offset, size] : ranges) out.u32le(flashBase + offset).u32le(size);
    return out.take();
}

/// The information area "$IIM" names: the length 8 bytes before it, the 12-byte header with the
/// length at 4, then records 0x50 and 0x51.
std::vector<std::uint8_t> layoutBytes(const BiosConfig& config) {
    base::ByteWriter records;
    // `size` is the length of one item and must match what the loops below write: 1 + 1 + 4 + 4 =
    // 10 for an entry, 1 + 1 + 16 = 18 for a name. The count is stored in one byte.
    auto record = [&](std::uint8_t type, std::uint8_t size, std::size_t count) {
        records.u8(0xFF).u8(0xFF).u8(type).u8(size).u8(static_cast<std::uint8_t>(count));
    };
    record(0x50, 10, config.layoutEntries.size());
    for (const LayoutEntry& e : config.layoutEntries) records.u8(e.type).u8(e.attribute).u32le(e.offset).u32le(e.size);
    if (!config.layoutNames.empty()) {
        record(0x51, 18, config.layoutNames.size());
        for (const LayoutName& n : config.layoutNames) {
            // kind, index, then the name in 16 bytes, cut to 15 characters and padded with zeros
            const std::string_view name = std::string_view(n.name).substr(0, 15);
            records.u8(n.kind).u8(n.index).text(name).fill(16 - name.size(), 0);
        }
    }
    const auto length = static_cast<std::uint32_t>(records.size());
    // the length, 8 bytes before the 12-byte header that holds it again at 4
    base::ByteWriter bytes;
    bytes.u32le(length).u32le(0);
    bytes.text("$LIH").u16le(static_cast<std::uint16_t>(length)).fill(6, 0);
    bytes.bytes(records.data());
    return bytes.take();
}

}  // namespace

// The bitwise complement, so adding it to the sum gives 0xFFFFFFFF: a sum of 3 yields 0xFFFFFFFC.
std::uint32_t dataChecksum(std::span<const std::uint8_t> data) { return ~base::sumOfDwords(data); }

std::optional<BiosConfig> readBiosConfig(const json& description, const Board& board, std::string& error) {
    BiosConfig config;
    const json bios = description.is_object() && description.contains("bios") ? description["bios"] : json::object();
    if (bios.is_boolean() && !bios.get<bool>()) {
        config.present = false;
        return config;
    }
    if (!bios.is_object()) {
        error = "bios is not an object";
        return std::nullopt;
    }
    Fields f(bios, "bios.", error);
    f.flag("present", config.present);
    f.number("frameVersion", config.frameVersion, 0xFFFF);
    if (config.frameVersion != 0 && config.frameVersion != 0x100 && config.frameVersion != 0x200)
        f.fail("frameVersion must be 0, 0x100 or 0x200");
    f.number("asfOffset", config.asfOffset, kSegmentSize - 0x80);
    f.number("tableOffset", config.tableOffset, 0xFFFF);
    f.number("partOffset", config.partOffset);
    f.number("nameOffset", config.nameOffset, 0xFFFF);
    f.number("blockTableOffset", config.blockTableOffset, 0xFFFF);
    f.number("nvramTableOffset", config.nvramTableOffset, 0xFFFF);
    f.text("partName", config.partName);
    if (f.has("unsupportedPart") && bios["unsupportedPart"].is_boolean() && bios["unsupportedPart"].get<bool>())
        config.partOffset = 0xFFFFFFFF;

    // the flash block table: the chip's blocks unless the description lists its own
    readRanges(f, "blockTable", config.blockTable);
    if (config.blockTable.empty())
        for (const FlashBlock& block : board.flash.blocks()) config.blockTable.emplace_back(block.offset, block.size);
    const std::uint32_t flashSize = board.flash.size();
    if (flashSize / 1024 > 0xFFFF) f.fail("the flash is larger than the description table can say");
    f.number("bootBlockSize", config.bootBlockSize);
    if (!f.has("bootBlockSize")) {
        config.bootBlockBlocks = trailingBlocksFor(config.blockTable, std::min<std::uint32_t>(0x10000, flashSize));
        for (std::size_t i = config.blockTable.size() - config.bootBlockBlocks; i < config.blockTable.size(); ++i)
            config.bootBlockSize += config.blockTable[i].second;
    } else {
        config.bootBlockBlocks = trailingBlocksFor(config.blockTable, config.bootBlockSize);
    }
    f.number("bootBlockBlocks", config.bootBlockBlocks, 0xFFFF);

    const std::uint32_t bootStart = flashSize - std::min(config.bootBlockSize, flashSize);
    if (f.has("nvram") && bios["nvram"].is_boolean() && !bios["nvram"].get<bool>()) {
        // no NVRAM
    } else if (f.has("nvram")) {
        Fields nvram = f.child(bios["nvram"], "nvram.");
        nvram.number("offset", config.nvramOffset);
        nvram.number("size", config.nvramSize);
        config.nvramRecordAddress = config.nvramOffset;
        config.nvramRecordLength = 0x1000;
        nvram.number("recordAddress", config.nvramRecordAddress);
        nvram.number("recordLength", config.nvramRecordLength, 0xFFFF);
    } else if (flashSize >= 0x40000 && bootStart >= 0x10000 && board.flash.blockAt(bootStart - 0x10000) < board.flash.blocks().size() &&
               board.flash.blocks()[board.flash.blockAt(bootStart - 0x10000)].offset == bootStart - 0x10000) {
        // by default the 64 KB below the boot block hold the NVRAM
        config.nvramOffset = bootStart - 0x10000;
        config.nvramSize = 0x10000;
        config.nvramRecordAddress = config.nvramOffset;
        config.nvramRecordLength = 0x1000;
    }
    if (config.nvramSize != 0) {
        if (config.nvramOffset > flashSize || config.nvramSize > flashSize - config.nvramOffset)
            f.fail("nvram lies outside the flash");
        for (const FlashBlock& block : board.flash.blocks())
            if (block.offset < config.nvramOffset + std::uint64_t{config.nvramSize} &&
                config.nvramOffset < block.offset + std::uint64_t{block.size})
                config.nvramTable.emplace_back(block.offset, block.size);
    }

    if (f.has("coreVersion") && bios["coreVersion"].is_null()) config.coreVersion.reset();
    f.text("coreVersion", config.coreVersion);
    f.text("runtimeRomId", config.runtimeRomId);
    f.flag("runtimeTag", config.runtimeTag);
    f.text("romId", config.romId);
    f.text("biosDate", config.biosDate);
    for (const auto* id : {&config.romId, &config.runtimeRomId})
        if (*id && id->value().size() != 8) f.fail("ROM IDs have 8 characters");
    if (config.biosDate && config.biosDate->size() != 10) f.fail("biosDate has 10 characters");

    if (f.has("flashDescriptor")) {
        Fields d = f.child(bios["flashDescriptor"], "flashDescriptor.");
        std::array<std::uint32_t, 3> values{};
        d.number("flags", values[0], 0xFF);
        d.number("offset", values[1]);
        d.number("size", values[2]);
        config.descriptor = values;
    }
    if (f.has("ec")) {
        Fields e = f.child(bios["ec"], "ec.");
        EcRecordSpec ec;
        e.number("flags", ec.flags, 0xFF);
        e.number("offset", ec.offset);
        e.number("size", ec.size);
        e.number("reservedSize", ec.reservedSize);
        e.number("versionOffset", ec.versionOffset, 0xFFFF);
        e.number("versionMask", ec.versionMask);
        e.number("split", ec.split);
        if (e.has("texts")) {
            const json& texts = bios["ec"]["texts"];
            for (std::size_t i = 0; texts.is_array() && i < texts.size() && i < 4; ++i)
                ec.texts.push_back(texts[i].is_string() ? texts[i].get<std::string>() : "");
        }
        config.ec = ec;
    }
    if (f.has("cmosDefaults")) {
        Fields c = f.child(bios["cmosDefaults"], "cmosDefaults.");
        std::uint16_t size = 128;
        c.number("size", size, 0xFFFF);
        config.cmosSize = size;
    }
    if (f.has("layout")) {
        Fields l = f.child(bios["layout"], "layout.");
        std::uint32_t offset = 0;
        l.number("offset", offset);
        config.layoutOffset = offset;
        l.flag("tagInBootBlock", config.layoutTagInBootBlock);
        const json& layout = bios["layout"];
        if (layout.contains("entries") && layout["entries"].is_array())
            for (std::size_t i = 0; i < layout["entries"].size(); ++i) {
                Fields e = l.child(layout["entries"][i], "entries[" + std::to_string(i) + "].");
                LayoutEntry entry;
                e.number("type", entry.type, 0xFF);
                e.number("attribute", entry.attribute, 0xFF);
                e.number("offset", entry.offset);
                e.number("size", entry.size);
                config.layoutEntries.push_back(entry);
            }
        if (layout.contains("names") && layout["names"].is_array())
            for (std::size_t i = 0; i < layout["names"].size(); ++i) {
                Fields n = l.child(layout["names"][i], "names[" + std::to_string(i) + "].");
                LayoutName name;
                n.number("kind", name.kind, 0xFF);
                n.number("index", name.index, 0xFF);
                n.text("name", name.name);
                config.layoutNames.push_back(name);
            }
        if (offset < 8 || offset > flashSize || flashSize - offset < layoutBytes(config).size() - 8)
            l.fail("offset leaves no room for the information in the flash");
    }
    if (f.has("romCheck")) {
        if (!bios["romCheck"].is_object()) f.fail("romCheck is not an object");
        config.romCheck = true;
    }
    if (f.ok() && !readNvramContents(bios, config.nvramContents, error)) return std::nullopt;
    if (f.has("nvramRecords")) {
        const json& records = bios["nvramRecords"];
        if (records.is_boolean()) {
            if (records.get<bool>()) config.eventLogEntries = std::uint16_t{0x40};
        } else if (records.is_object()) {
            std::uint16_t entries = 0x40;
            f.child(records, "nvramRecords.").number("eventLog", entries, 0xFFFF);
            config.eventLogEntries = entries;
        } else {
            f.fail("nvramRecords is not true, false or an object");
        }
        // the event log's header and entries, then the 16-byte header of an empty record
        // (larger with SMBIOS structures and a CMOS record), and room for the walk's end
        const std::uint32_t needed =
            config.eventLogEntries ? 16u + *config.eventLogEntries + 32u + (config.nvramContents.recordBytes() - 32u) : 0;
        if (config.eventLogEntries && (config.nvramSize == 0 || config.nvramRecordLength < needed ||
                                       config.nvramRecordAddress > flashSize ||
                                       config.nvramRecordLength > flashSize - config.nvramRecordAddress))
            f.fail("nvramRecords needs an NVRAM record area of " + std::to_string(needed) + " bytes in the flash");
    }
    if (f.has("faults")) {
        Fields faults = f.child(bios["faults"], "faults.");
        faults.flag("statusStuck", config.statusStuck);
        faults.flag("writeNeedsErase", config.writeNeedsErase);
    }
    if (!f.ok()) return std::nullopt;
    return config;
}

bool installBios(Board& board, std::string& error) {
    std::optional<BiosConfig> config = readBiosConfig(board.description, board, error);
    if (!config) return false;
    if (!config->present) return true;
    if (board.runtimeBase % 16 != 0 || board.runtimeBase > 0xFFFF0 || board.runtimeSize < kSegmentSize) {
        error = "the BIOS needs a 64 KB runtimeSegment at a real-mode segment";
        return false;
    }
    auto bios = std::make_shared<Bios>();
    bios->config = std::move(*config);
    const std::uint32_t flashSize = board.flash.size();
    // the BIOS's own rule, not platform::flashBaseFor: the simulator must not share the program's code
    bios->flashBase = flashSize <= 0x100000 ? 0x100000 - flashSize : 0;
    bios->parameterOffset = bios->config.asfOffset + kHeaderLength;
    board.bios = std::move(bios);
    board.powerOn = postBios;
    attachFlashService(board);
    attachFrameDispatcher(board);
    if (board.bios->config.cmosSize && !attachCmosDefaults(board, error)) return false;
    if (board.bios->config.romCheck) attachRomCheck(board);
    attachBiosDefaults(board);
    attachMeService(board);
    attachEcService(board);
    if (!attachPasswordService(board, error)) return false;
    return attachHoleService(board, error);
}

// Rebuilds the BIOS structures in memory from the configuration and closes an open session.
// board.bios must be set. The runtime segment comes first, then the "$ASF" area, whose header
// points back to the description table by offset and segment.
void postBios(Board& board) {
    Bios& bios = *board.bios;
    const BiosConfig& c = bios.config;
    bios.sessionOpen = false;
    std::span<std::uint8_t> f = board.memory.range(Board::kFSegment, Board::kFSegmentSize);
    std::span<std::uint8_t> runtime = board.memory.range(board.runtimeBase, kSegmentSize);
    // Without both memory ranges no structure is written, though the session is already closed.
    if (f.empty() || runtime.empty()) return;

    // A field that would leave its segment is left out, and a structure near the end is cut
    // there (putBytes, putText), as a test of a BIOS whose tables leave their segment asks.

    // runtime data segment: description table, part description, name, block tables
    std::fill(runtime.begin(), runtime.end(), std::uint8_t{0});
    (void)base::store32le(runtime, c.tableOffset, c.partOffset);
    (void)base::store32le(runtime, c.tableOffset + 4, c.nvramSize);
    (void)base::store32le(runtime, c.tableOffset + 8, c.bootBlockSize);
    (void)base::store32le(runtime, c.tableOffset + 12, bios.flashBase + c.nvramRecordAddress);
    (void)base::store16le(runtime, c.tableOffset + 16, c.nvramRecordLength);
    std::vector<std::uint8_t> blocks = blockTableBytes(bios.flashBase, c.blockTable, true, c.bootBlockBlocks);
    std::vector<std::uint8_t> nvram = blockTableBytes(bios.flashBase, c.nvramTable, false, 0);
    // By default the NVRAM table follows the block table directly: 8 blocks take 4 + 64 = 68
    // bytes, so it starts 0x44 after blockTableOffset.
    const std::uint32_t nvramTable =
        c.nvramTableOffset.value_or(c.blockTableOffset + static_cast<std::uint32_t>(blocks.size()));
    if (c.partOffset != 0xFFFFFFFF) {
        static constexpr std::uint8_t kPartId[6] = {0xBF, 0x25, 0x8E, 0x00, 0x01, 0x00};  // maker, device, flags
        putBytes(runtime, c.partOffset, kPartId);
        (void)base::store16le(runtime, std::size_t{c.partOffset} + 6, static_cast<std::uint16_t>(board.flash.size() / 1024));
        (void)base::store16le(runtime, std::size_t{c.partOffset} + 8, static_cast<std::uint16_t>(c.nameOffset));
        (void)base::store16le(runtime, std::size_t{c.partOffset} + 10, static_cast<std::uint16_t>(c.blockTableOffset));
        (void)base::store16le(runtime, std::size_t{c.partOffset} + 12, static_cast<std::uint16_t>(nvramTable));
    }
    putText(runtime, c.nameOffset, c.partName, true);
    // Where the configured offsets overlap, the later write wins: the block table covers the name,
    // and the NVRAM table covers both.
    putBytes(runtime, c.blockTableOffset, blocks);
    putBytes(runtime, nvramTable, nvram);

    // F0000h segment: "$ASF" header, parameter block, optional records
    const std::uint32_t a = c.asfOffset;
    // Resets the header and the parameter block behind it. Bytes from 0x40 on are not cleared,
    // only overwritten by the records that follow.
    std::fill_n(f.begin() + a, kRecordsOffset, std::uint8_t{0});
    putText(f, a, "$ASF", false);
    f[a + 4] = static_cast<std::uint8_t>(kHeaderLength);
    (void)base::store16le(f, a + 8, static_cast<std::uint16_t>(c.tableOffset));
    (void)base::store16le(f, a + 10, static_cast<std::uint16_t>(board.runtimeBase >> 4));
    (void)base::store16le(f, a + 12, board.smiPort);
    // Runs through the optional records, which are packed in a fixed order. Each record written
    // moves it on, so an omitted one leaves no gap.
    std::uint32_t at = a + kRecordsOffset;
    if (c.descriptor) {
        putText(f, at, "$iFD", false);
        f[at + 4] = static_cast<std::uint8_t>((*c.descriptor)[0]);
        (void)base::store32le(f, at + 5, (*c.descriptor)[1]);
        (void)base::store32le(f, at + 9, (*c.descriptor)[2]);
        // The record fills 13 bytes and takes up 16.
        at += 16;
    }
    if (c.ec) {
        const EcRecordSpec& ec = *c.ec;
        // The texts follow the 48-byte record, and each slot holds a text's offset within the
        // F0000h segment. With the record at 0x1040 the first text lies at 0x1070; if it is "ABC",
        // the next starts at 0x1074. Slots without a text are not written.
        std::uint32_t texts = at + 48;
        putText(f, at, "$ECB", false);
        f[at + 4] = ec.flags;
        (void)base::store32le(f, at + 5, ec.offset);
        (void)base::store32le(f, at + 9, ec.size);
        (void)base::store32le(f, at + 13, ec.reservedSize);
        (void)base::store16le(f, at + 17, ec.versionOffset);
        (void)base::store32le(f, at + 19, ec.versionMask);
        f[at + 31] = 0;
        (void)base::store32le(f, at + 32, ec.split);
        for (std::size_t i = 0; i < ec.texts.size(); ++i) {
            (void)base::store16le(f, at + 23 + 2 * i, static_cast<std::uint16_t>(texts));
            putText(f, texts, ec.texts[i], true);
            texts += static_cast<std::uint32_t>(ec.texts[i].size()) + 1;
        }
        // Without texts this is simply the end of the 48-byte record.
        at = texts;
    }
    // The tag is written either here or, by writeFactoryData, into the flash. In both places it
    // carries a physical address, flash base plus layout offset.
    if (c.layoutOffset && !c.layoutTagInBootBlock) {
        putText(f, at, "$IIM", false);
        (void)base::store32le(f, at + 4, bios.flashBase + *c.layoutOffset);
        at += 8;
    }
    if (c.coreVersion) {
        putText(f, at, *c.coreVersion, true);
        at += static_cast<std::uint32_t>(c.coreVersion->size()) + 1;
    }
    if (c.runtimeTag) {
        // Without a configured ID, the one in the flash is used, so the flash must hold its
        // contents before this runs. When neither gives 8 characters the record is left out.
        std::string id = c.runtimeRomId.value_or(bootBlockRomId(board));
        if (id.size() == 8) {
            putText(f, at, "_TG_", false);
            putText(f, at + 4, id, false);
            at += 12;
        }
    }
    if (c.cmosSize) {
        // Rounds up to the next multiple of 16, so 0x1071 becomes 0x1080; a multiple of 16 stays
        // as it is.
        at = (at + 15) / 16 * 16;
        putText(f, at, "$SDM", false);
        at += 16;
    }
}

// Changes a copy of the flash contents and loads it back in one go, which keeps all bytes not
// placed here. Without a BIOS it does nothing.
void writeFactoryData(Board& board) {
    if (!board.bios) return;
    const BiosConfig& c = board.bios->config;
    std::vector<std::uint8_t> image(board.flash.contents().begin(), board.flash.contents().end());
    const std::size_t size = image.size();
    auto place = [&](std::size_t offset, std::span<const std::uint8_t> bytes) {
        // Data that does not fit completely is dropped, unlike in putBytes, which cuts it.
        // Comparing with the space left avoids a wrapping sum.
        if (offset <= size && bytes.size() <= size - offset) std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
    };
    auto text = [](std::string_view t) { return std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()); };
    if (c.romId && size >= 0x100) {
        // The ID follows its 4-byte tag directly, 0x100 - 4 = 0xFC before the end, as
        // bootBlockRomId expects.
        place(size - 0x100, text("$BTS"));
        place(size - 0xFC, text(*c.romId));
    }
    // The 10 characters leave the last byte of the flash alone: with 0x80000 bytes they take
    // 0x7FFF5 to 0x7FFFE.
    if (c.biosDate && size >= 11) place(size - 11, text(*c.biosDate));
    if (c.layoutOffset) {
        // Moves the "$LIH" header onto the layout offset itself; readBiosConfig has made sure that
        // the offset is at least 8.
        place(*c.layoutOffset - 8, layoutBytes(c));
        if (c.layoutTagInBootBlock && size >= 0x200) {
            base::ByteWriter tag;
            tag.text("$IIM").u32le(board.bios->flashBase + *c.layoutOffset);
            place(size - 0x200, tag.data());
        }
    }
    (void)board.flash.load(image);
    // Comes after the load, so that the shadow is made with the new contents in the flash. The
    // NVRAM records follow last, as loading the whole image after them would put the old bytes
    // back.
    board.shadowBios();
    if (c.eventLogEntries) writeNvramRecords(board, *c.eventLogEntries);
    if (c.nvramContents.maData) writeMaRecord(board, *c.nvramContents.maData);
}

}  // namespace sim
