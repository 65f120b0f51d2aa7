// The run pipeline: mode selection and the seventeen stages, each offered first to the
// Windows stage hook and run by the generic handler when the hook declines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

struct Session;

using StageArgs = std::span<const std::string>;
/// True when the stage was handled and the generic handler is skipped.
using StageHook = bool (*)(Session& session, int stage, StageArgs args);

inline constexpr int kStageCount = 17;

/// Start-up before stage 1: code pages, processor affinity, console or GUI mode.
StageHook selectMode(Session& session, std::size_t argCount);
/// Runs stages 1 to 17 with the process arguments (argument 0 the program path); ends the process.
[[noreturn]] void runPipeline(Session& session, std::vector<std::string> args);

bool windowsStageHook(Session& session, int stage, StageArgs args);
/// The platform-independent handler; always returns true.
bool genericStage(Session& session, int stage, StageArgs args);

/// The byte that /OEMSMI: sends: hexadecimal digits summed from the last character, each
/// shifted by four more bits (modulo 32) into an 8-bit value.
std::uint8_t oemSmiValue(std::string_view text);
/// An argument that begins with neither '/' nor '-'.
bool isFileName(std::string_view argument);

}  // namespace core
