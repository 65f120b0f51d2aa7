// How a control's window procedure, which has no session of its own, hands an exception that
// reached it to the dialog or page it sits on, whose procedure ends the run through the exit
// path: no exception unwinds through the window system's frames (the 32-bit build's unwinder
// cannot pass them, and the process would end past the exit path).
#pragma once

#include <windows.h>

#include <exception>

namespace gui {

/// The registered message that carries the exception: lParam points to a std::exception_ptr.
UINT failureMessage();
/// The answer of a window that took the failure and returned. In the program no window
/// returns: the dialog's barrier ends the run.
inline constexpr LRESULT kFailureTaken = 0x4F52;

/// From inside a catch block of a control's procedure: sends the exception being handled to
/// the control's parent, then to its parent's parent, until a window takes it; false when none
/// did.
bool handFailureToDialog(HWND control) noexcept;

/// The body of a control's window procedure behind the barrier. A control outside the
/// program's dialogs, whose failure no window takes, ends the process at once.
template <class Body>
LRESULT controlBarrier(HWND window, Body&& body) {
    try {
        return body();
    } catch (...) {
        if (!handFailureToDialog(window)) std::terminate();
        return 0;
    }
}

}  // namespace gui
