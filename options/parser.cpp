// The command-line parser and the option rules.
#include "options/parser.h"

#include <optional>
#include <span>

#include "base/error_codes.h"
#include "base/file_io.h"
#include "options/option_context.h"
#include "options/matcher.h"
#include "options/slots.h"
#include "options/text_number.h"

namespace options {
namespace {

// An empty argument fails before front() is read, so in the main syntax it is taken as a file
// name.
bool beginsWithOptionPrefix(const std::string& argument) {
    return !argument.empty() && (argument.front() == '/' || argument.front() == '-');
}

/// The size of the named file when it opens for reading; the file is closed again at once.
std::optional<std::uintmax_t> openedFileSize(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    return base::openedFileSize(*name);
}

bool opensForReading(const std::optional<std::string>& name) { return openedFileSize(name).has_value(); }

// Uses withdraw instead of forget, so that giveByRun does not give these options again later in
// the run.
void withdrawProgramming(OptionTable& table) {
    for (int s : {slot::kMainBios, slot::kBootBlock, slot::kNvram, slot::kAllNcb, slot::kEcBlock}) table.withdraw(s);
}

/// The argument count must be 3, or 4 together with /Q.
bool countIsThreeOrFourWithQuiet(const OptionTable& table, std::size_t n) {
    // n counts the program path: "prog file /EC" is 3, and 4 passes only when /Q is given.
    return n == 3 || (n == 4 && table.isGiven(slot::kQuiet));
}

}  // namespace

// The steps depend on their order: the syntax decides which table is loaded, the table decides
// what the matcher can accept, and the rules then read the marks that matching left.
int parseCommandLine(OptionContext& options, const std::vector<std::string>& v, bool embeddedImage) {
    OptionTable& table = options.table;
    const EmbeddedConfig& run = options.embedded;
    const bool noEmbeddedImage = !embeddedImage;

    bool ioGivenBefore = false;
    if (options.reparsing) {
        options.legacySyntax = false;
        // Read before matching, because the embedded arguments may set the same bits; afterwards a
        // /O or /U from the first parse could not be told from a new one.
        ioGivenBefore = table.isGiven(slot::kSave) || table.isGiven(slot::kShowFileRomId);
    }
    const std::size_t n = v.size();
    // With nothing after the program path the call succeeds before the rules run, so rule 3 does
    // not give the main BIOS.
    if (n <= 1) return err::kOk;

    bool leading = isLeadingCommand(table, v[1]);
    // Without an embedded image, a re-parse matches a prefixed first argument as an option. This
    // also rules out the legacy syntax below, which needs leading to be false.
    if (options.reparsing && noEmbeddedImage) leading = true;

    if (beginsWithOptionPrefix(v[1]) && !leading && noEmbeddedImage && run.effectiveArgs.empty()) {
        options.legacySyntax = true;
        table.buildLegacyTable();
        table.setListed(slot::kRomFile, true);
        // The main BIOS is given in advance; applyLegacyRules takes it back for /K and /Kn.
        table.markGiven(slot::kMainBios);
    }

    // Index of the first argument handed to the matcher. With no embedded image and namesRomFile
    // false, "prog bios.rom /P" gives f = 2: v[1] is recorded as the ROM file and matching begins
    // at /P. A leading command sets f back to 1, so that v[1] itself is matched.
    std::size_t f = 1;
    if (!options.legacySyntax) {
        if ((noEmbeddedImage && !run.namesRomFile) || (options.reparsing && run.namesRomFile)) f = 2;
        if (beginsWithOptionPrefix(v[1]) && leading) {
            f = 1;
        } else {
            table.markGiven(slot::kRomFile);
            table.addValue(slot::kRomFile, v[1]);
        }
    }

    // A lone file name gives f = 2 and n = 2, so matching is skipped and the rules run at once.
    if (f < n) {
        // /Rn is then matched by the value row /R
        table.disallow(slot::kSmbiosType);
        // disallow acts on the table now loaded; this setting governs later buildMainTable calls,
        // such as the one after a failed match.
        table.setSlotEnabled(slot::kSmbiosType, false);
        if (!matchArguments(table, std::span<const std::string>(v).subspan(f))) {
            // The main table is loaded even when the legacy syntax was chosen, as in the /H branch
            // of applyLegacyRules.
            table.buildMainTable();
            table.setListed(slot::kRomFile, false);
            return err::kUnknownCommand;
        }
    }

    if (options.legacySyntax) return applyLegacyRules(options);
    return applyMainRules(options, v, ioGivenBefore);
}

// /K and /Kn must take back the main BIOS before /C and /Cn give it. In the opposite order /C
// alone would mark kAllNcb and then lose the main BIOS it had just given.
int applyLegacyRules(OptionContext& options) {
    OptionTable& table = options.table;
    if (table.isGiven(slot::kAllNcb) || table.isGiven(slot::kNcbNumbers))
        for (int s : {slot::kMainBios, slot::kBootBlock, slot::kNvram}) table.withdraw(s);
    if (table.isGiven(slot::kLegacyMainAndNcb)) {
        table.markGiven(slot::kMainBios);
        table.markGiven(slot::kAllNcb);
    }
    if (table.isGiven(slot::kLegacyMainAndNcbNumbers)) {
        table.markGiven(slot::kMainBios);
        table.markGiven(slot::kNcbNumbers);
        // The highest number is carried over: bits 1 and 3 make numbers 10, highest stops at 3,
        // and 8 is added to the /Kn bits. The loop ends only at a set bit, so 0 must be kept out.
        if (std::uint32_t numbers = table.numbers(slot::kLegacyMainAndNcbNumbers); numbers != 0) {
            std::uint32_t highest = 31;
            while (!(numbers & (1u << highest))) --highest;
            table.setNumbers(slot::kNcbNumbers, table.numbers(slot::kNcbNumbers) | (1u << highest));
        }
    }
    if (table.isGiven(slot::kShowFileRomId)) {
        auto size = openedFileSize(table.valueText(slot::kShowFileRomId));
        if (!size) return err::kCantOpenRomIdFile;
        // The size must be a multiple of 64: 128 passes, 100 leaves 36 and is refused.
        if (*size % 64 != 0) return err::kRomIdFileNotRom;
        return err::kOk;
    }
    if (table.isGiven(slot::kHelp)) {
        // the help screen always shows the main syntax
        table.buildMainTable();
        table.setListed(slot::kRomFile, false);
        table.markGiven(slot::kHelp);
    }
    return err::kOk;
}

int applyMainRules(OptionContext& options, const std::vector<std::string>& v, bool ioGivenBefore) {
    OptionTable& table = options.table;
    RuleFlags& flags = options.ruleFlags;
    const std::size_t n = v.size();
    auto given = [&](int s) { return table.isGiven(s); };

    // 1. /meuf and /me as a first argument also read as /M with the value "euf" or "e"
    if (given(slot::kMac)) {
        if (auto mac = table.valueText(slot::kMac)) {
            if (given(slot::kMeIgnition)) {
                if (equalsIgnoringCase(*mac, "euf")) table.withdraw(slot::kMac);
            } else if (given(slot::kMeEntire)) {
                if (equalsIgnoringCase(*mac, "e")) table.withdraw(slot::kMac);
            }
        }
    }
    // 2. the MAC address: an even number of hexadecimal digits
    if (given(slot::kMac)) {
        auto mac = table.valueText(slot::kMac);
        if (!mac || mac->size() % 2 != 0 || !isHexDigits(*mac)) return err::kInvalidMac;
        if (n == 2) withdrawProgramming(table);
    }
    // 3. the main BIOS image is programmed when nothing else was asked for
    if (!given(slot::kMainBios) && !given(slot::kBootBlock) && !given(slot::kNvram) && !given(slot::kEcBlock) &&
        !given(slot::kAllNcb) && !given(slot::kNcbNumbers) && options.embedded.effectiveArgs.empty() &&
        !given(slot::kEcUpdateNewer) && !given(slot::kMeIgnition) && !given(slot::kMeEntire))
        table.markGiven(slot::kMainBios);
    // 4. /O and /U take the file named first
    if ((given(slot::kSave) || given(slot::kShowFileRomId)) && !ioGivenBefore) {
        if (!countIsThreeOrFourWithQuiet(table, n)) return err::kUnknownCommand;
        table.withdraw(slot::kMainBios);
        if (given(slot::kSave)) {
            table.withdraw(slot::kRomFile);
            table.addValue(slot::kSave, v[1]);
        }
        if (given(slot::kShowFileRomId)) {
            table.markGiven(slot::kRomFile);
            table.addValue(slot::kRomFile, v[1]);
        }
    }
    // 5. /Ln: one of L0 to L3 (a run loads one set of defaults, and refuses two before it
    // writes anything); L2 or L3 also program the main BIOS and boot block
    if (given(slot::kLoadCmos)) {
        std::uint32_t numbers = table.numbers(slot::kLoadCmos);
        if (numbers < 1 || numbers > 8 || (numbers & (numbers - 1)) != 0) return err::kInvalidLoadCmos;
        if (numbers == 4 || numbers == 8) {
            table.markGiven(slot::kMainBios);
            table.markGiven(slot::kBootBlock);
        }
    }
    // 6. /RETRY:
    if (given(slot::kRetry)) {
        auto retry = table.valueText(slot::kRetry);
        if (!retry || leadingInteger(*retry) < 1 || !isDecimalDigits(*retry)) return err::kInvalidRetryCount;
    }
    // 7. /R values are SMBIOS type numbers
    if (given(slot::kSmbiosAll)) {
        for (std::size_t i = 0;; ++i) {
            auto value = table.valueAt(slot::kSmbiosAll, i);
            if (!value) break;
            if (leadingInteger(*value) == 0 && (value->empty() || value->front() != '0')) return err::kUnknownCommand;
            if (leadingInteger(*value) < 0 || leadingInteger(*value) > 255) return err::kUnknownCommand;  // SMBIOS types are bytes
        }
    }
    // 8. /X:
    if (given(slot::kRomIdLength)) {
        int length = leadingInteger(table.valueText(slot::kRomIdLength).value_or(""));
        if (length < 1 || length > 8) return err::kInvalidRomIdLength;
    }
    // 9. /OEMSMI:
    if (given(slot::kOemSmi)) {
        if (n == 3 && !given(slot::kQuiet)) return err::kUnknownCommand;
        auto value = table.valueText(slot::kOemSmi);
        if (!value || !isHexDigits(*value)) return err::kInvalidSmi;
    }
    // 10. /HOLE: writes the named ROM hole from the file named first
    if (given(slot::kHoleIn)) {
        if (n == 4 && !given(slot::kQuiet) && !given(slot::kOemSmi)) return err::kUnknownCommand;
        if (!table.valueText(slot::kHoleIn)) return err::kUnknownCommand;
        if (!given(slot::kRomFile)) return err::kUnknownCommand;
        if (!opensForReading(table.valueText(slot::kRomFile))) return err::kCantOpenRomIdFile;
        withdrawProgramming(table);
    }
    // 11. /HOLEOUT:
    if (given(slot::kHoleOut)) {
        if (n == 4 && !given(slot::kQuiet)) return err::kUnknownCommand;
        if (!table.valueAt(slot::kHoleOut, 0)) return err::kUnknownCommand;
        if (!given(slot::kRomFile)) return err::kUnknownCommand;
        withdrawProgramming(table);
    }
    // 12. /D only verifies
    if (given(slot::kVerifyOnly)) {
        withdrawProgramming(table);
        table.withdraw(slot::kNoRomIdCheck);
    }
    // 13. /CLNEVNLOG: programming the NVRAM clears the event log anyway
    if (given(slot::kClearEventLog)) {
        if (!given(slot::kNvram)) {
            table.markGiven(slot::kClearEventLog);
            if (n == 2) withdrawProgramming(table);
        } else {
            table.withdraw(slot::kClearEventLog);
        }
    }
    // 14. /EC
    if (given(slot::kEcFlashType)) {
        if (!countIsThreeOrFourWithQuiet(table, n)) return err::kUnknownCommand;
        flags.openFlashInterface = false;
        table.markGiven(slot::kEcFlashType);
        withdrawProgramming(table);
        for (int s : {slot::kClearEventLog, slot::kNoRomIdCheck, slot::kReboot}) table.withdraw(s);
    }
    // 15. /ECX implies /EC without its argument-count test
    if (given(slot::kEcThirdParty)) {
        flags.openFlashInterface = false;
        flags.externalEc = true;
        table.markGiven(slot::kEcThirdParty);
        table.markGiven(slot::kEcFlashType);
        withdrawProgramming(table);
        for (int s : {slot::kNoRomIdCheck, slot::kReboot}) table.withdraw(s);
    }
    // 16. /NCB:
    if (given(slot::kNcbIn)) {
        if (!countIsThreeOrFourWithQuiet(table, n)) return err::kUnknownCommand;
        if (!given(slot::kRomFile)) return err::kUnknownCommand;
        if (!opensForReading(table.valueText(slot::kRomFile))) return err::kOpenFileForReading;
        withdrawProgramming(table);
        table.withdraw(slot::kClearEventLog);
    }
    // 17. /NCBOUT:
    if (given(slot::kNcbOut)) {
        if (!countIsThreeOrFourWithQuiet(table, n)) return err::kUnknownCommand;
        if (!given(slot::kRomFile)) return err::kOpenFileToWrite;
        withdrawProgramming(table);
        table.withdraw(slot::kClearEventLog);
    }
    // 18. the entire ME firmware includes the ignition part
    if (given(slot::kMeEntire)) table.withdraw(slot::kMeIgnition);
    return err::kOk;
}

int reparseEmbedded(OptionContext& options, bool embeddedImage) {
    EmbeddedConfig& run = options.embedded;
    // With the setting at 0, what the first parse gave or withdrew is dropped, unless /H was
    // given. Otherwise the embedded options are added to the existing marks.
    if (run.configBehaviour == 0 && !options.table.isGiven(slot::kHelp)) {
        // only the embedded command line (and a ROM file name kept in it) counts
        for (int s = 0; s < slot::kSlotCount; ++s) options.table.forget(s);
    }
    // Has to be set before the parse, which reads it to choose the syntax and the first argument
    // to match.
    options.reparsing = true;
    if (!run.defaultConfig) run.defaultConfig.emplace();
    run.defaultConfig->prepare(run.effectiveArgs, true);
    const std::vector<std::string> args = run.defaultConfig->arguments();
    const int result = parseCommandLine(options, args, embeddedImage);
    options.reparsing = false;
    return result;
}

}  // namespace options
