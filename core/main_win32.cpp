// The program's entry in the Windows builds: the only place that builds the Win32 adapters.
#include <windows.h>

#include "core/pipeline.h"
#include "core/session.h"
#include "os/win32_system.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    static os::Win32System system;
    static core::Session session(system);
    core::runPipeline(session, os::commandLineArguments());
}
