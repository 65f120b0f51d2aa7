// The program's entry in the Windows builds: the only place that builds the Win32 adapters
// and picks the hardware backend.
#include <windows.h>

#include "app/pipeline.h"
#include "app/session.h"
#include "gui/dialog_front_end.h"
#include "os/win32_system.h"
#include "sim/simulator_backend.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    static os::Win32System system;
    static app::Session session(system);
    // ORBWIN_SIMULATE names a board directory: the board simulator takes the driver's place
    // and the restart and shutdown
    static std::unique_ptr<sim::SimulatorBackend> backend = sim::chooseBackend(session);
    // without arguments the program is the dialog application
    static gui::DialogFrontEnd dialog(session);
    session.frontEnds.gui = &dialog;
    app::runPipeline(session, os::commandLineArguments());
}
