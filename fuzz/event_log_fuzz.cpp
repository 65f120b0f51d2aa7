// Fuzzes the NVRAM record walk and the event-log clearing of /CLNEVNLOG on an NVRAM copy from
// the input, with the record area's place, the NVRAM block and the part as the BIOS's flash
// description could give them.
//
// Input: flags (1 a ROM image was loaded, 2 /N given), the record type looked for by the plain
// walk, the record area's address and length, the part's size in 64 KB (at least one), the
// NVRAM block's offset in the part in 4 KB, then the NVRAM copy.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bios_fuzz_support.h"
#include "app/session.h"
#include "options/slots.h"
#include "os/fake_system.h"
#include "update/event_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input in({data, size});
    const std::uint8_t flags = in.u8();
    const std::uint16_t type = in.u16();
    const std::uint32_t recordAddress = in.u32();
    const std::uint16_t recordLength = in.u16();
    const std::uint32_t flashSize = std::max<std::uint32_t>(in.u8() % 65, 1) * 0x10000;
    const std::uint32_t nvramOffset = std::uint32_t{in.u16()} * 4096;
    std::span<const std::uint8_t> rest = in.bytes(size);

    // the plain walk on the bytes as they are
    const std::vector<std::uint8_t> area(rest.begin(), rest.end());
    if (std::optional<std::uint32_t> at = update::findNvramRecord(area, type)) {
        if (*at > area.size() || area.size() - *at < update::kRecordHeaderSize) __builtin_trap();
    }

    os::FakeSystem system;
    app::Session session(system, base::Language::English);
    platform::FlashState& s = session.flash;
    s.flashSize = flashSize;
    s.flashBase = platform::flashBaseFor(flashSize);
    s.nvramCopy.assign(rest.begin(), rest.end());
    s.nvramSize = static_cast<std::uint32_t>(s.nvramCopy.size());
    s.nvramBlocks.push_back({s.flashBase + nvramOffset, s.nvramSize});
    s.nvramRecordAddress = recordAddress & 0xFFFFF;
    s.nvramRecordLength = recordLength;
    session.options.table.markGiven(options::slot::kClearEventLog);
    if (flags & 2) session.options.table.markGiven(options::slot::kNvram);
    std::vector<std::uint8_t> romImage(flags & 1 ? 16 : 0, 0);
    session.rom.image.loaded = (flags & 1) != 0;
    session.rom.image.bytes = romImage;

    try {
        const std::vector<std::uint8_t> before = s.nvramCopy;
        const int code = update::PrepareEventLogClear(session);
        if (s.nvramCopy.size() != before.size()) __builtin_trap();
        // only the record area may change
        std::span<std::uint8_t> records = update::nvramRecordArea(session);
        const std::size_t from = records.empty() ? 0 : static_cast<std::size_t>(records.data() - s.nvramCopy.data());
        for (std::size_t i = 0; i < before.size(); ++i)
            if (before[i] != s.nvramCopy[i] && (records.empty() || i < from || i - from >= records.size())) __builtin_trap();
        if (code == 0 && session.update.romImageIsEventLogImage && session.update.eventLogImage.size() != s.flashSize)
            __builtin_trap();
    } catch (const os::ProcessExit&) {
    }
    return 0;
}
