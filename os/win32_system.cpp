// The Win32 adapter of os::System.
#include "os/win32_system.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>

namespace os {
namespace {

// Carries out the os::System calls on Windows: UTF-8 text from the program goes through widen to
// the wide API, and text from Windows comes back through narrow. Keys and handles leave wrapped in
// RegistryKey and Handle, which hold a pointer to this object and close through closeKey and
// closeHandle, so the Win32System must outlive them. Standard handles, the output code page, the
// power library and the active scheme are kept between calls. The power calls work between
// loadPowerLibrary and freePowerLibrary and fail otherwise. Console events arrive on threads of
// their own and reach the handler through one atomic pointer.
HKEY rootKey(RegistryRoot root) { return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

HKEY asKey(std::uintptr_t handle) { return reinterpret_cast<HKEY>(handle); }

// Both empty values have to be tested: CreateFileW reports failure as INVALID_HANDLE_VALUE, while
// GetStdHandle gives null when the process has no such stream.
bool validHandle(void* handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// GetConsoleMode succeeds on console handles alone, so it tells a console from a file, a pipe or
// the NUL device; the mode itself is not used.
bool isConsole(void* handle) {
    DWORD mode = 0;
    return validHandle(handle) && GetConsoleMode(handle, &mode);
}

}  // namespace

// Converts in two passes: the first call counts the UTF-16 units, the second fills a buffer of
// exactly that size. The byte count is passed explicitly, so the text needs no terminating NUL and
// none is counted. The three UTF-8 bytes of the euro sign give a length of 1.
std::wstring widen(std::string_view utf8) {
    // The conversion call treats a zero length as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

// The reverse of widen, for a code page of the caller's choice: CP_UTF8 for text that goes back to
// the program, the console's page for redirected output. The last two arguments must stay null,
// because the call fails for CP_UTF8 when a default character is given.
std::string narrow(std::wstring_view wide, unsigned codePage) {
    if (wide.empty()) return {};
    int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
    return text;
}

// Splits the wide command line, so characters outside the ANSI code page survive into the UTF-8
// result. The program name comes first, as in argv. If the split fails, the list is empty and
// lacks even that name.
std::vector<std::string> commandLineArguments() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; argv && i < count; ++i) args.push_back(narrow(argv[i], CP_UTF8));
    // The pointer array and its strings are one block, so a single LocalFree releases them all.
    if (argv) LocalFree(argv);
    return args;
}

// A process without a console may get null handles and code page 0 here. The stream methods
// therefore test the handles before use, and writeStdout replaces page 0 by CP_ACP.
Win32System::Win32System()
    : output_(GetStdHandle(STD_OUTPUT_HANDLE)), input_(GetStdHandle(STD_INPUT_HANDLE)), outputCodePage_(GetConsoleOutputCP()) {}

unsigned Win32System::consoleInputCodePage() { return GetConsoleCP(); }

void Win32System::setConsoleOutputCodePage(unsigned codePage) {
    SetConsoleOutputCP(codePage);
    // Remembered separately because writeStdout converts redirected output itself; the console's
    // own setting has no effect on bytes written to a file or pipe.
    outputCodePage_ = codePage;
}

// A console and the NUL device are both of character type, so they count as not redirected.
bool Win32System::stdoutRedirected() {
    if (!validHandle(output_)) return false;
    DWORD type = GetFileType(output_);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

bool Win32System::allocateConsole() {
    // AllocConsole fails when the process has a console already. CONOUT$ is opened all the same,
    // so output can work although the result is false.
    bool ok = AllocConsole();
    // Read access is needed too: GetConsoleMode requires it, and without it isConsole would take
    // this handle for a file.
    output_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, output_);
    // Input is replaced just when it is unusable, so a file or pipe that a script feeds to the
    // program stays connected.
    if (!validHandle(input_) || GetFileType(input_) == FILE_TYPE_UNKNOWN) {
        input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        SetStdHandle(STD_INPUT_HANDLE, input_);
    }
    return ok;
}

void Win32System::writeStdout(std::string_view text) {
    if (!validHandle(output_) || text.empty()) return;
    // a text stream: every line feed goes out as carriage return and line feed
    std::string lines;
    lines.reserve(text.size() + 8);
    // Scanning single bytes is sound in UTF-8, since the value of a line feed never occurs inside
    // a multi-byte character. The three bytes of "a\nb" become four.
    for (char c : text) {
        if (c == '\n') lines.push_back('\r');
        lines.push_back(c);
    }
    std::wstring wide = widen(lines);
    DWORD written = 0;
    // WriteConsoleW takes UTF-16 directly and works on consoles alone. For a file or pipe the text
    // is first converted to bytes in the remembered output code page.
    if (isConsole(output_)) {
        WriteConsoleW(output_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        std::string bytes = narrow(wide, outputCodePage_ ? outputCodePage_ : CP_ACP);
        WriteFile(output_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
}

// On a console the result is a UTF-16 unit, on redirected input a byte. Keys without a character,
// such as Shift or F1, end the wait as well and give 0; -1 means that there is no input or the
// read failed.
int Win32System::readKeyNoEcho() {
    if (!validHandle(input_)) return -1;
    if (isConsole(input_)) {
        DWORD mode = 0;
        GetConsoleMode(input_, &mode);
        // Mode 0 turns off echo and line buffering, so a key arrives without Enter. It also turns
        // off processed input, so Ctrl+C is delivered as character 3 and raises no console event.
        // The old mode has to be restored before returning.
        SetConsoleMode(input_, 0);
        // Discards earlier typing, so that a key pressed before the prompt appeared does not
        // answer it.
        FlushConsoleInputBuffer(input_);
        int key = -1;
        for (;;) {
            INPUT_RECORD record;
            DWORD read = 0;
            if (!ReadConsoleInputW(input_, &record, 1, &read) || read == 0) break;
            // Key releases, mouse moves and resizes are also input records. Without the key-down
            // test, releasing the Enter key that started the program could count as an answer.
            if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
                key = record.Event.KeyEvent.uChar.UnicodeChar;
                break;
            }
        }
        SetConsoleMode(input_, mode);
        return key;
    }
    // redirected input: one byte, and the end of the input counts as a key press
    char byte = 0;
    DWORD read = 0;
    if (!ReadFile(input_, &byte, 1, &read, nullptr) || read == 0) return -1;
    // Through unsigned char, byte 0xFF gives 255; as a signed char it would give -1 and look like
    // the end of the input.
    return static_cast<unsigned char>(byte);
}

// Works like readKeyNoEcho, with two differences that a text prompt depends on: the input buffer
// is not flushed, and key presses without a character are skipped.
int Win32System::readTypedKey() {
    if (!validHandle(input_)) return -1;
    if (isConsole(input_)) {
        // no flush here: the keys typed while the last one was answered belong to the text
        DWORD mode = 0;
        GetConsoleMode(input_, &mode);
        SetConsoleMode(input_, 0);
        int key = -1;
        for (;;) {
            INPUT_RECORD record;
            DWORD read = 0;
            if (!ReadConsoleInputW(input_, &record, 1, &read) || read == 0) break;
            // Pressing Shift is a key-down record with character 0. Accepting it would put a zero
            // before each capital letter of the typed text.
            if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown && record.Event.KeyEvent.uChar.UnicodeChar != 0) {
                key = record.Event.KeyEvent.uChar.UnicodeChar;
                break;
            }
        }
        SetConsoleMode(input_, mode);
        return key;
    }
    char byte = 0;
    DWORD read = 0;
    if (!ReadFile(input_, &byte, 1, &read, nullptr) || read == 0) return -1;
    return static_cast<unsigned char>(byte);
}

// Each mask bit stands for one logical processor: mask 1 keeps the process on the first, mask 3
// allows the first two.
void Win32System::setProcessAffinity(std::uint32_t mask) { SetProcessAffinityMask(GetCurrentProcess(), mask); }

// ExitProcess does not unwind the stack, so destructors of the callers' objects do not run. Keys
// and handles still open there are left for Windows to close.
void Win32System::exitProcess(int value) { ExitProcess(static_cast<UINT>(value)); }

// An existing key is opened and keeps its values; missing parent keys are created along the way.
// Full access is requested, so under LocalMachine this normally needs administrator rights.
RegistryKey Win32System::createKey(RegistryRoot root, const std::string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(rootKey(root), widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return {};
    return RegistryKey(this, reinterpret_cast<std::uintptr_t>(key));
}

// Unlike createKey, this leaves the registry unchanged when the path is missing and returns an
// empty key. Setting values needs writeAccess, since KEY_READ does not permit it.
RegistryKey Win32System::openKey(RegistryRoot root, const std::string& path, bool writeAccess) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(rootKey(root), widen(path).c_str(), 0, writeAccess ? KEY_ALL_ACCESS : KEY_READ, &key) !=
        ERROR_SUCCESS)
        return {};
    return RegistryKey(this, reinterpret_cast<std::uintptr_t>(key));
}

bool Win32System::setDword(const RegistryKey& key, const std::string& name, std::uint32_t value) {
    if (!key) return false;
    DWORD data = value;
    return RegSetValueExW(asKey(key.handle()), widen(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                          sizeof data) == ERROR_SUCCESS;
}

bool Win32System::setString(const RegistryKey& key, const std::string& name, const std::string& value) {
    if (!key) return false;
    std::wstring wide = widen(value);
    // the stored string carries its terminating NUL
    DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(asKey(key.handle()), widen(name).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(wide.c_str()), bytes) == ERROR_SUCCESS;
}

std::optional<std::uint32_t> Win32System::queryDword(const RegistryKey& key, const std::string& name) {
    if (!key) return std::nullopt;
    // On entry size gives the room in data. A value longer than 4 bytes makes the query fail, and
    // a 4-byte value of another type is turned away by the type test.
    DWORD type = 0, data = 0, size = sizeof data;
    if (RegQueryValueExW(asKey(key.handle()), widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return data;
}

bool Win32System::valueExists(const RegistryKey& key, const std::string& name) {
    if (!key) return false;
    // With no buffer and no size pointer the query merely looks the name up, so a value of any
    // type and length succeeds.
    return RegQueryValueExW(asKey(key.handle()), widen(name).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void Win32System::closeKey(std::uintptr_t handle) { RegCloseKey(asKey(handle)); }

std::optional<std::string> Win32System::loadString(unsigned id) {
    HMODULE module = GetModuleHandleW(nullptr);
    if (!module) return std::nullopt;
    const wchar_t* text = nullptr;
    // with a zero buffer size LoadStringW hands back the resource text itself
    int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    // A missing string and an empty one both have length 0, so both give nothing.
    if (length <= 0 || !text) return std::nullopt;
    // Resource strings are stored with a length and need not end in NUL, so the view has to be
    // built from the returned length.
    return narrow(std::wstring_view(text, static_cast<std::size_t>(length)), CP_UTF8);
}

int Win32System::messageBox(const std::string& text, const std::string& caption, unsigned type) {
    HWND owner = reinterpret_cast<HWND>(messageBoxOwner_);
    // The dialog may have been destroyed since its handle was set. MessageBoxW fails with an
    // invalid owner and would show nothing, so the box then appears without one.
    if (owner && !IsWindow(owner)) owner = nullptr;
    return MessageBoxW(owner, widen(text).c_str(), widen(caption).c_str(), type);
}

// The counter wraps to 0 after about 49.7 days. Elapsed time therefore has to be an unsigned
// 32-bit difference: from 0xFFFFFFF0 to 0x10 gives 0x20, or 32 ms, across the wrap.
std::uint32_t Win32System::tickCount() { return GetTickCount(); }

void Win32System::sleep(std::uint32_t milliseconds) { Sleep(milliseconds); }

WindowsVersion Win32System::windowsVersion() {
    OSVERSIONINFOA info{};
    // The call uses the size to recognise the structure's version and fails if it is not set. The
    // structure starts zeroed, so a failed call reports zeros.
    info.dwOSVersionInfoSize = sizeof info;  // 148 bytes
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&info);
#pragma GCC diagnostic pop
    return {info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion};
}

std::string Win32System::systemDirectory() {
    wchar_t path[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    // On success the length excludes the NUL and is below MAX_PATH; if the buffer is too small, it
    // is the size needed. That case and a failure, which is 0, both give an empty string.
    return narrow(std::wstring_view(path, length < MAX_PATH ? length : 0), CP_UTF8);
}

std::string Win32System::windowsDirectory() {
    wchar_t path[MAX_PATH] = {};
    UINT length = GetWindowsDirectoryW(path, MAX_PATH);
    return narrow(std::wstring_view(path, length < MAX_PATH ? length : 0), CP_UTF8);
}

MutexResult Win32System::createNamedMutex(const std::string& name) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, widen(name).c_str());
    // Read straight after the creation, because a mutex that exists already still yields a valid
    // handle and the error code alone tells the two cases apart.
    DWORD error = GetLastError();
    if (!mutex) return MutexResult::Failed;
    // The handle is kept for AlreadyExists as well. The name lives as long as some process holds a
    // handle, which is how a second instance is noticed.
    mutex_ = mutex;
    return error == ERROR_ALREADY_EXISTS ? MutexResult::AlreadyExists : MutexResult::Created;
}

void Win32System::blockInput(bool block) { BlockInput(block ? TRUE : FALSE); }

void Win32System::setScreenSaverRunning(bool running) {
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, running ? TRUE : FALSE, nullptr, 0);
}

void Win32System::setThreadExecutionState(std::uint32_t flags) { SetThreadExecutionState(flags); }

namespace {

// Windows calls a console control routine without a context of its own: the routine finds the
// handler that the adapter installed here. Windows runs the routine on a new thread per event.
std::atomic<const ConsoleEventHandler*> installedConsoleHandler{nullptr};

// Runs on a thread that Windows creates, so the handler is read once from the atomic pointer and
// that copy is used throughout. FALSE passes the event on; it is also the answer when no handler
// is installed or the function is empty, since calling an empty one would throw.
BOOL WINAPI consoleRoutine(DWORD event) {
    const ConsoleEventHandler* handler = installedConsoleHandler.load();
    return handler && *handler && (*handler)(event) ? TRUE : FALSE;
}

constexpr const wchar_t* kDetectorClass = L"ORBWIN BackGround Detector Window";

LRESULT CALLBACK detectorProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // refuse every suspend request while the flash is being rewritten
    if (message == WM_POWERBROADCAST && wParam == PBT_APMQUERYSUSPEND) return BROADCAST_QUERY_DENY;
    return DefWindowProcW(window, message, wParam, lParam);
}

// Creates the window and pumps its messages on the same thread, because a window's messages go to
// the queue of the thread that created it. The window lacks WS_VISIBLE and is never shown.
DWORD WINAPI detectorThread(LPVOID) {
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = detectorProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kDetectorClass;
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(kDetectorClass, kDetectorClass, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window) {
        MessageBoxA(nullptr, "Could not Create the ORBWIN BackGround Detector Window", "Failed", MB_ICONERROR);
        return 0;
    }
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on
    // both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

// The power library's functions, resolved by name.
using PowerGetActiveSchemeFn = DWORD(WINAPI*)(HKEY, GUID**);
using PowerSetActiveSchemeFn = DWORD(WINAPI*)(HKEY, const GUID*);
using PowerReadValueIndexFn = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, LPDWORD);
using PowerWriteValueIndexFn = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, DWORD);
using GetActivePwrSchemeFn = BOOLEAN(WINAPI*)(PUINT);
using SetActivePwrSchemeFn = BOOLEAN(WINAPI*)(UINT, void*, void*);
using GetCurrentPowerPoliciesFn = BOOLEAN(WINAPI*)(void*, void*);
using NtShutdownSystemFn = LONG(WINAPI*)(int);

// Copies field by field, so Guid does not have to share the memory layout of the Windows type.
GUID toWindows(const Guid& g) {
    GUID out;
    out.Data1 = g.data1;
    out.Data2 = g.data2;
    out.Data3 = g.data3;
    for (int i = 0; i < 8; ++i) out.Data4[i] = g.data4[i];
    return out;
}

Guid fromWindows(const GUID& g) {
    Guid out;
    out.data1 = g.Data1;
    out.data2 = g.Data2;
    out.data3 = g.Data3;
    for (int i = 0; i < 8; ++i) out.data4[i] = g.Data4[i];
    return out;
}

// Turns an address from powerFunction into a typed function pointer. Null stays null, so callers
// test the result before calling it. Fn must match the real signature and calling convention,
// since the cast checks neither.
template <typename Fn>
Fn as(void* function) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(function));
}

// Room for GLOBAL_POWER_POLICY and POWER_POLICY, zeroed.
constexpr std::size_t kGlobalPolicySize = 1216;
constexpr std::size_t kMachinePolicySize = 1166;

}  // namespace

