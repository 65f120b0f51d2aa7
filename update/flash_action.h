// The one flash action that the console stages and the dialog both run: reading the ROM file,
// and the order of a flash from the CMOS-layout check to the CMOS defaults. The console runs
// its steps across the pipeline's stages, the dialog in one Flash click; where the two differ,
// the difference is a column of kFlashSteps, not a second copy of the sequence.
#pragma once

#include <cstdint>
#include <span>

#include "platform/flash_calls.h"

namespace update {

struct Session;

// ---- the ROM file ----

/// What reading the ROM file came to.
enum class RomRead {
    Read,           // image.file holds the file, image.bytes views it
    NotOpened,      // the file cannot be opened or read
    TooLarge,       // larger than any flash part: not read
};
/// Reads the ROM file the options name (slot 1) into image.file, within the size bound.
RomRead readRomFile(Session& session);

/// What expanding a packed image came to.
enum class RomExpansion {
    NotPacked,         // image.bytes is not one packed stream: unchanged
    Expanded,          // image.unpacked holds the expansion, image.bytes views it
    TooLarge,          // the header promises more than any image holds
    Broken,            // the stream does not expand to the length its header gives
};
/// A packed image (the whole of it one compressed stream behind its length header) is
/// expanded into image.unpacked.
RomExpansion expandPackedImage(Session& session);

// ---- the order of a flash ----

enum class FlashStep : std::uint8_t {
    RefuseConflicts,       // a boot-block-only run that the MAC or the ROM holes contradict
    CheckCmosLayout,       // the file's CMOS layout against the system's; the front end asks
    PreserveSmbios,        // /R: the system's SMBIOS record into the image's NVRAM
    PreserveNvramCmos,     // the NVRAM-held CMOS bytes into the image's NVRAM
    MaInformation,         // the MA information and the MAC address into the boot block
    PrepareEventLog,       // /CLNEVNLOG: the log cleared in the NVRAM that is written
    AllocateBlockBuffer,
    BlockInput,            // the dialog blocks input for the passes (the console did at its banner)
    OpenEcFlashService,    // a board with an EC: the service stays closed between the dialog's actions
    ProgramBlocks,         // the erase, write and verify passes of every selected region
    ReleaseBlockBuffer,
    MeFirmwareKeepRecord,  // the dialog's ME update, keeping the start-up's ME record for the next Flash
    CloseEcFlashService,
    DestroyCmosUnlessDefaults,  // the console: /DESTROY unless CMOS defaults are loaded as well
    DestroyCmos,                // the dialog: /DESTROY, then the defaults
    LoadCmosDefaultsIfSupported,  // the console: a warning instead when the BIOS cannot
    LoadCmosDefaults,
    MeFirmware,            // the console's ME update, after the named blocks; releases the ME record
};

/// Where the console runs a step: the pipeline stage, or not at all.
enum class ConsoleStage : std::uint8_t { None, ProgramFlash, CmosChecksum, CmosDefaults, MeFirmware };

struct FlashStepRow {
    FlashStep step;
    ConsoleStage console;
    bool dialog;
};

/// The steps of a flash in their order, and which front end takes each. The dialog's order
/// updates the ME firmware right after the passes and before the CMOS, the console's after
/// the CMOS stages and the named blocks.
inline constexpr FlashStepRow kFlashSteps[] = {
    // step                                console stage               dialog
    {FlashStep::RefuseConflicts,             ConsoleStage::ProgramFlash, true},
    {FlashStep::CheckCmosLayout,             ConsoleStage::ProgramFlash, true},
    {FlashStep::PreserveSmbios,              ConsoleStage::ProgramFlash, true},
    {FlashStep::PreserveNvramCmos,           ConsoleStage::ProgramFlash, true},
    {FlashStep::MaInformation,               ConsoleStage::ProgramFlash, true},
    {FlashStep::PrepareEventLog,             ConsoleStage::ProgramFlash, true},
    {FlashStep::AllocateBlockBuffer,         ConsoleStage::ProgramFlash, true},
    {FlashStep::BlockInput,                  ConsoleStage::None,         true},
    {FlashStep::OpenEcFlashService,          ConsoleStage::None,         true},
    {FlashStep::ProgramBlocks,               ConsoleStage::ProgramFlash, true},
    {FlashStep::ReleaseBlockBuffer,          ConsoleStage::ProgramFlash, true},
    {FlashStep::MeFirmwareKeepRecord,        ConsoleStage::None,         true},
    {FlashStep::CloseEcFlashService,         ConsoleStage::None,         true},
    {FlashStep::DestroyCmosUnlessDefaults,   ConsoleStage::CmosChecksum, false},
    {FlashStep::DestroyCmos,                 ConsoleStage::None,         true},
    {FlashStep::LoadCmosDefaultsIfSupported, ConsoleStage::CmosDefaults, false},
    {FlashStep::LoadCmosDefaults,            ConsoleStage::None,         true},
    {FlashStep::MeFirmware,                  ConsoleStage::MeFirmware,   false},
};

/// Steps that undo an earlier one: each runs whenever that one ran, also after a failure
/// between them.
struct ClosingStep {
    FlashStep step;
    FlashStep opening;
};
inline constexpr ClosingStep kClosingSteps[] = {
    {FlashStep::ReleaseBlockBuffer, FlashStep::AllocateBlockBuffer},
    {FlashStep::CloseEcFlashService, FlashStep::OpenEcFlashService},
};

/// How a front end takes part in a flash: the progress routines of the passes and what it
/// shows between the steps. The console shows nothing between them.
class FlashView {
public:
    enum class Pass { Erase, Write, Verify };
    virtual ~FlashView() = default;
    /// The pass's progress routine (borrowed, living as long as the view), or nullptr.
    virtual platform::FlashProgress* progress(Pass pass) = 0;
    /// Before a step runs.
    virtual void beforeStep(FlashStep) {}
    /// After a step ran, with the run's result so far (the step's own, or an earlier failure's
    /// for a step that runs after one).
    virtual void afterStep(FlashStep, int) {}
    /// The ME region is being written.
    virtual void meWriting(bool) {}
};

/// Runs the steps the console takes in the stage, in the table's order; the first code that
/// is not 0.
[[nodiscard]] int runConsoleFlashStage(Session& session, FlashView& view, ConsoleStage stage);

/// Which of the dialog's steps a Flash click runs.
enum class DialogFlash {
    Whole,         // a ROM image, or a MAC address without one
    CmosDefaults,  // the CMOS defaults alone (no ROM file, no MAC address)
};
/// Runs the dialog's steps in the table's order; the first code that is not 0.
[[nodiscard]] int runDialogFlash(Session& session, FlashView& view, DialogFlash what);

}  // namespace update
