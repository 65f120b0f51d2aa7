// The run state shared by the stages of one run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "options/default_config.h"

namespace core {

struct Session;

/// Where every message goes: the console printer, the silent sink or the GUI sink. It gets
/// the formatted text and returns its length (0 when it shows nothing).
using OutputSink = int (*)(Session& session, std::string_view text);

struct RunContext {
    bool guiMode = false;
    OutputSink outputSink = nullptr;          // set to the console printer by Session
    std::vector<std::string> stageArgs;       // the process arguments, argument 0 the program path
    std::vector<std::string> effectiveArgs;   // with the embedded command line merged in
    int startupResult = 0;
    int guiErrorCode = 0;
    std::optional<options::DefaultConfig> defaultConfig;  // stage 1 to the end of stage 7
    int configBehaviour = -1;                 // embedded /CFGBHV: value: -1 none, 0 or 1
    bool presetFromEmbedded = false;
    std::vector<std::uint8_t> givenSnapshot;  // one byte per slot, 1 where given
    std::span<const std::uint8_t> romImage;   // the image stages 6 to 14 work on; not owned
    bool romImageFromMemory = false;
    std::span<const std::uint8_t> romImageOrigin;  // the image as loaded, for the ME stage
    std::vector<std::uint8_t> unpackedImage;  // a packed ROM file's expansion, kept to the exit
    bool meOnlyImage = false;
    bool ecFileMode = false;
    bool embeddedNamesRomFile = false;
    bool cmosDefaultsSupported = true;
    bool ecPresent = true;
    bool ncbPresent = true;
    std::uint8_t meCapabilities = 0;
    std::uint32_t meIgnitionValues[2] = {0, 0};
};

}  // namespace core
