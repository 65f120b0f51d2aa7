// The command-line parser: matches the arguments against the loaded option table and applies
// the option rules.
#pragma once

#include <string>
#include <vector>

namespace core {
struct Session;
}

namespace options {

/// Parses the argument vector (argument 0 is the program path); 0 or an error code.
int parseCommandLine(core::Session& session, const std::vector<std::string>& args);
/// Parses the embedded command line on top of the current state; a failure ends the run.
void reparseEmbedded(core::Session& session);

}  // namespace options
