// The Win32 adapter of os::System: a thin translation of each request to the Windows calls.
// Texts cross the seam as UTF-8 and are converted to UTF-16 or to the console code page here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "os/system.h"

namespace os {

class Win32System : public System {
public:
    Win32System();
    /// Takes its console control handler out of the process's list.
    ~Win32System() override;
    // A copy would hold the same raw mutex, thread and library pointers as the original, with
    // nothing to say which of the two releases them.
    Win32System(const Win32System&) = delete;
    Win32System& operator=(const Win32System&) = delete;

    unsigned consoleInputCodePage() override;
    void setConsoleOutputCodePage(unsigned codePage) override;
    bool stdoutRedirected() override;
    bool allocateConsole() override;
    void writeStdout(std::string_view text) override;
    void flushStdout() override {}
    int readKeyNoEcho() override;
    int readTypedKey() override;

    void setProcessAffinity(std::uint32_t mask) override;
    // Code after a call is treated as unreachable, so an implementation must not return on any
    // path; doing so is undefined behaviour.
    [[noreturn]] void exitProcess(int value) override;

    RegistryKey createKey(RegistryRoot root, const std::string& path) override;
    RegistryKey openKey(RegistryRoot root, const std::string& path, bool writeAccess) override;
    bool setDword(const RegistryKey& key, const std::string& name, std::uint32_t value) override;
    bool setString(const RegistryKey& key, const std::string& name, const std::string& value) override;
    // The optional keeps a failed read apart from a stored 0.
    std::optional<std::uint32_t> queryDword(const RegistryKey& key, const std::string& name) override;
    bool valueExists(const RegistryKey& key, const std::string& name) override;

    std::optional<std::string> loadString(unsigned id) override;
    int messageBox(const std::string& text, const std::string& caption, unsigned type) override;
    // Just stores the value; the window stays the caller's, and 0 stands for no owner.
    void setMessageBoxOwner(std::uintptr_t window) override { messageBoxOwner_ = window; }

    std::uint32_t tickCount() override;
    void sleep(std::uint32_t milliseconds) override;

    WindowsVersion windowsVersion() override;
    std::string systemDirectory() override;
    std::string windowsDirectory() override;

    MutexResult createNamedMutex(const std::string& name) override;
    void blockInput(bool block) override;
    void setScreenSaverRunning(bool running) override;
    void setThreadExecutionState(std::uint32_t flags) override;
    // Windows runs console handlers on a thread of its own, so data the handler shares with the
    // main thread needs synchronising.
    void installConsoleCtrlHandler(ConsoleEventHandler handler) override;
    void setProcessShutdownLevel(std::uint32_t level) override;
    bool startSuspendDetector() override;
    // Closing a thread's handle does not end the thread; it just gives up the reference to it.
    void closeSuspendDetectorHandle() override;

    bool loadPowerLibrary(const std::string& path) override;
    bool resolvePowerFunction(const std::string& name) override;
    // Function addresses taken from a library are invalid once it is unloaded, so calls through
    // them belong before this one.
    void freePowerLibrary() override;
    std::optional<Guid> powerGetActiveScheme() override;
    // The Guid that powerGetActiveScheme returned is a value of its own and stays usable after the
    // release.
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
    // Windows refuses a shutdown or restart unless the process has enabled its shutdown privilege,
    // hence enableShutdownPrivilege before it.
    void exitWindows(unsigned flags) override;
    NativeShutdown nativeShutdown(const std::string& ntdllPath, int action) override;
    void shellExecuteHidden(const std::string& verb, const std::string& file, const std::string& parameters) override;

    std::optional<bool> isWow64Process() override;
    std::string currentDirectory() override;
    ModulePath modulePath() override;
    std::optional<std::string> createTemporaryDirectory() override;
    // Windows removes only empty directories, so files inside have to be deleted first.
    bool removeDirectory(const std::string& path) override;
    std::optional<std::string> environmentVariable(const std::string& name) override;
    bool writeNewFile(const std::string& path, std::span<const std::uint8_t> bytes) override;
    bool deleteFile(const std::string& path) override;
    Handle openServiceManager() override;
    Handle openService(const Handle& manager, const std::string& name) override;
    Handle createKernelDriverService(const Handle& manager, const std::string& name, const std::string& path) override;
    // Gives the error code, 0 for success, so that a caller can accept a service that is already
    // running.
    std::uint32_t startService(const Handle& service) override;
    bool stopService(const Handle& service) override;
    bool deleteService(const Handle& service) override;
    Handle openDevice(const std::string& path, DeviceOpen mode) override;
    std::optional<std::uint32_t> deviceIoControl(const Handle& device, std::uint32_t code,
                                                 std::span<std::uint8_t> buffer) override;

protected:
    void closeKey(std::uintptr_t handle) override;
    // The kind is needed because Windows closes service handles with a different function from
    // file and device handles.
    bool closeHandle(HandleKind kind, std::uintptr_t handle) override;

private:
    // The untyped result has to be cast to the exact signature and calling convention of the named
    // function.
    void* powerFunction(const char* name) const;

    std::uintptr_t messageBoxOwner_ = 0;  // the dialog's window while it exists
    void* mutex_ = nullptr;          // held until the process ends
    void* detectorThread_ = nullptr;
    // Every handler installed, the newest in use: one that Windows is running on its thread
    // stays valid while a newer one is installed.
    std::vector<std::unique_ptr<ConsoleEventHandler>> consoleHandlers_;
    void* powerLibrary_ = nullptr;
    void* activeScheme_ = nullptr;   // the GUID PowerGetActiveScheme allocated
    void* output_ = nullptr;  // standard output handle; not owned
    void* input_ = nullptr;   // standard input handle; not owned
    unsigned outputCodePage_ = 0;
    void* serviceManagerConnection_ = nullptr;  // the first connection, held until the process ends
};

/// The process arguments from the wide command line, as UTF-8.
std::vector<std::string> commandLineArguments();
std::wstring widen(std::string_view utf8);
// Lengths differ between the two forms: the euro sign is one UTF-16 unit but three bytes in UTF-8.
std::string narrow(std::wstring_view wide, unsigned codePage);

}  // namespace os
