// Steps of the update that belong to operations not built yet: each is called where the run
// needs it and succeeds without doing anything until then. The options that ask for one of
// them are refused before the run touches anything (refuseUnbuiltOperations).
#pragma once

#include <cstdint>

namespace update {

struct Session;

/// When an option asks for an operation this version does not carry out yet: names it as the
/// session's error subject and returns 89 ("... is not supported by this version."); else 0.
/// The run asks after the command line is parsed and again after the flash interface
/// discovery, which tells whether /E names an EC firmware file.
[[nodiscard]] int refuseUnbuiltOperations(Session& session);
/// Whether giving the option would ask for an operation that refuseUnbuiltOperations refuses:
/// what the run adds to the options after that check (the BIOS's defaults) must not.
bool refusesOption(const Session& session, int slot);

/// The EC update from a separate EC firmware file; an error code.
[[nodiscard]] int updateEcFromFile(Session& session);
/// The EC flash-type update of /EC; an error code.
[[nodiscard]] int updateEcFlashType(Session& session);

/// /MEUF and /ME; an error code.
[[nodiscard]] int updateMeFirmware(Session& session);
/// GUI start-up: asks the BIOS which ME firmware updates it supports.
void queryMeCapabilities(Session& session);
void releaseMeInformation(Session& session);

}  // namespace update
