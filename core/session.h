// One run's state: everything that is process-wide in behaviour lives here, owned by main
// (or by a test) and passed by reference.
#pragma once

#include <string_view>

#include "core/exit_state.h"
#include "core/guard_state.h"
#include "base/language.h"
#include "core/output.h"
#include "core/run_context.h"
#include "options/option_context.h"
#include "os/system.h"
#include "platform/flash_state.h"
#include "platform/platform_state.h"
#include "rom/rom_state.h"
#include "update/update_state.h"

namespace platform {
class HardwareAccess;
}

namespace core {

/// The caption of the program's message boxes.
inline constexpr std::string_view kApplicationTitle = "ORBWIN";

/// The dialog application of the GUI mode; it returns its result code.
using DialogApplication = int (*)(struct Session& session);

struct Session {
    explicit Session(os::System& sys, base::Language lang = base::kBuildLanguage, platform::HardwareAccess* hw = nullptr)
        : system(sys), language(lang), hardware(hw), options(lang) {
        run.outputSink = consolePrint;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    os::System& system;                  // not owned
    base::Language language;
    platform::HardwareAccess* hardware;  // not owned; the driver client or the simulator
    options::OptionContext options;
    RunContext run;
    OutputState output;
    ExitState exit;
    platform::PlatformState platform;
    platform::FlashState flash;
    GuardState guards;
    rom::RomState rom;
    update::UpdateState update;
    DialogApplication dialogApplication = nullptr;  // set by main in the Windows build
};

}  // namespace core
