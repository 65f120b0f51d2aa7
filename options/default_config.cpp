// The default configuration. Negation arguments and the BIOS's default options are not
// handled yet: the arguments pass through unchanged.
#include "options/default_config.h"

#include "options/option_table.h"

namespace options {

void DefaultConfig::prepareArguments(const std::vector<std::string>& args, bool) { arguments_ = args; }

void applyDefaultBehaviour(OptionTable&, DefaultConfig&) {}

}  // namespace options
