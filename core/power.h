// Restart and shutdown after the run.
#pragma once

namespace core {

struct Session;

int restartSystem(Session& session);
/// 0, or 65 when the shutdown privilege or the native library could not be obtained.
int shutdownSystem(Session& session);

}  // namespace core
