// Installing, starting and opening the hardware access driver, and removing it at exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/system.h"
#include "platform/driver_state.h"

namespace platform {

struct Session;

/// Start-up: the one place that opens the hardware backend and sets session.hardware: the
/// stand-in when there is one (the board simulator), else the installed driver's client.
bool openHardwareBackend(Session& session);
/// The cleanup: closes the device and removes the driver (or releases the stand-in).
bool closeHardwareBackend(Session& session);

/// The driver file, service and device path for this Windows.
DriverChoice chooseDriver(bool isNtPlatform, std::uint32_t majorVersion, bool is64BitSystem);
/// Always true in the 64-bit build; the 32-bit build asks IsWow64Process.
bool detect64BitSystem(os::System& system, bool build64);
/// The directories WriteDriverFromSlots tries, in order, each with a trailing backslash.
std::vector<std::string> driverCandidateDirectories(os::System& system);

/// Writes the driver file when the executable carries it, installs and starts the service and
/// opens the device; false when the device does not open.
bool installDriver(Session& session);
/// Closes the device and stops and removes the service.
bool removeDriver(Session& session);
/// Deletes the driver file this run wrote from the executable's record, and its directory.
void deleteWrittenDriverFile(Session& session);
bool WriteDriverFromSlots(Session& session);

bool StopService(os::System& system, const std::string& name);
bool RemoveService(os::System& system, const std::string& name);
bool InstallService(os::System& system, const std::string& name, const std::string& path);
bool StartDriverService(os::System& system, const std::string& name);
os::Handle OpenDriverDevice(os::System& system, const DriverChoice& driver);

/// How often RemoveService checks that the removal has taken effect.
inline constexpr int kServiceRemovalChecks = 4096;

}  // namespace platform
