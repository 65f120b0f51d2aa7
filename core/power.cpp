// Restart and shutdown. Not built yet: the stages already call these entry points.
#include "core/power.h"

#include "core/session.h"

namespace core {

int restartSystem(Session&) { return 0; }
int shutdownSystem(Session&) { return 0; }

}  // namespace core
