// The modeless prompts of the Flash action: the CMOS-layout difference (10200) and the BIOS
// supervisor password (10300), each run with a message loop of its own.
#pragma once

#include <string>

#include "gui/window.h"

namespace gui {

/// Modeless result of a prompt that was closed without a choice.
inline constexpr int kPromptClosed = 2;

/// 10200: Accept (6), Force (7) or Quit (2).
class CmosLayoutPrompt : public Dialog {
public:
    explicit CmosLayoutPrompt(bool bootBlockGiven) : bootBlockGiven_(bootBlockGiven) {}
    int result() const { return result_; }

protected:
    bool onInitDialog() override;
    void onCommand(int control, int notification, HWND from) override;

private:
    bool bootBlockGiven_;
    int result_ = kPromptClosed;
};

/// 10300: OK (1) with the typed password, or Cancel (2). The password is held for one check:
/// take() hands it over and clears the prompt's copy.
class PasswordPrompt : public Dialog {
public:
    /// The BIOS's password length: the prompt keeps at most that many characters.
    explicit PasswordPrompt(std::size_t length) : length_(length) {}
    ~PasswordPrompt() override;
    int result() const { return result_; }
    std::string take();

protected:
    void onCommand(int control, int notification, HWND from) override;

private:
    std::size_t length_;
    std::string password_;
    int result_ = kPromptClosed;
};

/// Creates the prompt from the resource, shows it and runs its messages until it destroys
/// itself; false when it could not be created.
bool runModeless(Dialog& prompt, int resource, HWND owner);

}  // namespace gui
