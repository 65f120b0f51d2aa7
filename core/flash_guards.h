// Flash-time guards: single instance and environment, input blocking, keeping the system
// awake, and the lock, suspend and power-button guards with their restore steps.
#pragma once

namespace core {

struct Session;

/// Single instance, Windows version, power library, Windows PE; 0 or 62.
int checkEnvironment(Session& session);
void blockUserInput(Session& session, bool block);
void keepSystemAwake(Session& session, bool on);
void enterFlashGuards(Session& session);
void leaveFlashGuards(Session& session);
/// Console control handler and shutdown priority.
void installConsoleGuards(Session& session);
void releasePowerLibrary(Session& session);

}  // namespace core
