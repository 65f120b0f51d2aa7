// ROM file checks before programming: the size check, the ROM ID check and the EC version
// comparison.
#include "update/rom_checks.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "options/slots.h"
#include "platform/flash_calls.h"
#include "platform/rom_verification.h"
#include "rom/rom_id.h"
#include "update/flash_records.h"
#include "update/session.h"

namespace update {
namespace {

namespace slot = options::slot;

// Decides whether a loaded ROM file fits the machine, and whether its EC firmware is newer than
// the one in flash. The size check runs first, and a failure there ends the sequence before the
// BIOS is asked. The ROM ID rule is built afresh from the options for each comparison. The EC
// comparison is separate and reports through a session flag, not its return value.
rom::RomIdRule romIdRule(const options::OptionTable& table) {
    rom::RomIdRule rule;
    rule.skip = table.isGiven(slot::kNoRomIdCheck);
    if (table.isGiven(slot::kRomIdLength)) {
        const std::string value = table.valueText(slot::kRomIdLength).value_or("");
        // Text without leading digits gives 0, and parsing stops at the first other character, so
        // "12x" gives 12.
        rule.length = std::strtol(value.c_str(), nullptr, 10);
    }
    return rule;
}

}  // namespace

int checkRomFileSize(Session& session) {
    return session.rom.image.bytes.size() != session.flash.flashSize ? err::kRomFileSize : 0;
}

int checkRomId(Session& session) {
    // the image /CLNEVNLOG made holds the NVRAM only: nothing for the BIOS to check
    if (!session.update.romImageIsEventLogImage) {
        // Any status returned here settles the check, even with verdict code 0; the ROM IDs are
        // compared only when there is none.
        if (auto status = platform::VerifyRomWithBios(session, session.rom.image.bytes)) {
            const platform::BiosVerdict verdict = platform::biosVerdict(*status);
            if (verdict.biosPrintedMessage) session.output.messageAlreadyShown = true;
            return verdict.code;
        }
    }
    const rom::RomId system = session.flash.systemRomId.value_or(rom::RomId{});
    return rom::CompareRomIds(system, session.rom.fileRomId, romIdRule(session.options.table));
}

int CheckRomFile(Session& session) {
    if (int code = checkRomFileSize(session); code != 0) return code;
    return checkRomId(session);
}

int CompareEcVersion(Session& session, std::span<const std::uint8_t> image) {
    const auto& ec = ecBlockRecord(session);
    if (!ec || session.options.table.isGiven(slot::kEcBlock) || !(ec->flags & 0x01)) return 0;
    std::vector<std::uint8_t> region(ec->regionSize / platform::kUnit * platform::kUnit, 0);
    if (!platform::readFlash(session, session.flash.flashBase + ec->regionOffset, region, nullptr))
        return err::kReadFlash;
    // versionOffset counts from the start of the EC region. With regionOffset 0x1000 and
    // versionOffset 0x20, the flash version is at byte 0x20 of the buffer and the file's at 0x1020
    // of the image.
    const std::uint64_t fileAt = std::uint64_t{ec->regionOffset} + ec->versionOffset;
    if (std::uint64_t{ec->versionOffset} + 4 > region.size() || fileAt + 4 > image.size()) return 0;
    const std::uint32_t flashVersion = base::ByteReader(region).sub(ec->versionOffset, 4).u32le() & ec->versionMask;
    const std::uint32_t fileVersion =
        base::ByteReader(image).sub(static_cast<std::size_t>(fileAt), 4).u32le() & ec->versionMask;
    // Equal or lower versions leave the flag as it was; it is not cleared here.
    if (fileVersion > flashVersion) session.update.ecNewer = true;
    return 0;
}

}  // namespace update
