// Flash-time guards: single instance and environment, input blocking, keeping the system
// awake, and the lock, suspend and power-button guards with their restore steps. Every call to
// Windows goes through os::System; what to change and what to restore is decided here. The
// console control handler restores from Windows's handler thread, so every step that changes
// or restores a setting holds the guard state's mutex.
#include "core/flash_guards.h"

#include <array>
#include <mutex>
#include <string_view>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "core/output.h"
#include "core/session.h"
#include "options/slots.h"

namespace core {
namespace {

constexpr const char* kMutexName = "ORBWIN.{5B0E7C1A-3F64-4D2B-9A57-C4E81F2D6B90}";
constexpr const char* kWindowsPeKey = "SYSTEM\\ControlSet001\\Control\\MININT";
constexpr const char* kPoliciesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const char* kLockValue = "DisableLockWorkstation";
constexpr std::uint32_t kShutdownLevel = 0x100;
constexpr std::uint32_t kNotSaved = 255;

// GUID_SYSTEM_BUTTON_SUBGROUP and GUID_POWERBUTTON_ACTION
constexpr os::Guid kButtonSubgroup{0x4F971E89, 0xEEBD, 0x4455, {0xA8, 0xDE, 0x9E, 0x59, 0x04, 0x0E, 0x73, 0x47}};
constexpr os::Guid kPowerButtonAction{0x7648EFA3, 0xDD9C, 0x4E3E, {0xB5, 0x66, 0x50, 0xF9, 0x29, 0x38, 0x62, 0x80}};

constexpr std::array<std::string_view, 6> kNewerPowerFunctions = {
    "PowerGetActiveScheme",  "PowerSetActiveScheme",  "PowerWriteACValueIndex",
    "PowerWriteDCValueIndex", "PowerReadACValueIndex", "PowerReadDCValueIndex"};
constexpr std::array<std::string_view, 3> kOlderPowerFunctions = {"GetActivePwrScheme", "SetActivePwrScheme",
                                                                  "GetCurrentPowerPolicies"};

// In GLOBAL_POWER_POLICY the power-button AC and DC and sleep-button AC and DC action policies
// follow the 4-byte revision, 12 bytes each: action, flags, event code.
constexpr std::array<std::size_t, 4> kButtonPolicyOffsets = {4, 16, 28, 40};
constexpr std::uint32_t kActionNone = 0;
constexpr std::uint32_t kButtonPolicyFlags = 0x20000000;
constexpr std::uint32_t kButtonPolicyEvent = 4;

bool newerInterfaces(const Session& session) { return session.windows.osMajorVersion > 5; }

bool olderConsole(const Session& session) { return !newerInterfaces(session) && !session.guiMode; }

std::string withBackslash(std::string directory) {
    if (directory.empty() || directory.back() != '\\') directory += '\\';
    return directory;
}

void loadPowerLibrary(Session& session) {
    os::System& system = session.system;
    if (!system.loadPowerLibrary(withBackslash(system.systemDirectory()) + "Powrprof.DLL")) {
        print(session, "- LoadLibrary failure\n");
        return;
    }
    session.guards.powerLibraryLoaded = true;
    auto resolve = [&](auto& names) {
        for (std::string_view name : names) {
            if (!system.resolvePowerFunction(std::string(name))) {
                print(session, "- GetProcAddress \"%.*s\" failure\n", static_cast<int>(name.size()), name.data());
                return;
            }
        }
    };
    if (newerInterfaces(session))
        resolve(kNewerPowerFunctions);
    else
        resolve(kOlderPowerFunctions);
}

/// Newer interfaces: the power button does nothing, on AC and on battery. A write that went
/// through counts as a change even when a later call fails, so that the exit restores it.
bool changePowerButtonNewer(Session& session) {
    os::System& system = session.system;
    GuardState& guards = session.guards;
    auto scheme = system.powerGetActiveScheme();
    if (!scheme) {
        print(session, "- PowerGetActiveScheme failure\n");
        return false;
    }
    guards.activeSchemeGuid = scheme;
    auto ac = system.powerReadValueIndex(true, *scheme, kButtonSubgroup, kPowerButtonAction);
    if (!ac) {
        print(session, "- PowerReadACValueIndex data failure\n");
        return false;
    }
    guards.savedAcAction = *ac;
    auto dc = system.powerReadValueIndex(false, *scheme, kButtonSubgroup, kPowerButtonAction);
    if (!dc) {
        print(session, "- PowerReadDCValueIndex data failure\n");
        return false;
    }
    guards.savedDcAction = *dc;
    if (!system.powerWriteValueIndex(true, *scheme, kButtonSubgroup, kPowerButtonAction, kActionNone)) {
        print(session, "- Power Write ACValueIndex data failure\n");
        return false;
    }
    if (!system.powerWriteValueIndex(false, *scheme, kButtonSubgroup, kPowerButtonAction, kActionNone)) {
        print(session, "- Power Write DCValueIndex data failure\n");
        return true;
    }
    if (!system.powerSetActiveScheme(*scheme)) {
        print(session, "- PowerSetActiveScheme failure\n");
        return true;
    }
    return true;
}

/// Older interfaces: the power and sleep buttons do nothing, the policies as they were kept.
bool changePowerButtonOlder(Session& session) {
    os::System& system = session.system;
    GuardState& guards = session.guards;
    auto scheme = system.getActivePwrScheme();
    if (!scheme) {
        print(session, "- GetActivePwrScheme data failure\n");
        return false;
    }
    guards.savedSchemeId = *scheme;
    auto policies = system.getCurrentPowerPolicies();
    if (!policies) {
        print(session, "- GetCurrentPowerPolicies data failure\n");
        return false;
    }
    if (!guards.savedPolicies) {
        guards.savedPolicies = system.getCurrentPowerPolicies();
        if (!guards.savedPolicies) {
            print(session, "- GetCurrentPowerPolicies data failure\n");
            return false;
        }
    }
    for (std::size_t offset : kButtonPolicyOffsets) {
        std::span<std::uint8_t> global = policies->global;
        if (!base::store32le(global, offset, kActionNone) || !base::store32le(global, offset + 4, kButtonPolicyFlags) ||
            !base::store32le(global, offset + 8, kButtonPolicyEvent)) {
            print(session, "- GetCurrentPowerPolicies data failure\n");  // too short to hold the button policies
            return false;
        }
    }
    if (!system.setActivePwrScheme(guards.savedSchemeId, *policies)) {
        print(session, "- SetActivePwrScheme failure\n");
        return false;
    }
    return true;
}

/// Whether a restore step prints its failure: not from the console's close handler, whose
/// console is going away and whose thread must not write beside the main thread's output.
enum class Report { Print, Quiet };

void restorePowerButton(Session& session, Report report) {
    os::System& system = session.system;
    GuardState& guards = session.guards;
    auto failure = [&](const char* line) {
        if (report == Report::Print) printText(session, line);
    };
    if (newerInterfaces(session)) {
        if (guards.savedAcAction == kNotSaved || guards.savedDcAction == kNotSaved || !guards.activeSchemeGuid) return;
        const os::Guid& scheme = *guards.activeSchemeGuid;
        if (!system.powerWriteValueIndex(true, scheme, kButtonSubgroup, kPowerButtonAction, guards.savedAcAction)) {
            failure("- Power Write ACValueIndex data failure\n");
        } else if (!system.powerWriteValueIndex(false, scheme, kButtonSubgroup, kPowerButtonAction,
                                                guards.savedDcAction)) {
            failure("- Power Write DCValueIndex data failure\n");
        } else if (!system.powerSetActiveScheme(scheme)) {
            failure("- PowerSetActiveScheme failure\n");
        }
        return;
    }
    if (guards.savedPolicies && !system.setActivePwrScheme(guards.savedSchemeId, *guards.savedPolicies))
        failure("- Restore the Power Button action failure\n");
}

void disableWorkstationLock(Session& session) {
    os::System& system = session.system;
    GuardState& guards = session.guards;
    if (guards.lockWorkstationChanged) return;
    os::RegistryKey key = system.openKey(os::RegistryRoot::CurrentUser, kPoliciesKey, true);
    if (key) {
        auto value = system.queryDword(key, kLockValue);
        if (value && *value != 0) return;  // the user's own setting stays as it is
        // only an absent value or a DWORD 0 is changed: a value of another type is not ours
        if (!value && system.valueExists(key, kLockValue)) return;
    } else {
        key = system.createKey(os::RegistryRoot::CurrentUser, kPoliciesKey);
    }
    (void)system.setDword(key, kLockValue, 1);
    guards.lockWorkstationChanged = true;
    guards.savedLockWorkstation = 0;
}

void restoreWorkstationLock(Session& session) {
    os::System& system = session.system;
    GuardState& guards = session.guards;
    if (!guards.lockWorkstationChanged) return;
    os::RegistryKey key = system.openKey(os::RegistryRoot::CurrentUser, kPoliciesKey, true);
    (void)system.setDword(key, kLockValue, guards.savedLockWorkstation);
    guards.lockWorkstationChanged = false;
}

bool isWindowsPE(Session& session) {
    return static_cast<bool>(session.system.openKey(os::RegistryRoot::LocalMachine, kWindowsPeKey, false));
}

// The steps themselves; their callers hold the guard state's mutex.

void setInputBlocked(Session& session, bool block) {
    // Input is blocked again before every block of a pass: Ctrl+Alt+Del lets it through. The
    // screen-saver flag is ours alone and stays set until we clear it, so it is set once per
    // stretch of blocked input (under Wine each setting is a registry write: 2,300 of them were
    // a quarter of a 16 MiB flash).
    session.system.blockInput(block);
    if (!block || !session.guards.inputBlocked) session.system.setScreenSaverRunning(block);
    session.guards.inputBlocked = block;
}

void setAwake(Session& session, bool on) {
    using namespace os::execution_state;
    std::uint32_t flags = kContinuous;
    if (on) flags |= kSystemRequired | (newerInterfaces(session) ? kAwayModeRequired : 0);
    session.system.setThreadExecutionState(flags);
}

void leaveGuards(Session& session, Report report) {
    restoreWorkstationLock(session);
    if (session.guards.powerButtonChanged) {
        if (olderConsole(session)) session.system.closeSuspendDetectorHandle();
        session.guards.powerButtonChanged = false;
        restorePowerButton(session, report);
    }
}

void releaseLibrary(Session& session) {
    GuardState& guards = session.guards;
    guards.savedPolicies.reset();
    if (guards.activeSchemeGuid) session.system.releaseActiveScheme();
    guards.activeSchemeGuid.reset();
    if (guards.powerLibraryLoaded) session.system.freePowerLibrary();
    guards.powerLibraryLoaded = false;
}

/// The console window is closing: Windows ends the process a few seconds after the event, or
/// as soon as the handler lets it through, whatever the main thread is doing. The flash cannot
/// be saved, but the machine's settings can: the lock value and the power button as the guards
/// recorded them, and the input blocking with the screen-saver flag. The execution state needs
/// nothing: it belongs to the main thread and ends with it.
void restoreOnClose(Session& session, const RecordStep& record) {
    GuardState& guards = session.guards;
    guards.consoleClosed = true;
    leaveGuards(session, Report::Quiet);
    if (guards.inputBlocked) setInputBlocked(session, false);
    if (!guards.exitRestored && record) record(guards.exitCode.value_or(err::kUpdateCancel));
}

}  // namespace

int checkEnvironment(Session& session) {
    os::System& system = session.system;
    if (system.createNamedMutex(kMutexName) == os::MutexResult::AlreadyExists) {
        session.guards.anotherInstanceRuns = true;
        return err::kAlreadyRunning;
    }
    os::WindowsVersion version = system.windowsVersion();
    session.windows.osMajorVersion = version.major;
    session.windows.isNtPlatform = version.platformId == 2;
    loadPowerLibrary(session);
    session.windows.isWindowsPE = isWindowsPE(session);
    if (!session.windows.isWindowsPE) {
        // outside Windows PE the entire ME firmware update is not offered
        session.options.table.disallow(options::slot::kMeEntire);
        session.options.table.setSlotEnabled(options::slot::kMeEntire, false);
    }
    return 0;
}

void blockUserInput(Session& session, bool block) {
    std::lock_guard lock(session.guards.mutex);
    if (!session.guards.consoleClosed) setInputBlocked(session, block);
}

void keepSystemAwake(Session& session, bool on) {
    std::lock_guard lock(session.guards.mutex);
    if (!session.guards.consoleClosed) setAwake(session, on);
}

void enterFlashGuards(Session& session) {
    std::lock_guard lock(session.guards.mutex);
    if (session.guards.consoleClosed) return;
    disableWorkstationLock(session);
    if (olderConsole(session)) {
        if (session.system.startSuspendDetector())
            session.guards.detectorStarted = true;
        else
            session.system.writeStdout("\nERROR: Could not Create the Thread handler\n");
    }
    if (!session.guards.powerButtonChanged)
        session.guards.powerButtonChanged =
            newerInterfaces(session) ? changePowerButtonNewer(session) : changePowerButtonOlder(session);
}

void leaveFlashGuards(Session& session) {
    std::lock_guard lock(session.guards.mutex);
    if (!session.guards.consoleClosed) leaveGuards(session, Report::Print);
}

void installConsoleGuards(Session& session, RecordStep record) {
    if (!session.guiMode) {
        session.system.installConsoleCtrlHandler([&session, record = std::move(record)](unsigned event) {
            return handleConsoleEvent(session, event, record);
        });
    }
    session.system.setProcessShutdownLevel(kShutdownLevel);
}

bool handleConsoleEvent(Session& session, unsigned event, const RecordStep& record) {
    // Ctrl+C and Ctrl+Break must not stop a flash. Log-off and shutdown do not reach the
    // handler of a program that has loaded user32, as this one has (Windows ends it with the
    // session); were one to arrive, it is swallowed like Ctrl+C.
    if (os::consoleEventIgnored(event)) return true;
    if (event == os::console_event::kClose) {
        std::lock_guard lock(session.guards.mutex);
        if (!session.guards.consoleClosed) restoreOnClose(session, record);
    }
    return false;
}

void beginExit(Session& session, int code) {
    std::lock_guard lock(session.guards.mutex);
    session.guards.exitCode = code;
}

void restoreForExit(Session& session, int code, const RecordStep& record) {
    GuardState& guards = session.guards;
    std::lock_guard lock(guards.mutex);
    guards.exitCode = code;
    if (guards.consoleClosed) return;
    setAwake(session, false);
    leaveGuards(session, Report::Print);
    releaseLibrary(session);
    if (record) record(code);
    guards.exitRestored = true;
}

void releasePowerLibrary(Session& session) {
    std::lock_guard lock(session.guards.mutex);
    releaseLibrary(session);
}

}  // namespace core
