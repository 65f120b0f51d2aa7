// The Windows services the program uses, shaped by what its logic needs. The Win32 adapter
// translates each call to Windows; FakeSystem records them for the native tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace os {

/// Registry roots the program touches.
enum class RegistryRoot { LocalMachine, CurrentUser };

/// Message box styles and answers, with the Windows values so adapters pass them through.
namespace mb {
inline constexpr unsigned kOk = 0x0;
inline constexpr unsigned kOkCancel = 0x1;
inline constexpr unsigned kIconError = 0x10;
inline constexpr unsigned kIconInformation = 0x40;
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;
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

    // Process.
    virtual void setProcessAffinity(std::uint32_t mask) = 0;
    [[noreturn]] virtual void exitProcess(int value) = 0;

    // Registry. Open and create return an empty key on failure.
    virtual RegistryKey createKey(RegistryRoot root, const std::string& path) = 0;
    virtual RegistryKey openKey(RegistryRoot root, const std::string& path, bool writeAccess) = 0;
    [[nodiscard]] virtual bool setDword(const RegistryKey& key, const std::string& name, std::uint32_t value) = 0;
    [[nodiscard]] virtual bool setString(const RegistryKey& key, const std::string& name, const std::string& value) = 0;
    virtual std::optional<std::uint32_t> queryDword(const RegistryKey& key, const std::string& name) = 0;

    // Module resources and the user interface.
    /// The string resource, or nothing when the module or the string is unavailable.
    virtual std::optional<std::string> loadString(unsigned id) = 0;
    /// Shows a message box and returns the button pressed (mb::kAnswerOk, ...).
    virtual int messageBox(const std::string& text, const std::string& caption, unsigned type) = 0;

protected:
    friend class RegistryKey;
    virtual void closeKey(std::uintptr_t handle) = 0;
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

}  // namespace os
