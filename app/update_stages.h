// The update stages: saving the BIOS, programming the flash (the EC update, or the
// preservation steps and block programming), and the named ROM hole or NCB.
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
/// Stage 13: a named ROM hole or NCB written from a file or saved into one, in the run's records.
void namedBlocksStage(Session& session);

}  // namespace app
