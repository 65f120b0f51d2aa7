// The dialog application: the common controls, the EC session, the main dialog run modally.
#include "gui/dialog_front_end.h"

#include <windows.h>

#include <commctrl.h>

#include "base/error_codes.h"
#include "gui/dialog_ids.h"
#include "gui/orb_dlg.h"
#include "platform/flash_interface.h"
#include "update/session.h"

namespace gui {

int runDialogApplication(update::Session& session, COrbDlg*& current) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES | ICC_TAB_CLASSES;
    if (!InitCommonControlsEx(&controls)) return err::kInitWindowsGui;
    // the flash session stays closed while the dialog waits for the user
    if (!session.flash.ecRecord)
        session.flash.ecPresent = false;
    else if (session.flash.ecPresent)
        platform::closeFlashService(session);
    COrbDlg dialog(session);
    current = &dialog;
    const INT_PTR result = dialog.runModal(IDD_MAIN_DIALOG, nullptr);
    current = nullptr;
    if (result == -1) return err::kInitWindowsGui;
    return session.guiErrorCode;
}

void DialogFrontEnd::pumpMessages(core::Session&) {
    if (dialog_) dialog_->pumpMessages();
}

core::CmosLayoutAnswer DialogFrontEnd::askCmosLayoutChange(core::Session&, bool) {
    return dialog_ ? dialog_->logic().askCmosLayoutChange() : core::CmosLayoutAnswer::Quit;
}

int DialogFrontEnd::runDialog(core::Session&) { return runDialogApplication(session_, dialog_); }

}  // namespace gui
