// The option table: one row per option, reached by slot number; the single record of what
// the user asked for in this run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/slots.h"

namespace options {

/// State bits of a row.
namespace state {
inline constexpr std::uint8_t kAllowed = 1;
inline constexpr std::uint8_t kListed = 2;
inline constexpr std::uint8_t kGiven = 4;
inline constexpr std::uint8_t kTakesValue = 8;
inline constexpr std::uint8_t kWithdrawn = 16;  // a rule took it back: the run may not give it again
}  // namespace state

struct OptionRecord {
    std::int32_t slot = 0;
    std::string name;
    std::uint32_t numbers = 0;             // bit n set by the letter-and-digit form /Kn, /Ln
    std::optional<std::string> valueList;  // newest first, joined by '<'
    std::uint8_t state = 0;
    std::string help;                      // '+' marks a line break on the help screen
};

class OptionTable {
public:
    static constexpr std::uint32_t kNoRow = 0x11111111;
    static constexpr int kSlotMapSize = 54;

    OptionTable();

    void buildMainTable();
    void buildLegacyTable();

    std::optional<std::size_t> rowIndex(int slot) const;
    /// Linear search for the row whose slot field equals the slot.
    std::optional<std::size_t> findRowBySlot(int slot) const;

    bool isAllowed(int slot) const { return hasBit(slot, state::kAllowed); }
    bool isListed(int slot) const { return hasBit(slot, state::kListed); }
    bool isGiven(int slot) const { return hasBit(slot, state::kGiven); }
    bool takesValue(int slot) const { return hasBit(slot, state::kTakesValue); }
    void markGiven(int slot);
    /// Gives an option the run decides on by itself (a module chain that reaches the system's
    /// boot block gives /B): as markGiven, except for an option a rule of the command line
    /// withdrew, which stays withdrawn (/D programs nothing, whatever the image).
    void giveByRun(int slot);
    /// A rule takes the option back; the run does not give it again by itself (giveByRun).
    void withdraw(int slot);
    /// Clears the option as if it had never been given or withdrawn.
    void forget(int slot);
    void disallow(int slot);
    /// Sets or clears the listed bit alone (the parser shows or hides the ROM file row).
    void setListed(int slot, bool listed);

    /// Adds a value: an empty or absent value clears every earlier one.
    void addValue(int slot, std::optional<std::string_view> text);
    std::optional<std::string> valueText(int slot) const;
    std::optional<std::string> valueAt(int slot, std::size_t index) const;
    std::uint32_t numbers(int slot) const;
    void setNumbers(int slot, std::uint32_t numbers);

    const std::vector<OptionRecord>& rows() const { return rows_; }
    std::vector<OptionRecord>& rows() { return rows_; }
    std::uint32_t slotMapEntry(int slot) const;
    /// Whether the main-table builder creates the slot's row.
    bool slotEnabled(int slot) const;
    void setSlotEnabled(int slot, bool enabled);

private:
    struct RowText {
        int slot;
        const char* name;
        std::uint8_t kind;
        const char* help;
    };
    template <std::size_t N>
    void build(const RowText (&rows)[N], bool honourSlotEnabled);
    OptionRecord* row(int slot);
    const OptionRecord* row(int slot) const;
    bool hasBit(int slot, std::uint8_t bit) const;

    static const RowText kMainRows[47];
    static const RowText kLegacyRows[18];

    std::vector<OptionRecord> rows_;
    std::vector<std::uint32_t> slotMap_;
    std::vector<std::uint8_t> slotEnabled_;
};

}  // namespace options
