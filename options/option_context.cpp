// Loading the ROM file named on the command line.
#include "options/option_context.h"

#include "base/file_io.h"

namespace options {

std::optional<std::vector<std::uint8_t>> OptionContext::loadRomFile() const {
    if (!table.isGiven(slot::kRomFile)) return std::nullopt;
    auto name = table.valueText(slot::kRomFile);
    if (!name) return std::nullopt;
    return base::readWholeFile(*name);
}

}  // namespace options
