// Flash-time guards. The guards themselves are not built yet: each entry point is here so
// that the pipeline and the exit path already call them where they belong.
#include "core/flash_guards.h"

#include "core/session.h"

namespace core {

int checkEnvironment(Session&) { return 0; }
void blockUserInput(Session&, bool) {}
void keepSystemAwake(Session&, bool) {}
void enterFlashGuards(Session&) {}
void leaveFlashGuards(Session&) {}
void installConsoleGuards(Session&) {}
void releasePowerLibrary(Session&) {}

}  // namespace core
