// What the run pipeline asks of the update operations, stage by stage.
#pragma once

namespace core {
struct Session;
}

namespace update {

/// Stage 8: /O saves the current BIOS into a file.
void saveBiosStage(core::Session& session);
/// Stage 10: EC update, or the preservation steps and block programming.
void programFlashStage(core::Session& session);
void destroyCmosChecksum(core::Session& session);
/// Loads the CMOS defaults chosen by /Ln; an error code.
int loadCmosDefaults(core::Session& session);
/// Stage 13: /HOLE:, /NCB:, /HOLEOUT:, /NCBOUT:.
void namedBlockStage(core::Session& session);
/// Stage 14: /MEUF and /ME.
void meFirmwareStage(core::Session& session);
void releaseNamedBlockLists(core::Session& session);
void releaseMeInformation(core::Session& session);

}  // namespace update

namespace update {

/// GUI stage 4: asks the BIOS which ME firmware updates it supports.
void queryMeCapabilities(core::Session& session);

}  // namespace update
