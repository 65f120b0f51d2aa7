// Executable records. Not built yet: stage 1 already calls this entry point.
#include "options/exec_records.h"

#include "core/session.h"

namespace options {

void readExecutableRecords(core::Session&) {}

}  // namespace options
