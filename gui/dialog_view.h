// What the main dialog's decisions ask of the windows: the buttons, the pages' controls, the
// file dialogs, the prompts and the timer. The Win32 dialog implements it; the native tests
// record it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gui/pages/information_page.h"
#include "gui/progress_kind.h"
#include "platform/flash_calls.h"
#include "update/password.h"

namespace gui {

enum class Button { Open, Flash, Save, Exit };
enum class Page { Information, Setup, Progress };

/// The BIOS map's grey, the colour of a block nothing has touched yet.
inline constexpr std::uint32_t kMapGrey = 0x808080;
/// resetMap: keep the empty cells' colour.
inline constexpr std::uint32_t kKeepColour = 0xFFFFFFFF;

class DialogView {
public:
    virtual ~DialogView() = default;

    virtual void setTitle(const std::string& title) = 0;
    virtual void enableButton(Button button, bool enabled) = 0;
    virtual bool buttonEnabled(Button button) = 0;
    /// The open-file dialog for a ROM file; nothing on Cancel.
    virtual std::optional<std::string> chooseRomFile() = 0;
    /// The save-file dialog; nothing on Cancel.
    virtual std::optional<std::string> chooseSaveFile() = 0;

    /// A value field of the Information page (11001 to 11010).
    virtual void setField(int control, const std::string& text) = 0;
    /// A Setup page box or radio: whether it exists, is enabled and is checked.
    virtual bool setupChecked(int control) = 0;
    virtual void setSetupCheck(int control, bool checked) = 0;
    virtual void setSetupEnabled(int control, bool enabled) = 0;
    /// The text of the Setup page's MAC field.
    virtual std::string macText() = 0;
    virtual void showPage(Page page) = 0;
    /// A ROM image was loaded: the pages show it, the Setup page set again from the options
    /// and opened to what the image holds. False when the view has no such pages (the caller
    /// then sets the fields and the Main BIOS box itself).
    virtual bool showLoadedFile(const LoadedFile& file) {
        (void)file;
        return false;
    }

    virtual void resetMap(std::uint32_t colour) = 0;
    virtual void setStatus(const std::string& label, const std::string& name) = 0;
    /// One of the Progress page's routines (borrowed, living as long as the view).
    virtual platform::FlashProgress* progress(ProgressKind kind) = 0;
    /// The ME region is being written (the Progress page shows it as the ME area).
    virtual void setMeWriting(bool) {}
    /// Repaints the dialog and the sheet at once.
    virtual void refresh() = 0;

    /// Runs dialog 10200 or 10300 modeless with its own message loop; its result.
    virtual int runModelessDialog(int resource) = 0;
    /// Runs dialog 10300 for a password; false on Cancel. OK leaves what was typed in `typed`
    /// (at most its capacity), and nothing of it anywhere else.
    virtual bool enterPassword(update::SecretText& typed) = 0;
    /// Posts a button's click to the dialog (the automatic flash, the Exit after a restart choice).
    virtual void postClick(Button button) = 0;
    virtual void killTimer() = 0;
    /// Ends the dialog (Exit).
    virtual void closeDialog() = 0;
    /// "A transaction is in process. Do not shut down." as the dialog's shutdown block reason.
    virtual void setShutdownBlockReason(bool set) = 0;
};

}  // namespace gui
