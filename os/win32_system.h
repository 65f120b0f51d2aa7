// The Win32 adapter of os::System: a thin translation of each request to the Windows calls.
// Texts cross the seam as UTF-8 and are converted to UTF-16 or to the console code page here.
#pragma once

#include <string>
#include <vector>

#include "os/system.h"

namespace os {

class Win32System : public System {
public:
    Win32System();

    unsigned consoleInputCodePage() override;
    void setConsoleOutputCodePage(unsigned codePage) override;
    bool stdoutRedirected() override;
    bool allocateConsole() override;
    void writeStdout(std::string_view text) override;
    void flushStdout() override {}
    int readKeyNoEcho() override;

    void setProcessAffinity(std::uint32_t mask) override;
    [[noreturn]] void exitProcess(int value) override;

    RegistryKey createKey(RegistryRoot root, const std::string& path) override;
    RegistryKey openKey(RegistryRoot root, const std::string& path, bool writeAccess) override;
    bool setDword(const RegistryKey& key, const std::string& name, std::uint32_t value) override;
    bool setString(const RegistryKey& key, const std::string& name, const std::string& value) override;
    std::optional<std::uint32_t> queryDword(const RegistryKey& key, const std::string& name) override;

    std::optional<std::string> loadString(unsigned id) override;
    int messageBox(const std::string& text, const std::string& caption, unsigned type) override;

protected:
    void closeKey(std::uintptr_t handle) override;

private:
    void* output_ = nullptr;  // standard output handle; not owned
    void* input_ = nullptr;   // standard input handle; not owned
    unsigned outputCodePage_ = 0;
};

/// The process arguments from the wide command line, as UTF-8.
std::vector<std::string> commandLineArguments();
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide, unsigned codePage);

}  // namespace os