void Win32System::installConsoleCtrlHandler(ConsoleEventHandler handler) {
    const bool first = consoleHandlers_.empty();
    // Each handler gets its own heap object, so its address stays valid when the vector grows.
    // Earlier handlers are kept, because an event thread may still be running one while a new one
    // is installed.
    consoleHandlers_.push_back(std::make_unique<ConsoleEventHandler>(std::move(handler)));
    // Published before the routine is registered below, so the first event finds a handler in
    // place.
    installedConsoleHandler.store(consoleHandlers_.back().get());
    // the routine joins the process's list once; a later handler takes its place behind it
    if (first) SetConsoleCtrlHandler(consoleRoutine, TRUE);
}

Win32System::~Win32System() {
    if (serviceManagerConnection_) CloseServiceHandle(static_cast<SC_HANDLE>(serviceManagerConnection_));
    if (consoleHandlers_.empty()) return;
    SetConsoleCtrlHandler(consoleRoutine, FALSE);
    const ConsoleEventHandler* ours = consoleHandlers_.back().get();
    installedConsoleHandler.compare_exchange_strong(ours, nullptr);
}

void Win32System::setProcessShutdownLevel(std::uint32_t level) {
    DWORD currentLevel = 0, currentFlags = 0;
    GetProcessShutdownParameters(&currentLevel, &currentFlags);
    SetProcessShutdownParameters(level, 0);
}

