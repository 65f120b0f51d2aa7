// The command-line parser: chooses the syntax, takes the ROM file name from the first
// argument, matches the arguments against the loaded option table and applies the option rules.
#pragma once

#include <string>
#include <vector>

namespace options {

class OptionContext;

/// Parses the argument vector (argument 0 is the program path); 0 or an error code.
/// embeddedImage: the executable carries a ROM image.
[[nodiscard]] int parseCommandLine(OptionContext& options, const std::vector<std::string>& args,
                                 bool embeddedImage = false);
/// Parses the embedded command line (the run's effective arguments) on top of the current
/// state; 0 or an error code.
[[nodiscard]] int reparseEmbedded(OptionContext& options, bool embeddedImage);

/// The rules of the legacy syntax, after matching; 0 or an error code.
int applyLegacyRules(OptionContext& options);
/// The rules of the main syntax, after matching. ioGivenBefore: /O or /U came from the first
/// parse, so the re-parse does not take their file again.
int applyMainRules(OptionContext& options, const std::vector<std::string>& args, bool ioGivenBefore);

}  // namespace options
