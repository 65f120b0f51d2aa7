// The fail operation, the session cleanup, the exit path and the warning summary.
#include "core/exit_path.h"

#include <cstdlib>

#include "base/error_codes.h"

#include "core/flash_guards.h"
#include "core/output.h"
#include "core/session.h"
#include "options/slots.h"
#include "platform/driver.h"
#include "platform/flash_interface.h"
#include "rom/rom_stages.h"
#include "update/update_stages.h"

namespace core {
namespace {

// String resources of the registry record, with the texts used when the module is unavailable.
constexpr unsigned kKeyPathString = 10108;
constexpr unsigned kErrorCodeString = 10110;
constexpr unsigned kErrorMessageString = 10111;
constexpr const char* kKeyPath = "Software\\QOR\\ORBWIN";
constexpr const char* kErrorCodeName = "ErrorCode";
constexpr const char* kErrorMessageName = "ErrorMessage";

std::string resourceOr(Session& session, unsigned id, const char* builtIn) {
    // Only a missing string falls back to builtIn; a loaded string is used as it is, even when
    // empty.
    return session.system.loadString(id).value_or(builtIn);
}

void releaseEffectiveArgs(Session& session) {
    session.run.effectiveArgs.clear();
    // clear() alone keeps the capacity, so this asks for the storage back too. On an already empty
    // list both calls do nothing, which lets cleanupSession and exitProgram each release it.
    session.run.effectiveArgs.shrink_to_fit();
}

}  // namespace

const std::string& errorMessage(const Session& session, int code) { return session.options.errors.message(code); }

int exitValue(const Session& session, int code) { return session.options.errors.exitValue(code); }

// Code 0 returns, so a step's result can be passed in unconditionally; any other code ends the
// process in exitProgram.
void failWith(Session& session, int code) {
    if (code == 0) return;
    // Input is unblocked first because exitProgram may wait for a key press.
    blockUserInput(session, false);
    if (session.exit.flashSessionOpen) platform::closeFlashSession(session);
    if (!session.exit.messageAlreadyShown) print(session, "X- %s\n", errorMessage(session, code).c_str());
    int cleanup = cleanupSession(session);
    // A cleanup failure is only printed: the record and the exit value keep the code that caused
    // the exit.
    if (cleanup != 0) print(session, "X- %s\n", errorMessage(session, cleanup).c_str());
    exitProgram(session, code);
}

// A failed step does not stop the later ones. If closing the mapping and unloading the driver both
// fail, both warnings appear and err::kUnloadingDriver replaces the mapping code in the result.
int cleanupSession(Session& session) {
    int result = 0;
    platform::clearCmosDefaultsProbe(session);
    rom::releaseRomModel(session);
    if (int mapping = platform::closeBiosMapping(session); mapping != 0) {
        print(session, "- Warning: Unable to close BIOS mapping\n");
        result = mapping;
    }
    // closing the memory manager always succeeds
    if (!platform::unloadDriver(session)) {
        print(session, "- Warning: Unable to unload driver\n");
        result = err::kUnloadingDriver;
    }
    update::releaseNamedBlockLists(session);
    releaseEffectiveArgs(session);
    update::releaseMeInformation(session);
    return result;
}

// This does not call cleanupSession, so the BIOS mapping and the driver must be released
// beforehand, as failWith does.
void exitProgram(Session& session, int code) {
    keepSystemAwake(session, false);
    // The guards must be left before the power library is released: releasing it drops the saved
    // scheme and policies, and the power button could no longer be restored.
    leaveFlashGuards(session);
    releasePowerLibrary(session);
    (void)writeErrorRecord(session, session.run.guiMode ? session.run.guiErrorCode : code);
    releaseEffectiveArgs(session);
    session.run.givenSnapshot.clear();
    if (session.run.meCapabilities != 0) update::releaseMeInformation(session);
    if (!session.run.guiMode && !session.options.table.isGiven(options::slot::kQuiet)) {
        print(session, "<Press Any Key....>\n");
        session.system.readKeyNoEcho();
    }
    // The exit value comes from code even in GUI mode, where the registry record is written from
    // guiErrorCode.
    session.system.exitProcess(exitValue(session, code));
    std::abort();  // exitProcess does not return; the compiler cannot see that through the seam
}

int writeErrorRecord(Session& session, int code) {
    os::RegistryKey key =
        session.system.createKey(os::RegistryRoot::LocalMachine, resourceOr(session, kKeyPathString, kKeyPath));
    // Without a key nothing is written and the result is still 0; 2 is kept for a failed value
    // write.
    if (!key) return 0;
    int result = 0;
    // The number stored is the mapped exit value, not the raw code. If this write fails, the
    // message is still attempted.
    if (!session.system.setDword(key, resourceOr(session, kErrorCodeString, kErrorCodeName),
                                 static_cast<std::uint32_t>(exitValue(session, code))))
        result = 2;
    std::string message = code == 0 ? "No Error" : errorMessage(session, code);
    if (!session.system.setString(key, resourceOr(session, kErrorMessageString, kErrorMessageName), message))
        result = 2;
    return result;
}

void raiseWarning(Session& session, int id) { session.options.warnings.raise(id); }

void printWarningSummary(Session& session, unsigned categories) {
    const auto& table = session.options.table;
    if (table.isGiven(options::slot::kQuiet) || !table.isGiven(options::slot::kShowWarnings)) return;
    auto list = [&](std::uint32_t category) {
        constexpr std::uint32_t kShown = warn::kEnabled | warn::kListed | warn::kRaised;
        bool any = false;
        for (int id = 1; id <= 4; ++id) {
            const base::WarningEntry* w = session.options.warnings.find(id);
            // All three kShown bits are required, so a warning that is enabled and listed but
            // never raised is skipped. One category bit is enough, and an entry carrying both
            // appears in both sections.
            if (!w || (w->flags & kShown) != kShown || !(w->flags & category)) continue;
            print(session, "  Warning[%03d]: %s\n", w->number, w->text.c_str());
            any = true;
        }
        if (!any) print(session, "  No Warning Occurred!\n");
    };
    if (categories & warn::kInitialiseState) {
        print(session, "- Initialize State Warning Information\n");
        list(warn::kInitialiseState);
    }
    if (categories & warn::kFlashState) {
        print(session, "- Flash State Warning Information\n");
        list(warn::kFlashState);
    }
}

// Unlike failWith this returns to the caller, and it leaves input blocked whatever the state was
// on entry.
void reportVerifyError(Session& session, std::string_view text) {
    blockUserInput(session, false);
    if (session.run.ecPresent) platform::closeFlashSession(session);
    // The length is passed explicitly because a string_view need not end in a null character.
    print(session, "X- %.*s\n", static_cast<int>(text.size()), text.data());
    blockUserInput(session, true);
    if (session.run.ecPresent) (void)platform::openFlashSession(session);
}

}  // namespace core
