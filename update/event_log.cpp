// The NVRAM record area walk and the event-log clearing of /CLNEVNLOG.
#include "update/event_log.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "update/session.h"
#include "options/slots.h"

namespace update {
namespace {

namespace slot = options::slot;

constexpr std::uint32_t kUsedLengthAt = 8;

}  // namespace

std::optional<std::uint32_t> findNvramRecord(std::span<const std::uint8_t> area, std::uint16_t type) {
    const std::uint64_t length = area.size();
    std::uint64_t sum = 0;
    std::uint64_t at = 0;
    for (;;) {
        base::ByteReader header = base::ByteReader(area).sub(static_cast<std::size_t>(at), kRecordHeaderSize);
        const std::uint16_t recordType = header.u16le();
        header.skip(2);
        const std::uint16_t size = header.u16le();
        const std::uint16_t running = header.u16le();
        const std::uint16_t used = header.u16le();
        if (!header.ok()) return std::nullopt;
        if (size < kRecordHeaderSize || size > length || running != sum || used < kRecordHeaderSize) return std::nullopt;
        sum += size;
        if (sum >= length) return std::nullopt;
        if (recordType == type) return static_cast<std::uint32_t>(at);
        at += size;
    }
}

std::vector<std::uint8_t> imageOfCurrentNvram(const platform::FlashState& flash) {
    std::vector<std::uint8_t> image(flash.flashSize, 0xFF);
    if (!flash.nvramBlocks.empty() && flash.nvramBlocks.front().address >= flash.flashBase) {
        const std::uint64_t offset = flash.nvramBlocks.front().address - flash.flashBase;
        if (offset < image.size()) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(flash.nvramCopy.size(), image.size() - offset));
            std::copy_n(flash.nvramCopy.begin(), n, image.begin() + static_cast<std::ptrdiff_t>(offset));
        }
    }
    return image;
}

std::span<std::uint8_t> nvramRecordArea(Session& session) {
    platform::FlashState& flash = session.flash;
    // the copy holds the NVRAM from its first block on, wherever in the part that lies; the
    // record area's address is kept in 20 bits, so the offset into the copy is taken in 20 bits
    if (flash.nvramBlocks.empty()) return {};
    const std::uint32_t offset = (flash.nvramRecordAddress - flash.nvramBlocks.front().address) & 0xFFFFF;
    const std::uint32_t length = flash.nvramRecordLength;
    if (!base::fitsIn(flash.nvramCopy.size(), offset, length)) return {};
    return {flash.nvramCopy.data() + offset, length};
}

int PrepareEventLogClear(Session& session) {
    auto& table = session.options.table;
    if (!table.isGiven(slot::kClearEventLog) || table.isGiven(slot::kNvram)) return 0;
    std::span<std::uint8_t> area = nvramRecordArea(session);
    auto at = findNvramRecord(area, kEventLogRecord);
    if (!at) return err::kInvalidEventLog;
    std::span<std::uint8_t> record = area.subspan(*at);
    const std::optional<std::uint16_t> size = base::load16le(record, 4);
    const std::optional<std::uint16_t> used = base::load16le(record, kUsedLengthAt);
    if (!size || !used) return err::kInvalidEventLog;
    // the used length is the BIOS's word: nothing past the record itself is cleared
    const std::uint32_t end = std::min<std::uint32_t>(*used, *size);
    std::fill(record.begin() + kRecordHeaderSize, record.begin() + end, std::uint8_t{0xFF});
    if (!base::store16le(record, kUsedLengthAt, static_cast<std::uint16_t>(kRecordHeaderSize)))
        return err::kInvalidEventLog;

    if (!session.rom.image.exists()) {
        UpdateState& state = session.update;
        state.eventLogImage = imageOfCurrentNvram(session.flash);
        session.rom.image.bytes = state.eventLogImage;
        state.romImageIsEventLogImage = true;
        // only the event-log pass programs from this image: it holds nothing but the NVRAM,
        // so NCB and EC blocks (/Kn, /ECUF) are left alone as well
        for (int option : {slot::kMainBios, slot::kBootBlock, slot::kAllNcb, slot::kNcbNumbers, slot::kEcBlock,
                           slot::kEcUpdateNewer, slot::kUncheckFlashDescriptor})
            table.withdraw(option);
        table.markGiven(slot::kNoRomIdCheck);
    }
    return 0;
}

}  // namespace update
