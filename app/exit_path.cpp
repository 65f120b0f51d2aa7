// The fail operation, the session cleanup and the exit path.
#include "app/exit_path.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "app/rom_stages.h"
#include "app/run_report.h"
#include "app/session.h"
#include "base/error_codes.h"
#include "core/flash_guards.h"
#include "core/output.h"
#include "options/slots.h"
#include "platform/driver.h"
#include "platform/flash_interface.h"
#include "update/me_firmware.h"
#include "update/rom_holes.h"

namespace app {
namespace {

// String resources of the registry record, with the texts used when the module is unavailable.
constexpr unsigned kKeyPathString = 10108;
constexpr unsigned kErrorCodeString = 10110;
constexpr unsigned kErrorMessageString = 10111;
constexpr const char* kKeyPath = "Software\\QOR\\ORBWIN";
constexpr const char* kErrorCodeName = "ErrorCode";
constexpr const char* kErrorMessageName = "ErrorMessage";

std::string resourceOr(Session& session, unsigned id, const char* builtIn) {
    return session.system.loadString(id).value_or(builtIn);
}

void releaseEffectiveArgs(Session& session) {
    std::vector<std::string>& args = session.options.embedded.effectiveArgs;
    args.clear();
    args.shrink_to_fit();
}

}  // namespace

void failWith(Session& session, int code) {
    if (code == 0) return;
    // a console closed from here on records this code, as the exit path would
    core::beginExit(session, code);
    if (!session.guards.anotherInstanceRuns) core::blockUserInput(session, false);
    if (session.flash.serviceOpen) platform::closeFlashService(session);
    if (!session.output.messageAlreadyShown) core::printError(session, "- %s\n", core::errorMessage(session, code).c_str());
    int cleanup = cleanupSession(session);
    if (cleanup != 0) core::printError(session, "- %s\n", core::errorMessage(session, cleanup).c_str());
    exitProgram(session, code);
}

int cleanupSession(Session& session) {
    int result = 0;
    platform::clearCmosDefaultsProbe(session);
    releaseRomModel(session);
    if (int mapping = platform::closeBiosMapping(session); mapping != 0) {
        core::print(session, "- Warning: Unable to close BIOS mapping\n");
        result = mapping;
    }
    // closing the memory manager always succeeds
    if (!platform::closeHardwareBackend(session)) {
        core::print(session, "- Warning: Unable to unload driver\n");
        result = err::kUnloadingDriver;
    }
    update::releaseNamedBlockLists(session);
    releaseEffectiveArgs(session);
    update::releaseMeInformation(session);
    return result;
}

void exitProgram(Session& session, int code) {
    // a second instance ends without touching what belongs to the first: its input blocking,
    // the screen-saver flag, the execution state and the registry record
    // the console's close handler may have restored the settings and written the record
    // already, on its own thread: then this does none of it again
    // the record and the exit value tell the same: a failure never ends with 0
    const int recorded = recordedCode(session, code);
    if (!session.guards.anotherInstanceRuns) {
        core::restoreForExit(session, recorded, recordStep(session));
        // a second instance changes nothing, and writes no report either
        (void)writeRunReport(session, code);
    }
    releaseEffectiveArgs(session);
    session.options.embedded.givenSnapshot.clear();
    if (session.update.me.capabilities != 0) update::releaseMeInformation(session);
    if (!session.guiMode && !session.options.table.isGiven(options::slot::kQuiet)) {
        core::print(session, "<Press Any Key....>\n");
        session.system.readKeyNoEcho();
    }
    session.system.exitProcess(core::exitValue(session, recorded));
    std::abort();  // exitProcess does not return; the compiler cannot see that through the seam
}

int recordedCode(const Session& session, int code) {
    return code == 0 && session.guiMode ? session.guiErrorCode : code;
}

void failAfterException(Session& session, int code) {
    // every step below ends the process when it gets to its end; an exception out of one of
    // them (the exit path needs memory too) leads on to the next, shorter one
    auto attempt = [](auto&& step) {
        try {
            step();
        } catch (const os::ProcessExit&) {
            throw;
        } catch (...) {
        }
    };
    std::optional<int> underWay;
    {
        std::lock_guard lock(session.guards.mutex);
        underWay = session.guards.exitCode;
    }
    // an exception out of the exit of a failure goes on with that exit and its code; one out
    // of the normal end makes the run fail
    const bool failing = underWay && *underWay != 0;
    if (!failing) attempt([&] { failWith(session, code); });
    const int ending = failing ? *underWay : code;
    attempt([&] { (void)cleanupSession(session); });
    attempt([&] { exitProgram(session, ending); });
    session.system.exitProcess(core::exitValue(session, recordedCode(session, ending)));
    std::abort();
}

core::RecordStep recordStep(Session& session) {
    return [&session](int code) { (void)writeErrorRecord(session, code); };
}

int writeErrorRecord(Session& session, int code) {
    os::RegistryKey key =
        session.system.createKey(os::RegistryRoot::LocalMachine, resourceOr(session, kKeyPathString, kKeyPath));
    if (!key) return 0;
    int result = 0;
    if (!session.system.setDword(key, resourceOr(session, kErrorCodeString, kErrorCodeName),
                                 static_cast<std::uint32_t>(core::exitValue(session, code))))
        result = 2;
    std::string message = code == 0 ? "No Error" : core::errorMessage(session, code);
    if (!session.system.setString(key, resourceOr(session, kErrorMessageString, kErrorMessageName), message))
        result = 2;
    return result;
}

}  // namespace app
