// The configuration records appended to the executable: version suffix, embedded ROM image,
// driver images and the embedded command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os {
class System;
}

namespace options {

/// What the executable's records carry; start-up hands each to the part of the run it belongs to.
struct ExecutableRecords {
    std::optional<std::string> versionSuffix;
    std::vector<std::uint8_t> romImage;         // empty when the executable carries none
    std::vector<std::string> effectiveArgs;     // the arguments with the embedded command line merged in
    int configBehaviour = -1;                   // embedded /CFGBHV: value: -1 none, 0 or 1
};

/// Reads the records of the running executable.
ExecutableRecords readExecutableRecords(os::System& system);

}  // namespace options
