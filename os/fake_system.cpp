// In-memory stand-in for Windows used by the native tests.
#include "os/fake_system.h"

#include <algorithm>
#include <cctype>

namespace os {

void FakeSystem::setConsoleOutputCodePage(unsigned codePage) {
    outputCodePage = codePage;
    calls.push_back("SetConsoleOutputCP " + std::to_string(codePage));
}

bool FakeSystem::allocateConsole() {
    calls.push_back("AllocConsole");
    return true;
}

int FakeSystem::readKeyNoEcho() {
    ++keyReads;
    calls.push_back("ReadKey");
    if (keys.empty()) return -1;
    int key = keys.front();
    keys.pop_front();
    return key;
}

void FakeSystem::setProcessAffinity(std::uint32_t mask) {
    calls.push_back("SetProcessAffinityMask " + std::to_string(mask));
}

void FakeSystem::exitProcess(int value) {
    calls.push_back("ExitProcess " + std::to_string(value));
    throw ProcessExit{value};
}

std::string FakeSystem::keyName(RegistryRoot root, const std::string& path) {
    std::string name = root == RegistryRoot::LocalMachine ? "HKLM\\" : "HKCU\\";
    for (char c : path) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return name;
}

RegistryKey FakeSystem::createKey(RegistryRoot root, const std::string& path) {
    calls.push_back("RegCreateKeyEx " + path);
    if (!registryWritable) return {};
    std::string name = keyName(root, path);
    registry_[name];
    std::uintptr_t handle = nextHandle_++;
    openKeys_[handle] = name;
    return RegistryKey(this, handle);
}

RegistryKey FakeSystem::openKey(RegistryRoot root, const std::string& path, bool writeAccess) {
    calls.push_back("RegOpenKeyEx " + path);
    std::string name = keyName(root, path);
    if (!registry_.contains(name) || (writeAccess && !registryWritable)) return {};
    std::uintptr_t handle = nextHandle_++;
    openKeys_[handle] = name;
    return RegistryKey(this, handle);
}

bool FakeSystem::setDword(const RegistryKey& key, const std::string& name, std::uint32_t value) {
    calls.push_back("RegSetValueEx REG_DWORD " + name);
    auto it = openKeys_.find(key.handle());
    if (!key || it == openKeys_.end() || !registryWritable) return false;
    registry_[it->second][name] = value;
    return true;
}

bool FakeSystem::setString(const RegistryKey& key, const std::string& name, const std::string& value) {
    calls.push_back("RegSetValueEx REG_SZ " + name);
    auto it = openKeys_.find(key.handle());
    if (!key || it == openKeys_.end() || !registryWritable) return false;
    registry_[it->second][name] = value;
    return true;
}

std::optional<std::uint32_t> FakeSystem::queryDword(const RegistryKey& key, const std::string& name) {
    calls.push_back("RegQueryValueEx " + name);
    auto it = openKeys_.find(key.handle());
    if (!key || it == openKeys_.end()) return std::nullopt;
    const auto& values = registry_[it->second];
    auto value = values.find(name);
    if (value == values.end() || !std::holds_alternative<std::uint32_t>(value->second)) return std::nullopt;
    return std::get<std::uint32_t>(value->second);
}

void FakeSystem::closeKey(std::uintptr_t handle) {
    calls.push_back("RegCloseKey");
    openKeys_.erase(handle);
}

std::optional<std::string> FakeSystem::loadString(unsigned id) {
    if (!moduleAvailable) return std::nullopt;
    auto it = strings.find(id);
    if (it == strings.end()) return std::nullopt;
    return it->second;
}

int FakeSystem::messageBox(const std::string& text, const std::string& caption, unsigned type) {
    calls.push_back("MessageBox");
    messageBoxes.push_back({text, caption, type});
    if (messageBoxAnswers.empty()) return mb::kAnswerOk;
    int answer = messageBoxAnswers.front();
    messageBoxAnswers.pop_front();
    return answer;
}

std::optional<FakeSystem::RegistryValue> FakeSystem::registryValue(RegistryRoot root, const std::string& path,
                                                                  const std::string& name) const {
    auto key = registry_.find(keyName(root, path));
    if (key == registry_.end()) return std::nullopt;
    auto value = key->second.find(name);
    if (value == key->second.end()) return std::nullopt;
    return value->second;
}

bool FakeSystem::registryKeyExists(RegistryRoot root, const std::string& path) const {
    return registry_.contains(keyName(root, path));
}

}  // namespace os
