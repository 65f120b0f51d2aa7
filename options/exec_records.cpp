// Executable records. Not built yet: start-up already calls this entry point, which finds none.
#include "options/exec_records.h"

namespace options {

ExecutableRecords readExecutableRecords(os::System&) { return {}; }

}  // namespace options
