// Driver installation: the driver choice, the service helpers, the driver file from the
// image slots, and loading and unloading the driver.
#include "platform/driver.h"

#include "core/session.h"
#include "platform/driver_stand_in.h"

namespace platform {
namespace {

constexpr std::uint32_t kPlatformWin32Nt = 2;  // VER_PLATFORM_WIN32_NT

std::string withTrailingBackslash(std::string directory) {
    if (directory.empty() || directory.back() != '\\') directory.push_back('\\');
    return directory;
}

/// The slot that carries the image of the chosen driver file.
std::string_view slotTagFor(const PlatformState& state) {
    if (!state.isNtPlatform) return kSlotTagWin9x;
    return state.is64BitSystem ? kSlotTagNt64 : kSlotTagNt32;
}

std::string driverFilePath(core::Session& session) {
    const PlatformState& state = session.platform;
    std::string directory = state.driverDirectory.empty() ? withTrailingBackslash(session.system.currentDirectory())
                                                          : state.driverDirectory;
    return directory + state.driver.fileName;
}

}  // namespace

DriverChoice chooseDriver(bool isNtPlatform, std::uint32_t majorVersion, bool is64BitSystem) {
    if (!isNtPlatform) return {"HALIXVXD.VXD", "", "\\\\.\\HALIXVXD.VXD"};
    std::string service = is64BitSystem ? "HALIXW64" : "HALIXSYS";
    // the Global name space of device names exists from Windows 2000 on
    std::string prefix = majorVersion > 4 ? "\\\\.\\Global\\" : "\\\\.\\";
    return {service + ".SYS", service, prefix + service};
}

bool detect64BitSystem(os::System& system, bool build64) {
    if (build64) return true;
    return system.isWow64Process().value_or(false);
}

bool StopService(os::System& system, const std::string& name) {
    os::Handle manager = system.openServiceManager();
    if (!manager) return false;
    os::Handle service = system.openService(manager, name);
    return service && system.stopService(service);
}

bool RemoveService(os::System& system, const std::string& name) {
    os::Handle manager = system.openServiceManager();
    if (!manager) return false;
    os::Handle service = system.openService(manager, name);
    if (!service) return false;
    bool deleted = system.deleteService(service);
    (void)service.close();
    // the service goes once its last handle is closed; wait until it no longer opens
    for (int check = 0; deleted && check < kServiceRemovalChecks; ++check) {
        os::Handle again = system.openService(manager, name);
        if (!again) break;
    }
    return deleted;
}

bool InstallService(os::System& system, const std::string& name, const std::string& path) {
    os::Handle manager = system.openServiceManager();
    if (!manager) return false;
    os::Handle service = system.createKernelDriverService(manager, name, path);
    return static_cast<bool>(service);
}

bool StartDriverService(os::System& system, const std::string& name) {
    os::Handle manager = system.openServiceManager();
    if (!manager) return false;
    os::Handle service = system.openService(manager, name);
    if (!service) return false;
    std::uint32_t error = system.startService(service);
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
    while (start <= path.size()) {
        std::size_t end = path.find(';', start);
        if (end == std::string::npos) end = path.size();
        add(path.substr(start, end - start));  // ";;" leaves an empty entry, which is skipped
        start = end + 1;
    }
    return candidates;
}

bool WriteDriverFromSlots(core::Session& session) {
    PlatformState& state = session.platform;
    std::span<const std::uint8_t> image = driverSlotImage(state.driverSlots, slotTagFor(state));
    if (!image.empty()) {
        for (const std::string& directory : driverCandidateDirectories(session.system)) {
            if (session.system.writeNewFile(directory + state.driver.fileName, image)) {
                state.driverDirectory = directory;
                return true;
            }
        }
    }
    state.driverDirectory.clear();
    return false;
}

bool LoadDriver(core::Session& session) {
    os::System& system = session.system;
    PlatformState& state = session.platform;
    os::WindowsVersion version = system.windowsVersion();
    state.isNtPlatform = version.platformId == kPlatformWin32Nt;
    state.is64BitSystem = detect64BitSystem(system, state.build64);
    state.driver = chooseDriver(state.isNtPlatform, version.major, state.is64BitSystem);
    if (allDriverSlotsFilled(state.driverSlots)) (void)WriteDriverFromSlots(session);
    std::string path = driverFilePath(session);
    if (state.isNtPlatform) {
        const std::string& name = state.driver.serviceName;
        // an instance left over from an earlier run goes first; creation and start failures
        // show as the device failing to open
        (void)StopService(system, name);
        (void)RemoveService(system, name);
        (void)RemoveService(system, name);
        (void)InstallService(system, name, path);
        (void)StartDriverService(system, name);
        state.device = OpenDriverDevice(system, state.driver);
    } else {
        // opening the driver file makes the system load the 9x driver
        state.device = system.openDevice(state.driver.devicePath, os::DeviceOpen::LoadVxd);
    }
    if (!state.device) return false;
    if (state.deleteAfterLoad) (void)system.deleteFile(path);
    state.halix = std::make_unique<HalixClient>(session);
    // a session built over another backend (a test's simulated board) keeps it
    if (!session.hardware) session.hardware = state.halix.get();
    return true;
}

bool UnloadDriver(core::Session& session) {
    PlatformState& state = session.platform;
    if (!state.device) return true;
    if (session.hardware == state.halix.get()) session.hardware = nullptr;
    state.halix.reset();
    bool closed = state.device.close();
    if (!state.isNtPlatform) return closed;  // closing the 9x driver's file unloads it
    (void)StopService(session.system, state.driver.serviceName);
    return RemoveService(session.system, state.driver.serviceName);
}

bool loadDriver(core::Session& session) {
    if (session.platform.standIn) return session.platform.standIn->load(session);
    return LoadDriver(session);
}

bool unloadDriver(core::Session& session) {
    if (session.platform.standIn) return session.platform.standIn->unload(session);
    return UnloadDriver(session);
}

}  // namespace platform