// True says that the thread was created; the window is made later on that thread, which reports a
// failure there in a message box of its own.
bool Win32System::startSuspendDetector() {
    HANDLE thread = CreateThread(nullptr, 0, detectorThread, nullptr, 0, nullptr);
    if (!thread) return false;
    detectorThread_ = thread;
    return true;
}

void Win32System::closeSuspendDetectorHandle() {
    if (detectorThread_) CloseHandle(detectorThread_);
    // Resetting the field makes a second call harmless. Closing a thread handle does not stop the
    // thread, so suspend requests are still answered afterwards.
    detectorThread_ = nullptr;
}

bool Win32System::loadPowerLibrary(const std::string& path) {
    powerLibrary_ = LoadLibraryW(widen(path).c_str());
    return powerLibrary_ != nullptr;
}

// Every power call looks its function up here by name. Without a loaded library, or when this
// Windows lacks the function, the result is null and the caller reports failure.
void* Win32System::powerFunction(const char* name) const {
    if (!powerLibrary_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(powerLibrary_), name));
}

bool Win32System::resolvePowerFunction(const std::string& name) { return powerFunction(name.c_str()) != nullptr; }

void Win32System::freePowerLibrary() {
    if (powerLibrary_) FreeLibrary(static_cast<HMODULE>(powerLibrary_));
    powerLibrary_ = nullptr;
}

