// Restart and shutdown after the run.
#pragma once

#include <string_view>

namespace core {

struct Session;

/// The final call of a restart or a shutdown: the orderly request to Windows (or RUNDLL32 on
/// the 9x line) and the native immediate call that follows it when forced.
enum class PowerRequest { RestartOrderly, RestartForced, ShutdownOrderly, ShutdownForced };

/// "power restart (orderly)", "power restart (forced)", "power shutdown (orderly)",
/// "power shutdown (forced)": the line a simulated board logs.
std::string_view powerRequestText(PowerRequest request);

/// Takes the final power calls in this machine's place: a rehearsal on a simulated board
/// restarts the board, never the machine it runs on.
class PowerStandIn {
public:
    virtual ~PowerStandIn() = default;
    virtual void take(Session& session, PowerRequest request) = 0;
};

int restartSystem(Session& session);
/// 0, or 65 when the shutdown privilege or the native library could not be obtained.
int shutdownSystem(Session& session);

}  // namespace core
