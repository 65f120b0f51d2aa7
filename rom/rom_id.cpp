// ROM ID searches and the comparison of the system's and the file's ROM IDs.
#include "rom/rom_id.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/message_tables.h"

namespace rom {
namespace {

// Takes eight-character ROM IDs out of raw bytes, compares two of them, and sorts a ROM file into
// a kind. The boot-block search keeps the letters as stored, and its two callers upper-case the
// result as their last step, so the runtime-segment tags are still compared with the original
// bytes. The ID from a file's module is upper-cased too, which lets the comparison be a plain
// memcmp. The classification uses none of this: it judges sizes and tags, and may narrow the
// caller's span.
void takeId(RomId& id, const std::uint8_t* from) {
    std::memcpy(id.data(), from, 8);
    id[8] = '\0';
}

void upperCase(RomId& id) {
    for (std::size_t i = 0; i < 8; ++i) id[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(id[i])));
}

bool alphanumeric(std::uint8_t c) { return std::isalnum(c) != 0 && c < 0x80; }

/// The boot-block search ("$BTS", then a run of eight alphanumerics), before the upper-casing.
void searchBootBlock(base::WarningTable& warnings, std::span<const std::uint8_t> data, RomId& id) {
    id = {};
    // There is no break at a hit, so a later tag overwrites an earlier one; a tag with fewer than
    // eight bytes behind it is passed over.
    for (std::size_t i = 0; i + 4 <= data.size(); ++i)
        if (base::tagAt(data, i, "$BTS") && data.size() - i - 4 >= 8) takeId(id, data.data() + i + 4);
    if (id[0] == '\0') {
        std::size_t count = 0;
        // A run is judged when the byte after it is reached, hence p - 8 as its start. With 256
        // bytes of data p goes from 0 to 239, so the last 16 bytes are not examined.
        for (std::size_t p = data.size() >= 256 ? data.size() - 256 : 0; p + 17 <= data.size(); ++p) {
            if (alphanumeric(data[p])) {
                ++count;
                continue;
            }
            if (count == 8) takeId(id, data.data() + p - 8);
            count = 0;
        }
    }
    if (id[0] == '\0') warnings.raise(warn::kRomIdNotInBootBlock);
}

}  // namespace

bool FindBootBlockRomId(base::WarningTable& warnings, std::span<const std::uint8_t> data, RomId& out) {
    searchBootBlock(warnings, data, out);
    upperCase(out);
    return out[0] != '\0';
}

void FindSystemRomId(base::WarningTable& warnings, std::span<const std::uint8_t> bootBlock,
                     std::span<const std::uint8_t> runtimeSegment, RomId& out) {
    searchBootBlock(warnings, bootBlock, out);
    for (std::size_t n = 0; n <= 0xFFFA && n + 12 <= runtimeSegment.size(); ++n) {
        if (!base::tagAt(runtimeSegment, n, "_TG_")) continue;
        // The comparison is with the ID held at this moment: after a replacement, later tags are
        // measured against the new ID.
        if (base::tagAt(runtimeSegment, n + 4, std::string_view(out.data(), 8))) continue;
        takeId(out, runtimeSegment.data() + n + 4);
        warnings.raise(warn::kRomIdBootRuntimeMismatch);
    }
    upperCase(out);
}

int GetFileRomId(const RomImageModel& model, RomId& out) {
    ModuleDataRequest request;
    request.type = module_type::kRomId;
    if (int code = GetModuleData(model, request); code != 0) return code;
    // the buffer has spare bytes behind the module's own: a module shorter than an ID holds none
    if (request.expandedLength < 8 || request.data.size() < 8) return err::kModuleExtract;
    takeId(out, request.data.data());
    upperCase(out);
    return 0;
}

int CompareRomIds(const RomId& system, const RomId& file, const RomIdRule& rule) {
    if (rule.skip) return 0;
    // A length of 0 compares no characters and therefore matches.
    if (rule.length) {
        const long n = std::clamp(*rule.length, 0L, 8L);  // the parser accepts 1 to 8 only
        return std::memcmp(system.data(), file.data(), static_cast<std::size_t>(n)) == 0 ? 0 : err::kRomIdMismatch;
    }
    return std::memcmp(system.data(), file.data(), 5) == 0 ? 0 : err::kFileRomIdIncorrect;
}

RomFileKind ClassifyRomFile(RomState& state, std::span<const std::uint8_t>& romFile, std::uint32_t flashSize,
                            std::span<const std::uint8_t> meRecord) {
    static constexpr std::uint8_t kDescriptor[4] = {0x5A, 0xA5, 0xF0, 0x0F};
    const bool descriptor = base::findTag(romFile, kDescriptor, 27).has_value();
    base::ByteReader me(meRecord);
    const auto fileLength = static_cast<std::uint64_t>(romFile.size());
    if (!descriptor) {
        if (meRecord.size() >= 10 && fileLength == me.sub(6, 4).u32le()) {
            state.image.meSingleFileUpdate = true;
            return RomFileKind::MeFirmwareFile;
        }
        return RomFileKind::BiosImage;
    }
    std::optional<std::uint32_t> regionOffset, regionLength;
    if (meRecord.size() >= 18) {
        regionOffset = me.sub(10, 4).u32le();
        regionLength = me.sub(14, 4).u32le();
    }
    // When the sizes differ, the region must run exactly to the end of the file: offset 0x800000
    // in a file of 0x1000000 bytes needs length 0x800000.
    if (fileLength != flashSize) {
        if (!regionOffset || *regionOffset > fileLength || fileLength - *regionOffset != *regionLength)
            return RomFileKind::MeDataUnreadable;
    }
    if (romFile.size() < 4096) return RomFileKind::RomDataUnreadable;
    auto tail = romFile.last(4096);
    if (!base::findTag(tail, "$BTS", 4091)) return RomFileKind::RomDataUnreadable;
    // The whole file has to be recorded before the next line cuts the caller's span down to the
    // region.
    state.image.fullFlashImage = romFile;
    if (fileLength != flashSize) romFile = romFile.subspan(*regionOffset, *regionLength);
    return RomFileKind::FullFlashImage;
}

}  // namespace rom
