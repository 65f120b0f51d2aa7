// The modeless prompts of the Flash action: the CMOS-layout difference (10200) and the BIOS
// supervisor password (10300), each run with a message loop of its own.
#pragma once

#include <string>

#include "gui/window.h"
#include "update/password.h"

namespace gui {

/// Modeless result of a prompt that was closed without a choice.
inline constexpr int kPromptClosed = 2;

/// 10200: Accept (6), Force (7) or Quit (2).
class CmosLayoutPrompt : public Dialog {
public:
    /// The text of field 10204, in the build's language.
    CmosLayoutPrompt(core::Session& session, std::string text) : Dialog(session), text_(std::move(text)) {}
    int result() const { return result_; }

protected:
    bool onInitDialog() override;
    void onCommand(int control, int notification, HWND from) override;

private:
    std::string text_;
    int result_ = kPromptClosed;
};

/// 10300: OK (1) with the typed password, or Cancel (2). OK moves the edit's characters into
/// the caller's buffer (at most its capacity) and clears the edit and every copy on the way.
class PasswordPrompt : public Dialog {
public:
    PasswordPrompt(core::Session& session, update::SecretText& typed) : Dialog(session), typed_(typed) {}
    int result() const { return result_; }

protected:
    void onCommand(int control, int notification, HWND from) override;

private:
    update::SecretText& typed_;
    int result_ = kPromptClosed;
};

/// Creates the prompt from the resource, shows it and runs its messages until it destroys
/// itself; false when it could not be created.
bool runModeless(Dialog& prompt, int resource, HWND owner);

}  // namespace gui
