// The main dialog's decisions, free of windows: the start-up, the 500 ms timer, Open, Flash,
// Save and Exit, the refusal of shutdown and suspend while flashing. The Win32 dialog
// (COrbDlg) routes its messages here and shows what the view is told.
#pragma once

#include <string>

#include "core/front_end.h"
#include "gui/dialog_view.h"

namespace update {
struct Session;
}

namespace gui {

/// What the dialog keeps between its messages.
struct DialogState {
    bool autoFlash = false;     // an embedded image, and the options select blocks to program
    bool flashStarted = false;  // a Flash action got past its checks (Exit restarts only then)
    bool flashing = false;      // the Flash action runs
    bool saving = false;        // the Save action runs
    bool meWriting = false;     // the ME region is being written
    bool meDataValid = false;   // the loaded file's ME data passed the ME data check
    bool embeddedPreloaded = false;
    bool autoFlashDone = false;
    std::string ecMessage;  // what the EC permission check said; empty when the update is permitted
};

/// The name an embedded image goes by in the dialog's texts.
inline constexpr const char* kEmbeddedRomName = "Embedded ROM";

class MainDialog {
public:
    MainDialog(update::Session& session, DialogView& view) : session_(session), view_(view) {}

    /// The dialog's initialisation: title, buttons; returns autoFlash, which decides the pages.
    bool initialise();
    /// Every 500 ms: the EC permission, the automatic load or the automatic flash.
    void onTimer();
    void onOpen();
    void onFlash();
    void onSave();
    /// Closes the dialog, then restarts when a finished Flash action asked for it.
    void onExit();

    /// Open, Flash, Save, Exit, Escape and Close are refused while an action runs.
    bool busy() const { return state_.flashing || state_.saving; }
    /// WM_QUERYENDSESSION and PBT_APMQUERYSUSPEND are refused while flashing.
    bool refusesShutdown() const { return state_.flashing; }
    /// PBT_APMRESUMESUSPEND: the flash session is opened again.
    void onResume();
    /// A restart box (12027, 12032) changed: Exit restarts only after another Flash action.
    void restartChoiceChanged() { state_.flashStarted = false; }

    /// The CMOS-layout difference found by the Flash action: dialog 10200's answer.
    core::CmosLayoutAnswer askCmosLayoutChange();

    /// Loads a ROM image for the dialog: the embedded one, or the named file; analyses it.
    /// False with the error text when it cannot be used.
    bool loadGuiRomImage(const std::string& name, std::string& errorText);

    const DialogState& state() const { return state_; }

private:
    void flashSteps();
    void showCode(int code, const char* caption);
    void presetCmosRadios();
    int checkPassword();
    int embeddedMeCheck(std::string& errorText);

    update::Session& session_;
    DialogView& view_;
    DialogState state_;
};

/// Dialog 10200's text in the build's language; the recommendation names /C alone when /B
/// is given.
std::string cmosLayoutPromptText(const update::Session& session, bool bootBlockGiven);
/// Dialog 10200's result as the answer: Accept (6), Force (7); anything else is Quit.
core::CmosLayoutAnswer cmosLayoutAnswerOf(int result);

/// The Information page after a load: the file's name and ROM ID, the main BIOS image chosen
/// (the Setup page's reset from the options belongs to the page).
void showFileInformation(update::Session& session, DialogView& view, const std::string& name);

}  // namespace gui
