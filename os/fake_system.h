// In-memory stand-in for Windows used by the native tests: a registry, scripted key presses
// and message-box answers, the captured console text and a record of the calls made.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "os/system.h"

namespace os {

class FakeSystem : public System {
public:
    using RegistryValue = std::variant<std::uint32_t, std::string>;

    unsigned consoleInputCodePage() override { return inputCodePage; }
    void setConsoleOutputCodePage(unsigned codePage) override;
    bool stdoutRedirected() override { return redirected; }
    bool allocateConsole() override;
    void writeStdout(std::string_view text) override {
        console.append(text);
        ++writes;
    }
    void flushStdout() override { ++flushes; }
    int readKeyNoEcho() override;
    /// Takes the next of `keys` as readKeyNoEcho does; recorded as "ReadTypedKey".
    int readTypedKey() override;

    void setProcessAffinity(std::uint32_t mask) override;
    [[noreturn]] void exitProcess(int value) override;

    RegistryKey createKey(RegistryRoot root, const std::string& path) override;
    RegistryKey openKey(RegistryRoot root, const std::string& path, bool writeAccess) override;
    bool setDword(const RegistryKey& key, const std::string& name, std::uint32_t value) override;
    bool setString(const RegistryKey& key, const std::string& name, const std::string& value) override;
    std::optional<std::uint32_t> queryDword(const RegistryKey& key, const std::string& name) override;
    bool valueExists(const RegistryKey& key, const std::string& name) override;

    std::optional<std::string> loadString(unsigned id) override;
    int messageBox(const std::string& text, const std::string& caption, unsigned type) override;

    // What a test reads back.
    /// The stored value, or nothing; paths compare without regard to case, as on Windows.
    std::optional<RegistryValue> registryValue(RegistryRoot root, const std::string& path,
                                               const std::string& name) const;
    bool registryKeyExists(RegistryRoot root, const std::string& path) const;
    /// Every call to Windows, in order, as a short text such as "AllocConsole".
    std::vector<std::string> calls;
    std::string console;
    int flushes = 0;
    int writes = 0;  // calls of writeStdout
    int keyReads = 0;
    struct MessageBoxShown {
        std::string text;
        std::string caption;
        unsigned type;
    };
    std::vector<MessageBoxShown> messageBoxes;

    // What a test scripts.
    unsigned inputCodePage = 437;
    unsigned outputCodePage = 437;
    bool redirected = false;
    bool registryWritable = true;
    bool moduleAvailable = true;
    std::deque<int> keys;                 // key presses; empty means end of input
    std::deque<int> messageBoxAnswers;    // answers; empty answers OK
    std::map<unsigned, std::string> strings;

    std::uint32_t tickCount() override { return clockMs; }
    void sleep(std::uint32_t milliseconds) override {
        clockMs += milliseconds;
        sleptMs += milliseconds;
    }
    std::uint32_t clockMs = 1000;  // the virtual clock
    std::uint64_t sleptMs = 0;

    WindowsVersion windowsVersion() override;
    std::string systemDirectory() override { return systemDir; }
    std::string windowsDirectory() override { return windowsDir; }

    MutexResult createNamedMutex(const std::string& name) override;
    void blockInput(bool block) override;
    void setScreenSaverRunning(bool running) override;
    void setThreadExecutionState(std::uint32_t flags) override;
    void installConsoleCtrlHandler(ConsoleEventHandler handler) override;
    /// Delivers a console control event as Windows does, here on the calling thread: the
    /// installed handler's answer (true: handled), nothing when none is installed (Windows's
    /// default handler would end the process). Recorded as "CtrlEvent 2" among the calls.
    std::optional<bool> raiseConsoleEvent(unsigned event);
    void setProcessShutdownLevel(std::uint32_t level) override;
    bool startSuspendDetector() override;
    void closeSuspendDetectorHandle() override;

    bool loadPowerLibrary(const std::string& path) override;
    bool resolvePowerFunction(const std::string& name) override;
    void freePowerLibrary() override;
    std::optional<Guid> powerGetActiveScheme() override;
    void releaseActiveScheme() override;
    bool powerSetActiveScheme(const Guid& scheme) override;
    std::optional<std::uint32_t> powerReadValueIndex(bool ac, const Guid& scheme, const Guid& subgroup,
                                                     const Guid& setting) override;
    bool powerWriteValueIndex(bool ac, const Guid& scheme, const Guid& subgroup, const Guid& setting,
                              std::uint32_t value) override;
    std::optional<std::uint32_t> getActivePwrScheme() override;
    std::optional<PowerPolicies> getCurrentPowerPolicies() override;
    bool setActivePwrScheme(std::uint32_t scheme, const PowerPolicies& policies) override;

    bool enableShutdownPrivilege() override;
    void exitWindows(unsigned flags) override;
    NativeShutdown nativeShutdown(const std::string& ntdllPath, int action) override;
    void shellExecuteHidden(const std::string& verb, const std::string& file, const std::string& parameters) override;

