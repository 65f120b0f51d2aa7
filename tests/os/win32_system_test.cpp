// The Win32 adapter against the real (Wine) registry, resources, code-page conversion and
// console control events.
#include "os/win32_system.h"

// the test raises console control events and watches the handler list through Windows itself
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

namespace os {
namespace {

TEST(Win32System, RegistryRoundTripUnderCurrentUser) {
    Win32System system;
    const std::string path = "Software\\QOR\\ORBWIN-adapter-test";
    {
        RegistryKey key = system.createKey(RegistryRoot::CurrentUser, path);
        ASSERT_TRUE(key);
        EXPECT_TRUE(system.setDword(key, "Number", 46));
        EXPECT_TRUE(system.setString(key, "Text", "错误: 程序已经运行"));
    }
    RegistryKey key = system.openKey(RegistryRoot::CurrentUser, path, false);
    ASSERT_TRUE(key);
    EXPECT_EQ(system.queryDword(key, "Number"), 46u);
    EXPECT_FALSE(system.queryDword(key, "Text"));  // a string is not a DWORD
    EXPECT_FALSE(system.queryDword(key, "Missing"));
    EXPECT_TRUE(system.valueExists(key, "Number"));
    EXPECT_TRUE(system.valueExists(key, "Text"));  // of any type
    EXPECT_FALSE(system.valueExists(key, "Missing"));
    EXPECT_FALSE(system.openKey(RegistryRoot::CurrentUser, path + "\\absent", false));

    // the stored string ends in its NUL: one wide character more than the text
    HKEY raw = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0, KEY_READ, &raw), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExW(raw, L"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, (widen("错误: 程序已经运行").size() + 1) * sizeof(wchar_t));
    RegCloseKey(raw);
}

TEST(Win32System, StringResourcesOfTheBuild) {
    Win32System system;
    EXPECT_EQ(system.loadString(10108), "Software\\QOR\\ORBWIN");
    EXPECT_EQ(system.loadString(10110), "ErrorCode");
    EXPECT_EQ(system.loadString(10111), "ErrorMessage");
    auto notice = system.loadString(10109);
    ASSERT_TRUE(notice);
#if defined(ORBWIN_CHINESE)
    EXPECT_EQ(notice->rfind("为确保", 0), 0u);
#else
    EXPECT_EQ(notice->rfind("To ensure that no other program interferes with the BIOS update process,\n", 0), 0u);
#endif
    EXPECT_FALSE(system.loadString(4242));
}

TEST(Win32System, ChineseTextsBecomeCodePage936Bytes) {
    // "错误" in code page 936
    EXPECT_EQ(narrow(widen("错误"), 936), "\xB4\xED\xCE\xF3");
    EXPECT_EQ(narrow(widen("- Error: Unknown command"), 1252), "- Error: Unknown command");
}

// A handler of the test's own, in the process's list before the adapter's: an event that the
// adapter's handler lets through reaches it. It handles the event, so the process lives on.
std::atomic<int> eventsLetThrough{0};
HANDLE letThrough = nullptr;  // set when one arrives
BOOL WINAPI nextHandler(DWORD) {
    ++eventsLetThrough;
    SetEvent(letThrough);
    return TRUE;
}

/// What the portable handler saw of one event.
struct Delivery {
    unsigned event;
    DWORD thread;
};

// Only Ctrl+C can be raised here: GenerateConsoleCtrlEvent makes no close event on Windows, and
// Wine's makes no Ctrl+Break either (it fails). What the handler does with each event is the
// portable handler's, tested natively.
TEST(Win32System, ConsoleEventsReachTheHandlerOnAThreadOfTheirOwnAndItsAnswerCounts) {
    // a console of the test's own, so that the events reach no other process
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));  // Ctrl+C is processed, not ignored
    letThrough = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(letThrough);
    ASSERT_TRUE(SetConsoleCtrlHandler(nextHandler, TRUE));
    {
        Win32System system;
        std::promise<Delivery> delivered;
        std::atomic<bool> answer{true};
        system.installConsoleCtrlHandler([&](unsigned event) {
            const bool handled = answer.load();
            delivered.set_value({event, GetCurrentThreadId()});
            return handled;
        });
        // handled first: the event ends with the adapter's handler; then let through
        for (bool handled : {true, false}) {
            SCOPED_TRACE(handled ? "handled" : "let through");
            delivered = {};
            std::future<Delivery> delivery = delivered.get_future();
            answer = handled;
            ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
            // a bound on the wait, not a measurement: the event comes on Windows's thread
            ASSERT_EQ(delivery.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            Delivery d = delivery.get();
            EXPECT_EQ(d.event, static_cast<unsigned>(CTRL_C_EVENT));
            EXPECT_NE(d.thread, GetCurrentThreadId());
        }
        EXPECT_EQ(WaitForSingleObject(letThrough, 30000), WAIT_OBJECT_0);
        EXPECT_EQ(eventsLetThrough.load(), 1);  // the handled one never reached the next handler
    }
    // the adapter took its handler out of the list: a Ctrl+C now goes to the next one alone
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(letThrough, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(eventsLetThrough.load(), 2);
    SetConsoleCtrlHandler(nextHandler, FALSE);
    CloseHandle(letThrough);
}

}  // namespace
}  // namespace os
