// The hand-over of a control's exception to its dialog.
#include "gui/pages/window_failure.h"

namespace gui {

UINT failureMessage() {
    static const UINT message = RegisterWindowMessageW(L"ORBWIN.ExceptionInWindowProcedure");
    return message;
}

bool handFailureToDialog(HWND control) noexcept {
    std::exception_ptr failure = std::current_exception();
    // a window that does not know the message answers 0 and the search goes on up
    for (HWND window = GetParent(control); window; window = GetParent(window))
        if (SendMessageW(window, failureMessage(), 0, reinterpret_cast<LPARAM>(&failure)) == kFailureTaken) return true;
    return false;
}

}  // namespace gui