std::optional<Guid> Win32System::powerGetActiveScheme() {
    auto fn = as<PowerGetActiveSchemeFn>(powerFunction("PowerGetActiveScheme"));
    GUID* scheme = nullptr;
    if (!fn || fn(nullptr, &scheme) != ERROR_SUCCESS || !scheme) return std::nullopt;
    // The library allocated this GUID, so the pointer is kept for releaseActiveScheme. There is
    // room for one pointer: release it before asking again. The returned Guid is a copy and stays
    // valid after the release.
    activeScheme_ = scheme;
    return fromWindows(*scheme);
}

void Win32System::releaseActiveScheme() {
    if (activeScheme_) LocalFree(activeScheme_);
    activeScheme_ = nullptr;
}

bool Win32System::powerSetActiveScheme(const Guid& scheme) {
    auto fn = as<PowerSetActiveSchemeFn>(powerFunction("PowerSetActiveScheme"));
    GUID g = toWindows(scheme);
    return fn && fn(nullptr, &g) == ERROR_SUCCESS;
}

std::optional<std::uint32_t> Win32System::powerReadValueIndex(bool ac, const Guid& scheme, const Guid& subgroup,
                                                              const Guid& setting) {
    // Mains and battery values have separate functions with the same signature, so ac merely
    // selects the name.
    auto fn = as<PowerReadValueIndexFn>(powerFunction(ac ? "PowerReadACValueIndex" : "PowerReadDCValueIndex"));
    GUID s = toWindows(scheme), g = toWindows(subgroup), v = toWindows(setting);
    DWORD value = 0;
    if (!fn || fn(nullptr, &s, &g, &v, &value) != ERROR_SUCCESS) return std::nullopt;
    return value;
}

