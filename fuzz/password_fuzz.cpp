// Fuzzes the BIOS password check (request item 0x52): the BIOS's answers to the state request
// and to the submitted password are SMI answers from the input, the keys typed come from the
// input as well. Whatever the BIOS answers, the typed characters are wiped when the check ends.
//
// Input: the request-frame version the BIOS answered to the probe, the number of keys and the
// keys, then the patches (the SMI answers).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bios_fuzz_support.h"
#include "app/session.h"
#include "options/slots.h"
#include "os/fake_system.h"
#include "update/password.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input in({data, size});
    fuzzing::Rig rig;
    auto& [system, machine, session, hardware] = rig;
    platform::FlashState& s = session.flash;

    s.frameVersion = in.u16();
    for (std::uint8_t key : in.bytes(in.u8())) system.keys.push_back(key);
    fuzzing::applyPatches(in, machine);
    session.options.table.markGiven(options::slot::kMainBios);
    session.rom.image.loaded = true;

    std::vector<std::uint8_t> parameters(platform::parameter::kSize, 0);
    s.segmentF000 = {parameters.data(), static_cast<std::uint32_t>(parameters.size())};
    s.smiPort = 0xB2;
    if (!hardware.allocContiguousBuffer(platform::kSmiBufferSize, s.smiBuffer)) return 0;

    try {
        update::ConsolePasswordEntry console;
        update::SecretText typed;
        const int code = update::checkBiosPassword(session, console, typed);
        if (code != 0 && code != 79) __builtin_trap();
        const std::span<const char> left = typed.storage();
        if (!std::all_of(left.begin(), left.end(), [](char c) { return c == 0; })) __builtin_trap();
    } catch (const os::ProcessExit&) {
    }
    (void)hardware.freeContiguousBuffer();
    return 0;
}
