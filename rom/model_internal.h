// Pieces of the analysis shared by the files of the ROM image model.
#pragma once

#include <cstdint>

#include "rom/rom_image_model.h"

namespace rom {

/// Builds a module entry from the header whose anchor is given (data copied, link target found);
/// fragmentBytes is the data of the split fragments of its module that come before it.
int buildModuleEntry(RomImageModel& model, std::uint64_t anchor, ModuleEntry& entry, std::uint64_t fragmentBytes = 0);

}  // namespace rom
