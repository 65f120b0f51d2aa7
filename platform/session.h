// The run's Session as the hardware access, the flash interface and the BIOS's ROM-file
// verification see it: the core part, the driver, the flash interface and the ROM image.
#pragma once

#include "core/session.h"
#include "platform/driver_state.h"
#include "platform/flash_state.h"
#include "rom/rom_state.h"

namespace platform {

class HardwareAccess;

struct Session : core::Session {
    using core::Session::Session;

    /// The driver client or the simulator; written only where the backend is opened and closed
    /// (openHardwareBackend, closeHardwareBackend). Not owned.
    HardwareAccess* hardware = nullptr;
    DriverState driver;
    FlashState flash;
    rom::RomState rom;
};

}  // namespace platform
