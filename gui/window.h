// A thin dialog framework over Win32: move-only owners of window and GDI handles, a dialog base
// whose one window-procedure trampoline routes messages to member handlers, control helpers
// and the common dialogs. Texts cross it as UTF-8.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include "gui/pages/gdi_handles.h"  // GdiObject: the GDI objects the windows draw with

#include <optional>
#include <string>

namespace core {
struct Session;
}

namespace gui {

std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

/// A window destroyed once, unless it was destroyed already (a dialog that ended itself).
class OwnedWindow {
public:
    OwnedWindow() = default;
    explicit OwnedWindow(HWND window) : window_(window) {}
    OwnedWindow(OwnedWindow&& other) noexcept : window_(other.window_) { other.window_ = nullptr; }
    OwnedWindow& operator=(OwnedWindow&& other) noexcept {
        if (this != &other) {
            reset();
            window_ = other.window_;
            other.window_ = nullptr;
        }
        return *this;
    }
    OwnedWindow(const OwnedWindow&) = delete;
    OwnedWindow& operator=(const OwnedWindow&) = delete;
    ~OwnedWindow() { reset(); }

    HWND get() const { return window_; }
    void reset() {
        if (window_ && IsWindow(window_)) DestroyWindow(window_);
        window_ = nullptr;
    }

private:
    HWND window_ = nullptr;
};

/// A dialog from the module's resources. The trampoline keeps `this` in DWLP_USER from
/// WM_INITDIALOG on (a property page finds it in its PROPSHEETPAGE) and hands every message
/// to handleMessage behind the session's exception barrier: an exception from a handler, or
/// one a control on the dialog hands up, ends the run through the exit path.
class Dialog {
public:
    explicit Dialog(core::Session& session) : barrierSession_(session) {}
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    virtual ~Dialog() = default;

    HWND window() const { return window_; }
    /// Runs the dialog modally; its EndDialog result, -1 when it could not be created.
    INT_PTR runModal(int resource, HWND owner);
    /// Creates the dialog modeless; null on failure.
    HWND createModeless(int resource, HWND owner);

    static INT_PTR CALLBACK trampoline(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    /// The trampoline of a property page: `this` arrives in the PROPSHEETPAGE's lParam.
    static INT_PTR CALLBACK pageTrampoline(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    /// The dialog procedure's answer: true when handled; `result` goes to DWLP_MSGRESULT.
    virtual bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    virtual bool onInitDialog() { return true; }
    /// A command from a control or the keyboard (IDOK, IDCANCEL).
    virtual void onCommand(int control, int notification, HWND from) {
        (void)control;
        (void)notification;
        (void)from;
    }
    virtual void onTimer(UINT_PTR timer) { (void)timer; }
    virtual void onDestroy() {}

    HWND item(int control) const { return GetDlgItem(window_, control); }
    HWND window_ = nullptr;

private:
    static INT_PTR route(Dialog* dialog, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    core::Session& barrierSession_;  // not owned
};

// Control helpers over a dialog item.
void setText(HWND window, const std::string& text);
std::string text(HWND window);
void setChecked(HWND button, bool checked);
bool isChecked(HWND button);
void enable(HWND window, bool enabled);

/// The open-file or save-file dialog with a filter of "name|pattern|...|" pairs; the chosen
/// path, nothing on Cancel.
std::optional<std::string> openFileDialog(HWND owner, const std::string& filter, DWORD flags);
std::optional<std::string> saveFileDialog(HWND owner, const std::string& filter, DWORD flags);

}  // namespace gui
