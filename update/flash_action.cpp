// The one flash action: the ROM file's reading and the steps of a flash in the order of
// kFlashSteps, for the console's stages and the dialog's Flash click.
#include "update/flash_action.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/error_codes.h"
#include "base/file_io.h"
#include "core/flash_guards.h"
#include "core/output.h"
#include "options/slots.h"
#include "platform/flash_interface.h"
#include "rom/expand_stream.h"
#include "rom/rom_image_model.h"
#include "update/cmos.h"
#include "update/event_log.h"
#include "update/ma_information.h"
#include "update/me_firmware.h"
#include "update/program_blocks.h"
#include "update/session.h"
#include "update/smbios.h"

namespace update {
namespace {

namespace slot = options::slot;

bool given(const Session& session, int option) { return session.options.table.isGiven(option); }

/// The steps that prepare the image and the passes: a bare ME image has none of them.
bool beforeThePasses(FlashStep step) {
    switch (step) {
    case FlashStep::RefuseConflicts:
    case FlashStep::CheckCmosLayout:
    case FlashStep::PreserveSmbios:
    case FlashStep::PreserveNvramCmos:
    case FlashStep::MaInformation:
    case FlashStep::PrepareEventLog:
    case FlashStep::AllocateBlockBuffer: return true;
    default: return false;
    }
}

/// The step this one undoes, if it is a closing step.
std::optional<FlashStep> openingOf(FlashStep step) {
    for (const ClosingStep& closing : kClosingSteps)
        if (closing.step == step) return closing.opening;
    return std::nullopt;
}

/// Runs one step; whether it ran (a step whose options are not given does not) and its code.
struct StepResult {
    bool ran = false;
    int code = 0;
};

StepResult runStep(Session& session, FlashView& view, FlashStep step, bool dialog) {
    const rom::RomImage& image = session.rom.image;
    if (image.meOnly && beforeThePasses(step)) return {};
    switch (step) {
    case FlashStep::RefuseConflicts: return {true, RefuseBootBlockOnlyConflicts(session)};
    case FlashStep::CheckCmosLayout: return {true, CheckCmosLayout(session, dialog)};
    case FlashStep::PreserveSmbios: return {true, PreserveSmbios(session)};
    case FlashStep::PreserveNvramCmos: return {true, PreserveNvramCmos(session)};
    case FlashStep::MaInformation: return {true, UpdateMaInformation(session)};
    case FlashStep::PrepareEventLog: return {true, PrepareEventLogClear(session)};
    case FlashStep::AllocateBlockBuffer:
        // the event-log clearing may have made the image the passes program from
        if (!image.exists()) return {};
        return {true, AllocateBlockBuffer(session)};
    case FlashStep::BlockInput: core::blockUserInput(session, true); return {true, 0};
    case FlashStep::OpenEcFlashService:
        if (session.flash.ecPresent) (void)platform::openFlashService(session);
        return {true, 0};
    case FlashStep::ProgramBlocks:
        if (image.meOnly || !image.exists()) return {};
        return {true, ProgramBlocks(session, image.bytes, view.progress(FlashView::Pass::Erase),
                                    view.progress(FlashView::Pass::Write), view.progress(FlashView::Pass::Verify))};
    case FlashStep::ReleaseBlockBuffer: ReleaseBlockBuffer(session); return {true, 0};
    case FlashStep::MeFirmwareKeepRecord:
        if (!given(session, slot::kMeIgnition) && !given(session, slot::kMeEntire)) return {};
        return {true, updateMeFirmwareKeepingRecord(session, view.progress(FlashView::Pass::Erase),
                                                    view.progress(FlashView::Pass::Write),
                                                    [&view](bool writing) { view.meWriting(writing); })};
    case FlashStep::CloseEcFlashService:
        if (session.flash.ecPresent) platform::closeFlashService(session);
        return {true, 0};
    case FlashStep::DestroyCmosUnlessDefaults:
        if (given(session, slot::kLoadCmos) || !given(session, slot::kDestroyCmos)) return {};
        return {true, DestroyCmosChecksum(session)};
    case FlashStep::DestroyCmos:
        if (!given(session, slot::kDestroyCmos)) return {};
        return {true, DestroyCmosChecksum(session)};
    case FlashStep::LoadCmosDefaultsIfSupported:
        if (!given(session, slot::kLoadCmos)) return {};
        if (!session.flash.cmosDefaultsSupported) {
            core::print(session, "- Warning: BIOS doesn't support load CMOS defaults. Load CMOS canceled.\n");
            return {true, 0};
        }
        return {true, LoadCmosDefaults(session)};
    case FlashStep::LoadCmosDefaults:
        if (!given(session, slot::kLoadCmos)) return {};
        return {true, LoadCmosDefaults(session)};
    case FlashStep::MeFirmware: return {true, updateMeFirmware(session)};
    }
    return {};
}

/// Runs the chosen rows in the table's order: after a failure only the closing steps whose
/// opening step ran.
template <typename Chosen>
int runSteps(Session& session, FlashView& view, bool dialog, Chosen chosen) {
    int result = 0;
    std::vector<FlashStep> ran;
    for (const FlashStepRow& row : kFlashSteps) {
        if (!chosen(row)) continue;
        const std::optional<FlashStep> opening = openingOf(row.step);
        if (result != 0 && (!opening || std::find(ran.begin(), ran.end(), *opening) == ran.end())) continue;
        view.beforeStep(row.step);
        const StepResult step = runStep(session, view, row.step, dialog);
        if (!step.ran) continue;
        ran.push_back(row.step);
        if (result == 0) result = step.code;
        view.afterStep(row.step, result);
    }
    return result;
}

}  // namespace

RomRead readRomFile(Session& session) {
    rom::RomImage& image = session.rom.image;
    image.file.clear();
    // a file larger than any flash part is refused before it is read
    const std::optional<std::uintmax_t> size =
        base::openedFileSize(session.options.table.valueText(slot::kRomFile).value_or(""));
    if (!size) return RomRead::NotOpened;
    if (*size > rom::kMaxRomFileSize) return RomRead::TooLarge;
    std::optional<std::vector<std::uint8_t>> file = session.options.loadRomFile();
    if (!file) return RomRead::NotOpened;
    image.file = std::move(*file);
    image.bytes = image.file;
    return RomRead::Read;
}

RomExpansion expandPackedImage(Session& session) {
    rom::RomImage& image = session.rom.image;
    const rom::StreamHeader header = rom::readStreamHeader(image.bytes);
    if (image.bytes.size() < 8 || header.streamLength != image.bytes.size()) return RomExpansion::NotPacked;
    if (header.expandedLength > rom::kMaxExpandedLength) return RomExpansion::TooLarge;
    std::vector<std::uint8_t> unpacked(header.expandedLength, 0);
    if (rom::ExpandStream(unpacked, image.bytes) != header.expandedLength) return RomExpansion::Broken;
    image.unpacked = std::move(unpacked);
    image.bytes = image.unpacked;
    return RomExpansion::Expanded;
}

int runConsoleFlashStage(Session& session, FlashView& view, ConsoleStage stage) {
    return runSteps(session, view, false, [stage](const FlashStepRow& row) { return row.console == stage; });
}

int runDialogFlash(Session& session, FlashView& view, DialogFlash what) {
    return runSteps(session, view, true, [what](const FlashStepRow& row) {
        if (!row.dialog) return false;
        if (what == DialogFlash::Whole) return true;
        return row.step == FlashStep::DestroyCmos || row.step == FlashStep::LoadCmosDefaults;
    });
}

}  // namespace update
