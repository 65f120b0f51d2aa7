// Fuzzes the setup-data parsing: segment lookup by name and the CMOS default images.
#include <cstddef>
#include <cstdint>

#include "rom/setup_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> module(data, size);
    (void)rom::FindSetupSegment(module, "RUN_CSEG");
    rom::SetupDefaults defaults = rom::BuildSetupDefaults(module);
    if (rom::ValidSetupDefaults(defaults) && defaults.optimal.size() != std::size_t{defaults.lastRegister} + 1) __builtin_trap();
    return 0;
}
