// The process-wide option and message object: the loaded option table, the error and warning
// tables, and the ROM images held in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <string>

#include "base/language.h"
#include "base/message_tables.h"
#include "options/default_config.h"
#include "options/option_table.h"

namespace options {

/// Flags the option rules set for flash interface discovery and the EC update.
struct RuleFlags {
    bool openFlashInterface = true;  // discovery opens the BIOS flash interface; /EC and /ECX clear it
    bool externalEc = false;         // /ECX: the EC firmware of the third-party kind
};

/// The command line the executable carries and what it changes about the parse.
struct EmbeddedConfig {
    std::vector<std::string> effectiveArgs;   // the process arguments with the embedded command line merged in
    int configBehaviour = -1;                 // embedded /CFGBHV: value: -1 none, 0 or 1
    bool presetFromEmbedded = false;          // the GUI's options were preset from it
    bool namesRomFile = false;                // it names the ROM file
    std::vector<std::uint8_t> givenSnapshot;  // one byte per slot, 1 where given after its parse
    std::optional<DefaultConfig> defaultConfig;  // from start-up to the end of the ROM checks

    bool hasArgs() const { return effectiveArgs.size() > 1; }
};

class OptionContext {
public:
    /// Builds the main option table, then the error table, then the warning table.
    explicit OptionContext(base::Language language) : errors(language), warnings(language) {
        table.buildMainTable();
    }

    /// The file named by the ROM file option; nothing when the option is not given, has no
    /// value, or the file cannot be read whole.
    std::optional<std::vector<std::uint8_t>> loadRomFile() const;

    OptionTable table;
    base::ErrorTable errors;
    base::WarningTable warnings;
    bool legacySyntax = false;                   // the parser loaded the legacy table
    bool reparsing = false;                      // the embedded command line is being parsed
    RuleFlags ruleFlags;
    EmbeddedConfig embedded;
};

}  // namespace options
