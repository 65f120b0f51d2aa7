// The update stages: saving the BIOS, and programming the flash (the EC update, or the
// preservation steps and block programming).
#pragma once

namespace app {

struct Session;

/// /O saves the current BIOS into a file.
void saveBiosStage(Session& session);
/// The EC update, or the preservation steps and block programming.
void programFlashStage(Session& session);

}  // namespace app
