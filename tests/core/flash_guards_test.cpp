// The flash-time guards: single instance, Windows PE, input, execution state, workstation
// lock, power button, and that every way out restores what was changed.
#include "core/flash_guards.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/exit_path.h"
#include "base/error_codes.h"
#include "options/slots.h"
#include "support/run_fixture.h"

namespace core {
namespace {

using testing_support::RunFixture;
namespace slot = options::slot;

// The key under CurrentUser that holds DisableLockWorkstation. Tests either create it beforehand
// or leave it out, since the guards must cope with both.
constexpr const char* kPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
// Putting this name among the fake's existing mutexes makes a run look like a second instance. It
// must match the name the program uses, or the run would carry on instead of ending with 62.
constexpr const char* kMutex = "ORBWIN.{5B0E7C1A-3F64-4D2B-9A57-C4E81F2D6B90}";

// Gives nullopt when the key or value is absent. std::get throws if the stored value is not a
// DWORD, so tests that store a string there read registryValue directly instead.
std::optional<std::uint32_t> lockValue(const os::FakeSystem& system) {
    auto value = system.registryValue(os::RegistryRoot::CurrentUser, kPolicies, "DisableLockWorkstation");
    if (!value) return std::nullopt;
    return std::get<std::uint32_t>(*value);
}

// Matches by prefix, so a bare function name finds a call with whatever arguments follow, while
// "BlockInput 1" narrows it to one argument.
bool called(const os::FakeSystem& system, const std::string& prefix) {
    return std::any_of(system.calls.begin(), system.calls.end(),
                       [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

// Returns the position of the first match, or calls.size() when there is none. In an assertion
// that a call comes before the exit, a missing call therefore gets the largest possible index and
// fails the comparison.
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
    // The exit must be the last recorded call: anything logged after it would mean that work went
    // on once the process should have ended.
    EXPECT_EQ(f.system.calls.back(), "ExitProcess 62");
}

TEST(CheckEnvironment, EntireMeUpdateIsOfferedOnlyUnderWindowsPE) {
    for (bool pe : {false, true}) {
        SCOPED_TRACE(pe);
        RunFixture f;
        // The presence of this key is the one difference between the two passes, so every changed
        // expectation below follows from it. kMeIgnition is checked as a control: it stays allowed
        // in both passes.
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
    // The major version decides which functions are looked up: with nothing missing, version 6
    // ends with PowerReadDCValueIndex and version 5 with GetCurrentPowerPolicies. A null
    // lastResolved means that the library did not load, so no lookup may follow.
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
        // A missing library or function is reported on the console but is not fatal: the check
        // still returns 0 and the run may continue.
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

    // blocked again before every block: input each time, the screen-saver flag once per
    // stretch of blocked input, and again after a prompt let the keyboard through
    f.system.calls.clear();
    for (bool block : {true, true, true, false, true, true, false}) blockUserInput(f.session, block);
    EXPECT_EQ(f.system.calls, (std::vector<std::string>{
                                  "BlockInput 1", "SystemParametersInfoA SPI_SETSCREENSAVERRUNNING 1", "BlockInput 1",
                                  "BlockInput 1", "BlockInput 0", "SystemParametersInfoA SPI_SETSCREENSAVERRUNNING 0",
                                  "BlockInput 1", "SystemParametersInfoA SPI_SETSCREENSAVERRUNNING 1", "BlockInput 1",
                                  "BlockInput 0", "SystemParametersInfoA SPI_SETSCREENSAVERRUNNING 0"}));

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
    // Close is the exception: a handler that reports an event as handled stops further processing,
    // so the close must be answered with false for the window to go away.
    EXPECT_FALSE(os::consoleEventIgnored(os::console_event::kClose));

    RunFixture console;
    installConsoleGuards(console.session);
    // The whole call list is compared, so the order counts as well: the handler is installed
    // first, then the shutdown parameters are read and set. In GUI mode below, the handler is left
    // out but the shutdown parameters are still set.
    EXPECT_EQ(console.system.calls, (std::vector<std::string>{"SetConsoleCtrlHandler", "GetProcessShutdownParameters",
                                                              "SetProcessShutdownParameters 256"}));
    RunFixture gui;
    gui.session.guiMode = true;
    installConsoleGuards(gui.session);
    EXPECT_FALSE(called(gui.system, "SetConsoleCtrlHandler"));
    EXPECT_TRUE(called(gui.system, "SetProcessShutdownParameters 256"));
}

/// A console-mode session under its flash-time guards, as in the middle of programming: the
/// console handler installed with a record step that notes its codes, input blocked (unless
/// told otherwise), the guards entered.
struct Flashing : RunFixture {
    explicit Flashing(std::uint32_t major = 10) {
        session.windows.osMajorVersion = major;
        // The two actions differ from each other and from the 0 that the guards write, so a
        // swapped, skipped or half-done restore shows up in the final values.
        system.acAction = 3;  // shut down on AC
        system.dcAction = 1;  // sleep on battery
    }
    void start(bool blockInput = true) {
        // The handler goes in before anything is changed, so there is no moment at which a close
        // could find changes with nobody to undo them.
        installConsoleGuards(session, record());
        if (blockInput) blockUserInput(session, true);
        enterFlashGuards(session);
    }
    RecordStep record() {
        // The step captures this, so the fixture must stay at its address and outlive the handler
        // that holds the step.
        return [this](int code) { recorded.push_back(code); };
    }
    /// Raises the event and returns the handler's answer; `afterEvent` marks the calls it made.
    std::optional<bool> raise(unsigned event) {
        consoleBefore = system.console;
        const std::size_t at = system.calls.size();
        std::optional<bool> answer = system.raiseConsoleEvent(event);
        // The + 1 skips the entry that the fake logs for raising the event itself, leaving the
        // calls made by the handler. With an ignored event the list is therefore empty. It relies
        // on the fake logging at least that one entry.
        handlerCalls.assign(system.calls.begin() + static_cast<std::ptrdiff_t>(at) + 1, system.calls.end());
        afterEvent = system.calls.size();
        return answer;
    }
    /// What the main thread's run does afterwards: it goes on programming and then ends through
    /// the exit path.
    void mainThreadGoesOn(int code) {
        // These steps deliberately set the guards again before leaving them. After a close each of
        // them must do nothing, or the main thread would change settings that the handler has just
        // restored. After an ignored event they work as usual.
        blockUserInput(session, true);
        keepSystemAwake(session, true);
        enterFlashGuards(session);
        leaveFlashGuards(session);
        blockUserInput(session, false);
        restoreForExit(session, code, record());
    }
    std::vector<std::string> callsSinceEvent() const {
        return {system.calls.begin() + static_cast<std::ptrdiff_t>(afterEvent), system.calls.end()};
    }
    // Exit codes passed to the record step, in order. A single element shows that the handler and
    // the exit path did not both write the record.
    std::vector<int> recorded;
    std::vector<std::string> handlerCalls;
    std::size_t afterEvent = 0;
    std::string consoleBefore;
};

// Takes the list as an argument so that a test can count within handlerCalls alone, leaving out
// similar calls made while the guards were entered.
std::size_t countOf(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(),
                                                  [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

TEST(ConsoleHandler, ClosingRestoresOnlyWhatTheGuardsChanged) {
    using Value = os::FakeSystem::RegistryValue;
    // A row gives the state before the run, the failures to inject and what must be there after
    // the close. lockWritten is separate from after because an equal final value does not tell
    // whether the handler wrote it: a user's own 1 must stay without any write.
    struct Case {
        const char* name;
        bool keyExists;
        std::optional<Value> before;      // DisableLockWorkstation before the run
        std::optional<Value> after;       // and after the close
        bool lockWritten;                 // the handler wrote the lock value back
        std::uint32_t major = 10;
        const char* failingChange = "";   // a power call that fails while the guards are entered
        const char* failingRestore = "";  // one that fails while the handler restores
        bool inputBlocked = true;
        bool powerRestored = true;
    };
    const Case cases[] = {
        {"no key: an absent value comes back as 0", false, std::nullopt, Value(0u), true},
        {"no value", true, std::nullopt, Value(0u), true},
        {"DWORD 0", true, Value(0u), Value(0u), true},
        {"the user's own 1 stays as it is", true, Value(1u), Value(1u), false},
        {"a value of another type is never touched", true, Value(std::string("1")), Value(std::string("1")), false},
        {"the power-button change failed: nothing of it to restore", true, std::nullopt, Value(0u), true, 10,
         "PowerReadDCValueIndex", "", true, false},
        {"a failing restore prints nothing from the handler", true, std::nullopt, Value(0u), true, 10, "",
         "PowerWriteACValueIndex", true, false},
        {"input was not blocked: the screen-saver flag is left alone", true, std::nullopt, Value(0u), true, 10, "", "",
         false},
        {"older interfaces: the saved policies come back", true, std::nullopt, Value(0u), true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flashing f(c.major);
        f.system.activePwrScheme = 2;
        const os::PowerPolicies original = f.system.currentPolicies;
        if (c.keyExists) {
            os::RegistryKey key = f.system.createKey(os::RegistryRoot::CurrentUser, kPolicies);
            if (c.before && std::holds_alternative<std::uint32_t>(*c.before)) {
                ASSERT_TRUE(f.system.setDword(key, "DisableLockWorkstation", std::get<std::uint32_t>(*c.before)));
            } else if (c.before) {
                ASSERT_TRUE(f.system.setString(key, "DisableLockWorkstation", std::get<std::string>(*c.before)));
            }
        }
        // This failure acts while the guards are entered and is cleared straight afterwards, so
        // the restore is not hit by it. failingRestore is inserted after that point and so hits
        // the handler alone.
        if (*c.failingChange) f.system.failing.insert(c.failingChange);
        f.start(c.inputBlocked);
        f.system.failing.clear();
        if (*c.failingRestore) f.system.failing.insert(c.failingRestore);

        // The comparison with false also proves that a handler is installed: without one the fake
        // returns an empty optional, which does not equal false.
        EXPECT_EQ(f.raise(os::console_event::kClose), false);  // the close goes through
        const auto& during = f.handlerCalls;
        EXPECT_EQ(f.system.registryValue(os::RegistryRoot::CurrentUser, kPolicies, "DisableLockWorkstation"), c.after);
        EXPECT_EQ(countOf(during, "RegSetValueEx REG_DWORD DisableLockWorkstation"), c.lockWritten ? 1u : 0u)
            << ::testing::PrintToString(during);
        if (c.major > 5) {
            // A failed restore still leaves one logged attempt to write 3, so it counts as tried
            // though nothing was restored. When PowerReadDCValueIndex failed on entry, no action
            // had been written yet, so neither field holds and the expected count is 0.
            const bool writeTried = c.powerRestored || *c.failingRestore != '\0';
            EXPECT_EQ(countOf(during, "PowerWriteACValueIndex 3"), writeTried ? 1u : 0u);
            if (c.powerRestored) {
                EXPECT_EQ(f.system.acAction, 3u);
                EXPECT_EQ(f.system.dcAction, 1u);
                EXPECT_EQ(countOf(during, "PowerSetActiveScheme"), 1u);
            }
        } else {
            // On major version 5 the policies are restored as a whole, so the global block must
            // equal the copy taken before the guards were entered.
            EXPECT_EQ(f.system.currentPolicies.global, original.global);
            EXPECT_EQ(f.system.activePwrScheme, 2u);
            EXPECT_EQ(countOf(during, "CloseHandle detector"), 1u);
        }
        EXPECT_FALSE(f.system.inputBlocked);
        EXPECT_FALSE(f.system.screenSaverRunning);
        // Input and the screen-saver flag are released by the handler just when this program had
        // blocked them. Otherwise no such call may appear, since the state is not the program's to
        // change.
        EXPECT_EQ(countOf(during, "BlockInput 0"), c.inputBlocked ? 1u : 0u);
        EXPECT_EQ(countOf(during, "SystemParametersInfoA"), c.inputBlocked ? 1u : 0u);
        EXPECT_EQ(f.system.console, f.consoleBefore);
        EXPECT_EQ(f.recorded, std::vector<int>{err::kUpdateCancel});  // before the exit path began

        // the main thread goes on and ends through its exit path: it changes nothing any more
        f.system.failing.clear();
        // Clearing the failures first means that an empty call list below comes from the exit path
        // having nothing left to do, not from calls that could not succeed.
        f.mainThreadGoesOn(0);
        EXPECT_EQ(f.callsSinceEvent(), std::vector<std::string>{}) << ::testing::PrintToString(f.callsSinceEvent());
        EXPECT_EQ(f.recorded, std::vector<int>{err::kUpdateCancel});
    }
}

TEST(ConsoleHandler, BreaksLogOffAndShutdownAreIgnoredAndChangeNothing) {
    using namespace os::console_event;
    for (unsigned event : {kCtrlC, kCtrlBreak, kLogoff, kShutdown}) {
        SCOPED_TRACE(event);
        Flashing f;
        f.start();
        EXPECT_EQ(f.raise(event), true);
        EXPECT_EQ(f.handlerCalls, std::vector<std::string>{});
        // The next three checks show the guards still in force after the event: input blocked, the
        // lock value at 1 and the AC action at 0.
        EXPECT_TRUE(f.system.inputBlocked);
        EXPECT_EQ(lockValue(f.system), 1u);
        EXPECT_EQ(f.system.acAction, 0u);
        // the run ends normally and its exit path restores everything, once
        f.mainThreadGoesOn(0);
        EXPECT_EQ(lockValue(f.system), 0u);
        EXPECT_EQ(f.system.acAction, 3u);
        EXPECT_EQ(f.system.dcAction, 1u);
        EXPECT_FALSE(f.system.inputBlocked);
        EXPECT_EQ(f.system.executionState, 0x80000000u);
        // The record holds the run's own code 0, not kUpdateCancel, because an ignored event must
        // leave no trace in it.
        EXPECT_EQ(f.recorded, std::vector<int>{0});
    }
}

TEST(ConsoleHandler, WhicheverEndsTheRunFirstWritesTheRecordAndRestores) {
    {
        SCOPED_TRACE("the exit path has restored and recorded: the close finds nothing to do");
        Flashing f;
        f.start();
        blockUserInput(f.session, false);
        // beginExit fixes the code of the run before anything is restored. In this block
        // restoreForExit then completes the exit, so the later close has neither a record to write
        // nor a setting to put back.
        beginExit(f.session, err::kWriteFlash);
        restoreForExit(f.session, err::kWriteFlash, f.record());
        EXPECT_EQ(f.raise(os::console_event::kClose), false);
        EXPECT_EQ(f.handlerCalls, std::vector<std::string>{});
        EXPECT_EQ(f.recorded, std::vector<int>{err::kWriteFlash});
        EXPECT_EQ(lockValue(f.system), 0u);
    }
    {
        SCOPED_TRACE("the fail path has begun: the close records its code and restores");
        Flashing f;
        f.start();
        beginExit(f.session, err::kWriteFlash);
        // The close arrives between beginExit and restoreForExit. It must take over the code
        // already set, kWriteFlash, instead of recording kUpdateCancel, and do the restoring
        // itself. The main thread's restoreForExit afterwards then makes no calls.
        EXPECT_EQ(f.raise(os::console_event::kClose), false);
        EXPECT_EQ(f.recorded, std::vector<int>{err::kWriteFlash});
        EXPECT_EQ(lockValue(f.system), 0u);
        EXPECT_EQ(f.system.acAction, 3u);
        restoreForExit(f.session, err::kWriteFlash, f.record());
        EXPECT_EQ(f.callsSinceEvent(), std::vector<std::string>{});
        EXPECT_EQ(f.recorded, std::vector<int>{err::kWriteFlash});
    }
    {
        SCOPED_TRACE("a second close does nothing again");
        Flashing f;
        f.start();
        EXPECT_EQ(f.raise(os::console_event::kClose), false);
        // Without this check the empty list after the second close would prove little, as the
        // first one might have done nothing either.
        EXPECT_FALSE(f.handlerCalls.empty());
        EXPECT_EQ(f.raise(os::console_event::kClose), false);
        EXPECT_EQ(f.handlerCalls, std::vector<std::string>{});
        EXPECT_EQ(f.recorded, std::vector<int>{err::kUpdateCancel});
    }
}

TEST(ConsoleHandler, OnlyTheConsoleModeInstallsIt) {
    Flashing console;
    // EXPECT_FALSE on an optional tests whether it holds a value, so this means that no handler
    // answered, not that one answered false. The GUI check below reads the same way.
    EXPECT_FALSE(console.system.raiseConsoleEvent(os::console_event::kCtrlC));  // nothing installed yet
    console.start();
    EXPECT_EQ(console.system.raiseConsoleEvent(os::console_event::kCtrlC), true);
    Flashing gui;
    gui.session.guiMode = true;
    gui.start();
    EXPECT_FALSE(gui.system.raiseConsoleEvent(os::console_event::kClose));
    // With no handler in GUI mode the close restores nothing, so the guard's own 1 is still in
    // place.
    EXPECT_EQ(lockValue(gui.system), 1u);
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
        // A nonzero value already disables the lock and must be kept as it is, so 7 stays 7. An
        // absent value or 0 becomes 1.
        EXPECT_EQ(lockValue(f.system), c.before.value_or(0) ? *c.before : 1u);
        // The second entry must not save the guard's own 1 as the user's value. If it did, leaving
        // would write 1 back where 0 is expected.
        enterFlashGuards(f.session);  // entering twice changes nothing more
        leaveFlashGuards(f.session);
        EXPECT_EQ(lockValue(f.system), c.after);
        // Leaving again must be harmless too, because more than one way out may try to undo the
        // guards.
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
    // Checks the calls as well as the value: writing a DWORD and then putting the string back
    // would pass the comparison above but still count as touching it.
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
    // The active scheme is freed when the library is released, not when the guards are left, as
    // leaving still needs it to write the old actions back.
    releasePowerLibrary(f.session);
    EXPECT_TRUE(called(f.system, "LocalFree scheme"));
}

TEST(Guards, PowerButtonFailureLines) {
    struct Case {
        const char* failing;
        const char* printed;
        bool acRestored;  // the AC write went through, so the exit must undo it
    };
    // The rows follow the order of the steps: get the scheme, read AC, read DC, write AC, write
    // DC. A failure up to the AC write leaves nothing changed. When the DC write fails, AC has
    // already gone from 4 to 0 and must be put back.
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
        // Entering writes 0, so a write of 4 can come from the restore alone. The value check
        // above would pass either way in rows where AC never changed.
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
    // The four button policies are 12 bytes each, starting at 4, 16, 28 and 40. The last one
    // covers bytes 40 to 51, so byte 52 is the first that must keep its old content.
    for (std::size_t offset : {4u, 16u, 28u, 40u}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(global[offset], 0);  // action: none
        EXPECT_EQ(global[offset + 7], 0x20);
        EXPECT_EQ(global[offset + 8], 4);  // event code
    }
    EXPECT_EQ(global[52], 0x5A);  // nothing past the four button policies
    // The change is confined to the global block; the machine block must come through untouched.
    EXPECT_EQ(f.system.currentPolicies.machine, original.machine);
    leaveFlashGuards(f.session);
    EXPECT_EQ(f.system.currentPolicies.global, original.global);
    EXPECT_TRUE(called(f.system, "CloseHandle detector"));
    EXPECT_EQ(f.system.activePwrScheme, 2u);
}

TEST(Guards, DetectorThreadFailureIsReportedOnStandardOutputAndTheRunGoesOn) {
    RunFixture f;
    f.session.windows.osMajorVersion = 5;
    // The quiet front end is chosen so that the message can reach the console only by going round
    // it.
    f.session.frontEnd = &f.session.frontEnds.quiet;  // written past the sink
    f.system.failing.insert("CreateThread");
    enterFlashGuards(f.session);
    EXPECT_EQ(f.system.console, "\nERROR: Could not Create the Thread handler\n");
    // The button policies were changed even though the thread did not start, so the flag must stay
    // set for the way out to restore them.
    EXPECT_TRUE(f.session.guards.powerButtonChanged);
}

TEST(Guards, AFailureInTheMiddleOfFlashingRestoresEverythingBeforeTheProcessEnds) {
    RunFixture f;
    f.session.windows.osMajorVersion = 10;
    f.system.acAction = 2;
    f.system.dcAction = 1;
    enterFlashGuards(f.session);
    // The test never leaves the guards itself, so the restored values below must come from
    // failWith, which has to undo everything before it ends the process with 38.
    EXPECT_EQ(f.exitValueOf([&] { failWith(f.session, 38); }), 38);
    EXPECT_EQ(f.system.acAction, 2u);
    EXPECT_EQ(f.system.dcAction, 1u);
    EXPECT_EQ(lockValue(f.system), 0u);
    EXPECT_FALSE(f.system.inputBlocked);
    EXPECT_EQ(f.system.executionState, 0x80000000u);
    const std::size_t exit = callIndex(f.system, "ExitProcess");
    // The battery action was 1 before and 0 under the guards, so a write of 1 marks the restore,
    // and it has to come before the exit call.
    EXPECT_LT(callIndex(f.system, "PowerWriteDCValueIndex 1"), exit);
    EXPECT_LT(callIndex(f.system, "RegSetValueEx REG_DWORD DisableLockWorkstation"), exit);
}

}  // namespace
}  // namespace core
