// The fail operation, the session cleanup and the exit path: the one place where an error code
// becomes text, a registry record and an exit value.
#pragma once

#include "core/flash_guards.h"

namespace app {

struct Session;

/// Returns at once for code 0; otherwise prints the code's message, cleans up and exits.
void failWith(Session& session, int code);
/// Restores the guards, writes the registry record, waits for a key and ends the process.
[[noreturn]] void exitProgram(Session& session, int code);
/// The code a run that ends with this code records and exits with: the code itself, or at the
/// normal end of the GUI mode the error the dialog met last.
int recordedCode(const Session& session, int code);
/// The exit path of an exception that reached the barrier: failWith, and when the exit path
/// throws in its turn (memory short in the cleanup), the guards, the record and the end
/// without the cleanup.
[[noreturn]] void failAfterException(Session& session, int code);
/// Releases everything the run acquired; 0 or the code of the last release step that failed.
int cleanupSession(Session& session);
/// Writes "ErrorCode" and "ErrorMessage" under HKLM; 0, or 2 when a value could not be written.
int writeErrorRecord(Session& session, int code);
/// writeErrorRecord as the step the guards take, on the exit path or in the console's close
/// handler, whichever ends the run first.
core::RecordStep recordStep(Session& session);

}  // namespace app
