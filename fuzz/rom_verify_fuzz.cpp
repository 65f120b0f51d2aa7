// Fuzzes the BIOS's ROM-file verification (request item 0x53): the BIOS's answers to the query
// and to the validation request are SMI answers from the input; the flash part and the ROM
// image are as the earlier stages leave them.
//
// Input: the request-frame version the BIOS answered to the probe, flags (1 the image is the
// event-log image, 2 an EC is present), the part's size in 4 KB less one (the ROM image has
// the same size), then the patches (the SMI answers).
#include <cstddef>
#include <cstdint>

#include "bios_fuzz_support.h"
#include "app/session.h"
#include "os/fake_system.h"
#include "platform/rom_verification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input in({data, size});
    fuzzing::Rig rig;
    auto& [system, machine, session, hardware] = rig;
    platform::FlashState& s = session.flash;

    s.frameVersion = in.u16();
    const std::uint8_t flags = in.u8();
    s.flashSize = (std::uint32_t{in.u8()} + 1) * 4096;
    s.flashBase = platform::flashBaseFor(s.flashSize);
    fuzzing::applyPatches(in, machine);
    session.update.romImageIsEventLogImage = (flags & 1) != 0;
    session.flash.ecPresent = (flags & 2) != 0;

    std::vector<std::uint8_t> image(s.flashSize);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    session.rom.image.bytes = image;

    std::vector<std::uint8_t> parameters(platform::parameter::kSize, 0);
    s.segmentF000 = {parameters.data(), static_cast<std::uint32_t>(parameters.size())};
    s.smiPort = 0xB2;
    if (!hardware.allocContiguousBuffer(platform::kSmiBufferSize, s.smiBuffer)) return 0;

    try {
        (void)platform::VerifyRomWithBios(session, session.rom.image.bytes);
        // the buffer the run goes on with is the one the driver holds
        if (s.smiBuffer.user && s.smiBuffer.length < platform::kSmiBufferSize) __builtin_trap();
    } catch (const os::ProcessExit&) {
    }
    (void)hardware.freeContiguousBuffer();
    return 0;
}
