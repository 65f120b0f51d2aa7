// The Windows services the program uses, shaped by what its logic needs. The Win32 adapter
// translates each call to Windows; FakeSystem records them for the native tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace os {

/// Registry roots the program touches.
enum class RegistryRoot { LocalMachine, CurrentUser };

/// Message box styles and answers, with the Windows values so adapters pass them through.
namespace mb {
inline constexpr unsigned kOk = 0x0;
inline constexpr unsigned kOkCancel = 0x1;
inline constexpr unsigned kYesNo = 0x4;
inline constexpr unsigned kIconError = 0x10;
inline constexpr unsigned kIconWarning = 0x30;
inline constexpr unsigned kIconInformation = 0x40;
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;
}  // namespace mb

class System;

/// An open registry key; closes itself. Move-only, so a key is closed exactly once.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(System* system, std::uintptr_t handle) : system_(system), handle_(handle) {}
    RegistryKey(RegistryKey&& other) noexcept : system_(other.system_), handle_(other.handle_) { other.system_ = nullptr; }
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() { close(); }

    explicit operator bool() const { return system_ != nullptr; }
    std::uintptr_t handle() const { return handle_; }
    void close();

private:
    System* system_ = nullptr;  // not owned
    std::uintptr_t handle_ = 0;
};

/// The kinds of handle the System hands out for the driver; each closes through its own call.
enum class HandleKind { File, Service };

/// An open file, device or service handle; closes itself. Move-only, so it is closed once.
class Handle {
public:
    Handle() = default;
    Handle(System* system, HandleKind kind, std::uintptr_t value) : system_(system), kind_(kind), value_(value) {}
    Handle(Handle&& other) noexcept : system_(other.system_), kind_(other.kind_), value_(other.value_) {
        other.system_ = nullptr;
    }
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { (void)close(); }

    explicit operator bool() const { return system_ != nullptr; }
    std::uintptr_t value() const { return value_; }
    /// Closes the handle; the result of CloseHandle (true when nothing was open).
    bool close();

private:
    System* system_ = nullptr;  // not owned
    HandleKind kind_ = HandleKind::File;
    std::uintptr_t value_ = 0;
};

/// How the driver's device is opened: the NT device for requests, or the 9x driver file so
/// that the system loads it (access 0, disposition 0, FILE_FLAG_DELETE_ON_CLOSE).
enum class DeviceOpen { ReadWrite, LoadVxd };

/// GetLastError after StartService when the service runs already.
inline constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;

/// What GetVersionExA reports.
struct WindowsVersion {
    std::uint32_t platformId = 2;  // 2 is VER_PLATFORM_WIN32_NT
    std::uint32_t major = 6;
    std::uint32_t minor = 1;
};

enum class MutexResult { Created, AlreadyExists, Failed };

/// The running module's own file, or the error code of the failed query.
struct ModulePath {
    std::optional<std::string> path;
    std::uint32_t error = 0;  // GetLastError when there is no path
};

/// A GUID as the power-management interfaces take it.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
    bool operator==(const Guid&) const = default;
};

/// The two policy structures of the older power interfaces, as raw bytes.
struct PowerPolicies {
    std::vector<std::uint8_t> global;   // GLOBAL_POWER_POLICY
    std::vector<std::uint8_t> machine;  // POWER_POLICY
};

/// How the native shutdown call went.
enum class NativeShutdown { LibraryMissing, FunctionMissing, Called };

/// Console control events (CTRL_C_EVENT ...), with the Windows values.
namespace console_event {
inline constexpr unsigned kCtrlC = 0;
inline constexpr unsigned kCtrlBreak = 1;
inline constexpr unsigned kClose = 2;
inline constexpr unsigned kLogoff = 5;
inline constexpr unsigned kShutdown = 6;
}  // namespace console_event

/// The console control handler's answer: Ctrl+C, Ctrl+Break, log-off and shutdown are
/// swallowed while the program runs; closing the console window goes through.
constexpr bool consoleEventIgnored(unsigned event) {
    return event == console_event::kCtrlC || event == console_event::kCtrlBreak ||
           event == console_event::kLogoff || event == console_event::kShutdown;
}

/// The program's console control handler. Windows calls it on a thread of its own, while the
/// main thread goes on; true when the event is handled (ignored), false to let it through to
/// the next handler, in the end the default one, which ends the process.
using ConsoleEventHandler = std::function<bool(unsigned event)>;

/// Flags of ExitWindowsEx and SetThreadExecutionState, with the Windows values.
namespace exit_windows {
inline constexpr unsigned kShutdown = 0x1;
inline constexpr unsigned kReboot = 0x2;
inline constexpr unsigned kForce = 0x4;
}  // namespace exit_windows
namespace execution_state {
inline constexpr std::uint32_t kSystemRequired = 0x1;
inline constexpr std::uint32_t kAwayModeRequired = 0x40;
inline constexpr std::uint32_t kContinuous = 0x80000000;
}  // namespace execution_state

