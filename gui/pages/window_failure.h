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

/// From inside a catch block of a control's procedure: sends the exception being handled to
/// the control's parent, then to its parent's parent, until a dialog's procedure takes it and
/// ends the run. A control outside the program's dialogs (as in the controls' own tests) ends
/// the process at once.
[[noreturn]] void handFailureToDialog(HWND control) noexcept;

/// The body of a control's window procedure behind the barrier.
template <class Body>
LRESULT controlBarrier(HWND window, Body&& body) {
    try {
        return body();
    } catch (...) {
        handFailureToDialog(window);
    }
}

}  // namespace gui
