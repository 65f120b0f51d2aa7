// Loading the ROM file named on the command line.
#include "options/option_context.h"

#include "base/file_io.h"

namespace options {

std::optional<std::span<const std::uint8_t>> OptionContext::loadRomFile() {
    if (!table.isGiven(slot::kRomFile)) return std::nullopt;
    auto name = table.valueText(slot::kRomFile);
    if (!name) return std::nullopt;
    romFile.clear();
    auto data = base::readWholeFile(*name);
    if (!data) return std::nullopt;
    romFile = std::move(*data);
    return std::span<const std::uint8_t>(romFile);
}

}  // namespace options
