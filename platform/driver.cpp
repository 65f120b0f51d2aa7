// Driver installation. Not built yet: stage 1 and the cleanup already call these.
#include "platform/driver.h"

#include "core/session.h"

namespace platform {

bool loadDriver(core::Session&) { return true; }
bool unloadDriver(core::Session&) { return true; }

}  // namespace platform