bool Win32System::powerWriteValueIndex(bool ac, const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                       std::uint32_t value) {
    auto fn = as<PowerWriteValueIndexFn>(powerFunction(ac ? "PowerWriteACValueIndex" : "PowerWriteDCValueIndex"));
    GUID s = toWindows(scheme), g = toWindows(subgroup), v = toWindows(setting);
    return fn && fn(nullptr, &s, &g, &v, value) == ERROR_SUCCESS;
}

std::optional<std::uint32_t> Win32System::getActivePwrScheme() {
    auto fn = as<GetActivePwrSchemeFn>(powerFunction("GetActivePwrScheme"));
    UINT scheme = 0;
    if (!fn || !fn(&scheme)) return std::nullopt;
    return scheme;
}

std::optional<PowerPolicies> Win32System::getCurrentPowerPolicies() {
    auto fn = as<GetCurrentPowerPoliciesFn>(powerFunction("GetCurrentPowerPolicies"));
    PowerPolicies policies{std::vector<std::uint8_t>(kGlobalPolicySize, 0),
                           std::vector<std::uint8_t>(kMachinePolicySize, 0)};
    if (!fn || !fn(policies.global.data(), policies.machine.data())) return std::nullopt;
    return policies;
}

bool Win32System::setActivePwrScheme(std::uint32_t scheme, const PowerPolicies& policies) {
    auto fn = as<SetActivePwrSchemeFn>(powerFunction("SetActivePwrScheme"));
    // The library reads both structures in full, whatever the vectors hold, so shorter buffers are
    // refused before the call.
    if (!fn || policies.global.size() < kGlobalPolicySize || policies.machine.size() < kMachinePolicySize) return false;
    // The function takes pointers to writable memory, so it gets copies and the caller's policies
    // stay unchanged.
    std::vector<std::uint8_t> global = policies.global, machine = policies.machine;
    return fn(scheme, global.data(), machine.data());
}

