// In-memory stand-in for Windows used by the native tests.
#include "os/fake_system.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace os {

void FakeSystem::setConsoleOutputCodePage(unsigned codePage) {
    outputCodePage = codePage;
    calls.push_back("SetConsoleOutputCP " + std::to_string(codePage));
}

bool FakeSystem::allocateConsole() {
    calls.push_back("AllocConsole");
    return true;
}

// Draws from the same queue as readKeyNoEcho, so a test scripts both kinds of reading in one
// sequence. Unlike that method it leaves keyReads alone, and -1 stands for the end of input.
int FakeSystem::readTypedKey() {
    calls.push_back("ReadTypedKey");
    if (keys.empty()) return -1;
    int key = keys.front();
    keys.pop_front();
    return key;
}

int FakeSystem::readKeyNoEcho() {
    // Counted before the queue is looked at, so a read that finds no key still adds to keyReads.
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

// Throws instead of ending the process, which keeps the override [[noreturn]] and lets a test
// catch the exit and look at its value. When it is caught, the callers' local objects are
// destroyed on the way, which a real ExitProcess would not do.
void FakeSystem::exitProcess(int value) {
    calls.push_back("ExitProcess " + std::to_string(value));
    throw ProcessExit{value};
}

// Builds the index under which registry_ holds a key. The path is lowercased and the root prefix
// is not: LocalMachine with "Software\Abc" gives "HKLM\software\abc". Value names do not pass
// through here, so they compare with regard to case.
std::string FakeSystem::keyName(RegistryRoot root, const std::string& path) {
    std::string name = root == RegistryRoot::LocalMachine ? "HKLM\\" : "HKCU\\";
    // The cast to unsigned char matters because tolower is undefined for negative values, which a
    // plain char above 0x7F can have.
    for (char c : path) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return name;
}

RegistryKey FakeSystem::createKey(RegistryRoot root, const std::string& path) {
    calls.push_back("RegCreateKeyEx " + path);
    // Leaves before registry_ is touched, so a refused creation does not make registryKeyExists
    // true.
    if (!registryWritable) return {};
    std::string name = keyName(root, path);
    // The subscript alone inserts an empty key when there is none and keeps the values of one that
    // exists, as creating an existing key does on Windows.
    registry_[name];
    // A fresh number for each opening: two handles to one key are closed independently but reach
    // the same values, because openKeys_ maps both to one name. Numbering starts at 1, so 0 is not
    // the first handle given out.
    std::uintptr_t handle = nextHandle_++;
    openKeys_[handle] = name;
    return RegistryKey(this, handle);
}

RegistryKey FakeSystem::openKey(RegistryRoot root, const std::string& path, bool writeAccess) {
    calls.push_back("RegOpenKeyEx " + path);
    std::string name = keyName(root, path);
    // Parents are not implied: after creating "a\b" alone, opening "a" finds nothing. An
    // unwritable registry can still be opened for reading.
    if (!registry_.contains(name) || (writeAccess && !registryWritable)) return {};
    std::uintptr_t handle = nextHandle_++;
    openKeys_[handle] = name;
    return RegistryKey(this, handle);
}

bool FakeSystem::setDword(const RegistryKey& key, const std::string& name, std::uint32_t value) {
    calls.push_back("RegSetValueEx REG_DWORD " + name);
    auto it = openKeys_.find(key.handle());
    // registryWritable is looked at again here, so a test can let the opening succeed, clear the
    // flag and see the write fail. A closed handle fails as well, since closeKey took it out of
    // openKeys_.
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
    // A value stored as a string counts as not there. Without the type test, std::get would throw
    // on it.
    if (value == values.end() || !std::holds_alternative<std::uint32_t>(value->second)) return std::nullopt;
    return std::get<std::uint32_t>(value->second);
}

// Accepts a value of either type, unlike queryDword, yet records the same text, so the two cannot
// be told apart in calls.
bool FakeSystem::valueExists(const RegistryKey& key, const std::string& name) {
    calls.push_back("RegQueryValueEx " + name);
    auto it = openKeys_.find(key.handle());
    if (!key || it == openKeys_.end()) return false;
    return registry_[it->second].contains(name);
}

// Forgets the handle and leaves the key with its values in registry_, where registryValue still
// finds them.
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
    // The box is recorded before an answer is chosen, so messageBoxes also holds those answered by
    // the default.
    if (messageBoxAnswers.empty()) return mb::kAnswerOk;
    int answer = messageBoxAnswers.front();
    messageBoxAnswers.pop_front();
    return answer;
}

