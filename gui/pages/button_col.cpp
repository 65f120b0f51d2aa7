// The legend button's drawing and its subclass procedure.
#include "gui/pages/button_col.h"

#include <string>

#include "gui/pages/gdi_handles.h"
#include "gui/pages/window_failure.h"

namespace gui {
namespace {

// Takes over an existing push button and paints it as a framed, coloured square with its caption.
// attach stores the object's pointer as a window property and swaps the window procedure;
// subclassProc finds the object again through that property, paints and erases the button itself
// and hands other messages to the saved procedure. The link ends in detach, called by the
// destructor or on WM_NCDESTROY, whichever comes first.
constexpr const wchar_t* kOwnerProperty = L"OrbButtonCol";

}  // namespace

CButtonCol::CButtonCol() : fillColour_(GetSysColor(COLOR_BTNFACE)), textColour_(GetSysColor(COLOR_BTNTEXT)) {}

CButtonCol::~CButtonCol() { detach(); }

// Refuses a null button, a second attach of this object and a button that already carries the
// property, so a button has at most one owner.
bool CButtonCol::attach(HWND button) {
    if (button_ || !button || GetPropW(button, kOwnerProperty)) return false;
    button_ = button;
    // The property goes on before the procedure is swapped, because subclassProc sends messages to
    // DefWindowProcW while it finds no owner.
    SetPropW(button, kOwnerProperty, this);
    const LONG_PTR style = GetWindowLongPtrW(button, GWL_STYLE);
    SetWindowLongPtrW(button, GWL_STYLE, (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW);
    original_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CButtonCol::subclassProc)));
    InvalidateRect(button, nullptr, TRUE);
    return true;
}

void CButtonCol::detach() {
    if (!button_) return;
    // A button already destroyed has nothing to restore, so only the fields are cleared.
    if (IsWindow(button_)) {
        SetWindowLongPtrW(button_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
        RemovePropW(button_, kOwnerProperty);
    }
    button_ = nullptr;
    original_ = nullptr;
}

void CButtonCol::setFillColour(Colour colour) {
    fillColour_ = colour;
    if (button_) InvalidateRect(button_, nullptr, TRUE);
}

void CButtonCol::setTextColour(Colour colour) {
    textColour_ = colour;
    if (button_) InvalidateRect(button_, nullptr, TRUE);
}

void CButtonCol::DrawItem(HDC dc, const RECT& rect) {
    Brush fill(CreateSolidBrush(fillColour_));
    Pen frame(CreatePen(PS_SOLID, 0, 0));
    {
        Selection penSelected(dc, frame.get());
        Selection brushSelected(dc, fill.get());
        Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
    }
    const int length = GetWindowTextLengthW(button_);
    if (length <= 0) return;
    // One more character for the terminator GetWindowTextW writes: a two-letter caption gets a
    // buffer of three and is cut back to two.
    std::wstring caption(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(button_, caption.data(), length + 1);
    caption.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
    RECT text = rect;
    SetTextColor(dc, textColour_);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

LRESULT CALLBACK CButtonCol::subclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return controlBarrier(window, [&] { return handle(window, message, wParam, lParam); });
}

LRESULT CButtonCol::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CButtonCol*>(GetPropW(window, kOwnerProperty));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    const WNDPROC original = self->original_;
    switch (message) {
    case WM_PAINT: {
        PaintScope paint(window);
        RECT client{};
        GetClientRect(window, &client);
        self->DrawItem(paint.dc(), client);
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(window, &client);
        Brush fill(CreateSolidBrush(self->fillColour_));
        FillRect(reinterpret_cast<HDC>(wParam), &client, fill.get());
        InflateRect(&client, -1, -1);
        FillRect(reinterpret_cast<HDC>(wParam), &client, fill.get());
        return TRUE;
    }
    case WM_NCDESTROY:
        self->detach();
        return CallWindowProcW(original, window, message, wParam, lParam);
    default: return CallWindowProcW(original, window, message, wParam, lParam);
    }
}

}  // namespace gui
