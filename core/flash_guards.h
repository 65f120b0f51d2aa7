// Flash-time guards: single instance and environment, input blocking, keeping the system
// awake, and the lock, suspend and power-button guards with their restore steps.
#pragma once

#include <functional>

namespace core {

struct Session;

/// Writes the run's registry record with the code: the exit path's own last step, which the
/// console's close handler takes instead when it ends the run first.
using RecordStep = std::function<void(int code)>;

/// Single instance, Windows version, power library, Windows PE; 0 or 62.
int checkEnvironment(Session& session);
void blockUserInput(Session& session, bool block);
void keepSystemAwake(Session& session, bool on);
void enterFlashGuards(Session& session);
void leaveFlashGuards(Session& session);
/// Console control handler (console mode) and shutdown priority; the handler writes the record
/// through `record` when the console is closed before the exit path wrote it.
void installConsoleGuards(Session& session, RecordStep record = {});
/// The console control handler, on the thread Windows runs it on: Ctrl+C, Ctrl+Break, log-off
/// and shutdown are ignored (true). Closing the console window restores what the guards
/// changed, writes the record unless the exit path did, and goes through (false): the process
/// ends, and the main thread changes nothing any more.
bool handleConsoleEvent(Session& session, unsigned event, const RecordStep& record);
/// The exit path has begun with this code: a close from now on records it (before: 82).
void beginExit(Session& session, int code);
/// The exit path's restores: execution state, guards, power library, then the record; nothing
/// when the console's close handler has restored the settings already.
void restoreForExit(Session& session, int code, const RecordStep& record);
void releasePowerLibrary(Session& session);

}  // namespace core
