// The update stages: each runs its operations in order and fails the run with the first code
// that is not 0.
#include "app/update_stages.h"

#include "app/exit_path.h"
#include "app/session.h"
#include "core/output.h"
#include "options/slots.h"
#include "update/ec_firmware.h"
#include "update/flash_action.h"
#include "update/run_records.h"
#include "update/save_bios.h"

namespace app {
namespace {

namespace slot = options::slot;

/// The console's part in a flash: every pass reports through the console progress routine.
class ConsoleFlashView : public update::FlashView {
public:
    explicit ConsoleFlashView(Session& session) : console_(session) {}
    platform::FlashProgress* progress(Pass) override { return &console_; }

private:
    core::ConsoleProgress console_;
};

}  // namespace

void runFlashStage(Session& session, update::ConsoleStage stage) {
    ConsoleFlashView view(session);
    failWith(session, update::runConsoleFlashStage(session, view, stage));
}

void saveBiosStage(Session& session) {
    if (!session.options.table.isGiven(slot::kSave)) return;
    core::ConsoleProgress console(session);
    failWith(session, update::SaveBiosToFile(session, &console));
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
    runFlashStage(session, update::ConsoleStage::ProgramFlash);
}

void namedBlocksStage(Session& session) { failWith(session, update::recordNamedBlocks(session)); }

}  // namespace app
