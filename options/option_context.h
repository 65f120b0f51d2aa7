// The process-wide option and message object: the loaded option table, the error and warning
// tables, and the ROM images held in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/language.h"
#include "base/message_tables.h"
#include "options/option_table.h"

namespace options {

/// Flags the option rules set for flash interface discovery and the EC update.
struct RuleFlags {
    bool openFlashInterface = true;  // discovery opens the BIOS flash interface; /EC and /ECX clear it
    bool externalEc = false;         // /ECX: the EC firmware of the third-party kind
};

class OptionContext {
public:
    /// Builds the main option table, then the error table, then the warning table.
    explicit OptionContext(base::Language language) : errors(language), warnings(language) {
        table.buildMainTable();
    }

    /// Reads the file named by the ROM file option into `romFile`; nothing when the option is
    /// not given, has no value, or the file cannot be read whole.
    std::optional<std::span<const std::uint8_t>> loadRomFile();

    OptionTable table;
    base::ErrorTable errors;
    base::WarningTable warnings;
    std::vector<std::uint8_t> romFile;           // the loaded ROM file
    std::vector<std::uint8_t> embeddedRomImage;  // the image embedded in the executable; empty when none
    bool legacySyntax = false;                   // the parser loaded the legacy table
    bool reparsing = false;                      // the embedded command line is being parsed
    RuleFlags ruleFlags;
};

}  // namespace options
