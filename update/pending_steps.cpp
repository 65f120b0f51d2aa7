// The steps of operations not built yet: each succeeds and changes nothing.
#include "update/pending_steps.h"

#include "update/session.h"

namespace update {

int checkCmosLayoutDifference(Session&) { return 0; }
int preserveSmbios(Session&) { return 0; }
int preserveNvramCmos(Session&) { return 0; }
int updateMaInformation(Session&) { return 0; }
int updateEcFromFile(Session&) { return 0; }
int updateEcFlashType(Session&) { return 0; }
std::uint32_t prepareRomHoles(Session&) { return 0; }
void destroyCmosChecksum(Session&) {}
int loadCmosDefaults(Session&) { return 0; }
int updateNamedBlocks(Session&) { return 0; }
int updateMeFirmware(Session&) { return 0; }
void queryMeCapabilities(Session&) {}
void releaseNamedBlockLists(Session&) {}
void releaseMeInformation(Session& session) { session.update.me = {}; }

}  // namespace update
