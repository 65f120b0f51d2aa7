// What the run pipeline asks of the ROM image model: loading the ROM file (stage 6),
// validating it (stage 7) and releasing the model at cleanup.
#pragma once

namespace core {
struct Session;
}

namespace rom {

/// Stage 6: takes the embedded image or reads (and unpacks) the ROM file; fails the run with 30.
void loadRomImage(core::Session& session);
/// Stage 7: ME capability, analysis, checksums, ROM ID, default options and password.
void validateRomImage(core::Session& session);
void releaseRomModel(core::Session& session);

}  // namespace rom
