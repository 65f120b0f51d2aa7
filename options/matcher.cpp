// The argument matchers. Options are matched without regard to case; values keep the case in
// which they were typed.
#include "options/matcher.h"

#include <algorithm>
#include <cctype>

#include "options/slots.h"

namespace options {
namespace {

// Decides which option rows a command-line argument stands for and records the result in the
// option table. matchArguments builds the sorted records once; matchOne then picks candidate rows
// for each argument, and tryRow sends them to the name, value or letter matcher according to their
// kind. The matchers write given marks, values and numbers straight into the table, so a failed
// run keeps what earlier arguments set. isLeadingCommand bypasses the records and tries a fixed
// list of slots. Records refer to rows by index, so the table must not be rebuilt while they are
// in use.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isOptionPrefix(char c) { return c == '/' || c == '-'; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

/// The argument after its '/' or '-' prefix, or nothing when it has no prefix.
bool optionBody(std::string_view argument, std::string_view& body) {
    if (argument.empty() || !isOptionPrefix(argument.front())) return false;
    body = argument.substr(1);
    return true;
}

bool tryRow(OptionTable& table, std::size_t row, MatchKind kind, std::string_view argument) {
    switch (kind) {
    case MatchKind::Name: return nameMatcher(table, row, argument);
    case MatchKind::Value: return valueMatcher(table, row, argument);
    case MatchKind::Letter: return letterMatcher(table, argument);
    case MatchKind::None: break;
    }
    return false;
}

// Picks candidates in order of precision: an exact name rules out value and letter rows, and a
// value row rules out letter rows. So /REBOOT is the reboot option and not "r" with the value
// "EBOOT".
bool matchOne(OptionTable& table, const std::vector<MatchRecord>& records, std::string_view argument) {
    if (argument.size() < 2) return false;
    // Drops the first character unchecked; an argument without a prefix may find candidates here,
    // but each matcher then refuses it.
    const std::string a = lowered(argument.substr(1));
    std::vector<const MatchRecord*> candidates;
    bool exactName = false;
    for (const MatchRecord& r : records) {
        if (r.kind != MatchKind::Name) continue;
        // A name with alternatives can't be compared whole, so it becomes a candidate untested and
        // nameMatcher decides.
        if (r.name.find('|') != std::string::npos) {
            candidates.push_back(&r);
        } else if (r.name == a) {
            candidates.push_back(&r);
            exactName = true;
            break;
        }
    }
    if (!exactName) {
        bool valueFound = false;
        for (const MatchRecord& r : records) {
            // Records run from longest to shortest, so the first hit is the most specific:
            // /RETRY:5 meets "retry:" before "r".
            if (r.kind == MatchKind::Value && a.starts_with(r.name)) {
                candidates.push_back(&r);
                valueFound = true;
                break;
            }
        }
        if (!valueFound) {
            // the letter matcher searches the whole table itself, so one letter candidate
            // decides as much as all of them would
            for (const MatchRecord& r : records) {
                if (r.kind == MatchKind::Letter && lower(r.name.front()) == a.front()) {
                    candidates.push_back(&r);
                    break;
                }
            }
        }
    }
    bool matched = false;
    // Every candidate is tried, without stopping at the first success, since each match leaves its
    // own mark in the table.
    for (const MatchRecord* c : candidates)
        if (tryRow(table, c->row, c->kind, argument)) matched = true;
    return matched;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The order of the tests matters: a capital first letter makes a letter row whatever its value
// flag says. "KN[0-7]" is Letter, "x:" is Value and "reboot" is Name.
MatchKind matchKindOf(const OptionRecord& row) {
    if (!(row.state & state::kAllowed) || row.name.empty()) return MatchKind::None;
    if (isUpperLetter(row.name.front())) return MatchKind::Letter;
    if (row.state & state::kTakesValue) return MatchKind::Value;
    return MatchKind::Name;
}

// The kind is a snapshot. A row disallowed later keeps its kind here, though markGiven will then
// ignore it.
std::vector<MatchRecord> buildMatchRecords(const OptionTable& table) {
    std::vector<MatchRecord> records;
    const auto& rows = table.rows();
    records.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        records.push_back({lowered(rows[i].name), matchKindOf(rows[i]), rows[i].name.size(), i});
    std::stable_sort(records.begin(), records.end(),
                     [](const MatchRecord& x, const MatchRecord& y) { return x.length > y.length; });
    return records;
}

bool nameMatcher(OptionTable& table, std::size_t row, std::string_view argument) {
    std::string_view body;
    if (!optionBody(argument, body) || row >= table.rows().size()) return false;
    const OptionRecord& record = table.rows()[row];
    std::string_view name = record.name;
    bool matched = false;
    if (name.find('|') != std::string_view::npos) {
        // For "h|?" and /? the first pass compares "h", cuts "h|" off, and the second matches "?".
        // The last alternative has no bar, which ends the loop.
        while (!matched) {
            std::size_t bar = name.find('|');
            matched = equalsIgnoringCase(body, name.substr(0, bar));
            if (bar == std::string_view::npos) break;
            name.remove_prefix(bar + 1);
        }
    } else {
        matched = equalsIgnoringCase(body, name);
    }
    if (matched) table.markGiven(record.slot);
    return matched;
}

bool valueMatcher(OptionTable& table, std::size_t row, std::string_view argument) {
    std::string_view body;
    if (!optionBody(argument, body) || row >= table.rows().size()) return false;
    const OptionRecord& record = table.rows()[row];
    if (!startsWithIgnoringCase(body, record.name)) return false;
    const int slot = record.slot;
    table.markGiven(slot);
    // /HOLE:RomH1 stores "RomH1". With nothing after the name the option still counts as given,
    // but addValue drops the values stored so far.
    table.addValue(slot, body.substr(record.name.size()));
    return true;
}

bool letterMatcher(OptionTable& table, std::string_view argument) {
    std::string_view s;
    if (!optionBody(argument, s) || s.empty()) return false;
    const auto& rows = table.rows();
    const char first = upper(s.front());
    if (s.size() == 1) {
        // Takes the first row with this letter, so the tables must keep the bare row ahead of its
        // relatives: "K" before "KN[0-7]", "P" before "Pb".
        for (const OptionRecord& r : rows) {
            if (!r.name.empty() && r.name.front() == first) {
                table.markGiven(r.slot);
                return true;
            }
        }
        return false;
    }
    if (s[1] >= '0' && s[1] <= '9') {
        // only the digit right after the letter counts: /K12 selects block 1
        const std::string prefix{first, 'N'};
        for (const OptionRecord& r : rows) {
            if (r.name.starts_with(prefix)) {
                const int slot = r.slot;
                table.markGiven(slot);
                // Each digit sets one bit, so /K3 and /K5 together give 8 | 32 = 40. The allowed
                // test is needed here because setNumbers makes none itself.
                if (table.isAllowed(slot)) table.setNumbers(slot, table.numbers(slot) | (1u << (s[1] - '0')));
                return true;
            }
        }
        return false;
    }
    // a letter group: /Pbn is /Pb and /Pn
    for (std::size_t p = 1; p < s.size(); ++p) {
        const std::string name{first, lower(s[p])};
        auto it = std::find_if(rows.begin(), rows.end(), [&](const OptionRecord& r) { return r.name == name; });
        // Letters before the unknown one stay marked: /Pbz fails, yet Pb remains given.
        if (it == rows.end()) return false;
        table.markGiven(it->slot);
    }
    return true;
}

bool matchArguments(OptionTable& table, std::span<const std::string> arguments) {
    const std::vector<MatchRecord> records = buildMatchRecords(table);
    for (const std::string& argument : arguments)
        if (!matchOne(table, records, argument)) return false;
    return true;
}

// Not a pure test: a match marks the row given and stores its value.
bool isLeadingCommand(OptionTable& table, std::string_view argument) {
    struct Leading {
        int slot;
        MatchKind kind;
    };
    // /NCB: and /NCBOUT: are tried with the value matcher like /HOLE: and /HOLEOUT:
    static constexpr Leading kLeading[] = {
        {slot::kMaInfo, MatchKind::Name},     {slot::kMac, MatchKind::Value},
        {slot::kOemSmi, MatchKind::Value},    {slot::kHoleIn, MatchKind::Value},
        {slot::kHoleOut, MatchKind::Value},   {slot::kNcbIn, MatchKind::Value},
        {slot::kNcbOut, MatchKind::Value},    {slot::kVerifyOnly, MatchKind::Name},
        {slot::kClearEventLog, MatchKind::Name}, {slot::kShowSystemRomId, MatchKind::Name},
        {slot::kHelp, MatchKind::Name},
    };
    for (const Leading& l : kLeading) {
        auto row = table.findRowBySlot(l.slot);
        // A row whose kind in the loaded table differs from the listed one is passed over, as is a
        // slot without a row.
        if (!row || matchKindOf(table.rows()[*row]) != l.kind) continue;
        if (tryRow(table, *row, l.kind, argument)) return true;
    }
    // Letter options are accepted here too, so /K passes as a first argument.
    return letterMatcher(table, argument);
}

}  // namespace options
