// The run's one Session object, as the front end, the flash-time guards and the power actions
// see it. Each layer above adds its own part (platform::Session, update::Session,
// app::Session); main (or a test) creates the whole object and passes it by reference.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/language.h"
#include "core/front_end.h"
#include "core/guard_state.h"
#include "core/output.h"
#include "options/option_context.h"
#include "os/system.h"

namespace core {

class PowerStandIn;

/// The caption of the program's message boxes.
inline constexpr std::string_view kApplicationTitle = "ORBWIN";

/// What start-up learnt about the Windows the program runs on.
struct WindowsFacts {
    std::uint32_t osMajorVersion = 0;  // above 5: the newer power interfaces and away mode
    bool isNtPlatform = true;
    bool isWindowsPE = false;          // the MININT key opens for reading
    bool is64BitSystem = false;
};

struct Session {
    explicit Session(os::System& sys, base::Language lang = base::kBuildLanguage)
        : system(sys), language(lang), options(lang) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    os::System& system;  // not owned
    base::Language language;
    bool guiMode = false;  // the dialog application runs the update
    int guiErrorCode = 0;  // GUI mode: the error the dialog met last, for the registry record
    FrontEnds frontEnds;
    FrontEnd* frontEnd = &frontEnds.console;  // where messages go now
    options::OptionContext options;
    OutputState output;
    WindowsFacts windows;
    GuardState guards;
    /// Set in a rehearsal on a simulated board: restart and shutdown go to the board. Not owned.
    PowerStandIn* powerStandIn = nullptr;
    /// Where the exception barrier hands the code of an exception that reached it: the exit
    /// path, which never returns (the run pipeline installs it).
    std::function<void(int code)> failureExit;
};

}  // namespace core
