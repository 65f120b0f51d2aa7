// In-memory stand-in for Windows used by the native tests: a registry, scripted key presses
// and message-box answers, the captured console text and a record of the calls made.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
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
    void writeStdout(std::string_view text) override { console.append(text); }
    void flushStdout() override { ++flushes; }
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

    // What a test reads back.
    /// The stored value, or nothing; paths compare without regard to case, as on Windows.
    std::optional<RegistryValue> registryValue(RegistryRoot root, const std::string& path,
                                               const std::string& name) const;
    bool registryKeyExists(RegistryRoot root, const std::string& path) const;
    /// Every call to Windows, in order, as a short text such as "AllocConsole".
    std::vector<std::string> calls;
    std::string console;
    int flushes = 0;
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

protected:
    void closeKey(std::uintptr_t handle) override;

private:
    static std::string keyName(RegistryRoot root, const std::string& path);
    std::map<std::string, std::map<std::string, RegistryValue>> registry_;
    std::map<std::uintptr_t, std::string> openKeys_;
    std::uintptr_t nextHandle_ = 1;
};

}  // namespace os
