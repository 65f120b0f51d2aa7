// The BIOS flash interface. Not built yet: stage 4, the cleanup and the OEM SMI stage
// already call these entry points.
#include "platform/flash_interface.h"

#include "core/session.h"

namespace platform {

int discoverFlashInterface(core::Session&) { return 0; }
bool probeCmosDefaults(core::Session&) { return true; }
void clearCmosDefaultsProbe(core::Session&) {}
bool checkEcPermission(core::Session&, MessageRoutine) { return true; }
int closeBiosMapping(core::Session&) { return 0; }
std::uint32_t frameVersion(const core::Session&) { return 0; }
void writeSmiCommandPort(core::Session&, std::uint8_t) {}

}  // namespace platform