// Windows refuses a shutdown or restart while this privilege is off in the process token, so this
// belongs before exitWindows and nativeShutdown. Once the token is open, each way out closes it.
bool Win32System::enableShutdownPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES privileges{};
    if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
        CloseHandle(token);
        return false;
    }
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
    return true;
}

void Win32System::exitWindows(unsigned flags) { ExitWindowsEx(flags, 0); }

NativeShutdown Win32System::nativeShutdown(const std::string& ntdllPath, int action) {
    HMODULE library = LoadLibraryW(widen(ntdllPath).c_str());
    if (!library) return NativeShutdown::LibraryMissing;
    auto fn = as<NtShutdownSystemFn>(reinterpret_cast<void*>(GetProcAddress(library, "NtShutdownSystem")));
    if (fn) fn(action);
    FreeLibrary(library);
    // After FreeLibrary fn is merely compared with null, not called. Called means that the
    // function was reached; its status is not passed on.
    return fn ? NativeShutdown::Called : NativeShutdown::FunctionMissing;
}

void Win32System::shellExecuteHidden(const std::string& verb, const std::string& file, const std::string& parameters) {
    ShellExecuteW(nullptr, widen(verb).c_str(), widen(file).c_str(), widen(parameters).c_str(), nullptr, SW_HIDE);
}

// ---- the driver's file, service and device ----

namespace {

// The kind is not checked here, so the caller must pass a handle of kind Service, and one of kind
// File to asFile.
SC_HANDLE asService(const Handle& handle) { return reinterpret_cast<SC_HANDLE>(handle.value()); }
HANDLE asFile(const Handle& handle) { return reinterpret_cast<HANDLE>(handle.value()); }

}  // namespace

