// The run pipeline: start-up, the stage loop, the Windows stage hook and the generic stages.
#include "app/pipeline.h"

#include <cctype>
#include <filesystem>
#include <ios>

#include "app/exit_path.h"
#include "app/rom_stages.h"
#include "app/session.h"
#include "app/update_stages.h"
#include "base/error_codes.h"
#include "core/flash_guards.h"
#include "core/output.h"
#include "core/power.h"
#include "options/exec_records.h"
#include "options/help_screen.h"
#include "options/parser.h"
#include "options/slots.h"
#include "platform/driver.h"
#include "platform/flash_interface.h"
#include "rom/expand_stream.h"
#include "rom/rom_image_model.h"
#include "update/cmos.h"
#include "update/named_blocks.h"
#include "update/me_firmware.h"

namespace app {
namespace {

namespace slot = options::slot;

constexpr unsigned kStartupNoticeString = 10109;
constexpr const char* kStartupNotice =
    "To ensure that no other program interferes with the BIOS update process,\n"
    "it is highly recommended to close all other programs before continue.\n\n"
    "Please do not shutdown or suspend your system during the BIOS update.";

// Options set by the command line, the embedded command line or a rule of the run all answer here
// alike; the slot number does not tell where one came from.
bool given(const Session& session, int option) { return session.options.table.isGiven(option); }

/// A console for the command-line mode. A standard output that a script already redirected
/// to a file or pipe is kept, so that scripted runs see every line.
void attachConsole(Session& session) {
    // Without this test a new console would take the place of the script's pipe. The code page is
    // set in either case, because the redirected output carries the same texts.
    if (!session.system.stdoutRedirected()) session.system.allocateConsole();
    session.system.setConsoleOutputCodePage(base::consoleCodePage(session.language));
}

// Records which options are given at this moment, one byte for each slot, 1 for given and 0 for
// not. startupHook calls it after the embedded command line is parsed and before the dialog runs,
// so the snapshot holds the embedded options without later changes.
void takeGivenSnapshot(Session& session) {
    std::vector<std::uint8_t>& snapshot = session.options.embedded.givenSnapshot;
    snapshot.assign(slot::kSlotCount, 0);
    for (int s = 0; s < slot::kSlotCount; ++s)
        if (given(session, s)) snapshot[static_cast<std::size_t>(s)] = 1;
}

bool embeddedImage(const Session& session) { return !session.rom.image.embedded.empty(); }

/// Writes the driver the executable carries into a directory of the program's own, from
/// which it is loaded and then deleted. Under simulation no driver is loaded: nothing is written.
void writeDriverRecord(Session& session, const options::ExecutableRecords& records) {
    platform::DriverState& driver = session.driver;
    if (records.driverImage.empty() || driver.standIn) return;
    std::optional<std::string> directory = session.system.createTemporaryDirectory();
    if (!directory) return;
    // The path is a plain concatenation, so one of the two strings has to bring the separator.
    // When the write fails the directory just created is removed again and the driver state stays
    // untouched.
    if (!session.system.writeNewFile(*directory + records.driverFileName, records.driverImage)) {
        (void)session.system.removeDirectory(*directory);
        return;
    }
    // Set only once the file is written, so a recorded directory always stands for a driver that
    // was stored there.
    driver.driverDirectory = *directory;
    driver.deleteAfterLoad = true;
}

/// Hands what the executable's records carry to the parts of the run they belong to.
void takeExecutableRecords(Session& session, StageArgs args) {
    options::RecordReading reading;
    reading.build64 = session.driver.build64;
    reading.unpack = [](std::span<std::uint8_t> out, std::span<const std::uint8_t> stream) {
        return rom::ExpandStream(out, stream);
    };
    reading.maxRomSize = rom::kMaxRomFileSize;
    options::ExecutableRecords records = options::readExecutableRecords(
        session.system, session.options.table, std::vector<std::string>(args.begin(), args.end()), reading);
    // This failure ends the run before anything from the records is taken over into the session.
    if (records.ownPathError) {
        core::print(session, "- Get Current Path Failed : %d .\n", static_cast<int>(*records.ownPathError));
        failWith(session, err::kOpenFileForReading);
    }
    if (records.versionSuffix) {
        session.output.versionSuffix = std::move(*records.versionSuffix);
        session.output.hasVersionSuffix = true;
    }
    if (!records.romImage.empty()) session.rom.image.embedded = std::move(records.romImage);
    writeDriverRecord(session, records);
    // The embedded arguments and configBehaviour belong together: parseStage uses the latter to
    // locate the file name within the former, so neither is taken without the other.
    if (!records.effectiveArgs.empty()) {
        session.options.embedded.effectiveArgs = std::move(records.effectiveArgs);
        session.options.embedded.configBehaviour = records.configBehaviour;
    }
}

// An existing configuration is kept and prepared again; a missing one is created first. parseStage
// later takes its argument list from here, so both start-up handlers must call this before the
// parse stage.
void prepareDefaultConfig(Session& session, StageArgs args) {
    std::optional<options::DefaultConfig>& config = session.options.embedded.defaultConfig;
    if (!config) config.emplace();
    config->prepare(std::vector<std::string>(args.begin(), args.end()), false);
}

// ---- start-up ----

void startupHook(Session& session, StageArgs args) {
    RunState& run = session.run;
    const options::EmbeddedConfig& embedded = session.options.embedded;
    // A provisional choice, so that the environment check and its failure path already have the
    // dialog front end. The embedded command line may still switch this copy to the console below.
    if (session.guiMode) session.frontEnd = session.frontEnds.gui;
    run.startupResult = core::checkEnvironment(session);
    bannerThenFail(session, run.startupResult);
    takeExecutableRecords(session, args);
    // Reading entry 1 relies on hasArgs() meaning that an argument follows the program path.
    if (embedded.hasArgs() && session.guiMode && isFileName(embedded.effectiveArgs[1])) {
        // the embedded command line names a ROM file: this copy runs as a console tool
        attachConsole(session);
        // windowsStageHook reads guiMode afresh for each stage, so from here on parsing, help and
        // the update stages go to genericStage instead of being skipped.
        session.guiMode = false;
        session.frontEnd = &session.frontEnds.console;
    }
    if (session.guiMode) {
        session.frontEnd = session.frontEnds.gui;
        std::string notice = session.system.loadString(kStartupNoticeString).value_or(kStartupNotice);
        int answer = session.system.messageBox(notice, std::string(core::kApplicationTitle),
                                               os::mb::kOkCancel | os::mb::kIconInformation);
        // Cancel ends the run with code 0 before the hardware backend is opened, so there is no
        // driver to unload on this way out.
        if (answer == os::mb::kAnswerCancel) exitProgram(session, 0);
        // The hook skips the parse stage in GUI mode, so the embedded options are parsed here. The
        // order matters: parse first, then mark the configuration option, then take the snapshot
        // that has to include both.
        if (embedded.hasArgs()) {
            reparseEmbedded(session);
            // A configBehaviour of -1 means that the records set none. Any other value marks the
            // option as given, provided the table allows it.
            if (embedded.configBehaviour != -1 && session.options.table.isAllowed(slot::kConfigBehaviour))
                session.options.table.markGiven(slot::kConfigBehaviour);
            takeGivenSnapshot(session);
            session.options.embedded.presetFromEmbedded = true;
        }
    }
    prepareDefaultConfig(session, args);
    // the operating-system check passes on every Windows this program is built for
    if (!platform::openHardwareBackend(session)) bannerThenFail(session, err::kLoadingDriver);
    // The close handler gets the same record step that exitProgram hands to the guards, so the
    // registry record is written in one way whichever of them ends the run.
    core::installConsoleGuards(session, recordStep(session));
}

// Does the work of startupHook without the mode choice, the notice and the console guards. A
// failing environment check or driver load goes straight to failWith, without a banner.
void startupGeneric(Session& session, StageArgs args) {
    session.run.startupResult = core::checkEnvironment(session);
    failWith(session, session.run.startupResult);
    takeExecutableRecords(session, args);
    prepareDefaultConfig(session, args);
    if (!platform::openHardwareBackend(session)) failWith(session, err::kLoadingDriver);
}

// ---- the command line and help ----

void parseStage(Session& session) {
    options::EmbeddedConfig& embedded = session.options.embedded;
    // Entry 0 is the program path, so a size of 1 means that the user passed no arguments. Without
    // a prepared configuration the list is empty.
    const std::vector<std::string> v =
        embedded.defaultConfig ? embedded.defaultConfig->arguments() : std::vector<std::string>{};
    std::vector<std::string>& e = embedded.effectiveArgs;
    bool realArgsNameFile = false;
    // A file named by the user displaces the embedded image. Clearing it here also makes
    // embeddedImage() false for the parser and lets loadRomImage go on to the file.
    if (v.size() > 1 && isFileName(v[1])) {
        session.rom.image.embedded.clear();
        realArgsNameFile = true;
    }
    // The embedded command line names the file only when the user named none. namesRomFile then
    // keeps helpStage from taking the run for one without a ROM.
    if (e.size() > 1 && isFileName(e[1]) && !realArgsNameFile) {
        session.rom.image.embedded.clear();
        embedded.namesRomFile = true;
        // With v = {program} and e = {program, "a.rom"} there is a file but no option at all, so
        // the main BIOS is marked as the part to program.
        if (v.size() == 1 && e.size() == 2 && session.options.table.isAllowed(slot::kMainBios))
            session.options.table.markGiven(slot::kMainBios);
    }
    // The user's file wins, so the embedded file name is taken out before the embedded line is
    // parsed. With configBehaviour 0 it is looked for at entry 2: {program, "/X", "a.rom"} becomes
    // {program, "/X"}. Otherwise entry 1 is examined. If only the program path is left, the list
    // is emptied and there is nothing to reparse.
    if (e.size() > 1 && realArgsNameFile) {
        std::size_t k = embedded.configBehaviour == 0 ? 2 : 1;
        if (k < e.size() && isFileName(e[k])) e.erase(e.begin() + static_cast<std::ptrdiff_t>(k));
        if (e.size() <= 1) e.clear();
    }
    // The result is held back until the embedded line has been parsed on top. If both fail, the
    // run ends with the embedded line's code, because reparseEmbedded does not return then.
    const int result = options::parseCommandLine(session.options, v, embeddedImage(session));
    if (embedded.hasArgs()) reparseEmbedded(session);
    bannerThenFail(session, result);
}

void helpStage(Session& session, StageArgs args) {
    // A lone program path shows the usage text only if neither an embedded image nor an embedded
    // file name supplies a ROM.
    const bool noRomAtAll = args.size() == 1 && !embeddedImage(session) && !session.options.embedded.namesRomFile;
    if (given(session, slot::kHelp) || noRomAtAll) {
        core::printBanner(session);
        options::printUsage(session.system, session.options.table);
        exitProgram(session, 0);
    }
    // The quiet front end is chosen after the help branch, so a run that asks for both help and
    // quiet still reaches the usage text with the earlier front end.
    if (given(session, slot::kQuiet)) session.frontEnd = &session.frontEnds.quiet;
}

// ---- the flash interface ----

void showEcMessageInBox(platform::Session& session, std::string_view message) {
    // Closed first, so that the flash service is not held open while the box waits for an answer.
    platform::closeFlashService(session);
    session.system.messageBox(std::string(message), std::string(core::kApplicationTitle),
                              os::mb::kOk | os::mb::kIconInformation);
}

void printEcMessage(platform::Session& session, std::string_view message) {
    // A string_view need not end in a zero byte, so the length is passed along as the precision.
    core::print(session, "%.*s\n", static_cast<int>(message.size()), message.data());
}

void discoveryHook(Session& session) {
    if (!session.guiMode) core::keepSystemAwake(session, true);
    // initialising the memory manager always succeeds
    bannerThenFail(session, platform::discoverFlashInterface(session));
    // A failed probe does not end the run. It only clears the flag, and cmosDefaultsStage then
    // prints a warning instead of loading the defaults.
    if (!platform::probeCmosDefaults(session)) session.flash.cmosDefaultsSupported = false;
    // The callback decides how the message reaches the user, as a box or as console text. A
    // refusal ends the run in both modes.
    if (!platform::checkEcPermission(session, session.guiMode ? showEcMessageInBox : printEcMessage))
        bannerThenFail(session, err::kEcNotPermitted);
    if (session.guiMode) update::queryMeCapabilities(session);
}

void discoveryGeneric(Session& session) {
    bannerThenFail(session, platform::discoverFlashInterface(session));
    if (!platform::probeCmosDefaults(session)) session.flash.cmosDefaultsSupported = false;
    // No message callback is passed here; a refusal is reported only through the error code.
    if (!platform::checkEcPermission(session, nullptr)) bannerThenFail(session, err::kEcNotPermitted);
}

// ---- the dialog ----

void dialogHook(Session& session) {
    RunState& run = session.run;
    run.startupResult = session.frontEnd->runDialog(session);
    if (session.flash.ecPresent) (void)platform::openFlashService(session);
    // The first error is kept: with guiErrorCode 0 a dialog result of 5 becomes 5, while an
    // earlier 3 stays 3. exitProgram records this field in GUI mode, since runPipeline itself
    // passes 0.
    if (session.guiErrorCode == 0 && run.startupResult != 0) session.guiErrorCode = run.startupResult;
}

// ---- the OEM SMI and the CMOS ----

void oemSmiStage(Session& session) {
    if (!given(session, slot::kOemSmi)) return;
    // An option without a value is read as an empty text, for which oemSmiValue returns 0, so the
    // byte 0 is sent.
    platform::writeSmiCommandPort(session, oemSmiValue(session.options.table.valueText(slot::kOemSmi).value_or("")));
}

void cmosChecksumStage(Session& session) {
    if (!given(session, slot::kLoadCmos) && given(session, slot::kDestroyCmos))
        failWith(session, update::DestroyCmosChecksum(session));
}

void cmosDefaultsStage(Session& session) {
    if (!given(session, slot::kLoadCmos)) return;
    if (session.flash.cmosDefaultsSupported)
        failWith(session, update::LoadCmosDefaults(session));
    else
        core::print(session, "- Warning: BIOS doesn't support load CMOS defaults. Load CMOS canceled.\n");
}

}  // namespace

void bannerThenFail(Session& session, int code) {
    // Callers may pass a result straight in, as 0 prints nothing. This variant serves failures
    // that come before the dialog stage, where a console run first prints its banner.
    if (code == 0) return;
    core::printBanner(session);
    core::print(session, "\n");
    failWith(session, code);
}

void reparseEmbedded(Session& session) {
    bannerThenFail(session, options::reparseEmbedded(session.options, embeddedImage(session)));
}

bool isFileName(std::string_view argument) {
    // The emptiness test comes first because front() requires at least one character. "a.rom" is a
    // file name; "/P", "-P" and "" are not.
    return !argument.empty() && argument.front() != '/' && argument.front() != '-';
}

std::uint8_t oemSmiValue(std::string_view text) {
    std::uint8_t sum = 0;
    std::uint32_t shift = 0;
    // The shift advances in the loop header, so a skipped character still takes up a digit
    // position. "1F" gives 15 + 16 = 31. In "123" the leading 1 is shifted by 8 and drops out of
    // the byte, leaving 0x23. A ninth digit from the end wraps to shift 0 and is added to the
    // lowest digit.
    for (auto it = text.rbegin(); it != text.rend(); ++it, shift += 4) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*it)));
        std::uint32_t digit;
        if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 55);
        else if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else
            continue;
        // the shift count wraps at 32 as on the processor, and the sum keeps eight bits
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(digit << (shift % 32)));
    }
    return sum;
}