/// Thrown by FakeSystem::exitProcess so that a test can watch the process end.
struct ProcessExit {
    int value;
};

class System {
public:
    virtual ~System() = default;

    // Console and standard streams. Texts are UTF-8; the adapter converts them to the code
    // page selected for the console output.
    virtual unsigned consoleInputCodePage() = 0;
    virtual void setConsoleOutputCodePage(unsigned codePage) = 0;
    /// True when standard output already goes to a file or pipe (a script redirected it).
    virtual bool stdoutRedirected() = 0;
    /// AllocConsole and attach standard output (and input) to it.
    virtual bool allocateConsole() = 0;
    virtual void writeStdout(std::string_view text) = 0;
    virtual void flushStdout() = 0;
    /// Waits for one key press without echo; the end of a redirected input counts as a key.
    virtual int readKeyNoEcho() = 0;
    /// One typed character without echo, keeping what was typed ahead (the password prompt
    /// reads key after key); keys that type no character (Shift, ...) are passed over; -1 at
    /// the end of a redirected input.
    virtual int readTypedKey() = 0;

    // Process.
    virtual void setProcessAffinity(std::uint32_t mask) = 0;
    [[noreturn]] virtual void exitProcess(int value) = 0;

    // Registry. Open and create return an empty key on failure.
    virtual RegistryKey createKey(RegistryRoot root, const std::string& path) = 0;
    virtual RegistryKey openKey(RegistryRoot root, const std::string& path, bool writeAccess) = 0;
    [[nodiscard]] virtual bool setDword(const RegistryKey& key, const std::string& name, std::uint32_t value) = 0;
    [[nodiscard]] virtual bool setString(const RegistryKey& key, const std::string& name, const std::string& value) = 0;
    /// The value when it is a DWORD; nothing when it is absent or of another type.
    virtual std::optional<std::uint32_t> queryDword(const RegistryKey& key, const std::string& name) = 0;
    /// Whether the key holds a value of that name, of any type.
    virtual bool valueExists(const RegistryKey& key, const std::string& name) = 0;

    // Module resources and the user interface.
    /// The string resource, or nothing when the module or the string is unavailable.
    virtual std::optional<std::string> loadString(unsigned id) = 0;
    /// Shows a message box and returns the button pressed (mb::kAnswerOk, ...).
    virtual int messageBox(const std::string& text, const std::string& caption, unsigned type) = 0;
    /// The window the message boxes belong to from now on (0: none): the dialog's, while it exists.
    virtual void setMessageBoxOwner(std::uintptr_t) {}

    // Time. The fake's clock is virtual: sleeping advances it, nothing really waits.
    /// A millisecond clock (GetTickCount).
    virtual std::uint32_t tickCount() = 0;
    virtual void sleep(std::uint32_t milliseconds) = 0;

    // Version facts and directories.
    virtual WindowsVersion windowsVersion() = 0;
    virtual std::string systemDirectory() = 0;
    virtual std::string windowsDirectory() = 0;

    // Flash-time guards.
    /// Creates the named mutex, initially owned; it stays open until the process ends.
    virtual MutexResult createNamedMutex(const std::string& name) = 0;
    virtual void blockInput(bool block) = 0;
    /// SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, running, no buffer, no update flags).
    virtual void setScreenSaverRunning(bool running) = 0;
    virtual void setThreadExecutionState(std::uint32_t flags) = 0;
    /// Installs the console control handler: every console control event goes to the handler,
    /// and its answer to Windows.
    virtual void installConsoleCtrlHandler(ConsoleEventHandler handler) = 0;
    /// Reads the shutdown parameters (unused) and sets the level with no flags.
    virtual void setProcessShutdownLevel(std::uint32_t level) = 0;
    /// Starts the thread whose hidden window refuses suspend requests; false when the thread
    /// could not be created.
    virtual bool startSuspendDetector() = 0;
    /// Closes the detector thread's handle; the thread runs until the process ends.
    virtual void closeSuspendDetectorHandle() = 0;

