// The Setup page's edit rules.
#include "gui/pages/edit_rules.h"

#include <cctype>

namespace gui {

// Checks what is typed into the hexadecimal field and the SMBIOS type field, and splits an
// accepted type list. checkSmbiosTypes compares the new text with the last accepted one and only
// answers what to do with the field. smbiosTypeList does no checking, so "ALL" would come out of
// it as a single entry.
bool isHexText(std::string_view text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool meansAllTypes(std::string_view text) {
    if (text.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != kAllTypesTyped[i]) return false;
    return true;
}

SmbiosEdit checkSmbiosTypes(std::string_view text, std::string_view lastAccepted) {
    if (meansAllTypes(text)) return SmbiosEdit::Accept;
    // After "ALL", the texts "AL" and "" give Clear; "ALLA" is longer and falls through to the
    // loop, which rejects its first letter.
    if (meansAllTypes(lastAccepted) && text.size() < lastAccepted.size()) return SmbiosEdit::Clear;
    // a letter typed after "ALL" is refused, not turned into "ALL" again
    if (!meansAllTypes(lastAccepted) && text.find_first_of("Aa") != std::string_view::npos)
        return SmbiosEdit::ReplaceWithAll;
    char previous = ' ';  // a blank may not come first
    for (char c : text) {
        if (c == ' ') {
            if (previous == ' ') return SmbiosEdit::Reject;
        } else if (!std::isdigit(static_cast<unsigned char>(c))) {
            return SmbiosEdit::Reject;
        }
        previous = c;
    }
    return SmbiosEdit::Accept;
}

std::vector<std::string> smbiosTypeList(std::string_view text) {
    std::vector<std::string> types;
    std::size_t at = 0;
    // For "0 10 " the pieces are "0" and "10"; after the trailing blank, at equals the size and
    // the loop ends.
    while (at < text.size()) {
        const std::size_t end = text.find(' ', at);
        const std::string_view number = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
        if (!number.empty()) types.emplace_back(number);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return types;
}

}  // namespace gui
