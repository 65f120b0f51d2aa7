// The fail operation, the session cleanup, the exit path and the warning summary: the one
// place where an error code becomes text, a registry record and an exit value.
#pragma once

#include <string>
#include <string_view>

namespace core {

struct Session;

/// Returns at once for code 0; otherwise prints the code's message, cleans up and exits.
void failWith(Session& session, int code);
/// Restores the guards, writes the registry record, waits for a key and ends the process.
[[noreturn]] void exitProgram(Session& session, int code);
/// Releases everything the run acquired; 0 or the code of the last release step that failed.
int cleanupSession(Session& session);
void raiseWarning(Session& session, int id);
/// Prints the summary sections selected by the category bits 8 and 16.
void printWarningSummary(Session& session, unsigned categories);
/// Writes "ErrorCode" and "ErrorMessage" under HKLM; 0, or 2 when a value could not be written.
int writeErrorRecord(Session& session, int code);
const std::string& errorMessage(const Session& session, int code);
int exitValue(const Session& session, int code);
/// The error line of a verify step that reports a failing block and goes on.
void reportVerifyError(Session& session, std::string_view text);

}  // namespace core
