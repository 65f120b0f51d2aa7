// The modeless prompts and their message loop.
#include "gui/prompts.h"

#include <array>

#include "gui/dialog_ids.h"

namespace gui {

bool CmosLayoutPrompt::onInitDialog() {
    setText(item(IDC_CMOS_TEXT), text_);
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

void PasswordPrompt::onCommand(int control, int, HWND) {
    if (control == IDOK) {
        // the edit holds at most 256 characters; they go from this buffer to the caller's,
        // each byte of it cleared before the prompt goes
        constexpr int kCapacity = 257;
        std::array<wchar_t, kCapacity> wide{};
        std::array<char, kCapacity * 4> bytes{};
        const int got = GetDlgItemTextW(window_, IDC_PASSWORD_EDIT, wide.data(), kCapacity);
        const int length = got > 0 ? WideCharToMultiByte(CP_ACP, 0, wide.data(), got, bytes.data(),
                                                          static_cast<int>(bytes.size()), nullptr, nullptr)
                                   : 0;
        typed_.wipe();
        for (int i = 0; i < length; ++i)
            if (!typed_.push(bytes[static_cast<std::size_t>(i)])) break;
        update::wipeBytes({reinterpret_cast<std::uint8_t*>(wide.data()), sizeof wide});
        update::wipeBytes({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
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
