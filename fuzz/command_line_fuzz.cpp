// Fuzzes the command-line parser and its rules: the arguments of both syntaxes, the ROM file
// name taken from the first one, the option values, and the re-parse of an embedded command
// line. A parse that succeeds with /D leaves no programming option given.
//
// Input: flags (1 the executable carries a ROM image, 2 the 32-bit build's language, 4 parse
// the arguments again as the embedded command line), then the arguments, each ended by a zero
// byte (at most 64).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/language.h"
#include "options/option_context.h"
#include "options/parser.h"
#include "options/slots.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::vector<std::string> args = {"ORBWIN.exe"};
    std::string current;
    for (std::size_t i = 1; i < size && args.size() <= 64; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty() && args.size() <= 64) args.push_back(current);

    const bool embeddedImage = (flags & 1) != 0;
    options::OptionContext context((flags & 2) != 0 ? base::Language::SimplifiedChinese : base::Language::English);
    int code = options::parseCommandLine(context, args, embeddedImage);
    if (code == 0 && (flags & 4) != 0) {
        context.embedded.effectiveArgs = args;
        code = options::reparseEmbedded(context, embeddedImage);
    }
    if (code == 0 && context.table.isGiven(options::slot::kVerifyOnly)) {
        for (int slot : {options::slot::kMainBios, options::slot::kBootBlock, options::slot::kNvram, options::slot::kEcBlock,
                         options::slot::kAllNcb})
            if (context.table.isGiven(slot)) __builtin_trap();
    }
    return 0;
}