    // The power library ("Powrprof.DLL"), loaded by path, and its two interface sets.
    virtual bool loadPowerLibrary(const std::string& path) = 0;
    virtual bool resolvePowerFunction(const std::string& name) = 0;
    virtual void freePowerLibrary() = 0;
    virtual std::optional<Guid> powerGetActiveScheme() = 0;
    /// LocalFree of the scheme GUID that powerGetActiveScheme returned.
    virtual void releaseActiveScheme() = 0;
    virtual bool powerSetActiveScheme(const Guid& scheme) = 0;
    virtual std::optional<std::uint32_t> powerReadValueIndex(bool ac, const Guid& scheme, const Guid& subgroup,
                                                             const Guid& setting) = 0;
    [[nodiscard]] virtual bool powerWriteValueIndex(bool ac, const Guid& scheme, const Guid& subgroup,
                                                    const Guid& setting, std::uint32_t value) = 0;
    virtual std::optional<std::uint32_t> getActivePwrScheme() = 0;
    virtual std::optional<PowerPolicies> getCurrentPowerPolicies() = 0;
    [[nodiscard]] virtual bool setActivePwrScheme(std::uint32_t scheme, const PowerPolicies& policies) = 0;

    // Shutdown and restart.
    /// Opens the process token, looks up and enables SeShutdownPrivilege; false when the
    /// token or the privilege could not be obtained.
    virtual bool enableShutdownPrivilege() = 0;
    virtual void exitWindows(unsigned flags) = 0;
    /// Loads the library by path and calls its NtShutdownSystem with the action.
    virtual NativeShutdown nativeShutdown(const std::string& ntdllPath, int action) = 0;
    /// ShellExecuteA(no owner, verb, file, parameters, no directory, SW_HIDE).
    virtual void shellExecuteHidden(const std::string& verb, const std::string& file, const std::string& parameters) = 0;

    // The hardware access driver: its file, its kernel service and its device.
    /// IsWow64Process looked up by name in kernel32; nothing when the function is missing.
    virtual std::optional<bool> isWow64Process() = 0;
    virtual std::string currentDirectory() = 0;
    /// GetModuleFileNameW of the running executable, as UTF-8.
    virtual ModulePath modulePath() = 0;
    /// A new, empty directory of the program's own under the temporary directory, with a
    /// trailing backslash; nothing when none can be made.
    virtual std::optional<std::string> createTemporaryDirectory() = 0;
    /// Removes an empty directory.
    virtual bool removeDirectory(const std::string& path) = 0;
    /// The variable's whole value; nothing when it is not set.
    virtual std::optional<std::string> environmentVariable(const std::string& name) = 0;
    /// CreateFile(GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS) and WriteFile; true when
    /// a nonzero byte count was written.
    [[nodiscard]] virtual bool writeNewFile(const std::string& path, std::span<const std::uint8_t> bytes) = 0;
    virtual bool deleteFile(const std::string& path) = 0;
    /// OpenSCManager(no machine, no database, SC_MANAGER_ALL_ACCESS).
    virtual Handle openServiceManager() = 0;
    /// OpenService(SERVICE_ALL_ACCESS).
    virtual Handle openService(const Handle& manager, const std::string& name) = 0;
    /// CreateService: a demand-start kernel driver named and displayed as name, normal error
    /// control, the driver file's full path, no group, tag, dependencies or account.
    virtual Handle createKernelDriverService(const Handle& manager, const std::string& name,
                                             const std::string& path) = 0;
    /// StartService without arguments; 0 or the Windows error code.
    virtual std::uint32_t startService(const Handle& service) = 0;
    /// ControlService(SERVICE_CONTROL_STOP), then a wait of at most ten seconds for the service
    /// to read stopped.
    virtual bool stopService(const Handle& service) = 0;
    virtual bool deleteService(const Handle& service) = 0;
    /// CreateFile on the driver's device path; an empty handle on failure.
    virtual Handle openDevice(const std::string& path, DeviceOpen mode) = 0;
    /// DeviceIoControl with one buffer for input and output; the bytes returned, nothing on
    /// failure.
    virtual std::optional<std::uint32_t> deviceIoControl(const Handle& device, std::uint32_t code,
                                                         std::span<std::uint8_t> buffer) = 0;

protected:
    friend class RegistryKey;
    friend class Handle;
    virtual void closeKey(std::uintptr_t handle) = 0;
    /// CloseHandle or CloseServiceHandle.
    virtual bool closeHandle(HandleKind kind, std::uintptr_t handle) = 0;
};

inline RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        close();
        system_ = other.system_;
        handle_ = other.handle_;
        other.system_ = nullptr;
    }
    return *this;
}

inline void RegistryKey::close() {
    if (system_) system_->closeKey(handle_);
    system_ = nullptr;
}

inline Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        (void)close();
        system_ = other.system_;
        kind_ = other.kind_;
        value_ = other.value_;
        other.system_ = nullptr;
    }
    return *this;
}

inline bool Handle::close() {
    if (!system_) return true;
    System* system = system_;
    system_ = nullptr;
    return system->closeHandle(kind_, value_);
}

}  // namespace os
