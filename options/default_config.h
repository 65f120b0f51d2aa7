// The default-configuration object: it prepares the argument vector that the parser reads
// (negation arguments and "/dedftcfg" removed) and, before flashing, tells the BIOS which
// options were given and refused and adds the BIOS's default options from its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace options {

class OptionTable;

/// The options the BIOS's defaults may name, with their bit in the request's masks.
struct NegatableOption {
    int bit;
    int slot;
    const char* negation;  // "/-p" ...; null where the option has none
};
const std::vector<NegatableOption>& negatableOptions();

/// All bits of the masks: locked as a whole when the embedded command line fixes the behaviour.
inline constexpr std::uint32_t kAllDefaultBits = 0x3FFF;

/// The two masks of the default-configuration request.
struct DefaultsRequest {
    std::uint32_t lockMask = 0;
    std::uint32_t givenMask = 0;
};

class DefaultConfig {
public:
    /// Builds the parser's argument vector from w (entry 0 the program path), collecting the
    /// negations ("/-name", in lower case) and "/dedftcfg". Each argument stays one argument.
    /// Without append, an object that already holds arguments or negations keeps them (only a
    /// "/dedftcfg" among w counts); with
    /// append the negations are added to the earlier ones and the arguments replaced.
    void prepare(const std::vector<std::string>& w, bool append);
    const std::vector<std::string>& arguments() const { return args_; }
    const std::vector<std::string>& negations() const { return negations_; }
    bool isNegated(int slot) const;
    bool cancelDefaults() const { return cancelDefaults_; }
    void setCancelDefaults() { cancelDefaults_ = true; }
    /// Frees the arguments and negations.
    void destroy();

private:
    std::vector<std::string> args_;
    std::vector<std::string> negations_;
    bool cancelDefaults_ = false;
};

/// Step one of the exchange: nothing when /O is given (no request); else the masks to send.
/// /DEDFTCFG given now sets cancelDefaults. configBehaviour: the embedded /CFGBHV: (-1 none).
std::optional<DefaultsRequest> defaultsRequest(const OptionTable& table, DefaultConfig& config, int configBehaviour);

/// Step two: the BIOS answered (status bit 0 set) with its default options. Each one named is
/// given unless the defaults are cancelled or fixed by /CFGBHV:, or the option is given,
/// negated, or refused in this run (refused(slot): a rule of the command line withdrew it, or
/// this version cannot carry it out). /HOLE: and /NCB: are never given from the answer: it
/// holds no value for them. Returns the slots given.
std::vector<int> applyDefaultsAnswer(OptionTable& table, const DefaultConfig& config, int configBehaviour,
                                     std::uint32_t answer, const std::function<bool(int slot)>& refused);

}  // namespace options
