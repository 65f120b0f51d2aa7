// The program's entry in the Windows builds: the only place that builds the Win32 adapters.
#include <windows.h>

#include "core/pipeline.h"
#include "core/session.h"
#include "os/win32_system.h"
#include "sim/simulator_backend.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    static os::Win32System system;
    static core::Session session(system);
    // ORBWIN_SIMULATE names a board directory: the board simulator takes the driver's place
    static std::unique_ptr<platform::DriverStandIn> standIn = sim::standInFromEnvironment(system);
    session.platform.standIn = standIn.get();
    core::runPipeline(session, os::commandLineArguments());
}
