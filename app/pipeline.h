// The run pipeline: mode selection and the stages, each offered first to the Windows stage
// hook and run by the generic handler when the hook declines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/stage.h"

namespace app {

struct Session;

using StageArgs = std::span<const std::string>;
/// True when the stage was handled and the generic handler is skipped.
using StageHook = bool (*)(Session& session, Stage stage, StageArgs args);

/// Before the first stage: code pages, processor affinity, console or GUI mode.
StageHook selectMode(Session& session, std::size_t argCount);
/// Runs every stage with the process arguments (argument 0 the program path); ends the process.
[[noreturn]] void runPipeline(Session& session, std::vector<std::string> args);

bool windowsStageHook(Session& session, Stage stage, StageArgs args);
/// Prints the banner and fails the run with a code other than 0.
void bannerThenFail(Session& session, int code);
/// Parses the embedded command line on top of the current state; a failure prints the banner
/// and ends the run.
void reparseEmbedded(Session& session);
/// The platform-independent handler of the stages the hook declines; always returns true.
/// Start-up, discovery, restart and shutdown have no generic form: the hook takes them.
bool genericStage(Session& session, Stage stage, StageArgs args);

/// The byte that /OEMSMI: sends: hexadecimal digits summed from the last character, each
/// shifted by four more bits (modulo 32) into an 8-bit value.
std::uint8_t oemSmiValue(std::string_view text);
/// An argument that begins with neither '/' nor '-'.
bool isFileName(std::string_view argument);

}  // namespace app
