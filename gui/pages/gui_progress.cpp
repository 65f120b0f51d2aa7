// Binds a GUI progress routine to the session's region name.
#include "gui/pages/gui_progress.h"

#include "core/session.h"

namespace gui {

platform::FlashProgress guiProgressRoutine(GuiProgressRoutines& routines, const core::Session& session,
                                           ProgressKind kind) {
    return [&routines, &session, kind](std::uint32_t position, std::uint32_t value, std::uint32_t length) {
        routines.report(kind, session.output.regionName, position, value, length);
    };
}

}  // namespace gui
