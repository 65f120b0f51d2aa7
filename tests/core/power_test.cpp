// Restart and shutdown make exactly the Windows calls their options ask for (the fake only
// records them: nothing is ever shut down).
#include "core/power.h"

#include <gtest/gtest.h>

#include "options/slots.h"
#include "support/run_fixture.h"

namespace core {
namespace {

using testing_support::RunFixture;
namespace slot = options::slot;

std::vector<std::string> powerCalls(const os::FakeSystem& system) {
    std::vector<std::string> out;
    for (const std::string& call : system.calls)
        if (call.rfind("RegOpenKeyEx", 0) != 0 && call.rfind("RegCloseKey", 0) != 0) out.push_back(call);
    return out;
}

// The order matters on Windows: the token must be open and the privilege looked up before it can
// be adjusted, and ExitWindowsEx needs that privilege enabled.
const std::vector<std::string> kPrivilege = {"OpenProcessToken", "LookupPrivilegeValueA SeShutdownPrivilege",
                                             "AdjustTokenPrivileges"};

std::vector<std::string> withPrivilege(std::vector<std::string> rest) {
    std::vector<std::string> out = kPrivilege;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(Power, RestartAndShutdownCalls) {
    // NtShutdownSystem takes 1 for restart and 2 for power off, the reverse of the 9x command line
    // further down, where 1 is shutdown and 2 is restart.
    const std::vector<std::string> nativeReboot = {"LoadLibraryA C:\\Windows\\system32\\NTDLL.DLL", "NtShutdownSystem 1",
                                                   "FreeLibrary NTDLL"};
    const std::vector<std::string> nativeOff = {"LoadLibraryA C:\\Windows\\system32\\NTDLL.DLL", "NtShutdownSystem 2",
                                                "FreeLibrary NTDLL"};
    struct Case {
        const char* name;
        bool shutdown;
        int forceSlot;  // 0: none
        bool windowsPE;
        std::vector<std::string> calls;
    };
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // ExitWindowsEx goes first. The native call follows only when the force option is given or the
    // system is Windows PE, so /FREBOOT expects 3 privilege calls, 1 ExitWindowsEx and 3 native
    // calls.
    const Case cases[] = {
        {"/REBOOT", false, 0, false, withPrivilege({"ExitWindowsEx EWX_REBOOT EWX_FORCE"})},
        {"/FREBOOT", false, slot::kForceReboot, false, plus(withPrivilege({"ExitWindowsEx EWX_REBOOT EWX_FORCE"}), nativeReboot)},
        {"/REBOOT under PE", false, 0, true, plus(withPrivilege({"ExitWindowsEx EWX_REBOOT EWX_FORCE"}), nativeReboot)},
        {"/SHUTDOWN", true, 0, false, withPrivilege({"ExitWindowsEx EWX_SHUTDOWN EWX_FORCE"})},
        {"/FSHUTDOWN", true, slot::kForceShutdown, false, plus(withPrivilege({"ExitWindowsEx EWX_SHUTDOWN EWX_FORCE"}), nativeOff)},
        {"/SHUTDOWN under PE", true, 0, true, plus(withPrivilege({"ExitWindowsEx EWX_SHUTDOWN EWX_FORCE"}), nativeOff)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        if (c.forceSlot) f.session.options.table.markGiven(c.forceSlot);
        f.session.windows.isWindowsPE = c.windowsPE;
        EXPECT_EQ(c.shutdown ? shutdownSystem(f.session) : restartSystem(f.session), 0);
        EXPECT_EQ(powerCalls(f.system), c.calls);
    }
}

// The 9x path asks for no privilege, so a single ShellExecuteA is the whole expected list, and a
// stray token call would fail the comparison too.
TEST(Power, Windows9xStartsRundll32) {
    for (bool shutdown : {false, true}) {
        RunFixture f;
        f.session.windows.isNtPlatform = false;
        EXPECT_EQ(shutdown ? shutdownSystem(f.session) : restartSystem(f.session), 0);
        EXPECT_EQ(powerCalls(f.system),
                  (std::vector<std::string>{std::string("ShellExecuteA open C:\\Windows\\RUNDLL32.EXE shell32.dll,SHExitWindowsEx ") +
                                            (shutdown ? "1" : "2")}));
    }
}

TEST(Power, MissingPrivilegeOrLibrary) {
    RunFixture f;
    // With the lookup failing, restart stops before ExitWindowsEx and still answers 0, while
    // shutdown answers 65 for the same failure.
    f.system.failing.insert("LookupPrivilegeValueA");
    EXPECT_EQ(restartSystem(f.session), 0);  // a silent no-op
    EXPECT_EQ(shutdownSystem(f.session), 65);
    EXPECT_FALSE(std::count(f.system.calls.begin(), f.system.calls.end(), "ExitWindowsEx EWX_REBOOT EWX_FORCE"));

    RunFixture g;
    // The forced path needs the library: without it shutdown returns 65 and restart still returns
    // 0. Each force slot is marked before its call, because outside Windows PE the library is used
    // only when forced.
    g.system.ntdllPresent = false;
    g.session.options.table.markGiven(slot::kForceShutdown);
    EXPECT_EQ(shutdownSystem(g.session), 65);
    g.session.options.table.markGiven(slot::kForceReboot);
    EXPECT_EQ(restartSystem(g.session), 0);

    RunFixture h;  // a missing export is skipped silently
    h.system.ntShutdownExported = false;
    h.session.options.table.markGiven(slot::kForceShutdown);
    EXPECT_EQ(shutdownSystem(h.session), 0);
}

TEST(Power, StagesRestartBeforeShutdownAndOnlyInConsoleMode) {
    RunFixture f;
    // Shutdown is marked first, yet the restart call must come first, so the order is set by the
    // stages and not by the marking. Both calls appear because the fake returns from ExitWindowsEx
    // and the run goes on.
    f.session.options.table.markGiven(slot::kShutdown);
    f.session.options.table.markGiven(slot::kReboot);
    EXPECT_EQ(f.run({"ORBWIN.exe", "/S"}), 0) << f.system.console;
    std::vector<std::string> exits;
    for (const std::string& call : f.system.calls)
        if (call.rfind("ExitWindowsEx", 0) == 0) exits.push_back(call);
    EXPECT_EQ(exits, (std::vector<std::string>{"ExitWindowsEx EWX_REBOOT EWX_FORCE", "ExitWindowsEx EWX_SHUTDOWN EWX_FORCE"}));
    EXPECT_NE(f.system.console.find("- Program ended normally.\n<Press Any Key....>\n"), std::string::npos);

    RunFixture gui;
    gui.session.guiMode = true;
    gui.session.options.table.markGiven(slot::kReboot);
    EXPECT_TRUE(app::windowsStageHook(gui.session, app::Stage::Restart, {}));
    EXPECT_FALSE(std::count(gui.system.calls.begin(), gui.system.calls.end(), "ExitWindowsEx EWX_REBOOT EWX_FORCE"));
}

/// Records what reaches it instead of Windows.
struct RecordingStandIn : PowerStandIn {
    void take(Session&, PowerRequest request) override { requests.push_back(std::string(powerRequestText(request))); }
    std::vector<std::string> requests;
};

TEST(Power, AStandInTakesEveryFinalCallAndWindowsGetsNone) {
    struct Case {
        const char* name;
        bool shutdown;
        int forceSlot;  // 0: none
        bool windowsPE;
        bool nt;
        bool privilege;
        int result;
        std::vector<std::string> requests;
    };
    // The orderly request comes first, and a forced one follows under the same conditions as the
    // native call. 9x sends an orderly request too, although its real call is ShellExecuteA.
    // Without the privilege no request arrives, even with a force option.
    const Case cases[] = {
        {"/REBOOT", false, 0, false, true, true, 0, {"power restart (orderly)"}},
        {"/FREBOOT", false, slot::kForceReboot, false, true, true, 0, {"power restart (orderly)", "power restart (forced)"}},
        {"/REBOOT under PE", false, 0, true, true, true, 0, {"power restart (orderly)", "power restart (forced)"}},
        {"/SHUTDOWN", true, 0, false, true, true, 0, {"power shutdown (orderly)"}},
        {"/FSHUTDOWN", true, slot::kForceShutdown, false, true, true, 0, {"power shutdown (orderly)", "power shutdown (forced)"}},
        {"/SHUTDOWN under PE", true, 0, true, true, true, 0, {"power shutdown (orderly)", "power shutdown (forced)"}},
        {"restart on 9x", false, 0, false, false, true, 0, {"power restart (orderly)"}},
        {"shutdown on 9x", true, 0, false, false, true, 0, {"power shutdown (orderly)"}},
        // the privilege is asked for as in a real run, with the same outcome
        {"restart without privilege", false, slot::kForceReboot, false, true, false, 0, {}},
        {"shutdown without privilege", true, slot::kForceShutdown, false, true, false, 65, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        RecordingStandIn standIn;
        // The session is given the address of a local object, which is valid only for this pass of
        // the loop.
        f.session.powerStandIn = &standIn;
        if (c.forceSlot) f.session.options.table.markGiven(c.forceSlot);
        f.session.windows.isWindowsPE = c.windowsPE;
        f.session.windows.isNtPlatform = c.nt;
        if (!c.privilege) f.system.failing.insert("LookupPrivilegeValueA");
        EXPECT_EQ(c.shutdown ? shutdownSystem(f.session) : restartSystem(f.session), c.result);
        EXPECT_EQ(standIn.requests, c.requests);
        for (const std::string& call : powerCalls(f.system)) {
            EXPECT_FALSE(call.starts_with("ExitWindowsEx") || call.starts_with("NtShutdownSystem") ||
                         call.starts_with("LoadLibraryA") || call.starts_with("ShellExecuteA"))
                << call;
        }
        const std::vector<std::string> calls = powerCalls(f.system);
        if (c.nt) {
            EXPECT_EQ(calls.empty() ? "" : calls.front(), "OpenProcessToken");
        }
    }
}

}  // namespace
}  // namespace core
