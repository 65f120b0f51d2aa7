// The GUI progress routines in the form the flash operations take a progress callback.
#pragma once

#include "gui/pages/progress_page_model.h"
#include "platform/flash_calls.h"

namespace core {
struct Session;
}

namespace gui {

/// A progress callback for the save, program, verify and ME operations in GUI mode: the
/// routine of the kind, with the region name the operation put into the session's output
/// state. Both references are borrowed and must outlive the callback.
platform::FlashProgress guiProgressRoutine(GuiProgressRoutines& routines, const core::Session& session,
                                           ProgressKind kind);

}  // namespace gui
