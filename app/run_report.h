// The run report for factory scripts: with ORBWIN_REPORT naming a file, the exit path writes a
// JSON record of what the run did.
#pragma once

#include <string>

namespace app {

struct Session;

inline constexpr const char* kReportVariable = "ORBWIN_REPORT";

/// The record of the run that ends with this code: the program, the options as parsed, the ROM
/// file and the ROM IDs, every pass of every stage that erased, wrote, verified or transferred
/// (block programming, ME, EC, named blocks) and every region's restores, the warnings, the
/// exit value and its message. JSON text, UTF-8.
std::string runReportText(Session& session, int code);
/// Writes the record to the file ORBWIN_REPORT names, whole or not at all (a temporary file
/// beside it, renamed over it); nothing when the variable is unset or empty. False when the
/// file could not be written.
bool writeRunReport(Session& session, int code);

}  // namespace app