// Needs no open handle and adds nothing to calls, so a test's own checks do not disturb the
// record. It uses find throughout because a subscript would insert missing entries.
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

// The shared failure test of the power calls. A name in missingPowerFunctions also fails to
// resolve, while one in failing still resolves and fails when called, so a test can tell the two
// paths apart.
bool FakeSystem::powerCallFails(const std::string& name) const {
    return !powerLibraryPresent || missingPowerFunctions.contains(name) || failing.contains(name);
}

WindowsVersion FakeSystem::windowsVersion() {
    calls.push_back("GetVersionExA");
    return version;
}

MutexResult FakeSystem::createNamedMutex(const std::string& name) {
    calls.push_back("CreateMutexA " + name);
    if (failing.contains("CreateMutexA")) return MutexResult::Failed;
    // insert both tests and claims the name: its second member is false when the name was already
    // there. Creating the same name twice thus gives Created, then AlreadyExists. The scripted
    // failure comes first so that it claims nothing.
    if (!existingMutexes.insert(name).second) return MutexResult::AlreadyExists;
    return MutexResult::Created;
}

void FakeSystem::blockInput(bool block) {
    calls.push_back(std::string("BlockInput ") + (block ? "1" : "0"));
    // A scripted failure is still recorded but leaves inputBlocked as it was.
    if (!failing.contains("BlockInput")) inputBlocked = block;
}

void FakeSystem::setScreenSaverRunning(bool running) {
    calls.push_back(std::string("SystemParametersInfoA SPI_SETSCREENSAVERRUNNING ") + (running ? "1" : "0"));
    screenSaverRunning = running;
}

void FakeSystem::setThreadExecutionState(std::uint32_t flags) {
    // The longest text is 34 characters and a terminator, so 40 bytes hold it. Flags of 1 are
    // written as 0x00000001, the fixed width keeping the texts easy to compare.
    char text[40];
    std::snprintf(text, sizeof text, "SetThreadExecutionState 0x%08X", static_cast<unsigned>(flags));
    calls.push_back(text);
    executionState = flags;
}

// Holds one handler: a later call replaces the earlier one, and an empty handler makes
// raiseConsoleEvent return nothing.
void FakeSystem::installConsoleCtrlHandler(ConsoleEventHandler handler) {
    calls.push_back("SetConsoleCtrlHandler");
    consoleHandler = std::move(handler);
}

std::optional<bool> FakeSystem::raiseConsoleEvent(unsigned event) {
    calls.push_back("CtrlEvent " + std::to_string(event));
    if (!consoleHandler) return std::nullopt;
    return consoleHandler(event);
}

// Records a query before the change, so a test comparing the whole of calls must expect two
// entries.
void FakeSystem::setProcessShutdownLevel(std::uint32_t level) {
    calls.push_back("GetProcessShutdownParameters");
    calls.push_back("SetProcessShutdownParameters " + std::to_string(level));
}

// No thread is started; detectorRunning tells a test that the request succeeded.
// closeSuspendDetectorHandle does not clear it, as closing a thread's handle does not end the
// thread.
bool FakeSystem::startSuspendDetector() {
    calls.push_back("CreateThread detector");
    if (failing.contains("CreateThread")) return false;
    detectorRunning = true;
    return true;
}

void FakeSystem::closeSuspendDetectorHandle() { calls.push_back("CloseHandle detector"); }

bool FakeSystem::loadPowerLibrary(const std::string& path) {
    calls.push_back("LoadLibraryA " + path);
    return powerLibraryPresent;
}

bool FakeSystem::resolvePowerFunction(const std::string& name) {
    calls.push_back("GetProcAddress " + name);
    return powerLibraryPresent && !missingPowerFunctions.contains(name);
}

void FakeSystem::freePowerLibrary() { calls.push_back("FreeLibrary Powrprof"); }

