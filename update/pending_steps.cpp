// The steps of operations not built yet: each succeeds and changes nothing.
#include "update/pending_steps.h"

namespace update {

int checkCmosLayoutDifference(core::Session&) { return 0; }
int preserveSmbios(core::Session&) { return 0; }
int preserveNvramCmos(core::Session&) { return 0; }
int updateMaInformation(core::Session&) { return 0; }
int updateEcFromFile(core::Session&) { return 0; }
int updateEcFlashType(core::Session&) { return 0; }
std::uint32_t prepareRomHoles(core::Session&) { return 0; }

}  // namespace update
