// The run's one Session object: every layer's part, and what the run pipeline keeps for
// itself (the process arguments, the result of the start-up and of the dialog).
#pragma once

#include <string>
#include <vector>

#include "update/session.h"

namespace app {

struct RunState {
    std::vector<std::string> stageArgs;  // the process arguments, argument 0 the program path
    int startupResult = 0;
    std::string fileRomId;  // the ROM file's ROM ID once read, kept past the cleanup for the run report
};

struct Session : update::Session {
    using update::Session::Session;

    RunState run;
};

}  // namespace app
