// The Setup and Information pages' Win32 controls.
#include "gui/pages/win32_page_controls.h"

#include <commctrl.h>

#include "gui/pages/progress_page_view.h"
#include "gui/pages/window_failure.h"

namespace gui {
namespace {

// Drives the two pages' controls by number, turning UTF-8 text into UTF-16 on the way in and back
// on the way out. The setup and information classes look each control up again for every call and
// keep no handles but those of the page and the tooltip. CHexEdit instead takes over one edit's
// window procedure: a window property leads from the edit back to its object, so it must be set
// before the procedure is swapped and stay until the old one is restored.
constexpr const wchar_t* kHexEditProperty = L"OrbHexEdit";

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

}  // namespace

std::string windowTextUtf8(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    // The reported length can exceed the real one, so the text is cut to the count copied; the
    // extra element of the buffer holds the terminator.
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
    return narrow(text);
}

bool Win32SetupControls::exists(int control) const { return item(control) != nullptr; }

bool Win32SetupControls::isChecked(int control) const {
    return IsDlgButtonChecked(page_, control) == BST_CHECKED;
}

void Win32SetupControls::setChecked(int control, bool checked) {
    if (exists(control)) CheckDlgButton(page_, control, checked ? BST_CHECKED : BST_UNCHECKED);
}

// A control missing from the page counts as disabled.
bool Win32SetupControls::isEnabled(int control) const {
    HWND w = item(control);
    return w && IsWindowEnabled(w);
}

void Win32SetupControls::setEnabled(int control, bool enabled) {
    if (HWND w = item(control)) EnableWindow(w, enabled ? TRUE : FALSE);
}

void Win32SetupControls::setVisible(int control, bool visible) {
    if (HWND w = item(control)) ShowWindow(w, visible ? SW_SHOW : SW_HIDE);
}

std::string Win32SetupControls::text(int control) const {
    HWND w = item(control);
    return w ? windowTextUtf8(w) : std::string();
}

// Replacing an edit's text sends its caret to the start, so the selection is read before and put
// back after; otherwise a rewrite during typing would move the user's caret.
void Win32SetupControls::setText(int control, std::string_view text) {
    HWND w = item(control);
    if (!w) return;
    DWORD start = 0, end = 0;
    SendMessageW(w, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    SetWindowTextW(w, widen(text).c_str());
    SendMessageW(w, EM_SETSEL, start, end);
}

// The limit holds for what the user types or pastes, not for text set by setText or restoreText.
void Win32SetupControls::setTextLimit(int control, int characters) {
    if (HWND w = item(control)) SendMessageW(w, EM_SETLIMITTEXT, static_cast<WPARAM>(characters), 0);
}

void Win32SetupControls::restoreText(int control, std::string_view text) {
    HWND w = item(control);
    if (!w) return;
    DWORD start = 0, end = 0;
    SendMessageW(w, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    SetWindowTextW(w, widen(text).c_str());
    // Undoes a refused character: typing G after 12 leaves the caret at 3, and restoring 12 puts
    // it at 2. At 0 it stays, since subtracting would wrap the unsigned value.
    const DWORD at = start > 0 ? start - 1 : 0;
    SendMessageW(w, EM_SETSEL, at, at);
}

void Win32SetupControls::beep() { MessageBeep(MB_OK); }

// Puts the edit's own procedure back, so that a window outliving this object no longer calls into
// it.
CHexEdit::~CHexEdit() { detach(); }

// One object serves one edit and the reverse: false when this object is already attached, the
// handle is null or the edit carries another object's property.
bool CHexEdit::attach(HWND edit, std::function<void()> afterCharacter) {
    if (edit_ || !edit || GetPropW(edit, kHexEditProperty)) return false;
    edit_ = edit;
    afterCharacter_ = std::move(afterCharacter);
    SetPropW(edit, kHexEditProperty, this);
    original_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CHexEdit::subclassProc)));
    return true;
}

void CHexEdit::detach() {
    if (!edit_) return;
    // After the window is gone only the members are reset.
    if (IsWindow(edit_)) {
        SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
        RemovePropW(edit_, kHexEditProperty);
    }
    edit_ = nullptr;
    original_ = nullptr;
}

LRESULT CALLBACK CHexEdit::subclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return controlBarrier(window, [&] { return handle(window, message, wParam, lParam); });
}

LRESULT CHexEdit::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CHexEdit*>(GetPropW(window, kHexEditProperty));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    const WNDPROC original = self->original_;
    if (message == WM_NCDESTROY) {
        self->detach();
        return CallWindowProcW(original, window, message, wParam, lParam);
    }
    const LRESULT result = CallWindowProcW(original, window, message, wParam, lParam);
    if (message == WM_CHAR && self->afterCharacter_) self->afterCharacter_();
    return result;
}

void Win32InformationView::addTooltips(base::Language language) {
    if (!tooltip_) return;
    // 0x7FFF is the largest positive signed 16-bit value: a tip stays up to 32767 ms, about 33
    // seconds. The initial delay of 0 shows it at once.
    SendMessageW(tooltip_, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(0x7FFF, 0));
    SendMessageW(tooltip_, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(0, 0));
    for (int i = 0; i < information_page::kFieldCount; ++i) {
        const int control = information_page::kOs + i;
        HWND field = GetDlgItem(page_, control);
        auto text = tooltipText(control, language);
        if (!field || !text) continue;
        tipText_[i] = widen(*text);
        TTTOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;  // the common controls without a manifest refuse the larger record
        // The tooltip subclasses the page to see its mouse messages, so the page need not relay
        // them. Each tool is a rectangle of the page, not the field's window.
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = page_;
        tool.uId = static_cast<UINT_PTR>(control);
        GetWindowRect(field, &tool.rect);
        // Two points convert both corners from screen to page coordinates. The rectangle is taken
        // once, so a field moved later would leave its tool behind.
        MapWindowPoints(HWND_DESKTOP, page_, reinterpret_cast<POINT*>(&tool.rect), 2);
        tool.lpszText = tipText_[i].data();
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    SendMessageW(tooltip_, TTM_ACTIVATE, TRUE, 0);
}

void Win32InformationView::setField(int control, std::string_view text) {
    SetDlgItemTextW(page_, control, widen(text).c_str());
}

void Win32InformationView::setTooltip(int control, std::string_view text) {
    // Fields are numbered consecutively from kOs, so kOs + 2 uses tipText_[2]; numbers outside the
    // array are ignored.
    const int index = control - information_page::kOs;
    if (!tooltip_ || index < 0 || index >= information_page::kFieldCount) return;
    tipText_[index] = widen(text);
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;  // the common controls without a manifest refuse the larger record
    tool.hwnd = page_;
    tool.uId = static_cast<UINT_PTR>(control);
    // The assignment above may have moved the string's buffer, so the tool gets the new pointer;
    // hwnd and uId must match those given in addTooltips.
    tool.lpszText = tipText_[index].data();
    SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

}  // namespace gui
