// Text-to-integer conversion shared by the option rules: an optional sign and the leading
// decimal digits, 0 when there are none.
#pragma once

#include <string_view>

namespace options {

/// "12ab" gives 12, "-3" gives -3, "x" and "" give 0. Values past the int range stop at
/// INT_MAX or INT_MIN instead of wrapping.
int leadingInteger(std::string_view text);

/// True when the text is not empty and holds only the characters 0-9.
bool isDecimalDigits(std::string_view text);
/// True when the text is not empty and holds only hexadecimal digits (either case).
bool isHexDigits(std::string_view text);

}  // namespace options
