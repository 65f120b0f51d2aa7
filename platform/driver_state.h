// The driver's part of the session: the driver that was chosen and installed, its device
// handle, and the backend that serves the hardware requests.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "os/system.h"
#include "platform/driver_slots.h"
#include "platform/halix_client.h"

namespace platform {

class DriverStandIn;

/// Driver file, service and device path for one kind of Windows.
struct DriverChoice {
    std::string fileName;
    std::string serviceName;  // empty for the 9x driver, which has no service
    std::string devicePath;
    bool operator==(const DriverChoice&) const = default;
};

struct DriverState {
    /// True in the 64-bit build; a test clears it to model the 32-bit build.
    bool build64 = sizeof(void*) == 8;
    DriverChoice choice;
    /// Where the program wrote the driver file itself; empty: the current directory.
    std::string driverDirectory;
    /// The start-up code wrote the driver file from the executable's record: delete it once
    /// the driver is loaded.
    bool deleteAfterLoad = false;
    /// This run created the driver's service: it is removed at the end, whether the device
    /// opened or not.
    bool serviceInstalled = false;
    /// The driver file this run wrote and has not deleted yet (with deleteAfterLoad).
    std::string writtenDriverFile;
    std::span<const std::uint8_t> driverSlots = builtInDriverSlots();
    os::Handle device;
    std::unique_ptr<HalixClient> halix;
    DriverStandIn* standIn = nullptr;  // not owned; set when the board simulator serves the requests
};

}  // namespace platform
