// The default configuration: negation arguments, "/dedftcfg", and the two halves of the
// default-options exchange with the BIOS (the request's masks and the answer's options).
#include "options/default_config.h"

#include <algorithm>
#include <cctype>

#include "options/option_table.h"
#include "options/slots.h"

namespace options {
namespace {

// Sorts the command line into parser arguments, negations and a cancel flag, then uses them to
// settle default options with the BIOS. Both halves of the exchange walk the same table, so a bit
// means the same option in the request and the answer. prepare must come first, since the masks
// depend on its negations, and defaultsRequest must precede applyDefaultsAnswer because it may
// still set the cancel flag.
std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A negation the table does not know also matches: it is kept from the parser but negates nothing.
bool isNegationArgument(const std::string& argument) { return argument.size() >= 2 && argument.starts_with("/-"); }

}  // namespace

// Negations must be in lower case here: prepare lowers what was typed and isNegated compares
// exactly. Bits 0 to 13 fill kAllDefaultBits.
const std::vector<NegatableOption>& negatableOptions() {
    static const std::vector<NegatableOption> table = {
        {0, slot::kMainBios, "/-p"},         {1, slot::kBootBlock, "/-b"},       {2, slot::kNvram, "/-n"},
        {3, slot::kDestroyCmos, "/-c"},      {4, slot::kEcBlock, "/-e"},         {5, slot::kQuiet, "/-q"},
        {6, slot::kReboot, "/-reboot"},      {7, slot::kNoRomIdCheck, "/-x"},    {8, slot::kShowSystemRomId, "/-s"},
        {9, slot::kEcUpdateNewer, "/-ecuf"}, {10, slot::kShutdown, "/-shutdown"}, {11, slot::kClearEventLog, "/-clnevnlog"},
        {12, slot::kHoleIn, nullptr},        {13, slot::kNcbIn, nullptr},
    };
    return table;
}

// For example, {tool, /-P, /dedftcfg, /b} leaves the arguments {tool, /b}, the negation /-p and
// the cancel flag set. Entry 0 is kept whatever it looks like.
void DefaultConfig::prepare(const std::vector<std::string>& w, bool append) {
    std::vector<std::string> args;
    std::vector<std::string> negations;
    bool cancel = false;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const std::string& entry = w[i];
        if (i > 0 && isNegationArgument(entry)) {
            negations.push_back(lowerCase(entry));
        } else if (i > 0 && (entry == "/dedftcfg" || entry == "/DEDFTCFG")) {
            cancel = true;
        } else {
            args.push_back(entry);
        }
    }
    // "/dedftcfg" counts even where the vector stays as it was (the dialog's start-up prepares
    // the embedded command line first, then the user's arguments)
    if (cancel) cancelDefaults_ = true;
    if (!append && (!args_.empty() || !negations_.empty())) return;
    negations_.insert(negations_.end(), negations.begin(), negations.end());
    args_ = std::move(args);
}

bool DefaultConfig::isNegated(int slot) const {
    for (const NegatableOption& option : negatableOptions()) {
        if (option.slot != slot || !option.negation) continue;
        return std::find(negations_.begin(), negations_.end(), option.negation) != negations_.end();
    }
    return false;
}

// The cancel flag survives, and a later prepare without append can fill the object again.
void DefaultConfig::destroy() {
    args_.clear();
    negations_.clear();
}

std::optional<DefaultsRequest> defaultsRequest(const OptionTable& table, DefaultConfig& config, int configBehaviour) {
    // Tested first, so that with /O the config stays unchanged.
    if (table.isGiven(slot::kSave)) return std::nullopt;
    if (table.isGiven(slot::kCancelDefaultConfig)) config.setCancelDefaults();
    DefaultsRequest request;
    for (const NegatableOption& option : negatableOptions()) {
        const std::uint32_t bit = 1u << option.bit;
        if (table.isGiven(option.slot)) request.givenMask |= bit;
        // With /-p negated and quiet given, lockMask is 0x1 and givenMask 0x20. A configBehaviour
        // other than -1 locks all 14 bits.
        if (config.isNegated(option.slot) || configBehaviour != -1) request.lockMask |= bit;
    }
    return request;
}

std::vector<int> applyDefaultsAnswer(OptionTable& table, const DefaultConfig& config, int configBehaviour,
                                     std::uint32_t answer, const std::function<bool(int slot)>& refused) {
    std::vector<int> added;
    if (config.cancelDefaults() || configBehaviour != -1) return added;
    for (const NegatableOption& option : negatableOptions()) {
        if (!(answer & (1u << option.bit)) || !option.negation) continue;  // /HOLE: and /NCB: carry no value here
        // The user's own choice wins: an answer of 0x21 with quiet already given adds only the
        // main BIOS slot.
        if (table.isGiven(option.slot) || config.isNegated(option.slot)) continue;
        if (refused && refused(option.slot)) continue;
        table.giveByRun(option.slot);
        // Asked again so that only slots the table really took are returned.
        if (table.isGiven(option.slot)) added.push_back(option.slot);
    }
    return added;
}

}  // namespace options