// Service manager and service handles are not kernel handles: CloseHandle does not accept them, so
// the kind stored at opening chooses the call.
bool Win32System::closeHandle(HandleKind kind, std::uintptr_t handle) {
    if (kind == HandleKind::Service) return CloseServiceHandle(reinterpret_cast<SC_HANDLE>(handle)) != FALSE;
    return CloseHandle(reinterpret_cast<HANDLE>(handle)) != FALSE;
}

std::optional<bool> Win32System::isWow64Process() {
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    FARPROC found = kernel ? GetProcAddress(kernel, "IsWow64Process") : nullptr;
    if (!found) return std::nullopt;
    // through the generic function type, which converts to any other without a warning
    auto function = reinterpret_cast<IsWow64ProcessFunction>(reinterpret_cast<void (*)()>(found));
    BOOL wow64 = FALSE;
    // A failed query counts as not running under WOW64. Nothing is returned just when the function
    // itself does not exist.
    if (!function(GetCurrentProcess(), &wow64)) return false;
    return wow64 != FALSE;
}

std::string Win32System::currentDirectory() {
    // With no buffer the call returns the size including the NUL, with a buffer the length without
    // it: for "C:\" first 4, then 3. If the directory became longer in between, the second result
    // does not fit and the path comes back empty.
    DWORD length = GetCurrentDirectoryW(0, nullptr);
    if (length == 0) return {};
    std::wstring path(length, L'\0');
    length = GetCurrentDirectoryW(length, path.data());
    path.resize(length < path.size() ? length : 0);
    return narrow(path, CP_UTF8);
}

ModulePath Win32System::modulePath() {
    // the path can be longer than MAX_PATH: grow the buffer while the name is cut
    for (DWORD size = MAX_PATH;; size *= 2) {
        std::wstring path(size, L'\0');
        // A successful call need not reset the error code. A stale ERROR_INSUFFICIENT_BUFFER would
        // make a complete path look cut.
        SetLastError(0);
        DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) return {std::nullopt, GetLastError()};
        // A cut name shows as a length equal to the buffer size, as the error code, or as both,
        // depending on the Windows version, so both are tested.
        if (length < size && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            path.resize(length);
            return {narrow(path, CP_UTF8), 0};
        }
        // Wide paths are limited to about 32767 characters, which bounds the search. Doubling from
        // 260 gives 520, 1040 and so on up to 33280, the eighth and last attempt.
        if (size >= 32768) return {std::nullopt, ERROR_INSUFFICIENT_BUFFER};
    }
}

std::optional<std::string> Win32System::createTemporaryDirectory() {
    wchar_t base[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) return std::nullopt;
    std::wstring prefix(base, length);
    if (prefix.back() != L'\\') prefix.push_back(L'\\');
    const DWORD process = GetCurrentProcessId();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // The process id keeps running instances apart, and the attempt number steps past
        // directories left by an earlier process with the same id. Process 1234 tries ORBWIN1234_0
        // first and ORBWIN1234_99 last.
        std::wstring directory = prefix + L"ORBWIN" + std::to_wstring(process) + L"_" + std::to_wstring(attempt);
        if (CreateDirectoryW(directory.c_str(), nullptr)) return narrow(directory + L"\\", CP_UTF8);
        // Another name helps only against a collision; with any other error, such as denied
        // access, the remaining attempts would fail too.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
    }
    return std::nullopt;
}

bool Win32System::removeDirectory(const std::string& path) {
    return RemoveDirectoryW(widen(path).c_str()) != FALSE;
}

std::optional<std::string> Win32System::environmentVariable(const std::string& name) {
    std::wstring wideName = widen(name);
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    // The size includes the NUL, so a variable set to empty text gives 1 and returns an empty
    // string, while an unset one gives 0 and returns nothing.
    if (length == 0) return std::nullopt;
    std::wstring value(length, L'\0');
    length = GetEnvironmentVariableW(wideName.c_str(), value.data(), length);
    value.resize(length < value.size() ? length : 0);
    return narrow(value, CP_UTF8);
}

