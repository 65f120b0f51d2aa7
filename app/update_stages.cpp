// The update stages: each runs its operations in order and fails the run with the first code
// that is not 0.
#include "app/update_stages.h"

#include "app/exit_path.h"
#include "app/session.h"
#include "core/output.h"
#include "options/slots.h"
#include "update/cmos.h"
#include "update/ec_firmware.h"
#include "update/event_log.h"
#include "update/ma_information.h"
#include "update/program_blocks.h"
#include "update/run_records.h"
#include "update/save_bios.h"
#include "update/smbios.h"

namespace app {
namespace {

namespace slot = options::slot;

/// The console progress routine for an operation's passes.
platform::FlashProgress consoleProgress(Session& session) {
    return [&session](std::uint32_t position, std::uint32_t total, std::uint32_t length) {
        core::progressCallback(session, position, total, length);
    };
}

}  // namespace

void saveBiosStage(Session& session) {
    if (!session.options.table.isGiven(slot::kSave)) return;
    failWith(session, update::SaveBiosToFile(session, consoleProgress(session)));
}

void programFlashStage(Session& session) {
    auto& table = session.options.table;
    auto given = [&](int option) { return table.isGiven(option); };
    if (given(slot::kHoleIn) || given(slot::kHoleOut) || given(slot::kNcbIn) || given(slot::kNcbOut) ||
        session.rom.image.meOnly)
        return;
    if (given(slot::kEcBlock) && session.flash.ecOnlyFile) {
        failWith(session, update::updateEcFromFile(session));
        return;
    }
    if (given(slot::kEcFlashType)) {
        if (!given(slot::kEcThirdParty) && table.isAllowed(slot::kShutdown)) table.markGiven(slot::kShutdown);
        failWith(session, update::updateEcFlashType(session));
        return;
    }
    failWith(session, update::RefuseBootBlockOnlyConflicts(session));
    failWith(session, update::CheckCmosLayout(session, false));
    failWith(session, update::PreserveSmbios(session));
    failWith(session, update::PreserveNvramCmos(session));
    failWith(session, update::UpdateMaInformation(session));
    failWith(session, update::PrepareEventLogClear(session));
    if (!session.rom.image.exists()) return;
    failWith(session, update::AllocateBlockBuffer(session));
    const platform::FlashProgress console = consoleProgress(session);
    const int result = update::ProgramBlocks(session, session.rom.image.bytes, console, console, console);
    update::ReleaseBlockBuffer(session);
    failWith(session, result);
}

void namedBlocksStage(Session& session) { failWith(session, update::recordNamedBlocks(session)); }

}  // namespace app
