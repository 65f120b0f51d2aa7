// The help screen. Not built yet: stage 3 already calls it.
#include "options/help_screen.h"

#include "core/session.h"

namespace options {

void printUsage(core::Session&) {}

}  // namespace options
