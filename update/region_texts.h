// The names of the regions block programming works on and the console labels of its passes.
#pragma once

#include <string_view>

#include "base/language.h"

namespace update {

/// The second argument of every pass: which blocks it selects.
enum class RegionKind : int { Ncb = 1, Nvram = 2, MainBios = 3, BootBlock = 4, Ec = 5 };

/// A region as the passes present it; the event log shares the NVRAM's kind.
enum class Region { Ncb, MainBios, Nvram, EventLog, BootBlock, Ec };

enum class Pass { Erase, Write, Verify };

RegionKind kindOf(Region region);
/// What the GUI's progress page shows for the region ("main BIOS.", or "主 BIOS" in the
/// Chinese build).
std::string_view regionName(Region region, base::Language language);
/// The label in front of the console progress line, the same in both builds.
std::string_view progressPrefix(Region region, Pass pass);
/// The label of the line that reports the write-back of a region's old contents after its
/// erase or write pass failed, the same in both builds.
std::string_view restorePrefix(Region region);

}  // namespace update
