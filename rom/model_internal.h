// Pieces of the analysis shared by the files of the ROM image model.
#pragma once

#include <cstdint>

#include "rom/rom_image_model.h"

namespace rom {

/// Builds a module entry from the header whose anchor is given (data copied, link target found).
int buildModuleEntry(RomImageModel& model, std::uint64_t anchor, ModuleEntry& entry);

}  // namespace rom
