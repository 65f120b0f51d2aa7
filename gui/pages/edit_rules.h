// What the Setup page's two edit fields accept while they are typed into: hexadecimal digits in
// the MAC field; SMBIOS type numbers with single blanks between them, or "ALL", in the other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gui {

/// Every character is 0-9, A-F or a-f (an empty text too).
bool isHexText(std::string_view text);

enum class SmbiosEdit { Accept, Reject, ReplaceWithAll, Clear };
/// A typed 'A' or 'a' turns the field into "ALL"; "ALL" in any case is kept; otherwise digits
/// with single blanks between them are kept (a trailing blank too, while the next number is
/// typed); a character taken from "ALL" empties the field; a lone blank, a leading blank, two blanks in a row or any other character is refused.
SmbiosEdit checkSmbiosTypes(std::string_view text, std::string_view lastAccepted);
/// The field's text means all types.
bool meansAllTypes(std::string_view text);
/// The numbers of an accepted list, in their order.
std::vector<std::string> smbiosTypeList(std::string_view text);

inline constexpr std::string_view kAllTypesTyped = "ALL";
inline constexpr std::string_view kAllTypesShown = "All";

}  // namespace gui
