// The ROM image stages: loading the ROM file, validating it, and releasing the model at
// cleanup.
#pragma once

namespace app {

struct Session;

/// Takes the embedded image or reads (and unpacks) the ROM file; fails the run with 30.
void loadRomImage(Session& session);
/// ME capability, analysis, checksums, ROM ID, /D, the BIOS's default options, the password.
void validateRomImage(Session& session);
void releaseRomModel(Session& session);

}  // namespace app
