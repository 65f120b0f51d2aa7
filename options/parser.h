// The command-line parser: chooses the syntax, takes the ROM file name from the first
// argument, matches the arguments against the loaded option table and applies the option rules.
#pragma once

#include <string>
#include <vector>

namespace core {
struct Session;
}

namespace options {

/// Parses the argument vector (argument 0 is the program path); 0 or an error code.
int parseCommandLine(core::Session& session, const std::vector<std::string>& args);
/// Parses the embedded command line (the run's effective arguments) on top of the current
/// state; a failure prints the banner and ends the run.
void reparseEmbedded(core::Session& session);

/// The rules of the legacy syntax, after matching; 0 or an error code.
int applyLegacyRules(core::Session& session);
/// The rules of the main syntax, after matching. ioGivenBefore: /O or /U came from the first
/// parse, so the re-parse does not take their file again.
int applyMainRules(core::Session& session, const std::vector<std::string>& args, bool ioGivenBefore);

}  // namespace options