StageHook selectMode(Session& session, std::size_t argCount) {
    os::System& system = session.system;
    system.setConsoleOutputCodePage(system.consoleInputCodePage());
    system.setProcessAffinity(1);
    // The count includes the program path, so any real argument selects the console. The choice is
    // provisional, as startupHook can still turn a GUI run into a console run.
    if (argCount > 1)
        attachConsole(session);
    else
        session.guiMode = true;
    return windowsStageHook;
}

bool windowsStageHook(Session& session, Stage stage, StageArgs args) {
    const bool gui = session.guiMode;
    switch (stage) {
    case Stage::Startup:
        startupHook(session, args);
        return true;
    case Stage::Discovery:
        discoveryHook(session);
        return true;
    case Stage::Dialog:
        if (!gui) return false;
        dialogHook(session);
        return true;
    case Stage::Cleanup:
        // Declined in both modes, so that genericStage releases the session for dialog runs as
        // well.
        return false;
    case Stage::Restart:
        // Restart and shutdown are always reported as handled, so genericStage does not repeat
        // them. The forced variants are considered only here, and in GUI mode neither is started
        // from this hook.
        if (!gui && (given(session, slot::kReboot) || given(session, slot::kForceReboot))) core::restartSystem(session);
        return true;
    case Stage::Shutdown:
        if (!gui && (given(session, slot::kShutdown) || given(session, slot::kForceShutdown)))
            core::shutdownSystem(session);
        return true;
    default:
        // parsing, help and the update stages belong to the dialog in GUI mode
        return gui;
    }
}

