// Text-to-integer conversion and digit checks for option values.
#include "options/text_number.h"

#include <climits>
#include <cstddef>

namespace options {
namespace {

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

int leadingInteger(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // accumulate as a negative number so that INT_MIN is reachable without overflow
    long long value = 0;
    for (; i < text.size() && isDecimal(text[i]); ++i) {
        value = value * 10 - (text[i] - '0');
        if (value < INT_MIN) return negative ? INT_MIN : INT_MAX;
    }
    if (negative) return static_cast<int>(value);
    return value < -static_cast<long long>(INT_MAX) ? INT_MAX : static_cast<int>(-value);
}

bool isDecimalDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isDecimal(c)) return false;
    return true;
}

bool isHexDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isHex(c)) return false;
    return true;
}

}  // namespace options