std::optional<Guid> FakeSystem::powerGetActiveScheme() {
    calls.push_back("PowerGetActiveScheme");
    if (powerCallFails("PowerGetActiveScheme")) return std::nullopt;
    return activeScheme;
}

void FakeSystem::releaseActiveScheme() { calls.push_back("LocalFree scheme"); }

bool FakeSystem::powerSetActiveScheme(const Guid&) {
    calls.push_back("PowerSetActiveScheme");
    return !powerCallFails("PowerSetActiveScheme");
}

// The three identifiers are ignored: one action for AC and one for battery answer whatever setting
// is asked for.
std::optional<std::uint32_t> FakeSystem::powerReadValueIndex(bool ac, const Guid&, const Guid&, const Guid&) {
    std::string name = ac ? "PowerReadACValueIndex" : "PowerReadDCValueIndex";
    calls.push_back(name);
    if (powerCallFails(name)) return std::nullopt;
    return ac ? acAction : dcAction;
}

bool FakeSystem::powerWriteValueIndex(bool ac, const Guid&, const Guid&, const Guid&, std::uint32_t value) {
    std::string name = ac ? "PowerWriteACValueIndex" : "PowerWriteDCValueIndex";
    // The value goes into the recorded text only; failing is matched against the bare function
    // name, such as "PowerWriteACValueIndex".
    calls.push_back(name + " " + std::to_string(value));
    if (powerCallFails(name)) return false;
    (ac ? acAction : dcAction) = value;
    return true;
}

std::optional<std::uint32_t> FakeSystem::getActivePwrScheme() {
    calls.push_back("GetActivePwrScheme");
    if (powerCallFails("GetActivePwrScheme")) return std::nullopt;
    return activePwrScheme;
}

std::optional<PowerPolicies> FakeSystem::getCurrentPowerPolicies() {
    calls.push_back("GetCurrentPowerPolicies");
    if (powerCallFails("GetCurrentPowerPolicies")) return std::nullopt;
    return currentPolicies;
}

bool FakeSystem::setActivePwrScheme(std::uint32_t scheme, const PowerPolicies& policies) {
    calls.push_back("SetActivePwrScheme " + std::to_string(scheme));
    // Fails before either field changes, so the scheme number and its policies stay a matching
    // pair.
    if (powerCallFails("SetActivePwrScheme")) return false;
    activePwrScheme = scheme;
    currentPolicies = policies;
    return true;
}

// Each step is recorded before its failure is tested, so calls ends with the step that failed. A
// failing LookupPrivilegeValueA, for example, leaves two entries and no AdjustTokenPrivileges.
bool FakeSystem::enableShutdownPrivilege() {
    calls.push_back("OpenProcessToken");
    if (failing.contains("OpenProcessToken")) return false;
    calls.push_back("LookupPrivilegeValueA SeShutdownPrivilege");
    if (failing.contains("LookupPrivilegeValueA")) return false;
    calls.push_back("AdjustTokenPrivileges");
    return true;
}

void FakeSystem::exitWindows(unsigned flags) {
    // The flag names are added in a fixed order, whatever the caller combined: kForce with kReboot
    // gives "ExitWindowsEx EWX_REBOOT EWX_FORCE".
    std::string text = "ExitWindowsEx";
    if (flags & exit_windows::kShutdown) text += " EWX_SHUTDOWN";
    if (flags & exit_windows::kReboot) text += " EWX_REBOOT";
    if (flags & exit_windows::kForce) text += " EWX_FORCE";
    calls.push_back(text);
}

NativeShutdown FakeSystem::nativeShutdown(const std::string& ntdllPath, int action) {
    calls.push_back("LoadLibraryA " + ntdllPath);
    // Nothing was loaded on this path, so no FreeLibrary is recorded; both later returns record
    // one.
    if (!ntdllPresent) return NativeShutdown::LibraryMissing;
    if (!ntShutdownExported) {
        calls.push_back("FreeLibrary NTDLL");
        return NativeShutdown::FunctionMissing;
    }
    calls.push_back("NtShutdownSystem " + std::to_string(action));
    calls.push_back("FreeLibrary NTDLL");
    return NativeShutdown::Called;
}

