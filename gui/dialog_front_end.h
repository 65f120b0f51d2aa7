// The GUI mode's front end: error lines in message boxes, the message pump of the flash
// passes, and the dialog application of stage 5.
#pragma once

#include "core/front_end.h"

namespace update {
struct Session;
}

namespace gui {

class COrbDlg;

/// Runs the dialog application; its result is the GUI error code (61 when the windows could
/// not be initialised).
int runDialogApplication(update::Session& session, COrbDlg*& current);

class DialogFrontEnd : public core::MessageBoxFrontEnd {
public:
    explicit DialogFrontEnd(update::Session& session) : session_(session) {}
    void pumpMessages(core::Session& session) override;
    int runDialog(core::Session& session) override;
    /// Dialog 10200 over the open dialog; Quit when there is none.
    core::CmosLayoutAnswer askCmosLayoutChange(core::Session& session, bool bootBlockGiven) override;

private:
    update::Session& session_;  // not owned
    COrbDlg* dialog_ = nullptr;  // the open dialog; not owned
};

}  // namespace gui
