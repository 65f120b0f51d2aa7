// Driver installation: the driver choice, the service helpers, the driver file from the
// image slots, and loading and unloading the driver.
#include "platform/driver.h"

#include "core/output.h"
#include "platform/session.h"
#include "platform/driver_stand_in.h"

namespace platform {
namespace {

constexpr std::uint32_t kPlatformWin32Nt = 2;  // VER_PLATFORM_WIN32_NT
constexpr std::uint32_t kErrorServiceDatabaseLocked = 1055;  // ERROR_SERVICE_DATABASE_LOCKED
constexpr std::uint32_t kErrorServiceRequestTimeout = 1053;  // ERROR_SERVICE_REQUEST_TIMEOUT
constexpr int kStartRetries = 60;
constexpr int kInstallAttempts = 2;
constexpr std::uint32_t kInstallRetryMs = 1000;

std::string withTrailingBackslash(std::string directory) {
    // The empty test comes first because back() on an empty string is undefined. "C:\Temp" gains a
    // backslash, while "C:\" stays as it is.
    if (directory.empty() || directory.back() != '\\') directory.push_back('\\');
    return directory;
}

/// The slot that carries the image of the chosen driver file.
std::string_view slotTagFor(const core::WindowsFacts& windows) {
    if (!windows.isNtPlatform) return kSlotTagWin9x;
    return windows.is64BitSystem ? kSlotTagNt64 : kSlotTagNt32;
}

std::string driverFilePath(Session& session) {
    const DriverState& state = session.driver;
    // An empty driverDirectory means no driver file was placed by the program, so the file is
    // expected in the current directory. A stored directory is joined as it stands and must
    // already end in a backslash.
    std::string directory = state.driverDirectory.empty() ? withTrailingBackslash(session.system.currentDirectory())
                                                          : state.driverDirectory;
    return directory + state.choice.fileName;
}

}  // namespace

// For example, NT with major version 5 and 64 bits gives the file HALIXW64.SYS, the service
// HALIXW64 and the device \\.\Global\HALIXW64; major version 4 drops the Global part. The 9x
// choice has an empty service name, so the service helpers are not for it.
DriverChoice chooseDriver(bool isNtPlatform, std::uint32_t majorVersion, bool is64BitSystem) {
    if (!isNtPlatform) return {"HALIXVXD.VXD", "", "\\\\.\\HALIXVXD.VXD"};
    std::string service = is64BitSystem ? "HALIXW64" : "HALIXSYS";
    // the Global name space of device names exists from Windows 2000 on
    std::string prefix = majorVersion > 4 ? "\\\\.\\Global\\" : "\\\\.\\";
    return {service + ".SYS", service, prefix + service};
}

bool detect64BitSystem(os::System& system, bool build64) {
    if (build64) return true;
    // A query that fails counts as a 32-bit system and so leads to the 32-bit driver.
    return system.isWow64Process().value_or(false);
}

bool StopService(os::System& system, const std::string& name) {
    os::Handle manager = system.openServiceManager();
    if (!manager) return false;
    os::Handle service = system.openService(manager, name);
    // False covers a service that does not exist as well as one that fails to stop.
    return service && system.stopService(service);
}

bool RemoveService(os::System& system, const std::string& name) {
    os::Handle manager = system.openServiceManager();
    if (!manager) return false;
    os::Handle service = system.openService(manager, name);
    if (!service) return false;
    // Windows only marks the service for deletion here, so the handle opened above has to be
    // closed before the wait, or it would itself keep the service alive.
    bool deleted = system.deleteService(service);
    (void)service.close();
    // the service goes once its last handle is closed; wait until it no longer opens
    for (int check = 0; deleted && check < kServiceRemovalChecks; ++check) {
        // Scoped to a single check, since a handle kept open would hold off the very removal being
        // waited for.
        os::Handle again = system.openService(manager, name);
        if (!again) break;
    }
    // True means the deletion was accepted; the loop can also run out of checks with the service
    // still opening.
    return deleted;
}

bool InstallService(os::System& system, const std::string& name, const std::string& path) {
    os::Handle manager = system.openServiceManager();
    if (!manager) return false;
    os::Handle service = system.createKernelDriverService(manager, name, path);
    // The handle only reports success; the service stays registered after it is closed.
    return static_cast<bool>(service);
}

bool StartDriverService(os::System& system, const std::string& name) {
    os::Handle manager = system.openServiceManager();
    if (!manager) return false;
    os::Handle service = system.openService(manager, name);
    if (!service) return false;
    std::uint32_t error = system.startService(service);
    // while the service manager starts another service its database is locked, and a driver
    // that is slow to load answers late: the start is tried again once a second for a minute
    // (a driver that came up meanwhile then answers that it is running)
    auto transient = [](std::uint32_t e) { return e == kErrorServiceDatabaseLocked || e == kErrorServiceRequestTimeout; };
    for (int retry = 0; transient(error) && retry < kStartRetries; ++retry) {
        system.sleep(1000);
        error = system.startService(service);
    }
    return error == 0 || error == os::kErrorServiceAlreadyRunning;
}

os::Handle OpenDriverDevice(os::System& system, const DriverChoice& driver) {
    return system.openDevice(driver.devicePath, os::DeviceOpen::ReadWrite);
}

std::vector<std::string> driverCandidateDirectories(os::System& system) {
    std::vector<std::string> candidates;
    auto add = [&](std::string directory) {
        if (!directory.empty()) candidates.push_back(withTrailingBackslash(std::move(directory)));
    };
    add(system.windowsDirectory());
    add(system.currentDirectory());
    std::string path = system.environmentVariable("PATH").value_or("");
    std::size_t start = 0;
    // With "A;B" start goes 0, 2, 4 and the loop ends, because the last entry sets end to the
    // size, 3. An empty PATH makes one pass that adds nothing.
    while (start <= path.size()) {
        std::size_t end = path.find(';', start);
        if (end == std::string::npos) end = path.size();
        add(path.substr(start, end - start));  // ";;" leaves an empty entry, which is skipped
        start = end + 1;
    }
    return candidates;
}

bool WriteDriverFromSlots(Session& session) {
    DriverState& state = session.driver;
    std::span<const std::uint8_t> image = driverSlotImage(state.driverSlots, slotTagFor(session.windows));
    if (!image.empty()) {
        for (const std::string& directory : driverCandidateDirectories(session.system)) {
            // A directory that refuses the file, for instance for lack of write access, just moves
            // the search on to the next one.
            if (session.system.writeNewFile(directory + state.choice.fileName, image)) {
                state.driverDirectory = directory;
                return true;
            }
        }
    }
    // Clearing drops any earlier directory, so that driverFilePath falls back to the current one.
    state.driverDirectory.clear();
    return false;
}

bool installDriver(Session& session) {
    os::System& system = session.system;
    DriverState& state = session.driver;
    core::WindowsFacts& windows = session.windows;
    os::WindowsVersion version = system.windowsVersion();
    windows.isNtPlatform = version.platformId == kPlatformWin32Nt;
    windows.is64BitSystem = detect64BitSystem(system, state.build64);
    state.choice = chooseDriver(windows.isNtPlatform, version.major, windows.is64BitSystem);
    // the driver the executable's record carries is written already
    if (!state.deleteAfterLoad && allDriverSlotsFilled(state.driverSlots)) (void)WriteDriverFromSlots(session);
    std::string path = driverFilePath(session);
    if (windows.isNtPlatform) {
        const std::string& name = state.choice.serviceName;
        // an instance left over from an earlier run goes first; creation and start failures
        // show as the device failing to open. A device that does not open gets the whole
        // sequence once more, a second later: the service manager has been seen to answer a
        // start while an instance removed just before was still going, and the same sequence
        // a moment later loads the driver
        for (int attempt = 0; attempt < kInstallAttempts && !state.device; ++attempt) {
            if (attempt > 0) system.sleep(kInstallRetryMs);
            (void)StopService(system, name);
            (void)RemoveService(system, name);
            (void)RemoveService(system, name);
            state.serviceInstalled = InstallService(system, name, path);
            (void)StartDriverService(system, name);
            state.device = OpenDriverDevice(system, state.choice);
        }
    } else {
        // opening the driver file makes the system load the 9x driver
        state.device = system.openDevice(state.choice.devicePath, os::DeviceOpen::LoadVxd);
    }
    if (state.deleteAfterLoad) state.writtenDriverFile = path;
    if (!state.device) return false;
    deleteWrittenDriverFile(session);
    return true;
}

void deleteWrittenDriverFile(Session& session) {
    DriverState& state = session.driver;
    if (state.writtenDriverFile.empty()) return;
    // a file the system still holds is tried again when the driver is removed
    if (!session.system.deleteFile(state.writtenDriverFile)) return;
    if (!state.driverDirectory.empty()) (void)session.system.removeDirectory(state.driverDirectory);
    state.writtenDriverFile.clear();
}

bool removeDriver(Session& session) {
    DriverState& state = session.driver;
    bool removed = true;
    if (state.device || state.serviceInstalled) {
        state.halix.reset();
        removed = !state.device || state.device.close();
        // a service this run installed goes on every way out, also when its device never
        // opened (closing the 9x driver's file unloads it)
        if (session.windows.isNtPlatform) {
            state.serviceInstalled = false;
            (void)StopService(session.system, state.choice.serviceName);
            removed = RemoveService(session.system, state.choice.serviceName);
        }
    }
    // the file written for a driver that never loaded goes too, with its directory, once the
    // system no longer holds it
    deleteWrittenDriverFile(session);
    return removed;
}

bool openHardwareBackend(Session& session) {
    DriverState& state = session.driver;
    if (state.standIn) {
        session.hardware = state.standIn->open(session);
        return session.hardware != nullptr;
    }
    if (!installDriver(session)) return false;
    const bool ntCodes = session.windows.isNtPlatform;
    // The output callback keeps a reference to the session, so the session must outlive the client
    // and stay at the same address.
    state.halix = std::make_unique<HalixClient>(session.system, state.device, ntCodes ? kHalixNtCodes : kHalix9xCodes,
                                                [&session](std::string_view line) { core::printText(session, line); });
    // a session built over another backend (a test's simulated board) keeps it
    if (!session.hardware) session.hardware = state.halix.get();
    return true;
}

bool closeHardwareBackend(Session& session) {
    DriverState& state = session.driver;
    if (state.standIn) {
        const bool closed = state.standIn->close(session);
        session.hardware = nullptr;
        return closed;
    }
    // Must come before removeDriver, which destroys the client and would leave this pointer
    // dangling. A backend that was set before opening is not the client and stays in place.
    if (state.device && session.hardware == state.halix.get()) session.hardware = nullptr;
    return removeDriver(session);
}

}  // namespace platform
