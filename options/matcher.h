// Matching command-line arguments against the loaded option table: the name, value and
// letter matchers, the sorted match records and the leading-command test.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options/option_table.h"

namespace options {

/// How a row is matched, fixed when matching starts.
enum class MatchKind { None, Letter, Value, Name };

struct MatchRecord {
    std::string name;  // the row's name in lower case
    MatchKind kind;
    std::size_t length;
    std::size_t row;   // index in the table's rows
};

/// ASCII comparison without regard to case, as options are matched.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

MatchKind matchKindOf(const OptionRecord& row);
/// One record per row, longest name first, table order kept among equal lengths.
std::vector<MatchRecord> buildMatchRecords(const OptionTable& table);

/// "/name" or "-name", without regard to case; "h|?" accepts each alternative. Marks the row given.
bool nameMatcher(OptionTable& table, std::size_t row, std::string_view argument);
/// "/name..." where the rest, as typed, becomes the row's newest value. Marks the row given.
bool valueMatcher(OptionTable& table, std::size_t row, std::string_view argument);
/// The letter syntax: "/K", "/K3" (one digit counts), "/Pbn" (each letter pairs with the first).
bool letterMatcher(OptionTable& table, std::string_view argument);

/// Matches every argument in order; false at the first one that matches nothing.
bool matchArguments(OptionTable& table, std::span<const std::string> arguments);
/// Whether the first argument is one of the commands that may stand without a file name.
bool isLeadingCommand(OptionTable& table, std::string_view argument);

}  // namespace options