bool genericStage(Session& session, Stage stage, StageArgs args) {
    switch (stage) {
    case Stage::Startup: startupGeneric(session, args); break;
    case Stage::Parse: parseStage(session); break;
    case Stage::Help: helpStage(session, args); break;
    case Stage::Discovery: discoveryGeneric(session); break;
    case Stage::Dialog:
        core::printBanner(session);
        core::print(session, "\n");
        // Input stays blocked through the update stages. It is released near the end of
        // runPipeline, or by failWith when a stage fails.
        core::blockUserInput(session, true);
        break;
    case Stage::LoadRom: loadRomImage(session); break;
    case Stage::ValidateRom: validateRomImage(session); break;
    case Stage::Save: saveBiosStage(session); break;
    case Stage::OemSmi: oemSmiStage(session); break;
    case Stage::ProgramFlash: programFlashStage(session); break;
    case Stage::CmosChecksum: cmosChecksumStage(session); break;
    case Stage::CmosDefaults: cmosDefaultsStage(session); break;
    // Passing the result to failWith is the common pattern here: 0 returns and the loop goes on,
    // anything else ends the process.
    case Stage::NamedBlocks: failWith(session, update::updateNamedBlocks(session)); break;
    case Stage::MeFirmware: failWith(session, update::updateMeFirmware(session)); break;
    // The result is dropped because cleanupSession has already printed its warnings; a release
    // step that fails does not turn a finished update into a failed run.
    case Stage::Cleanup: (void)cleanupSession(session); break;
    case Stage::Restart:
        if (given(session, slot::kReboot)) core::restartSystem(session);
        break;
    case Stage::Shutdown:
        if (given(session, slot::kShutdown)) failWith(session, core::shutdownSystem(session));
        break;
    }
    return true;
}

