// Setup data: segment lookup by name, the "$SDS" / "$SDSPOST" records and the CMOS images.
#include "rom/setup_data.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/byte_reader.h"
#include "base/error_codes.h"

namespace rom {
namespace {

using base::ByteReader;

// Top bit of a segment's length dword. FindSetupSegment masks it off before it adds the length to
// an offset.
constexpr std::uint32_t kSegmentPresent = 0x80000000u;
constexpr std::size_t kCmosChecksumHigh = 0x2E;
constexpr std::size_t kSecondChecksumHigh = 0x3E;
constexpr std::size_t kLayoutChecksumRegister = 0x60;

// The casts to unsigned char matter: std::tolower is undefined for negative values, which a plain
// char of 0x80 or above can give.
bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

/// A u16 list ended by a 0 entry; nothing when the data ends first.
std::optional<std::vector<std::uint16_t>> readList(ByteReader& reader) {
    std::vector<std::uint16_t> list;
    for (;;) {
        std::uint16_t v = reader.u16le();
        // Tested before the value, so that data ending early is not taken for the 0 terminator.
        // The terminator is consumed, which lets a second call start at the next list.
        if (!reader.ok()) return std::nullopt;
        if (v == 0) return list;
        list.push_back(v);
    }
}

// Reads, from at + 10: the last register, two lists, the failsafe block, 3 skipped bytes and the
// checksum end. `d` is written only after all reads succeeded, so a cut record leaves it
// untouched. With last = 0x7F the block has 111 bytes, registers 16 to 126.
void parseSds(std::span<const std::uint8_t> data, std::size_t at, SetupDefaults& d) {
    ByteReader reader(data);
    reader.seek(at + 10);
    const std::uint16_t last = reader.u16le();
    auto excluded = readList(reader);
    auto second = excluded ? readList(reader) : std::nullopt;
    // Without the test for 16, the unsigned subtraction in the next line would wrap to a huge
    // length.
    if (!reader.ok() || !second || last < 16) return;
    auto block = reader.bytes(last - 16u);
    reader.skip(3);
    const std::uint16_t end = reader.u16le();
    if (!reader.ok()) return;
    d.sdsFound = true;
    d.lastRegister = last;
    d.excluded = std::move(*excluded);
    d.secondList = std::move(*second);
    d.failsafeBlock.assign(block.begin(), block.end());
    d.checksumEnd = end;
}

void parsePost(std::span<const std::uint8_t> data, std::size_t at, SetupDefaults& d) {
    if (!d.sdsFound) return;  // the optimal block's length comes from "$SDS"
    ByteReader reader(data);
    reader.seek(at + 10);
    const std::uint8_t checksum = reader.u8();
    // One byte more than the failsafe block: 112 for lastRegister 0x7F. parseSds accepts no value
    // below 16, so this cannot wrap.
    auto block = reader.bytes(d.lastRegister - 15u);
    if (!reader.ok()) return;
    d.postFound = true;
    d.layoutChecksum = checksum;
    d.optimalBlock.assign(block.begin(), block.end());
}

}  // namespace

// Segment offsets are not stored but summed: the start offset plus the lengths of the present
// segments before the named one. With start 0x200 and a first present segment of 0x100 bytes, the
// second lies at 0x300. An absent segment adds nothing.
std::uint32_t FindSetupSegment(std::span<const std::uint8_t> moduleData, std::string_view name) {
    ByteReader reader(moduleData);
    const std::uint16_t count = reader.u16le();
    std::uint32_t offset = reader.u16le();
    std::vector<std::uint32_t> lengths;
    for (unsigned i = 0; i < count; ++i) {
        reader.skip(4);
        lengths.push_back(reader.u32le());
    }
    if (!reader.ok()) return 0;
    // The names follow the 4-byte header, 8 bytes per segment and 33 bytes not read here; for 2
    // segments they start at 53.
    reader.seek(37 + 8u * count);
    for (unsigned i = 0; i < count && reader.ok(); ++i) {
        reader.skip(3);
        std::string record;
        for (;;) {
            std::uint8_t c = reader.u8();
            if (!reader.ok() || c == 0) break;
            record.push_back(static_cast<char>(c));
        }
        if (!reader.ok()) return 0;
        const bool present = (lengths[i] & kSegmentPresent) != 0;
        if (equalNoCase(record, name)) return present ? offset : 0;
        if (present) offset += lengths[i] & ~kSegmentPresent;
    }
    return 0;
}

// Both sums wrap at 16 bits and are stored high byte first: 0x1234 puts 0x12 at 0x2E and 0x34 at
// 0x2F. A pair that does not fit the image is not stored.
void applyCmosChecksums(std::span<std::uint8_t> image, std::size_t n, std::span<const std::uint16_t> excluded) {
    n = std::min(n, image.size());
    auto counted = [&](std::size_t r) { return std::find(excluded.begin(), excluded.end(), r) == excluded.end(); };
    std::uint16_t a = 0;
    for (std::size_t r = 0x10; r <= 0x2D && r < n; ++r)
        if (counted(r)) a = static_cast<std::uint16_t>(a + image[r]);
    std::uint16_t b = 0;
    for (std::size_t r = 0x37; r < n; ++r)
        if (counted(r)) b = static_cast<std::uint16_t>(b + image[r]);
    auto store = [&](std::size_t at, std::uint16_t v) {
        if (at + 1 >= image.size()) return;
        image[at] = static_cast<std::uint8_t>(v >> 8);
        image[at + 1] = static_cast<std::uint8_t>(v);
    };
    store(kCmosChecksumHigh, a);
    store(kSecondChecksumHigh, b);
}

SetupDefaults BuildSetupDefaults(std::span<const std::uint8_t> moduleData) {
    SetupDefaults d;
    for (std::size_t i = 0; i + 5 <= moduleData.size(); ++i) {
        // "$SDS" is also the start of "$SDSPOST", so the longer tag must be ruled out. The first
        // real match ends the search even when its record cannot be parsed.
        if (base::tagAt(moduleData, i, "$SDS") && !base::tagAt(moduleData, i, "$SDSPOST")) {
            parseSds(moduleData, i, d);
            break;
        }
    }
    for (std::size_t i = 0; i + 9 <= moduleData.size(); ++i) {
        if (base::tagAt(moduleData, i, "$SDSPOST")) {
            parsePost(moduleData, i, d);
            break;
        }
    }
    if (!d.sdsFound || !d.postFound) return d;
    const std::size_t size = std::size_t{d.lastRegister} + 1;
    d.optimal.assign(size, 0);
    d.failsafe.assign(size, 0);
    const std::size_t n = std::size_t{d.checksumEnd} + 1;
    // 16 + (L - 15) fills the optimal image exactly to its L + 1 bytes; the failsafe block is one
    // byte shorter and leaves register L at 0.
    std::copy(d.optimalBlock.begin(), d.optimalBlock.end(), d.optimal.begin() + 16);
    std::copy(d.failsafeBlock.begin(), d.failsafeBlock.end(), d.failsafe.begin() + 16);
    for (auto* image : {&d.optimal, &d.failsafe}) {
        applyCmosChecksums(*image, n, d.excluded);
        if (kLayoutChecksumRegister < image->size()) (*image)[kLayoutChecksumRegister] = d.layoutChecksum;
    }
    return d;
}

bool ValidSetupDefaults(const SetupDefaults& d) {
    return d.sdsFound && d.postFound && !d.optimal.empty() && !d.failsafe.empty();
}

void ReleaseSetupDefaults(SetupDefaults& defaults) { defaults = SetupDefaults{}; }

RomSetupDefaults ReadRomSetupDefaults(const RomImageModel& model) {
    RomSetupDefaults result;
    ModuleDataRequest request;
    request.type = module_type::kSetupData;
    if (int code = GetModuleData(model, request); code != 0) {
        result.code = code == err::kAllocateMemory ? code : err::kLoadCmosDefaults;
        return result;
    }
    std::span<const std::uint8_t> data = request.data.first(std::min<std::size_t>(request.expandedLength, request.data.size()));
    // Only the segment's presence counts here; its offset is not used.
    if (FindSetupSegment(data, "RUN_CSEG") == 0) {
        result.code = err::kLoadCmosDefaults;
        return result;
    }
    result.defaults = BuildSetupDefaults(data);
    if (!ValidSetupDefaults(result.defaults)) result.code = err::kInvalidLoadCmos;
    return result;
}

LayoutChecksum GetLayoutChecksum(const RomImageModel& model) {
    const RomSetupDefaults read = ReadRomSetupDefaults(model);
    if (read.code != 0) return {read.code, 0};
    return {0, read.defaults.layoutChecksum};
}

}  // namespace rom
