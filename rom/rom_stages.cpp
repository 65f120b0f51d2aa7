// The ROM image stages. The ROM image model is not built yet: the pipeline already calls
// these entry points.
#include "rom/rom_stages.h"

#include "core/session.h"

namespace rom {

void loadRomImage(core::Session&) {}
void validateRomImage(core::Session&) {}
void releaseRomModel(core::Session&) {}

}  // namespace rom
