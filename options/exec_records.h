// The configuration records appended to the executable: version suffix, embedded ROM image,
// driver images and the embedded command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/trailer.h"

namespace os {
class System;
}

namespace options {

class OptionTable;

/// What the executable's records carry; start-up hands each to the part of the run it belongs to.
struct ExecutableRecords {
    /// The system could not tell the executable's own path (the run ends): its error code.
    std::optional<std::uint32_t> ownPathError;
    std::optional<std::string> versionSuffix;
    std::vector<std::uint8_t> romImage;         // empty when the executable carries none
    std::vector<std::uint8_t> driverImage;      // the driver for this Windows; empty: none
    std::string driverFileName;                 // its file name ("HALIXW64.SYS" ...)
    std::vector<std::string> effectiveArgs;     // the embedded command line, entry 0 the own path
    int configBehaviour = -1;                   // embedded /CFGBHV: value: -1 none, 0 or 1
};

/// How the records are read: the build, the expander of packed records and the size bound.
struct RecordReading {
    bool build64 = sizeof(void*) == 8;
    UnpackStream unpack;
    std::uint64_t maxRomSize = 0;    // the bound of a ROM file; "@ROM" obeys it
};

/// The longest version suffix; a longer "@VER" text is cut.
inline constexpr std::size_t kMaxVersionSuffix = 63;

/// The most data start-up takes from a record of the tag: "@ROM" as much as a ROM file, the
/// others less.
std::uint64_t recordSizeBound(std::string_view tag, const RecordReading& reading);

/// Reads the records of the running executable; `args` are the process arguments.
ExecutableRecords readExecutableRecords(os::System& system, OptionTable& table, const std::vector<std::string>& args,
                                        const RecordReading& reading);

/// Applies the records of a found trailer (the steps after the container search).
void applyTrailer(const Trailer& trailer, os::System& system, OptionTable& table, const std::vector<std::string>& args,
                  const std::string& ownPath, const RecordReading& reading, ExecutableRecords& records);

/// Builds the embedded command line from the "@CMD" text and the process arguments: the
/// /CFGBHV: token is taken out (and given in the table), the user's ROM file name is kept
/// with /CFGBHV:0.
void buildEmbeddedCommandLine(std::string_view text, OptionTable& table, const std::vector<std::string>& args,
                              const std::string& ownPath, ExecutableRecords& records);

}  // namespace options
