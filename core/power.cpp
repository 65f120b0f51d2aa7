// Restart and shutdown: an orderly forced request to Windows, followed by the native call
// for the forced variants and under Windows PE; RUNDLL32 on the Windows 9x line.
#include "core/power.h"

#include "base/error_codes.h"
#include "core/session.h"
#include "options/slots.h"

namespace core {
namespace {

// Restarts or shuts down the machine. On a platform that is not NT, both requests go through
// RUNDLL32; otherwise the shutdown privilege is obtained first, then Windows is asked, and the
// native call follows for the forced options or under Windows PE. When session.powerStandIn is
// set, the three helpers pass it the request instead of making the system call.
constexpr int kNativeReboot = 1;
constexpr int kNativePowerOff = 2;

// Adds the separator only when it is missing: "C:\" and "C:\Windows" both give a well-formed path.
std::string inDirectory(std::string directory, const char* file) {
    if (directory.empty() || directory.back() != '\\') directory += '\\';
    return directory + file;
}

void startRundll(Session& session, const char* parameters, PowerRequest request) {
    if (session.powerStandIn) return session.powerStandIn->take(session, request);
    session.system.shellExecuteHidden("open", inDirectory(session.system.windowsDirectory(), "RUNDLL32.EXE"),
                                      parameters);
}

void exitWindows(Session& session, unsigned flags, PowerRequest request) {
    if (session.powerStandIn) return session.powerStandIn->take(session, request);
    session.system.exitWindows(flags);
}

/// The native immediate call; with a stand-in the library is not loaded at all, as loading
/// it is only the way to the call.
os::NativeShutdown nativeShutdown(Session& session, int action, PowerRequest request) {
    if (session.powerStandIn) {
        session.powerStandIn->take(session, request);
        return os::NativeShutdown::Called;
    }
    return session.system.nativeShutdown(inDirectory(session.system.systemDirectory(), "NTDLL.DLL"), action);
}

}  // namespace

std::string_view powerRequestText(PowerRequest request) {
    switch (request) {
    case PowerRequest::RestartOrderly: return "power restart (orderly)";
    case PowerRequest::RestartForced: return "power restart (forced)";
    case PowerRequest::ShutdownOrderly: return "power shutdown (orderly)";
    case PowerRequest::ShutdownForced: return "power shutdown (forced)";
    }
    // Reached only for a value outside the enumeration.
    return "power";
}

int restartSystem(Session& session) {
    os::System& system = session.system;
    if (!session.windows.isNtPlatform) {
        startRundll(session, "shell32.dll,SHExitWindowsEx 2", PowerRequest::RestartOrderly);
        return 0;
    }
    // Without the privilege nothing is requested, yet the result is still 0; shutdownSystem
    // reports the same case as an error.
    if (!system.enableShutdownPrivilege()) return 0;
    // The force flag is set even for the request labelled orderly; that label separates this step
    // from the native call below.
    exitWindows(session, os::exit_windows::kReboot | os::exit_windows::kForce, PowerRequest::RestartOrderly);
    // Windows PE gets the native call even without the force option.
    if (session.options.table.isGiven(options::slot::kForceReboot) || session.windows.isWindowsPE)
        (void)nativeShutdown(session, kNativeReboot, PowerRequest::RestartForced);
    return 0;
}

int shutdownSystem(Session& session) {
    os::System& system = session.system;
    if (!session.windows.isNtPlatform) {
        startRundll(session, "shell32.dll,SHExitWindowsEx 1", PowerRequest::ShutdownOrderly);
        return 0;
    }
    if (!system.enableShutdownPrivilege()) return err::kShutdown;
    exitWindows(session, os::exit_windows::kShutdown | os::exit_windows::kForce, PowerRequest::ShutdownOrderly);
    if (session.options.table.isGiven(options::slot::kForceShutdown) || session.windows.isWindowsPE) {
        // Only a missing library counts as a failure; other outcomes of the native call return 0.
        if (nativeShutdown(session, kNativePowerOff, PowerRequest::ShutdownForced) == os::NativeShutdown::LibraryMissing)
            return err::kShutdown;
    }
    return 0;
}

}  // namespace core