void FakeSystem::shellExecuteHidden(const std::string& verb, const std::string& file, const std::string& parameters) {
    calls.push_back("ShellExecuteA " + verb + " " + file + " " + parameters);
}

// ---- the driver's file, service and device ----

Handle FakeSystem::newHandle(HandleKind kind, std::string what) {
    // Counts separately from the registry handles. The description stored with the number is more
    // than a note: serviceNameOf reads the service's name back out of it.
    std::uintptr_t value = nextDriverHandle_++;
    openHandles[value] = std::move(what);
    return Handle(this, kind, value);
}

bool FakeSystem::closeHandle(HandleKind kind, std::uintptr_t handle) {
    calls.push_back(kind == HandleKind::Service ? "CloseServiceHandle" : "CloseHandle");
    // The handle is erased before a scripted failure is considered, so a failed close does not
    // leave it in openHandles. Closing it a second time returns false. Service handles ignore the
    // scripted "CloseHandle" failure.
    bool known = openHandles.erase(handle) == 1;
    return known && !(kind == HandleKind::File && fails("CloseHandle"));
}

std::optional<bool> FakeSystem::isWow64Process() {
    calls.push_back("IsWow64Process");
    return wow64;
}

std::string FakeSystem::currentDirectory() {
    calls.push_back("GetCurrentDirectory");
    return currentDir;
}

ModulePath FakeSystem::modulePath() {
    calls.push_back("GetModuleFileName");
    return {ownPath, ownPath ? 0 : ownPathError};
}

std::optional<std::string> FakeSystem::createTemporaryDirectory() {
    calls.push_back("CreateDirectory");
    if (fails("CreateDirectory")) return std::nullopt;
    // The first directory is C:\TEMP\ORBWIN1\. The trailing backslash is part of the stored name,
    // and removeDirectory and readOnlyDirectories compare in that form.
    std::string directory = "C:\\TEMP\\ORBWIN" + std::to_string(++temporaryDirectories) + "\\";
    directories.insert(directory);
    return directory;
}

bool FakeSystem::removeDirectory(const std::string& path) {
    calls.push_back("RemoveDirectory " + path);
    // Adds the backslash when it is absent, so both spellings match the stored name. It also ends
    // the prefix for the loop below: files in ORBWIN10 do not count as being in ORBWIN1.
    std::string directory = path.empty() || path.back() == '\\' ? path : path + '\\';
    for (const auto& [name, bytes] : files)
        if (name.starts_with(directory)) return false;
    return directories.erase(directory) == 1;
}

std::optional<std::string> FakeSystem::environmentVariable(const std::string& name) {
    calls.push_back("GetEnvironmentVariable " + name);
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
}

bool FakeSystem::writeNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    calls.push_back("WriteFile " + path);
    // Keeps the last backslash: C:\WORK\a.sys gives C:\WORK\. With no backslash, npos + 1 wraps to
    // 0 and the directory is empty.
    std::string directory = path.substr(0, path.find_last_of('\\') + 1);
    if (fails("WriteFile") || readOnlyDirectories.contains(directory) || bytes.empty()) return false;
    files[path].assign(bytes.begin(), bytes.end());
    return true;
}

bool FakeSystem::deleteFile(const std::string& path) {
    calls.push_back("DeleteFile " + path);
    if (fails("DeleteFile")) return false;
    return files.erase(path) == 1;
}

Handle FakeSystem::openServiceManager() {
    calls.push_back("OpenSCManager");
    if (fails("OpenSCManager")) return {};
    return newHandle(HandleKind::Service, "service manager");
}

Handle FakeSystem::openService(const Handle& manager, const std::string& name) {
    calls.push_back("OpenService " + name);
    auto it = services.find(name);
    if (!manager || it == services.end()) return {};
    if (it->second.deleted) {
        // With serviceLingers at 2, the first two openings after deletion succeed and raise the
        // count to 2; the third meets the limit, drops the entry and fails. At 0 the first opening
        // already drops it.
        if (serviceLingers >= 0 && it->second.opensAfterDelete >= serviceLingers) {
            services.erase(it);
            return {};
        }
        ++it->second.opensAfterDelete;
    }
    return newHandle(HandleKind::Service, "service " + name);
}

