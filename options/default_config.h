// The default-configuration object: it prepares the argument vector that the parser reads
// (negation arguments removed) and later asks the BIOS for its default options.
#pragma once

#include <string>
#include <vector>

namespace options {

class DefaultConfig {
public:
    /// Prepares the argument vector the parser reads from the process arguments.
    void prepareArguments(const std::vector<std::string>& args, bool reparse);
    const std::vector<std::string>& arguments() const { return arguments_; }

private:
    std::vector<std::string> arguments_;
};

class OptionTable;

/// After the ROM checks: applies the BIOS's default options with the configuration behaviour.
void applyDefaultBehaviour(OptionTable& table, DefaultConfig& config);

}  // namespace options