    /// Calls whose names are listed here fail ("BlockInput", "PowerReadDCValueIndex", ...).
    std::set<std::string> failing;
    /// Calls that fail this many times, then succeed.
    std::map<std::string, int> failingTimes;
    WindowsVersion version;
    std::string systemDir = "C:\\Windows\\system32";
    std::string windowsDir = "C:\\Windows";
    std::set<std::string> existingMutexes;  // names another instance holds
    bool powerLibraryPresent = true;
    std::set<std::string> missingPowerFunctions;
    Guid activeScheme{0x381b4222, 0xf694, 0x41f0, {0x96, 0x85, 0xff, 0x5b, 0xb2, 0x60, 0xdf, 0x2e}};
    /// The power-button action the machine has: on AC and on battery.
    std::uint32_t acAction = 3;
    std::uint32_t dcAction = 1;
    std::uint32_t activePwrScheme = 0;
    PowerPolicies currentPolicies{std::vector<std::uint8_t>(1216, 0x5A), std::vector<std::uint8_t>(1166, 0x3C)};
    bool ntdllPresent = true;
    bool ntShutdownExported = true;
    // What a test reads back.
    bool inputBlocked = false;
    std::uint32_t executionState = 0;
    bool detectorRunning = false;
    bool screenSaverRunning = false;  // the SPI_SETSCREENSAVERRUNNING flag
    ConsoleEventHandler consoleHandler;

    // The driver's file, service and device. Calls named in `failing` fail here too
    // ("OpenSCManager", "CreateService", "StartService", "ControlService", "DeleteService",
    // "CreateFile", "DeviceIoControl", "CloseHandle", "WriteFile", "DeleteFile").
    std::optional<bool> isWow64Process() override;
    std::string currentDirectory() override;
    ModulePath modulePath() override;
    std::optional<std::string> createTemporaryDirectory() override;
    bool removeDirectory(const std::string& path) override;
    std::optional<std::string> environmentVariable(const std::string& name) override;
    bool writeNewFile(const std::string& path, std::span<const std::uint8_t> bytes) override;
    bool deleteFile(const std::string& path) override;
    Handle openServiceManager() override;
    Handle openService(const Handle& manager, const std::string& name) override;
    Handle createKernelDriverService(const Handle& manager, const std::string& name, const std::string& path) override;
    std::uint32_t startService(const Handle& service) override;
    bool stopService(const Handle& service) override;
    bool deleteService(const Handle& service) override;
    Handle openDevice(const std::string& path, DeviceOpen mode) override;
    std::optional<std::uint32_t> deviceIoControl(const Handle& device, std::uint32_t code,
                                                 std::span<std::uint8_t> buffer) override;

    /// A kernel service the fake service manager knows.
    struct Service {
        std::string path;
        bool running = false;
        bool deleted = false;     // marked for deletion
        int opensAfterDelete = 0; // how often it still opens after DeleteService
    };
    std::map<std::string, Service> services;
    /// Errors StartService answers first, one per call, before it starts the service.
    std::vector<std::uint32_t> startErrors;
    /// How often a deleted service still opens before it is gone; -1: it never goes.
    int serviceLingers = 0;
    /// "IsWow64Process" reports this; nothing models a kernel32 without the function.
    std::optional<bool> wow64 = false;
    std::string currentDir = "C:\\WORK";
    /// What GetModuleFileName reports: the executable's path (a real file for the tests that
    /// read a trailer), or nothing with the error code below.
    std::optional<std::string> ownPath = "C:\\WORK\\ORBWIN.exe";
    std::uint32_t ownPathError = 0;
    /// Directories createTemporaryDirectory made and removeDirectory has not removed.
    std::set<std::string> directories;
    int temporaryDirectories = 0;
    std::map<std::string, std::string> environment;
    /// Files on the fake disk by full path (what writeNewFile wrote, or a test put there).
    std::map<std::string, std::vector<std::uint8_t>> files;
    /// Directories (with their trailing backslash) where no file can be written.
    std::set<std::string> readOnlyDirectories;
    /// One DeviceIoControl request as it reached the driver.
    struct IoControl {
        std::uint32_t code;
        std::vector<std::uint8_t> input;
    };
    std::vector<IoControl> ioControls;
    /// The driver's side of DeviceIoControl: fills the buffer and returns the byte count;
    /// unset, every request succeeds with the buffer unchanged and its full size returned.
    std::function<std::optional<std::uint32_t>(std::uint32_t code, std::span<std::uint8_t> buffer)> driver;
    /// Handles handed out and not yet closed, with what they are ("service HALIXW64", ...).
    std::map<std::uintptr_t, std::string> openHandles;

protected:
    void closeKey(std::uintptr_t handle) override;
    bool closeHandle(HandleKind kind, std::uintptr_t handle) override;

private:
    /// A power call fails when its library or function is missing or the test says so.
    bool powerCallFails(const std::string& name) const;
    static std::string keyName(RegistryRoot root, const std::string& path);
    std::map<std::string, std::map<std::string, RegistryValue>> registry_;
    std::map<std::uintptr_t, std::string> openKeys_;
    std::uintptr_t nextHandle_ = 1;
    Handle newHandle(HandleKind kind, std::string what);
    bool fails(const std::string& call) {
        if (failing.contains(call)) return true;
        auto times = failingTimes.find(call);
        if (times == failingTimes.end() || times->second == 0) return false;
        --times->second;
        return true;
    }
    std::uintptr_t nextDriverHandle_ = 0x1000;
};

}  // namespace os
