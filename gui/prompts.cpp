// The modeless prompts and their message loop.
#include "gui/prompts.h"

#include <algorithm>

#include "gui/dialog_ids.h"

namespace gui {

bool CmosLayoutPrompt::onInitDialog() {
    std::string text = "CMOS Layout difference between System ROM and ROM File has detected.\nORB recommend adding ";
    text += bootBlockGiven_ ? "/C" : "/B, /C";
    text +=
        " commands of your original input commands.\n\n"
        "              Press \"Accept\" button to accept ORB's recommendation.\n"
        "              Press \"Force\" button to keep original input commands.\n"
        "              Press \"Quit\" button to quit flash.\n";
    setText(item(IDC_CMOS_TEXT), text);
    return true;
}

void CmosLayoutPrompt::onCommand(int control, int, HWND) {
    switch (control) {
    case IDC_CMOS_ACCEPT: result_ = 6; break;
    case IDC_CMOS_FORCE: result_ = 7; break;
    case IDC_CMOS_QUIT:
    case IDCANCEL: result_ = 2; break;
    default: return;
    }
    DestroyWindow(window_);
}

PasswordPrompt::~PasswordPrompt() { std::fill(password_.begin(), password_.end(), '\0'); }

std::string PasswordPrompt::take() {
    std::string out = password_;
    std::fill(password_.begin(), password_.end(), '\0');
    password_.clear();
    return out;
}

void PasswordPrompt::onCommand(int control, int, HWND) {
    if (control == IDOK) {
        // the BIOS's length and one more, so that a longer entry is seen as a mismatch
        std::string typed = text(item(IDC_PASSWORD_EDIT));
        password_ = typed.substr(0, std::min<std::size_t>(length_ + 1, 256));
        std::fill(typed.begin(), typed.end(), '\0');
        SetDlgItemTextW(window_, IDC_PASSWORD_EDIT, L"");
        result_ = 1;
    } else if (control == IDCANCEL) {
        result_ = 2;
    } else {
        return;
    }
    DestroyWindow(window_);
}

bool runModeless(Dialog& prompt, int resource, HWND owner) {
    HWND window = prompt.createModeless(resource, owner);
    if (!window) return false;
    ShowWindow(window, SW_SHOW);
    MSG message;
    while (IsWindow(window)) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            // the application is ending: the quit goes on to the outer loop
            if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

}  // namespace gui
