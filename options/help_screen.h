// The help screen: the boxed usage lines and the listed options in two groups, paused every
// screenful. It goes to standard output directly, whatever the output sink is.
#pragma once

#include <string>

namespace os {
class System;
}

namespace options {

struct OptionRecord;
class OptionTable;

void printUsage(os::System& system, const OptionTable& table);
/// Writes one group (commands or options); counter counts the lines on the screen so far.
void printOptionList(os::System& system, const OptionTable& table, bool commands, int& counter);

/// "/KN[0-7]" shows as "/Kn"; range is set to "(n=0-7)" when the name carries one.
std::string displayName(const std::string& name, std::string& range);
/// The whole text of one row's entry and the number of lines it has.
std::string formatEntry(const OptionRecord& row, int& lines);

}  // namespace options
