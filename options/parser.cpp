// The command-line parser. Not built yet: stages 1 and 2 already call these entry points.
#include "options/parser.h"

#include "core/session.h"

namespace options {

int parseCommandLine(core::Session&, const std::vector<std::string>&) { return 0; }
void reparseEmbedded(core::Session&) {}

}  // namespace options