void runPipeline(Session& session, std::vector<std::string> args) {
    StageHook hook = selectMode(session, args.size());
    // The session takes over the strings, so the spans handed to the stages stay valid for as long
    // as the run lasts.
    session.run.stageArgs = std::move(args);
    for (Stage stage = kFirstStage;; stage = next(stage)) {
        // the stages up to the dialog see the process arguments
        StageArgs stageArgs = stage <= Stage::Dialog ? StageArgs(session.run.stageArgs) : StageArgs();
        // nothing ends the run past the exit path: the guards are restored, the driver removed
        // and the registry record written whatever an operation throws
        try {
            // The two specific handlers must come before the one for std::exception, which is a
            // base of both and would otherwise report a read error as an allocation failure.
            if (!hook(session, stage, stageArgs)) genericStage(session, stage, stageArgs);
        } catch (const std::ios_base::failure&) {
            failWith(session, err::kReadFile);
        } catch (const std::filesystem::filesystem_error&) {
            failWith(session, err::kReadFile);
        } catch (const std::exception&) {
            // what else the standard library throws here comes from sizing or allocating memory
            failWith(session, err::kAllocateMemory);
        }
        // Tested before the loop header advances, so next() is not asked for a stage after the
        // last one.
        if (stage == kLastStage) break;
    }
    // the run has succeeded: a console closed from here on records that
    core::beginExit(session, 0);
    core::blockUserInput(session, false);
    core::printWarningSummary(session, warn::kInitialiseState | warn::kFlashState);
    core::print(session, "- Program ended normally.\n");
    exitProgram(session, 0);
}

}  // namespace app
