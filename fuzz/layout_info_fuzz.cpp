// Fuzzes the analysis of the BIOS's layout information ("$IIM" and the records it names in the
// flash) on its own: the area searched is segment F0000h of the input's machine, the flash
// block table and part size come from the input as discovery would accept them.
//
// Input: the part's size in KB (clamped to 4 KB .. 16 MB), the number of blocks (up to 16)
// and each block's address and size, then the patches.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bios_fuzz_support.h"
#include "app/session.h"
#include "os/fake_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input in({data, size});
    fuzzing::Rig rig;
    auto& [system, machine, session, hardware] = rig;
    platform::FlashState& s = session.flash;

    s.flashSize = std::clamp<std::uint32_t>(in.u16(), 4, 0x4000) * 1024;
    s.flashBase = platform::flashBaseFor(s.flashSize);
    const int count = in.u8() % 17;
    for (int i = 0; i < count; ++i) {
        platform::FlashBlock block;
        block.address = in.u32();
        block.size = in.u32();
        // discovery keeps only tables whose blocks lie in the part
        if (block.address >= s.flashBase && block.size <= s.flashSize && block.address - s.flashBase <= s.flashSize - block.size)
            s.blocks.push_back(block);
    }
    fuzzing::applyPatches(in, machine);

    // the parameter block lies apart from the searched area, in a mapping of its own
    std::vector<std::uint8_t> parameters(platform::parameter::kSize, 0);
    s.segmentF000 = {parameters.data(), static_cast<std::uint32_t>(parameters.size())};
    s.smiPort = 0xB2;
    if (!hardware.allocContiguousBuffer(platform::kSmiBufferSize, s.smiBuffer)) return 0;

    try {
        const bool supported = platform::readBiosLayoutInfo(session, machine.fSegment);
        const platform::LayoutInfo& layout = s.layout;
        if (supported != layout.supported) __builtin_trap();
        if (layout.supported && (layout.entries.size() < 5 || layout.entries.size() != 5 + 10u * layout.entries[4]))
            __builtin_trap();
        if (!layout.names.empty() && (layout.names.size() < 5 || layout.names.size() != 5 + 18u * layout.names[4]))
            __builtin_trap();
    } catch (const os::ProcessExit&) {
    }
    return 0;
}
