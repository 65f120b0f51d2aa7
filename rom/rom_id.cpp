// ROM ID searches and the comparison of the system's and the file's ROM IDs.
#include "rom/rom_id.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "core/exit_path.h"
#include "base/message_tables.h"
#include "core/session.h"
#include "options/slots.h"
#include "update/rom_checks.h"

namespace rom {
namespace {

void takeId(RomId& id, const std::uint8_t* from) {
    std::memcpy(id.data(), from, 8);
    id[8] = '\0';
}

void upperCase(RomId& id) {
    for (std::size_t i = 0; i < 8; ++i) id[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(id[i])));
}

bool alphanumeric(std::uint8_t c) { return std::isalnum(c) != 0 && c < 0x80; }

/// Steps 1 to 3 of the boot-block search, before the upper-casing.
void searchBootBlock(core::Session& session, std::span<const std::uint8_t> data, RomId& id) {
    id = {};
    for (std::size_t i = 0; i + 4 <= data.size(); ++i)
        if (base::tagAt(data, i, "$BTS") && data.size() - i - 4 >= 8) takeId(id, data.data() + i + 4);
    if (id[0] == '\0') {
        std::size_t count = 0;
        for (std::size_t p = data.size() >= 256 ? data.size() - 256 : 0; p + 17 <= data.size(); ++p) {
            if (alphanumeric(data[p])) {
                ++count;
                continue;
            }
            if (count == 8) takeId(id, data.data() + p - 8);
            count = 0;
        }
    }
    if (id[0] == '\0') core::raiseWarning(session, warn::kRomIdNotInBootBlock);
}

}  // namespace

bool FindBootBlockRomId(core::Session& session, std::span<const std::uint8_t> data, RomId& out) {
    searchBootBlock(session, data, out);
    upperCase(out);
    return out[0] != '\0';
}

void FindSystemRomId(core::Session& session, std::span<const std::uint8_t> bootBlock,
                     std::span<const std::uint8_t> runtimeSegment, RomId& out) {
    searchBootBlock(session, bootBlock, out);
    for (std::size_t n = 0; n <= 0xFFFA && n + 12 <= runtimeSegment.size(); ++n) {
        if (!base::tagAt(runtimeSegment, n, "_TG_")) continue;
        if (base::tagAt(runtimeSegment, n + 4, std::string_view(out.data(), 8))) continue;
        takeId(out, runtimeSegment.data() + n + 4);
        core::raiseWarning(session, warn::kRomIdBootRuntimeMismatch);
    }
    upperCase(out);
}

int GetFileRomId(const RomImageModel& model, RomId& out) {
    ModuleDataRequest request;
    request.type = module_type::kRomId;
    if (int code = GetModuleData(model, request); code != 0) return code;
    if (request.data.size() < 8) return err::kModuleExtract;
    takeId(out, request.data.data());
    upperCase(out);
    return 0;
}

std::optional<std::uint16_t> verifyRomWithBios(core::Session& session) {
    std::uint16_t status = 0;
    if (!update::VerifyRomWithBios(session, status)) return std::nullopt;
    return status;
}

BiosVerdict biosVerdict(std::uint16_t status) {
    if (status < 2) return {0, false};
    if ((status & 0x08) && (status & 0x10)) return {err::kRomIdMismatch, true};
    if (status & 0x08) return {err::kRomIdMismatch, false};
    return {0, false};
}

int CheckRomId(core::Session& session) {
    if (auto status = verifyRomWithBios(session)) {
        BiosVerdict verdict = biosVerdict(*status);
        if (verdict.biosPrintedMessage) session.exit.messageAlreadyShown = true;
        return verdict.code;
    }
    const auto& table = session.options.table;
    const RomId system = session.rom.flash.systemRomId.value_or(RomId{});
    const RomId& file = session.rom.fileRomId;
    if (table.isGiven(options::slot::kNoRomIdCheck)) return 0;
    if (table.isGiven(options::slot::kRomIdLength)) {
        std::string value = table.valueText(options::slot::kRomIdLength).value_or("");
        long n = std::strtol(value.c_str(), nullptr, 10);
        n = std::clamp(n, 0L, 8L);  // the parser accepts 1 to 8 only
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
            state.meSingleFileUpdate = true;
            return RomFileKind::MeFirmwareFile;
        }
        return RomFileKind::BiosImage;
    }
    std::optional<std::uint32_t> regionOffset, regionLength;
    if (meRecord.size() >= 18) {
        regionOffset = me.sub(10, 4).u32le();
        regionLength = me.sub(14, 4).u32le();
    }
    if (fileLength != flashSize) {
        if (!regionOffset || *regionOffset > fileLength || fileLength - *regionOffset != *regionLength)
            return RomFileKind::MeDataUnreadable;
    }
    if (romFile.size() < 4096) return RomFileKind::RomDataUnreadable;
    auto tail = romFile.last(4096);
    if (!base::findTag(tail, "$BTS", 4091)) return RomFileKind::RomDataUnreadable;
    state.fullFlashImage = romFile;
    if (fileLength != flashSize) romFile = romFile.subspan(*regionOffset, *regionLength);
    return RomFileKind::FullFlashImage;
}

}  // namespace rom