// Does not advance the lingering of a deleted service. The name becomes free when openService
// drops the entry, so code waiting to create it again has to keep trying to open it.
Handle FakeSystem::createKernelDriverService(const Handle& manager, const std::string& name, const std::string& path) {
    calls.push_back("CreateService " + name + " " + path);
    // a service of that name, even one marked for deletion, blocks the creation
    if (!manager || fails("CreateService") || services.contains(name)) return {};
    services[name] = Service{path};
    return newHandle(HandleKind::Service, "service " + name);
}

namespace {

/// The service name behind a handle's description ("service HALIXW64").
std::string serviceNameOf(const std::map<std::uintptr_t, std::string>& handles, const Handle& handle) {
    auto it = handles.find(handle.value());
    // A closed or empty handle, or one for a device, gives an empty name, which the callers then
    // fail to find in services.
    if (!handle || it == handles.end() || !it->second.starts_with("service ")) return {};
    // Skips the eight characters of "service ".
    return it->second.substr(8);
}

}  // namespace

std::uint32_t FakeSystem::startService(const Handle& service) {
    std::string name = serviceNameOf(openHandles, service);
    calls.push_back("StartService " + name);
    auto it = services.find(name);
    if (it == services.end()) return 6;                    // ERROR_INVALID_HANDLE
    if (fails("StartService")) return 2;                   // ERROR_FILE_NOT_FOUND: no driver file
    if (!startErrors.empty()) {
        const std::uint32_t error = startErrors.front();
        startErrors.erase(startErrors.begin());
        return error;
    }
    if (it->second.running) return kErrorServiceAlreadyRunning;
    it->second.running = true;
    return 0;
}

bool FakeSystem::stopService(const Handle& service) {
    std::string name = serviceNameOf(openHandles, service);
    calls.push_back("ControlService STOP " + name);
    auto it = services.find(name);
    // Stopping a service that is not running fails, as on Windows.
    if (it == services.end() || fails("ControlService") || !it->second.running) return false;
    it->second.running = false;
    return true;
}

bool FakeSystem::deleteService(const Handle& service) {
    std::string name = serviceNameOf(openHandles, service);
    calls.push_back("DeleteService " + name);
    auto it = services.find(name);
    if (it == services.end() || fails("DeleteService") || it->second.deleted) return false;
    // Marks the entry and keeps it, so the name stays taken and a running service keeps running
    // until stopService.
    it->second.deleted = true;
    return true;
}

Handle FakeSystem::openDevice(const std::string& path, DeviceOpen mode) {
    calls.push_back((mode == DeviceOpen::LoadVxd ? "CreateFile VxD " : "CreateFile ") + path);
    if (fails("CreateFile")) return {};
    // A VxD is opened without looking at services; a ReadWrite opening depends on startService
    // having succeeded for the service named by the last part of the path. For \\.\HALIXW64 that
    // is HALIXW64, compared with regard to case.
    if (mode == DeviceOpen::ReadWrite) {
        // an NT device exists while its driver's service runs
        std::string name = path.substr(path.find_last_of('\\') + 1);
        auto it = services.find(name);
        if (it == services.end() || !it->second.running) return {};
    }
    return newHandle(HandleKind::File, "device " + path);
}

std::optional<std::uint32_t> FakeSystem::deviceIoControl(const Handle& device, std::uint32_t code,
                                                         std::span<std::uint8_t> buffer) {
    char text[32];
    std::snprintf(text, sizeof text, "DeviceIoControl 0x%08X", static_cast<unsigned>(code));
    calls.push_back(text);
    // Copied before driver runs, because driver writes its answer into the same buffer. Requests
    // that then fail are kept too.
    ioControls.push_back({code, std::vector<std::uint8_t>(buffer.begin(), buffer.end())});
    // Being non-empty is not enough: the handle must still be in openHandles, so a request after
    // closeHandle fails.
    if (!device || !openHandles.contains(device.value()) || fails("DeviceIoControl")) return std::nullopt;
    if (driver) return driver(code, buffer);
    return static_cast<std::uint32_t>(buffer.size());
}

}  // namespace os