bool Win32System::writeNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    // Empty input writes 0 bytes and so counts as failure, although the file has been created or
    // an existing one emptied.
    return ok && written != 0;
}

bool Win32System::deleteFile(const std::string& path) { return DeleteFileW(widen(path).c_str()) != FALSE; }

Handle Win32System::openServiceManager() {
    // Wine's service manager answers a process's later connections as if the services it
    // created did not exist once the process's first connection is closed: the first one stays
    if (!serviceManagerConnection_) serviceManagerConnection_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return {};
    return Handle(this, HandleKind::Service, reinterpret_cast<std::uintptr_t>(manager));
}

Handle Win32System::openService(const Handle& manager, const std::string& name) {
    if (!manager) return {};
    SC_HANDLE service = OpenServiceW(asService(manager), widen(name).c_str(), SERVICE_ALL_ACCESS);
    if (!service) return {};
    return Handle(this, HandleKind::Service, reinterpret_cast<std::uintptr_t>(service));
}

// Registers the driver without starting it; startService does that. A service of this name that
// exists already makes the call fail with an empty handle, and openService is the way to reach it.
Handle Win32System::createKernelDriverService(const Handle& manager, const std::string& name,
                                              const std::string& path) {
    if (!manager) return {};
    std::wstring wideName = widen(name);
    SC_HANDLE service =
        CreateServiceW(asService(manager), wideName.c_str(), wideName.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, widen(path).c_str(), nullptr,
                       nullptr, nullptr, nullptr, nullptr);
    if (!service) return {};
    return Handle(this, HandleKind::Service, reinterpret_cast<std::uintptr_t>(service));
}

// An empty handle gives ERROR_INVALID_HANDLE, so 0 always means that the service was started. A
// running service gives kErrorServiceAlreadyRunning, which callers can tell from real failures.
std::uint32_t Win32System::startService(const Handle& service) {
    if (!service) return ERROR_INVALID_HANDLE;
    if (StartServiceW(asService(service), 0, nullptr)) return 0;
    return GetLastError();
}

bool Win32System::stopService(const Handle& service) {
    if (!service) return false;
    SERVICE_STATUS status{};
    if (ControlService(asService(service), SERVICE_CONTROL_STOP, &status) == FALSE) return false;
    // the service manager may answer while the stop is still pending: the driver is unloaded
    // when the state reads stopped, and an instance started before that would meet the old one.
    // Ten seconds at most, then the removal goes on as it would have
    constexpr int kStopChecks = 200;
    constexpr DWORD kStopCheckMs = 50;
    for (int check = 0; status.dwCurrentState != SERVICE_STOPPED && check < kStopChecks; ++check) {
        Sleep(kStopCheckMs);
        if (QueryServiceStatus(asService(service), &status) == FALSE) break;
    }
    return true;
}

// Windows marks the service for deletion and removes it once it has stopped and its open handles
// are closed, so the Handle passed in delays the removal while it lives.
bool Win32System::deleteService(const Handle& service) {
    return service && DeleteService(asService(service)) != FALSE;
}

// Share mode 0 asks for exclusive use in both modes, so a second open normally fails while the
// first handle is still open.
Handle Win32System::openDevice(const std::string& path, DeviceOpen mode) {
    HANDLE device = mode == DeviceOpen::LoadVxd
                        ? CreateFileW(widen(path).c_str(), 0, 0, nullptr, 0, FILE_FLAG_DELETE_ON_CLOSE, nullptr)
                        : CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) return {};
    return Handle(this, HandleKind::File, reinterpret_cast<std::uintptr_t>(device));
}

std::optional<std::uint32_t> Win32System::deviceIoControl(const Handle& device, std::uint32_t code,
                                                          std::span<std::uint8_t> buffer) {
    if (!device) return std::nullopt;
    DWORD returned = 0;
    DWORD size = static_cast<DWORD>(buffer.size());
    // Input and output share the buffer, so the reply overwrites the request; a caller that needs
    // the request later must copy it first. A reply of 0 bytes is still a success and differs from
    // nothing.
    if (!DeviceIoControl(asFile(device), code, buffer.data(), size, buffer.data(), size, &returned, nullptr))
        return std::nullopt;
    return returned;
}

}  // namespace os
