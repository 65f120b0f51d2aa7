// The update stages: saving the BIOS, and programming the flash (the EC update, or the
// preservation steps and block programming).
#pragma once

#include "update/flash_action.h"

namespace app {

struct Session;

/// /O saves the current BIOS into a file.
void saveBiosStage(Session& session);
/// The EC update, or the preservation steps and block programming.
void programFlashStage(Session& session);
/// The console's steps of a flash that run in the stage; fails the run with the first code
/// that is not 0.
void runFlashStage(Session& session, update::ConsoleStage stage);

}  // namespace app
