// Fuzzes the SMBIOS and NVRAM-CMOS preservation and the MA information update on a system
// NVRAM copy, an image's record area and two boot blocks from the input.
//
// Input: flags (1 /R, 2 /Ln, 4 /M with a 6-byte address, 8 /FUMA, 16 /MAI), the number of /R
// values (at most 7) and each value's byte, the record area's length, then the system's record
// area, the image's record area, the system's boot block and the image's (4 KB each; missing
// bytes are erased).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bios_fuzz_support.h"
#include "app/session.h"
#include "options/slots.h"
#include "os/fake_system.h"
#include "update/ma_information.h"
#include "update/smbios.h"

namespace {

constexpr std::uint32_t kFlashSize = 0x10000;
constexpr std::uint32_t kBootBlockSize = 0x1000;
constexpr std::uint32_t kNvramSize = 0x8000;

std::vector<std::uint8_t> part(fuzzing::Input& in, std::size_t length) {
    std::span<const std::uint8_t> bytes = in.bytes(length);
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    out.resize(length, 0xFF);
    return out;
}

/// Where a walk of the record area stops: after the last record whose header holds (size at
/// least 16 and inside the area, running offset the sum before it, used length from 16 to the
/// size).
std::size_t chainEnd(std::span<const std::uint8_t> area) {
    std::size_t at = 0;
    while (at + 16 <= area.size()) {
        auto word = [&](std::size_t offset) { return static_cast<std::size_t>(area[at + offset] | area[at + offset + 1] << 8); };
        const std::size_t size = word(4), running = word(6), used = word(8);
        if (size < 16 || size > area.size() - at || running != at || used < 16 || used > size) break;
        at += size;
    }
    return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace slot = options::slot;
    fuzzing::Input in({data, size});
    const std::uint8_t flags = in.u8();
    const std::uint8_t count = in.u8() % 8;
    std::vector<std::string> values;
    for (std::uint8_t i = 0; i < count; ++i) values.push_back(std::to_string(in.u8()));
    const std::uint16_t length = static_cast<std::uint16_t>(std::min<std::uint32_t>(in.u16(), kNvramSize));
    const std::vector<std::uint8_t> systemArea = part(in, length);
    const std::vector<std::uint8_t> imageArea = part(in, length);
    const std::vector<std::uint8_t> systemBootBlock = part(in, kBootBlockSize);
    const std::vector<std::uint8_t> imageBootBlock = part(in, kBootBlockSize);

    os::FakeSystem system;
    app::Session session(system, base::Language::English);
    platform::FlashState& s = session.flash;
    s.flashSize = kFlashSize;
    s.flashBase = platform::flashBaseFor(kFlashSize);
    s.nvramCopy.assign(kNvramSize, 0xFF);
    std::copy(systemArea.begin(), systemArea.end(), s.nvramCopy.begin());
    s.nvramSize = kNvramSize;
    s.nvramBlocks.push_back({s.flashBase, kNvramSize});
    s.nvramRecordAddress = s.flashBase;
    s.nvramRecordLength = length;
    s.bootBlockSize = kBootBlockSize;
    s.bootBlockData = systemBootBlock;
    auto& table = session.options.table;
    table.markGiven(slot::kNvram);
    if (flags & 1) {
        table.markGiven(slot::kSmbiosAll);
        for (const std::string& value : values) table.addValue(slot::kSmbiosAll, value);
    }
    if (flags & 2) table.markGiven(slot::kLoadCmos);
    if (flags & 4) {
        table.markGiven(slot::kMac);
        table.addValue(slot::kMac, "001122334455");
    }
    if (flags & 8) table.markGiven(slot::kForceMaBackup);
    if (flags & 16) table.markGiven(slot::kMaInfo);
    std::vector<std::uint8_t> image(kFlashSize, 0xFF);
    std::copy(imageArea.begin(), imageArea.end(), image.begin());
    std::copy(imageBootBlock.begin(), imageBootBlock.end(), image.end() - kBootBlockSize);
    session.rom.image.file = image;
    session.rom.image.bytes = session.rom.image.file;
    session.rom.image.loaded = true;

    try {
        const std::vector<std::uint8_t> nvramBefore = s.nvramCopy;
        if (update::PreserveSmbios(session) != 0) __builtin_trap();
        if (update::PreserveNvramCmos(session) != 0) __builtin_trap();
        // only the record areas change: the system's copy and the image's
        for (std::size_t i = length; i < kNvramSize; ++i)
            if (s.nvramCopy[i] != nvramBefore[i]) __builtin_trap();
        std::span<const std::uint8_t> bytes = session.rom.image.bytes;
        if (bytes.size() != kFlashSize) __builtin_trap();
        for (std::size_t i = length; i < kFlashSize; ++i)
            if (bytes[i] != image[i]) __builtin_trap();
        // the image's chain of records is never cut short
        if (chainEnd(bytes.first(length)) < chainEnd(std::span(image).first(length))) __builtin_trap();
        const int refused = update::RefuseBootBlockOnlyConflicts(session);
        const int code = refused ? refused : update::UpdateMaInformation(session);
        if (code != 0 && code != 4 && code != 6 && code != 12) __builtin_trap();
        bytes = session.rom.image.bytes;
        if (bytes.size() != kFlashSize) __builtin_trap();
    } catch (const os::ProcessExit&) {
    }
    return 0;
}
