// The dialog framework's trampolines, control helpers and common dialogs.
#include "gui/window.h"

#include <commdlg.h>
#include <prsht.h>

#include <exception>
#include <vector>

#include "core/exception_barrier.h"
#include "gui/pages/window_failure.h"

namespace gui {

// Connects Win32 dialogs to C++ objects and converts text between UTF-8 and UTF-16. Creation
// passes the object's address as the init parameter; WM_INITDIALOG stores it in the window, and
// later messages fetch it, pass through route and reach the virtual handlers by way of
// handleMessage. The window holds a plain pointer, so the object must outlive it. The open and
// save dialogs share one routine and differ only in the final system call.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// The first call measures, the second converts. With an explicit length no terminator is counted,
// and embedded NULs are converted like other characters.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

INT_PTR Dialog::runModal(int resource, HWND owner) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource), owner, trampoline,
                           reinterpret_cast<LPARAM>(this));
}

// Returns as soon as the window exists; the caller must pump messages, as runModeless does, and
// keep the object alive meanwhile.
HWND Dialog::createModeless(int resource, HWND owner) {
    return CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource), owner, trampoline,
                              reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK Dialog::trampoline(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
    return route(reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER)), window, message, wParam, lParam);
}

INT_PTR CALLBACK Dialog::pageTrampoline(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // For a page, lParam points to the PROPSHEETPAGE, and the object is one step further, in that
    // structure's own lParam.
    if (message == WM_INITDIALOG)
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
    return route(reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER)), window, message, wParam, lParam);
}

INT_PTR Dialog::route(Dialog* dialog, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // messages before WM_INITDIALOG (WM_SETFONT) have no dialog object yet
    if (!dialog) return FALSE;
    return core::exceptionBarrier(dialog->barrierSession_,
                                  [&] { return dialog->dispatch(window, message, wParam, lParam); });
}

INT_PTR Dialog::dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // a control on this dialog caught an exception and hands it over on this thread (the same
    // message from another thread or process carries no pointer of ours): the barrier ends the run
    if (message == failureMessage() && lParam != 0 && !InSendMessage())
        std::rethrow_exception(*reinterpret_cast<const std::exception_ptr*>(lParam));
    if (message == WM_INITDIALOG) window_ = window;
    LRESULT result = 0;
    const bool handled = handleMessage(message, wParam, lParam, result);
    if (message == WM_NCDESTROY) window_ = nullptr;
    if (!handled) return FALSE;
    if (message == WM_INITDIALOG) return static_cast<INT_PTR>(result);
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

// An override should pass on what it does not handle, or the init, command, timer and destroy
// handlers stop being called. WM_DESTROY is reported as unhandled even after onDestroy ran.
bool Dialog::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_INITDIALOG:
        result = onInitDialog() ? TRUE : FALSE;
        return true;
    case WM_COMMAND:
        onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return true;
    case WM_TIMER:
        onTimer(static_cast<UINT_PTR>(wParam));
        return true;
    case WM_DESTROY:
        onDestroy();
        return false;
    default:
        return false;
    }
}

void setText(HWND window, const std::string& value) { SetWindowTextW(window, widen(value).c_str()); }

std::string text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, buffer.data(), length + 1);
    buffer.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return narrow(buffer);
}

// Sets the state without a click notification, so the dialog's onCommand does not run for it.
void setChecked(HWND button, bool checked) { SendMessageW(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0); }

bool isChecked(HWND button) { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void enable(HWND window, bool enabled) {
    if (window) EnableWindow(window, enabled ? TRUE : FALSE);
}

namespace {

/// "A|*.A|B|*.B||" as the common dialogs take it: NUL between the parts, two at the end.
std::wstring filterText(const std::string& filter) {
    std::wstring wide = widen(filter);
    for (wchar_t& c : wide)
        if (c == L'|') c = L'\0';
    // With the terminator pushed here, a filter ending in a single bar also gets its two closing
    // NULs.
    wide.push_back(L'\0');
    return wide;
}

std::optional<std::string> fileDialog(HWND owner, const std::string& filter, DWORD flags, bool save) {
    // All zeros, so the dialog opens with no file name proposed; it writes the chosen path here.
    std::vector<wchar_t> path(MAX_PATH * 4, L'\0');
    // A named local because the structure keeps only a pointer, which must stay valid during the
    // call.
    const std::wstring filters = filterText(filter);
    OPENFILENAMEW name{};
    name.lStructSize = sizeof name;
    name.hwndOwner = owner;
    name.lpstrFilter = filters.c_str();
    name.nFilterIndex = 1;
    name.lpstrFile = path.data();
    name.nMaxFile = static_cast<DWORD>(path.size());
    name.Flags = flags | OFN_EXPLORER;
    const BOOL chosen = save ? GetSaveFileNameW(&name) : GetOpenFileNameW(&name);
    // A failed dialog gives the same empty result as Cancel.
    if (!chosen) return std::nullopt;
    // Passing the pointer ends the text at the first NUL instead of converting the whole buffer.
    return narrow(path.data());
}

}  // namespace

std::optional<std::string> openFileDialog(HWND owner, const std::string& filter, DWORD flags) {
    return fileDialog(owner, filter, flags, false);
}

std::optional<std::string> saveFileDialog(HWND owner, const std::string& filter, DWORD flags) {
    return fileDialog(owner, filter, flags, true);
}

}  // namespace gui
