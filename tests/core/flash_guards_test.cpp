// The flash-time guards: single instance, Windows PE, input, execution state, workstation
// lock, power button, and that every way out restores what was changed.
#include "core/flash_guards.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/exit_path.h"
#include "options/slots.h"
#include "support/run_fixture.h"

namespace core {
namespace {

using testing_support::RunFixture;
namespace slot = options::slot;

constexpr const char* kPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const char* kMutex = "ORBWIN.{5B0E7C1A-3F64-4D2B-9A57-C4E81F2D6B90}";

std::optional<std::uint32_t> lockValue(const os::FakeSystem& system) {
    auto value = system.registryValue(os::RegistryRoot::CurrentUser, kPolicies, "DisableLockWorkstation");
    if (!value) return std::nullopt;
    return std::get<std::uint32_t>(*value);
}

bool called(const os::FakeSystem& system, const std::string& prefix) {
    return std::any_of(system.calls.begin(), system.calls.end(),
                       [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

std::size_t callIndex(const os::FakeSystem& system, const std::string& prefix) {
    auto it = std::find_if(system.calls.begin(), system.calls.end(),
                           [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
    return static_cast<std::size_t>(it - system.calls.begin());
}

TEST(CheckEnvironment, SecondInstanceFailsWith62BeforeAnythingElse) {
    RunFixture f;
    f.system.existingMutexes.insert(kMutex);
    EXPECT_EQ(f.run({"ORBWIN.exe", "BIOS.ROM", "/P"}), 62);
    EXPECT_NE(f.system.console.find("+ \r\n- Error: Program already running\n<Press Any Key....>\n"), std::string::npos)
        << f.system.console;
    EXPECT_FALSE(called(f.system, "LoadLibraryA")) << ::testing::PrintToString(f.system.calls);
    EXPECT_FALSE(called(f.system, "OpenSCManager"));
    EXPECT_FALSE(called(f.system, "BlockInput 1"));
    // what belongs to the first instance is left alone on the way out: its input, the
    // screen-saver flag, the execution state, the driver and the registry record
    for (const char* call : {"BlockInput", "SystemParametersInfoA", "SetThreadExecutionState", "ControlService",
                             "DeleteService", "RegCreateKeyEx", "RegSetValueEx"})
        EXPECT_FALSE(called(f.system, call)) << call << ": " << ::testing::PrintToString(f.system.calls);
    EXPECT_FALSE(f.record("ErrorCode"));
    EXPECT_EQ(f.system.calls.back(), "ExitProcess 62");
}

TEST(CheckEnvironment, EntireMeUpdateIsOfferedOnlyUnderWindowsPE) {
    for (bool pe : {false, true}) {
        SCOPED_TRACE(pe);
        RunFixture f;
        if (pe) f.system.createKey(os::RegistryRoot::LocalMachine, "SYSTEM\\ControlSet001\\Control\\MININT");
        EXPECT_EQ(checkEnvironment(f.session), 0);
        EXPECT_EQ(f.session.windows.isWindowsPE, pe);
        auto& table = f.session.options.table;
        EXPECT_EQ(table.isAllowed(slot::kMeEntire), pe);
        EXPECT_EQ(table.isListed(slot::kMeEntire), pe);
        EXPECT_EQ(table.slotEnabled(slot::kMeEntire), pe);
        EXPECT_TRUE(table.isAllowed(slot::kMeIgnition));
    }
}

TEST(CheckEnvironment, PowerLibraryFailureLines) {
    struct Case {
        std::uint32_t major;
        bool libraryPresent;
        const char* missing;
        const char* printed;
        const char* lastResolved;  // nothing is resolved after the first missing function
    };
    const Case cases[] = {
        {6, false, "", "- LoadLibrary failure\n", nullptr},
        {6, true, "", "", "GetProcAddress PowerReadDCValueIndex"},
        {10, true, "PowerWriteACValueIndex", "- GetProcAddress \"PowerWriteACValueIndex\" failure\n",
         "GetProcAddress PowerWriteACValueIndex"},
        {5, true, "SetActivePwrScheme", "- GetProcAddress \"SetActivePwrScheme\" failure\n",
         "GetProcAddress SetActivePwrScheme"},
        {5, true, "", "", "GetProcAddress GetCurrentPowerPolicies"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.missing) + " on " + std::to_string(c.major));
        RunFixture f;
        f.system.version.major = c.major;
        f.system.powerLibraryPresent = c.libraryPresent;
        if (*c.missing) f.system.missingPowerFunctions.insert(c.missing);
        EXPECT_EQ(checkEnvironment(f.session), 0);
        EXPECT_EQ(f.system.console, c.printed);
        EXPECT_TRUE(called(f.system, "LoadLibraryA C:\\Windows\\system32\\Powrprof.DLL"));
        std::vector<std::string> resolved;
        for (const std::string& call : f.system.calls)
            if (call.rfind("GetProcAddress", 0) == 0) resolved.push_back(call);
        if (c.lastResolved) {
            ASSERT_FALSE(resolved.empty());
            EXPECT_EQ(resolved.back(), c.lastResolved);
        } else {
            EXPECT_TRUE(resolved.empty());
        }
    }
}

TEST(Guards, InputBlockingAndExecutionState) {
    RunFixture f;
    blockUserInput(f.session, true);
    EXPECT_TRUE(f.system.inputBlocked);
    EXPECT_EQ(f.system.calls.back(), "SystemParametersInfoA SPI_SETSCREENSAVERRUNNING 1");
    blockUserInput(f.session, false);
    EXPECT_FALSE(f.system.inputBlocked);

    f.session.windows.osMajorVersion = 6;
    keepSystemAwake(f.session, true);
    EXPECT_EQ(f.system.executionState, 0x80000041u);  // continuous, system, away mode
    f.session.windows.osMajorVersion = 5;
    keepSystemAwake(f.session, true);
    EXPECT_EQ(f.system.executionState, 0x80000001u);
    keepSystemAwake(f.session, false);
    EXPECT_EQ(f.system.executionState, 0x80000000u);
}

TEST(Guards, ConsoleGuardsIgnoreBreaksButLetTheWindowClose) {
    EXPECT_TRUE(os::consoleEventIgnored(os::console_event::kCtrlC));
    EXPECT_TRUE(os::consoleEventIgnored(os::console_event::kCtrlBreak));
    EXPECT_TRUE(os::consoleEventIgnored(os::console_event::kLogoff));
    EXPECT_TRUE(os::consoleEventIgnored(os::console_event::kShutdown));
    EXPECT_FALSE(os::consoleEventIgnored(os::console_event::kClose));

    RunFixture console;
    installConsoleGuards(console.session);
    EXPECT_EQ(console.system.calls, (std::vector<std::string>{"SetConsoleCtrlHandler", "GetProcessShutdownParameters",
                                                              "SetProcessShutdownParameters 256"}));
    RunFixture gui;
    gui.session.guiMode = true;
    installConsoleGuards(gui.session);
    EXPECT_FALSE(called(gui.system, "SetConsoleCtrlHandler"));
    EXPECT_TRUE(called(gui.system, "SetProcessShutdownParameters 256"));
}

TEST(Guards, WorkstationLockIsDisabledAndOnlyTheProgramsOwnChangeIsUndone) {
    struct Case {
        const char* name;
        bool keyExists;
        std::optional<std::uint32_t> before;
        std::uint32_t after;
    };
    const Case cases[] = {
        {"no key", false, std::nullopt, 0},
        {"no value", true, std::nullopt, 0},
        {"zero", true, 0u, 0},
        {"already disabled", true, 1u, 1},
        {"other nonzero", true, 7u, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        if (c.keyExists) {
            os::RegistryKey key = f.system.createKey(os::RegistryRoot::CurrentUser, kPolicies);
            if (c.before) {
                ASSERT_TRUE(f.system.setDword(key, "DisableLockWorkstation", *c.before));
            }
        }
        enterFlashGuards(f.session);
        EXPECT_EQ(lockValue(f.system), c.before.value_or(0) ? *c.before : 1u);
        enterFlashGuards(f.session);  // entering twice changes nothing more
        leaveFlashGuards(f.session);
        EXPECT_EQ(lockValue(f.system), c.after);
        leaveFlashGuards(f.session);
        EXPECT_EQ(lockValue(f.system), c.after);
    }
}

TEST(Guards, AWorkstationLockValueOfAnotherTypeIsLeftAlone) {
    RunFixture f;
    {
        os::RegistryKey key = f.system.createKey(os::RegistryRoot::CurrentUser, kPolicies);
        ASSERT_TRUE(f.system.setString(key, "DisableLockWorkstation", "1"));
    }
    enterFlashGuards(f.session);
    leaveFlashGuards(f.session);
    EXPECT_EQ(f.system.registryValue(os::RegistryRoot::CurrentUser, kPolicies, "DisableLockWorkstation"),
              os::FakeSystem::RegistryValue(std::string("1")));
    EXPECT_FALSE(called(f.system, "RegSetValueEx REG_DWORD DisableLockWorkstation"));
}

TEST(Guards, PowerButtonActionsOnAcAndBatteryAreEachRestored) {
    RunFixture f;
    f.session.windows.osMajorVersion = 10;
    f.system.acAction = 3;  // shut down on AC
    f.system.dcAction = 1;  // sleep on battery
    enterFlashGuards(f.session);
    EXPECT_EQ(f.system.acAction, 0u);
    EXPECT_EQ(f.system.dcAction, 0u);
    EXPECT_TRUE(called(f.system, "PowerSetActiveScheme"));
    EXPECT_FALSE(called(f.system, "CreateThread"));  // newer systems refuse suspend by themselves
    leaveFlashGuards(f.session);
    EXPECT_EQ(f.system.acAction, 3u);
    EXPECT_EQ(f.system.dcAction, 1u);
    releasePowerLibrary(f.session);
    EXPECT_TRUE(called(f.system, "LocalFree scheme"));
}

TEST(Guards, PowerButtonFailureLines) {
    struct Case {
        const char* failing;
        const char* printed;
        bool acRestored;  // the AC write went through, so the exit must undo it
    };
    const Case cases[] = {
        {"PowerGetActiveScheme", "- PowerGetActiveScheme failure\n", false},
        {"PowerReadACValueIndex", "- PowerReadACValueIndex data failure\n", false},
        {"PowerReadDCValueIndex", "- PowerReadDCValueIndex data failure\n", false},
        {"PowerWriteACValueIndex", "- Power Write ACValueIndex data failure\n", false},
        {"PowerWriteDCValueIndex", "- Power Write DCValueIndex data failure\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        RunFixture f;
        f.session.windows.osMajorVersion = 6;
        f.system.acAction = 4;
        f.system.failing.insert(c.failing);
        enterFlashGuards(f.session);
        EXPECT_EQ(f.system.console, c.printed);
        f.system.failing.clear();
        leaveFlashGuards(f.session);
        EXPECT_EQ(f.system.acAction, 4u);
        EXPECT_EQ(called(f.system, "PowerWriteACValueIndex 4"), c.acRestored);
    }
}

TEST(Guards, OlderSystemsChangeTheButtonPoliciesAndStartTheDetectorInConsoleMode) {
    RunFixture f;
    f.session.windows.osMajorVersion = 5;
    f.system.activePwrScheme = 2;
    const os::PowerPolicies original = f.system.currentPolicies;
    enterFlashGuards(f.session);
    EXPECT_TRUE(f.system.detectorRunning);
    const auto& global = f.system.currentPolicies.global;
    for (std::size_t offset : {4u, 16u, 28u, 40u}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(global[offset], 0);  // action: none
        EXPECT_EQ(global[offset + 7], 0x20);
        EXPECT_EQ(global[offset + 8], 4);  // event code
    }
    EXPECT_EQ(global[52], 0x5A);  // nothing past the four button policies
    EXPECT_EQ(f.system.currentPolicies.machine, original.machine);
    leaveFlashGuards(f.session);
    EXPECT_EQ(f.system.currentPolicies.global, original.global);
    EXPECT_TRUE(called(f.system, "CloseHandle detector"));
    EXPECT_EQ(f.system.activePwrScheme, 2u);
}

TEST(Guards, DetectorThreadFailureIsReportedOnStandardOutputAndTheRunGoesOn) {
    RunFixture f;
    f.session.windows.osMajorVersion = 5;
    f.session.frontEnd = &f.session.frontEnds.quiet;  // written past the sink
    f.system.failing.insert("CreateThread");
    enterFlashGuards(f.session);
    EXPECT_EQ(f.system.console, "\nERROR: Could not Create the Thread handler\n");
    EXPECT_TRUE(f.session.guards.powerButtonChanged);
}

TEST(Guards, AFailureInTheMiddleOfFlashingRestoresEverythingBeforeTheProcessEnds) {
    RunFixture f;
    f.session.windows.osMajorVersion = 10;
    f.system.acAction = 2;
    f.system.dcAction = 1;
    enterFlashGuards(f.session);
    EXPECT_EQ(f.exitValueOf([&] { failWith(f.session, 38); }), 38);
    EXPECT_EQ(f.system.acAction, 2u);
    EXPECT_EQ(f.system.dcAction, 1u);
    EXPECT_EQ(lockValue(f.system), 0u);
    EXPECT_FALSE(f.system.inputBlocked);
    EXPECT_EQ(f.system.executionState, 0x80000000u);
    const std::size_t exit = callIndex(f.system, "ExitProcess");
    EXPECT_LT(callIndex(f.system, "PowerWriteDCValueIndex 1"), exit);
    EXPECT_LT(callIndex(f.system, "RegSetValueEx REG_DWORD DisableLockWorkstation"), exit);
}

}  // namespace
}  // namespace core
