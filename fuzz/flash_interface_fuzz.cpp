// Fuzzes the discovery of the BIOS flash interface: segment F0000h, the runtime data segment,
// the flash read through the service and the SMI answers all come from the input, laid over a
// blank machine or over one of the simulated boards. Then the CMOS-defaults and EC permission
// probes, and the release of the mappings.
//
// Input: the machine (0 blank, else a simulated board), flags (1 the options need the flash
// interface, 2 /E with an embedded image, 4 the failing read gives a wrong checksum), the
// service's answer to the open command, its answer to a failing read and the number of the
// first failing read, the embedded image's size in 4 KB, then the patches.
#include <cstddef>
#include <cstdint>

#include "bios_fuzz_support.h"
#include "app/session.h"
#include "options/slots.h"
#include "os/fake_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<fuzzing::Machine> boards = fuzzing::simulatedMachines();
    fuzzing::Input in({data, size});
    const std::uint8_t choice = in.u8();
    const std::uint8_t flags = in.u8();
    fuzzing::Rig rig(choice % (boards.size() + 1) != 0 ? boards[choice % (boards.size() + 1) - 1] : fuzzing::Machine{});
    auto& [system, machine, session, hardware] = rig;
    hardware.openStatus = in.u8();
    hardware.readStatus = in.u8();
    hardware.failingRead = in.u8();
    hardware.badChecksum = (flags & 4) != 0;
    const std::uint8_t embeddedUnits = in.u8();
    fuzzing::applyPatches(in, machine);

    session.options.ruleFlags.openFlashInterface = (flags & 1) != 0;
    if (flags & 2) {
        session.options.table.markGiven(options::slot::kEcBlock);
        session.rom.image.embedded.assign(std::size_t{embeddedUnits} * 4096, 0xFF);
    }
    try {
        const int code = platform::discoverFlashInterface(session);
        const platform::FlashState& s = session.flash;
        if (code == 0 && s.interfaceNeeded) {
            // what the later stages rely on
            if (s.bootBlockData.size() != s.bootBlockSize || s.nvramCopy.size() != s.nvramSize ||
                s.bootBlockBlocks > s.blocks.size() || s.bootBlockSize > s.flashSize)
                __builtin_trap();
            if (s.layout.supported && (s.layout.entries.size() < 5 || s.layout.entries.size() != 5 + 10u * s.layout.entries[4]))
                __builtin_trap();
            if (!s.layout.names.empty() && (s.layout.names.size() < 5 || s.layout.names.size() != 5 + 18u * s.layout.names[4]))
                __builtin_trap();
        }
        if (code == 0) {
            (void)platform::probeCmosDefaults(session);
            (void)platform::checkEcPermission(session, nullptr);
        }
        (void)platform::closeBiosMapping(session);
    } catch (const os::ProcessExit&) {
    }
    return 0;
}
