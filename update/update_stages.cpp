// The update stages. Stage 10 programs the flash; the other operations are not built yet:
// the pipeline already calls their entry points.
#include "update/update_stages.h"

#include "core/exit_path.h"
#include "core/output.h"
#include "core/session.h"
#include "options/slots.h"
#include "update/event_log.h"
#include "update/pending_steps.h"
#include "update/program_blocks.h"

namespace update {

// saveBiosStage: save_bios.cpp

void programFlashStage(core::Session& session) {
    namespace slot = options::slot;
    auto& table = session.options.table;
    auto given = [&](int option) { return table.isGiven(option); };
    // With one of these four options or an ME-only image, the stage ends before the preservation
    // steps as well as before block programming.
    if (given(slot::kHoleIn) || given(slot::kHoleOut) || given(slot::kNcbIn) || given(slot::kNcbOut) ||
        session.run.meOnlyImage)
        return;
    // Both conditions must hold: with the option given but the file mode off, control falls
    // through to the checks below.
    if (given(slot::kEcBlock) && session.run.ecFileMode) {
        core::failWith(session, updateEcFromFile(session));
        return;
    }
    if (given(slot::kEcFlashType)) {
        // Shutdown is marked before the EC update starts, and only where the option table allows
        // it; the third-party option leaves the mark as it was.
        if (!given(slot::kEcThirdParty) && table.isAllowed(slot::kShutdown)) table.markGiven(slot::kShutdown);
        core::failWith(session, updateEcFlashType(session));
        return;
    }
    core::failWith(session, checkCmosLayoutDifference(session));
    core::failWith(session, preserveSmbios(session));
    core::failWith(session, preserveNvramCmos(session));
    core::failWith(session, updateMaInformation(session));
    core::failWith(session, PrepareEventLogClear(session));
    // Tested only after the steps above, because clearing the event log can supply an image when
    // no ROM file was loaded; a test placed earlier would end such a run with nothing programmed.
    if (!session.rom.imageLoaded && session.run.romImage.empty()) return;
    core::failWith(session, AllocateBlockBuffer(session));
    const Progress console = [&session](std::uint32_t position, std::uint32_t total, std::uint32_t length) {
        core::progressCallback(session, position, total, length);
    };
    const int result = ProgramBlocks(session, session.run.romImage, console, console, console);
    // The result is held back until the buffer is released, so a failed run gives up its buffer
    // too.
    ReleaseBlockBuffer(session);
    core::failWith(session, result);
}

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
