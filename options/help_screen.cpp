// The help screen.
#include "options/help_screen.h"

#include <cctype>

#include "options/option_table.h"
#include "os/system.h"
#include "options/slots.h"
#include "options/text_number.h"

namespace options {
namespace {

// Prints a boxed usage page, then the allowed and listed rows of the option table in two groups,
// commands first. printUsage writes the fixed lines and calls printOptionList once per group; that
// function walks the slots and has formatEntry lay out the full entries, with displayName turning
// a table name into the form the user types. One line counter is passed by reference through both
// groups, so the pause depends on what is on the screen and not on where a group begins.
constexpr const char* kTopBorder = " +---------------------------------------------------------------------------+\n";
constexpr const char* kUsage1 = " | Usage: ORBWIN <ROM File Name> [Option 1] [Option 2]...                    | \n";
constexpr const char* kUsageOr = " |           or                                                              | \n";
constexpr const char* kUsage3 = " |        ORBWIN <Input or Output File Name> <Command>                       | \n";
constexpr const char* kUsage5 = " |        ORBWIN <Command>                                                   | \n";
constexpr const char* kSeparator = " | ------------------------------------------------------------------------- | \n";
constexpr const char* kCommandsTitle = " | Commands:                                                                 | \n";
constexpr const char* kOptionsTitle = " | Options:                                                                  | \n";
constexpr const char* kBottomBorder = " +---------------------------------------------------------------------------+ \n";
// Ends in a carriage return without a line feed, so the next line written covers the prompt.
constexpr const char* kPause = "<Press any key to continue>\r";

// Must equal the number of lines printUsage writes before the first group, the commands title
// included, because the counter starts from it.
constexpr int kUsageLines = 8;     // the lines above the lists
constexpr int kLinesPerScreen = 19;
// Three characters of border, ten of name and three of " - " make 16; with tab stops of eight, the
// two tabs of a continuation line reach the same column.
constexpr std::size_t kTextColumn = 16;  // where an entry's text begins
constexpr std::size_t kRightColumn = 76; // where the right border " | " begins

/// The command slots: listed in the commands group with a full entry.
bool isCommandSlot(int s) {
    switch (s) {
    case slot::kSave:
    case slot::kShowFileRomId:
    case slot::kMaInfo:
    case slot::kHoleIn:
    case slot::kHoleOut:
    case slot::kNcbIn:
    case slot::kNcbOut:
    case slot::kOemSmi:
    case slot::kVerifyOnly:
        return true;
    default:
        return false;
    }
}

/// Options that the commands group names with a reference line; nullptr for the others.
const char* referenceLine(int s) {
    switch (s) {
    case slot::kDestroyCmos: return " |         /C - Refer to Options: /C                                         | \n";
    case slot::kShowSystemRomId: return " |         /S - Refer to Options: /S                                         | \n";
    case slot::kLoadCmos: return " |        /Ln - Refer to Options: /Ln                                        | \n";
    case slot::kMac: return " |         /M - Refer to Options: /M                                         | \n";
    case slot::kClearEventLog: return " | /CLNEVNLOG - Refer to Options: /CLNEVNLOG                                 | \n";
    default: return nullptr;
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// "0-7]" gives "(n=0-7)"; text that does not begin with two numbers joined by '-' gives "".
std::string rangeSuffix(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isDigit(text[i])) ++i;
    // The legacy "0..7]" stops here, so its entry shows /Kn without a range.
    if (i == 0 || i >= text.size() || text[i] != '-') return {};
    std::size_t j = i + 1;
    while (j < text.size() && isDigit(text[j])) ++j;
    if (j == i + 1) return {};
    return "(n=" + std::to_string(leadingInteger(text.substr(0, i))) + "-" +
           std::to_string(leadingInteger(text.substr(i + 1, j - i - 1))) + ")";
}

}  // namespace

// Copies the name in upper case up to a capital N, which marks the number form. The other table
// names hold only a lower-case n, so "santa" passes whole and gives /SANTA.
std::string displayName(const std::string& name, std::string& range) {
    std::string shown = "/";
    range.clear();
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == 'N') {
            // the letter-and-digit form: "KN[0-7]" is /Kn, its range follows "N["
            shown += 'n';
            // Steps over "N["; the size test keeps substr from throwing when the name ends at the
            // N.
            if (i + 2 <= name.size()) range = rangeSuffix(std::string_view(name).substr(i + 2));
            break;
        }
        shown += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
    return shown;
}

std::string formatEntry(const OptionRecord& row, int& lines) {
    std::string range;
    const std::string name = displayName(row.name, range);
    std::string entry = " | ";
    if (name.size() < 10) entry.append(10 - name.size(), ' ');
    entry += name;
    entry += " - ";
    lines = 0;
    std::string_view help = row.help;
    // Each '+' in the help text starts a new screen line. The exit is the break after the last
    // part, so even an empty text yields one line.
    for (bool first = true;; first = false) {
        std::size_t plus = help.find('+');
        std::string_view part = help.substr(0, plus);
        if (!first) entry += " | \t\t";
        entry += part;
        std::size_t length = part.size();
        if (first) {
            entry += range;
            // The range shares the first line with the text, so it has to count towards the
            // padding or the right border would shift.
            length += range.size();
        }
        // Compared before subtracting because the lengths are unsigned. "Program NVRAM" has 13
        // characters and gets 76 - 16 - 13 = 47 spaces; a text of 60 or more gets none.
        if (length + kTextColumn < kRightColumn) entry.append(kRightColumn - kTextColumn - length, ' ');
        entry += " | \n";
        ++lines;
        if (plus == std::string_view::npos) break;
        help.remove_prefix(plus + 1);
    }
    return entry;
}

// Entries come out in slot order, not table order. A slot with a reference line appears twice: as
// that line among the commands and as a full entry among the options.
void printOptionList(os::System& system, const OptionTable& table, bool commands, int& counter) {
    for (int s = 1; s <= 52; ++s) {
        if (!table.isAllowed(s) || !table.isListed(s)) continue;
        if (commands) {
            if (const char* reference = referenceLine(s)) {
                system.writeStdout(reference);
                ++counter;
                continue;
            }
            if (!isCommandSlot(s)) continue;
        } else if (isCommandSlot(s)) {
            continue;
        }
        int lines = 0;
        system.writeStdout(formatEntry(table.rows()[*table.rowIndex(s)], lines));
        counter += lines;
        // Tested after the entry is written, so a four-line entry begun at 18 runs to 22 before
        // the pause.
        if (counter >= kLinesPerScreen) {
            // a whole entry is on the screen before the pause
            system.writeStdout(kPause);
            system.readKeyNoEcho();
            counter = 0;
        }
        system.flushStdout();
    }
}

void printUsage(os::System& system, const OptionTable& table) {
    for (const char* line : {kTopBorder, kUsage1, kUsageOr, kUsage3, kUsageOr, kUsage5, kSeparator, kCommandsTitle})
        system.writeStdout(line);
    int counter = kUsageLines;
    printOptionList(system, table, true, counter);
    system.writeStdout(kOptionsTitle);
    // The title takes up a line of the current screen, so it is counted before the second group
    // carries on.
    ++counter;
    printOptionList(system, table, false, counter);
    system.writeStdout(kBottomBorder);
    system.writeStdout("\n");
}

}  // namespace options
