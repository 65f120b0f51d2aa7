// The run pipeline: start-up, the stage loop, the Windows stage hook and the generic stages.
#include "core/pipeline.h"

#include <cctype>

#include "base/error_codes.h"
#include "core/exit_path.h"
#include "core/flash_guards.h"
#include "core/output.h"
#include "core/power.h"
#include "core/session.h"
#include "options/exec_records.h"
#include "options/help_screen.h"
#include "options/parser.h"
#include "options/slots.h"
#include "platform/driver.h"
#include "platform/flash_interface.h"
#include "rom/rom_stages.h"
#include "update/update_stages.h"

namespace core {
namespace {

namespace slot = options::slot;

// Takes a run from the process arguments to its exit. runPipeline lets selectMode choose console
// or GUI mode, then offers each stage in order to the hook and runs genericStage for those the
// hook declines. Stages pass their results on through session.run, and the failures they detect go
// to failWith, before stage 5 mostly by way of bannerThenFail. The order matters: the driver is
// loaded in stage 1 before discovery in stage 4 uses the platform, and stage 2 parses the options
// that the later console stages test.
constexpr unsigned kStartupNoticeString = 10109;
// Used when the program's string resources do not supply the notice.
constexpr const char* kStartupNotice =
    "To ensure that no other program interferes with the BIOS update process,\n"
    "it is highly recommended to close all other programs before continue.\n\n"
    "Please do not shutdown or suspend your system during the BIOS update.";

bool given(const Session& session, int option) { return session.options.table.isGiven(option); }

// For failures that come before stage 5 has printed the banner. Code 0 returns without output, so
// callers can pass a result straight in.
void bannerThenFail(Session& session, int code) {
    if (code == 0) return;
    printBanner(session);
    print(session, "\n");
    failWith(session, code);
}

/// Start-up step 3: a console for the command-line mode. A standard output that a script
/// already redirected to a file or pipe is kept, so that scripted runs see every line.
void attachConsole(Session& session) {
    if (!session.system.stdoutRedirected()) session.system.allocateConsole();
    session.system.setConsoleOutputCodePage(base::consoleCodePage(session.language));
}

// Records one byte per option slot, 1 for a given option, replacing any earlier snapshot.
// startupHook calls it after the embedded arguments are parsed, so their options are included.
void takeGivenSnapshot(Session& session) {
    session.run.givenSnapshot.assign(slot::kSlotCount, 0);
    for (int s = 0; s < slot::kSlotCount; ++s)
        if (given(session, s)) session.run.givenSnapshot[static_cast<std::size_t>(s)] = 1;
}

// Element 0 is not looked at as an argument, so a list of one element counts as empty.
bool hasEffectiveArgs(const Session& session) { return session.run.effectiveArgs.size() > 1; }

// ---- stage 1 ----

void startupHook(Session& session, StageArgs args) {
    RunContext& run = session.run;
    if (run.guiMode) run.outputSink = guiPrint;
    run.startupResult = checkEnvironment(session);
    bannerThenFail(session, run.startupResult);
    options::readExecutableRecords(session);
    if (hasEffectiveArgs(session) && run.guiMode && isFileName(run.effectiveArgs[1])) {
        // the embedded command line names a ROM file: this copy runs as a console tool
        attachConsole(session);
        // From here on the run is a console run: the notice below is skipped, and
        // windowsStageHook, which reads this flag at each call, leaves the console stages to
        // genericStage.
        run.guiMode = false;
        run.outputSink = consolePrint;
    }
    if (run.guiMode) {
        run.outputSink = guiPrint;
        std::string notice = session.system.loadString(kStartupNoticeString).value_or(kStartupNotice);
        int answer = session.system.messageBox(notice, std::string(kApplicationTitle),
                                               os::mb::kOkCancel | os::mb::kIconInformation);
        // Cancel ends the run with code 0 before the driver is loaded.
        if (answer == os::mb::kAnswerCancel) exitProgram(session, 0);
        if (hasEffectiveArgs(session)) {
            options::reparseEmbedded(session);
            if (run.configBehaviour != -1 && session.options.table.isAllowed(slot::kConfigBehaviour))
                session.options.table.markGiven(slot::kConfigBehaviour);
            // Must follow both the reparse and the mark above, or the snapshot would miss those
            // options.
            takeGivenSnapshot(session);
            run.presetFromEmbedded = true;
        }
    }
    // An existing configuration is kept. parseStage later takes the real command line from the
    // arguments prepared here.
    if (!run.defaultConfig) run.defaultConfig.emplace();
    run.defaultConfig->prepareArguments(std::vector<std::string>(args.begin(), args.end()), false);
    // the operating-system check passes on every Windows this program is built for
    if (!platform::loadDriver(session)) bannerThenFail(session, err::kLoadingDriver);
    installConsoleGuards(session);
}

// The start-up sequence without the mode switch, the notice box and the console guards.
void startupGeneric(Session& session, StageArgs args) {
    RunContext& run = session.run;
    run.startupResult = checkEnvironment(session);
    failWith(session, run.startupResult);
    options::readExecutableRecords(session);
    if (!run.defaultConfig) run.defaultConfig.emplace();
    run.defaultConfig->prepareArguments(std::vector<std::string>(args.begin(), args.end()), false);
    if (!platform::loadDriver(session)) failWith(session, err::kLoadingDriver);
}

// ---- stages 2 and 3 ----

void parseStage(Session& session) {
    RunContext& run = session.run;
    // v holds the real command line and e the embedded one; the rest of this stage decides which
    // of them names the ROM file.
    const std::vector<std::string> v =
        run.defaultConfig ? run.defaultConfig->arguments() : std::vector<std::string>{};
    std::vector<std::string>& e = run.effectiveArgs;
    bool realArgsNameFile = false;
    // A ROM file on the real command line takes precedence over the embedded image, which is
    // discarded.
    if (v.size() > 1 && isFileName(v[1])) {
        session.options.embeddedRomImage.clear();
        realArgsNameFile = true;
    }
    // The embedded file name counts only when the real arguments name none. The flag also stops
    // helpStage from taking the run for one without a ROM.
    if (e.size() > 1 && isFileName(e[1]) && !realArgsNameFile) {
        session.options.embeddedRomImage.clear();
        run.embeddedNamesRomFile = true;
        // With no real arguments and nothing embedded but the file name, no option says what to
        // flash, so the main BIOS is selected if that option is allowed.
        if (v.size() == 1 && e.size() == 2 && session.options.table.isAllowed(slot::kMainBios))
            session.options.table.markGiven(slot::kMainBios);
    }
    // The embedded file name must go, or two ROM files would be named. It is looked for at index 2
    // when configBehaviour is 0, otherwise at index 1: there, a program path and "old.rom" shrink
    // to the path alone, and the list is then cleared.
    if (e.size() > 1 && realArgsNameFile) {
        std::size_t k = run.configBehaviour == 0 ? 2 : 1;
        if (k < e.size() && isFileName(e[k])) e.erase(e.begin() + static_cast<std::ptrdiff_t>(k));
        if (e.size() <= 1) e.clear();
    }
    // The real arguments are parsed before the embedded ones, and a parse error is reported only
    // after both.
    int result = options::parseCommandLine(session, v);
    if (hasEffectiveArgs(session)) options::reparseEmbedded(session);
    bannerThenFail(session, result);
}

void helpStage(Session& session, StageArgs args) {
    // One argument is the program path alone. Usage is shown only if there is also neither an
    // embedded image nor an embedded file name.
    bool noRomAtAll = args.size() == 1 && session.options.embeddedRomImage.empty() && !session.run.embeddedNamesRomFile;
    if (given(session, slot::kHelp) || noRomAtAll) {
        printBanner(session);
        options::printUsage(session);
        exitProgram(session, 0);
    }
    if (given(session, slot::kQuiet)) session.run.outputSink = silentPrint;
}

// ---- stage 4 ----

void showEcMessageInBox(Session& session, std::string_view message) {
    // Closed before the box opens, so the flash session is not held while the box waits for the
    // user.
    platform::closeFlashSession(session);
    session.system.messageBox(std::string(message), std::string(kApplicationTitle),
                              os::mb::kOk | os::mb::kIconInformation);
}

// The precision carries the length, as a string_view need not end in a zero.
void printEcMessage(Session& session, std::string_view message) {
    print(session, "%.*s\n", static_cast<int>(message.size()), message.data());
}

void discoveryHook(Session& session) {
    RunContext& run = session.run;
    if (!run.guiMode) keepSystemAwake(session, true);
    // initialising the memory manager always succeeds
    bannerThenFail(session, platform::discoverFlashInterface(session));
    // Clearing the flag does not end the run; cmosDefaultsStage reads it and prints a warning
    // instead of loading defaults.
    if (!platform::probeCmosDefaults(session)) run.cmosDefaultsSupported = false;
    if (!platform::checkEcPermission(session, run.guiMode ? showEcMessageInBox : printEcMessage))
        bannerThenFail(session, err::kEcNotPermitted);
    if (run.guiMode) update::queryMeCapabilities(session);
}

// Discovery with the same checks, but without the keep-awake request and with no routine to show
// an EC message.
void discoveryGeneric(Session& session) {
    bannerThenFail(session, platform::discoverFlashInterface(session));
    if (!platform::probeCmosDefaults(session)) session.run.cmosDefaultsSupported = false;
    if (!platform::checkEcPermission(session, nullptr)) bannerThenFail(session, err::kEcNotPermitted);
}

// ---- stage 5 ----

void dialogHook(Session& session) {
    RunContext& run = session.run;
    // Without a dialog application the stage counts as successful.
    run.startupResult = session.dialogApplication ? session.dialogApplication(session) : 0;
    // showEcMessageInBox may have closed the session in stage 4. The result is ignored, so a
    // failure to open it does not end the run here.
    if (run.ecPresent) (void)platform::openFlashSession(session);
    // The first error wins: a code already in guiErrorCode is not overwritten by the dialog's
    // result.
    if (run.guiErrorCode == 0 && run.startupResult != 0) run.guiErrorCode = run.startupResult;
}

// ---- stages 9, 11, 12 ----

void oemSmiStage(Session& session) {
    if (!given(session, slot::kOemSmi)) return;
    platform::writeSmiCommandPort(session, oemSmiValue(session.options.table.valueText(slot::kOemSmi).value_or("")));
}

void cmosChecksumStage(Session& session) {
    // Loading the defaults takes precedence: when both options are given, the checksum is left
    // alone and stage 12 does its work.
    if (!given(session, slot::kLoadCmos) && given(session, slot::kDestroyCmos)) update::destroyCmosChecksum(session);
}

void cmosDefaultsStage(Session& session) {
    if (!given(session, slot::kLoadCmos)) return;
    // Lack of support is only a warning, and the run goes on; a load that was tried passes its
    // result to failWith.
    if (session.run.cmosDefaultsSupported)
        failWith(session, update::loadCmosDefaults(session));
    else
        print(session, "- Warning: BIOS doesn't support load CMOS defaults. Load CMOS canceled.\n");
}

}  // namespace

// The empty test comes first because front() needs at least one character. "bios.rom" is a file
// name, "/P" is not.
bool isFileName(std::string_view argument) {
    return !argument.empty() && argument.front() != '/' && argument.front() != '-';
}

// "A5" gives 5 + 160 = 0xA5, and "1A5" gives the same, since the third digit is shifted out of the
// eight bits. A ninth digit lands on the lowest bits again, so "100000000" gives 1. Other
// characters add nothing but still take up a position: "A-5" gives 5.
std::uint8_t oemSmiValue(std::string_view text) {
    std::uint8_t sum = 0;
    std::uint32_t shift = 0;
    for (auto it = text.rbegin(); it != text.rend(); ++it, shift += 4) {
        // toupper is undefined for negative values, which a plain char may hold.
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

// The count includes the program path, so a start without arguments selects the GUI.
StageHook selectMode(Session& session, std::size_t argCount) {
    os::System& system = session.system;
    // In console mode attachConsole then replaces this with the code page of the session's
    // language.
    system.setConsoleOutputCodePage(system.consoleInputCodePage());
    system.setProcessAffinity(1);
    if (argCount > 1)
        attachConsole(session);
    else
        session.run.guiMode = true;
    return windowsStageHook;
}

bool windowsStageHook(Session& session, int stage, StageArgs args) {
    const bool gui = session.run.guiMode;
    switch (stage) {
    case 1:
        startupHook(session, args);
        return true;
    case 4:
        discoveryHook(session);
        return true;
    case 5:
        // A console run declines, so genericStage prints the banner and blocks input instead.
        if (!gui) return false;
        dialogHook(session);
        return true;
    // Declined in both modes, so the cleanup also runs after the dialog.
    case 15:
        return false;
    case 16:
        // Returns true even when nothing is restarted, so genericStage does not try a second time.
        // In GUI mode this stage does nothing.
        if (!gui && (given(session, slot::kReboot) || given(session, slot::kForceReboot))) restartSystem(session);
        return true;
    case 17:
        if (!gui && (given(session, slot::kShutdown) || given(session, slot::kForceShutdown))) shutdownSystem(session);
        return true;
    default:
        // stages 2, 3 and 6 to 14 belong to the dialog in GUI mode
        return gui;
    }
}

bool genericStage(Session& session, int stage, StageArgs args) {
    switch (stage) {
    case 1: startupGeneric(session, args); break;
    case 2: parseStage(session); break;
    case 3: helpStage(session, args); break;
    case 4: discoveryGeneric(session); break;
    case 5:
        printBanner(session);
        print(session, "\n");
        // Input stays blocked through the flash stages; runPipeline releases it after the last
        // stage.
        blockUserInput(session, true);
        break;
    case 6: rom::loadRomImage(session); break;
    case 7: rom::validateRomImage(session); break;
    case 8: update::saveBiosStage(session); break;
    case 9: oemSmiStage(session); break;
    case 10: update::programFlashStage(session); break;
    case 11: cmosChecksumStage(session); break;
    case 12: cmosDefaultsStage(session); break;
    case 13: update::namedBlockStage(session); break;
    case 14: update::meFirmwareStage(session); break;
    case 15: (void)cleanupSession(session); break;
    case 16:
        if (given(session, slot::kReboot)) restartSystem(session);
        break;
    case 17:
        if (given(session, slot::kShutdown)) failWith(session, shutdownSystem(session));
        break;
    default: break;
    }
    return true;
}

void runPipeline(Session& session, std::vector<std::string> args) {
    StageHook hook = selectMode(session, args.size());
    // The session owns the strings from here on, because the stages receive only a view of them.
    // The count had to be read before this move.
    session.run.stageArgs = std::move(args);
    for (int stage = 1; stage <= kStageCount; ++stage) {
        // Stages after 5 get an empty span and must rely on what the session holds.
        StageArgs stageArgs = stage <= 5 ? StageArgs(session.run.stageArgs) : StageArgs();
        if (!hook(session, stage, stageArgs)) genericStage(session, stage, stageArgs);
    }
    blockUserInput(session, false);
    printWarningSummary(session, warn::kInitialiseState | warn::kFlashState);
    print(session, "- Program ended normally.\n");
    exitProgram(session, 0);
}

}  // namespace core
