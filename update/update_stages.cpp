// The update stages. The operations are not built yet: the pipeline already calls these
// entry points.
#include "update/update_stages.h"

#include "core/session.h"

namespace update {

void saveBiosStage(core::Session&) {}
void programFlashStage(core::Session&) {}
void destroyCmosChecksum(core::Session&) {}
int loadCmosDefaults(core::Session&) { return 0; }
void namedBlockStage(core::Session&) {}
void meFirmwareStage(core::Session&) {}
void releaseNamedBlockLists(core::Session&) {}
void releaseMeInformation(core::Session&) {}

}  // namespace update

namespace update {

void queryMeCapabilities(core::Session&) {}

}  // namespace update
