// Restart and shutdown: an orderly forced request to Windows, followed by the native call
// for the forced variants and under Windows PE; RUNDLL32 on the Windows 9x line.
#include "core/power.h"

#include "base/error_codes.h"
#include "core/session.h"
#include "options/slots.h"

namespace core {
namespace {

constexpr int kNativeReboot = 1;
constexpr int kNativePowerOff = 2;

std::string inDirectory(std::string directory, const char* file) {
    if (directory.empty() || directory.back() != '\\') directory += '\\';
    return directory + file;
}

void startRundll(Session& session, const char* parameters) {
    session.system.shellExecuteHidden("open", inDirectory(session.system.windowsDirectory(), "RUNDLL32.EXE"),
                                      parameters);
}

}  // namespace

int restartSystem(Session& session) {
    os::System& system = session.system;
    if (!session.windows.isNtPlatform) {
        startRundll(session, "shell32.dll,SHExitWindowsEx 2");
        return 0;
    }
    if (!system.enableShutdownPrivilege()) return 0;
    system.exitWindows(os::exit_windows::kReboot | os::exit_windows::kForce);
    if (session.options.table.isGiven(options::slot::kForceReboot) || session.windows.isWindowsPE)
        (void)system.nativeShutdown(inDirectory(system.systemDirectory(), "NTDLL.DLL"), kNativeReboot);
    return 0;
}

int shutdownSystem(Session& session) {
    os::System& system = session.system;
    if (!session.windows.isNtPlatform) {
        startRundll(session, "shell32.dll,SHExitWindowsEx 1");
        return 0;
    }
    if (!system.enableShutdownPrivilege()) return err::kShutdown;
    system.exitWindows(os::exit_windows::kShutdown | os::exit_windows::kForce);
    if (session.options.table.isGiven(options::slot::kForceShutdown) || session.windows.isWindowsPE) {
        if (system.nativeShutdown(inDirectory(system.systemDirectory(), "NTDLL.DLL"), kNativePowerOff) ==
            os::NativeShutdown::LibraryMissing)
            return err::kShutdown;
    }
    return 0;
}

}  // namespace core
