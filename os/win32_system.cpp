// The Win32 adapter of os::System.
#include "os/win32_system.h"

#include <windows.h>
#include <shellapi.h>

namespace os {
namespace {

HKEY rootKey(RegistryRoot root) { return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

HKEY asKey(std::uintptr_t handle) { return reinterpret_cast<HKEY>(handle); }

bool validHandle(void* handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool isConsole(void* handle) {
    DWORD mode = 0;
    return validHandle(handle) && GetConsoleMode(handle, &mode);
}

}  // namespace

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view wide, unsigned codePage) {
    if (wide.empty()) return {};
    int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
    return text;
}

std::vector<std::string> commandLineArguments() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; argv && i < count; ++i) args.push_back(narrow(argv[i], CP_UTF8));
    if (argv) LocalFree(argv);
    return args;
}

Win32System::Win32System()
    : output_(GetStdHandle(STD_OUTPUT_HANDLE)), input_(GetStdHandle(STD_INPUT_HANDLE)), outputCodePage_(GetConsoleOutputCP()) {}

unsigned Win32System::consoleInputCodePage() { return GetConsoleCP(); }

void Win32System::setConsoleOutputCodePage(unsigned codePage) {
    SetConsoleOutputCP(codePage);
    outputCodePage_ = codePage;
}

bool Win32System::stdoutRedirected() {
    if (!validHandle(output_)) return false;
    DWORD type = GetFileType(output_);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

bool Win32System::allocateConsole() {
    bool ok = AllocConsole();
    output_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, output_);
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
    for (char c : text) {
        if (c == '\n') lines.push_back('\r');
        lines.push_back(c);
    }
    std::wstring wide = widen(lines);
    DWORD written = 0;
    if (isConsole(output_)) {
        WriteConsoleW(output_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        std::string bytes = narrow(wide, outputCodePage_ ? outputCodePage_ : CP_ACP);
        WriteFile(output_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
}

int Win32System::readKeyNoEcho() {
    if (!validHandle(input_)) return -1;
    if (isConsole(input_)) {
        DWORD mode = 0;
        GetConsoleMode(input_, &mode);
        SetConsoleMode(input_, 0);
        FlushConsoleInputBuffer(input_);
        int key = -1;
        for (;;) {
            INPUT_RECORD record;
            DWORD read = 0;
            if (!ReadConsoleInputW(input_, &record, 1, &read) || read == 0) break;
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
    return static_cast<unsigned char>(byte);
}

void Win32System::setProcessAffinity(std::uint32_t mask) { SetProcessAffinityMask(GetCurrentProcess(), mask); }

void Win32System::exitProcess(int value) { ExitProcess(static_cast<UINT>(value)); }

RegistryKey Win32System::createKey(RegistryRoot root, const std::string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(rootKey(root), widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return {};
    return RegistryKey(this, reinterpret_cast<std::uintptr_t>(key));
}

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
    DWORD type = 0, data = 0, size = sizeof data;
    if (RegQueryValueExW(asKey(key.handle()), widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return data;
}

void Win32System::closeKey(std::uintptr_t handle) { RegCloseKey(asKey(handle)); }

std::optional<std::string> Win32System::loadString(unsigned id) {
    HMODULE module = GetModuleHandleW(nullptr);
    if (!module) return std::nullopt;
    const wchar_t* text = nullptr;
    // with a zero buffer size LoadStringW hands back the resource text itself
    int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text) return std::nullopt;
    return narrow(std::wstring_view(text, static_cast<std::size_t>(length)), CP_UTF8);
}

int Win32System::messageBox(const std::string& text, const std::string& caption, unsigned type) {
    return MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), type);
}

}  // namespace os
