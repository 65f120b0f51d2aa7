// The main and legacy option tables and their accessors.
#include "options/option_table.h"

namespace options {

// Holds the two built-in option lists and turns one of them at a time into live rows with state
// flags, values and numbers. A build replaces the rows and fills a map from slot to row index; the
// accessors go through that map, so callers work with slots and don't depend on row order. Until a
// build has run there are no rows: queries report nothing and changes are ignored. Matching relies
// on how names are written here, a capital first letter marking the letter syntax, and the help
// screen breaks the help text at '+'.
const OptionTable::RowText OptionTable::kMainRows[47] = {
    {3, "p", 3, "Program main BIOS image"},
    {4, "b", 3, "Program Boot Block"},
    {5, "n", 3, "Program NVRAM"},
    {6, "c", 3, "Destroy CMOS checksum"},
    {7, "e", 3, "Program Embedded Controller Block"},
    {8, "K", 3, "Program all non-critical blocks"},
    {9, "KN[0-7]", 3, "Program n'th non-critical block only"},
    {1, "i", 9, "ROM filename"},
    {2, "o", 3, "Save current BIOS into file"},
    {10, "q", 3, "Silent execution"},
    {11, "reboot", 3, "Reboot after programming"},
    {12, "x", 3, "Don't Check ROM ID"},
    {13, "x:", 9, "ROM ID check with user defined length.+X:n [n=1-N]+Example: /X:8 - indicates flash utility will check ROM ID+with 8 ascii characters in length."},
    {28, "sw", 1, "Show Warning Messages."},
    {14, "u", 3, "Display ROM file's ROMID"},
    {15, "s", 3, "Display current system's ROMID"},
    {16, "LN[0-3]", 3, "Load CMOS defaults:+L0: Load current optimal+L1: Load current failsafe+L2: Load optimal from ROM file+L3: Load failsafe from ROM file"},
    {17, "m", 11, "Update bootblock MAC address if it exists+Example: /M1234ABCD will update MAC to 1234ABCD"},
    {18, "r", 11, "Preserve ALL SMBIOS structure during NVRAM programming"},
    {19, "RN[0-255]", 3, "Preserve SMBIOS type N during NVRAM programming+Example: Use '/R0 /R11' will preserve type 0 and 11 if+they exist."},
    {21, "retry:", 9, "Maximum retry"},
    {25, "h|?", 1, "Print help"},
    {20, "chgver:", 40, "Change Flash Utility Version."},
    {29, "cfgbhv:", 9, "ORBWIN Default Configure Behaviour:+0 Check Box checked and unchangeable+1 Check Box checked and changeable"},
    {30, "makedrv", 0, "Make ORBLNX driver with user defined environment+Example: /MAKEDRV KERNEL=/lib/modules/$(uname -r)/build"},
    {38, "gendrv", 0, "Generate ORBLNX driver source files to specific directory.+[Option 1]: Specific kernel source 'KERNEL=XXXX'+            same as the /MAKEDRV+[Option 2]: Specific output directory 'OUTPUT=XXXX'+Example: /GENDRV KERNEL=/usr/src OUTPUT=./driver"},
    {31, "mai", 3, "Disaply System ROM and ROM file's MA information"},
    {32, "ecuf", 3, "Update EC BIOS when newer version is detected."},
    {39, "ec", 3, "Program Embedded Controller Block. (Flash Type)"},
    {33, "santa", 1, "Update BIOS without validating of inserted ROM."},
    {42, "oemsmi:", 9, "Send OEM specific SMI according to given Hex value."},
    {36, "hole:", 11, "Update specific ROM Hole according to given name.+NewRomHole1.BIN /HOLE:RomH1"},
    {37, "holeout:", 11, "Save specific ROM Hole according to given name.+NewRomHole1.BIN /HOLEOUT:RomH1"},
    {40, "ncb:", 11, "Update specific Non-Critical Block according to given name.+NewNcb1.BIN /NCB:Ncb1"},
    {41, "ncbout:", 11, "Save specific Non-Critical Block according to given name.+NewNcb1.BIN /NCBOUT:Ncb1"},
    {34, "fuma", 1, "Force Backup All/Partial System Board's MA Information when updating New Image."},
    {35, "shutdown", 3, "Shutdown after programming."},
    {43, "d", 3, "Verification test of given ROM File without flashing BIOS."},
    {44, "clnevnlog", 3, "Clear Event Log."},
    {45, "ucifd", 1, "Un-check Intel Flash Descript ROM.+(Program main BIOS image, contain Flash Descript ROM Hole)"},
    {46, "dedftcfg", 1, "Cancel default configuration setting."},
    {47, "freboot", 3, "Force Reboot after programming."},
    {48, "fshutdown", 3, "Force Shutdown after programming."},
    {49, "meuf", 3, "Program ME Ignition Firmware Block."},
    {50, "me", 3, "Program ME Entire Firmware Block."},
    {51, "iclc", 1, "Ignore the CMOS layout checksum check."},
    {52, "ecx", 1, "Program Embedded Controller Block.(Third Party)"},
};

// Slots mean the same as in the main list, so rules written for a slot work with either: slot 11
// is "reboot" there and "srb" here. The "P" names form the letter group, which lets /Pbn select
// both "Pb" and "Pn".
const OptionTable::RowText OptionTable::kLegacyRows[18] = {
    {3, "P", 3, "Program main BIOS image"},
    {4, "Pb", 3, "Program Boot Block"},
    {5, "Pn", 3, "Program NVRAM"},
    {6, "Pc", 3, "Destroy CMOS checksum"},
    {7, "Pe", 3, "Program Embedded Controller Block"},
    {8, "K", 3, "Program all non-critical blocks only"},
    {9, "KN[0..7]", 3, "Program N'th non-critical blocks only"},
    {1, "i", 11, "ROM filename"},
    {2, "o", 11, "Save ROM filename"},
    {10, "q", 3, "Silent execution"},
    {11, "srb", 3, "Reboot after programming"},
    {12, "n", 3, "Don't Check ROM ID"},
    {23, "C", 3, "Program Main BIOS and all non-critical blocks only"},
    {24, "CN[0..7]", 3, "Program Main BIOS and N'th non-critical blocks only"},
    {25, "h|?", 3, "Print help"},
    {15, "t", 3, "Display current system's ROMID"},
    {14, "u", 11, "Display ROM file's ROMID"},
    {20, "chgver:", 8, "Change Flash Utility Version."},
};

// All slots start enabled and without a row.
OptionTable::OptionTable()
    : slotMap_(kSlotMapSize, kNoRow), slotEnabled_(slot::kSlotCount, 1) {
    // Room for more than the 47 main rows, so a build doesn't reallocate.
    rows_.reserve(50);
}

// Starts from nothing, so given marks, values, numbers and listing changes of the previous table
// are lost. The enabled flags are kept apart from the rows and survive.
template <std::size_t N>
void OptionTable::build(const RowText (&rows)[N], bool honourSlotEnabled) {
    rows_.clear();
    slotMap_.assign(kSlotMapSize, kNoRow);
    for (const RowText& r : rows) {
        // A disabled slot gets no row at all and stays kNoRow in the map, so lookups treat it as
        // unknown rather than as disallowed.
        if (honourSlotEnabled && !slotEnabled(r.slot)) continue;
        OptionRecord record;
        record.slot = r.slot;
        record.name = r.name;
        // a kind without bit 0 gives a row that is never accepted nor listed
        record.state = (r.kind & state::kAllowed) ? r.kind : 0;
        record.help = r.help;
        rows_.push_back(std::move(record));
        // The index is taken after the push because skipped rows make it differ from the position
        // in the source array.
        slotMap_[static_cast<std::size_t>(r.slot)] = static_cast<std::uint32_t>(rows_.size() - 1);
    }
}

void OptionTable::buildMainTable() { build(kMainRows, true); }
// Ignores the enabled flags, so a slot switched off for the main table still gets its legacy row.
void OptionTable::buildLegacyTable() { build(kLegacyRows, false); }

// Slots outside the map give the same answer as slots without a row, which lets callers pass a
// slot number unchecked.
std::uint32_t OptionTable::slotMapEntry(int slot) const {
    if (slot < 0 || slot >= kSlotMapSize) return kNoRow;
    return slotMap_[static_cast<std::size_t>(slot)];
}

std::optional<std::size_t> OptionTable::rowIndex(int slot) const {
    std::uint32_t index = slotMapEntry(slot);
    // One comparison covers both an empty table and kNoRow, which therefore has to stay above any
    // possible row count.
    if (index >= rows_.size()) return std::nullopt;
    return index;
}

// Scans the rows themselves instead of using the map; the first row with the slot wins.
std::optional<std::size_t> OptionTable::findRowBySlot(int slot) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].slot == slot) return i;
    return std::nullopt;
}

bool OptionTable::slotEnabled(int slot) const {
    return slot >= 0 && slot < slot::kSlotCount && slotEnabled_[static_cast<std::size_t>(slot)] == 1;
}

// Takes effect at the next buildMainTable; a row already in the table stays. Slots out of range
// are ignored.
void OptionTable::setSlotEnabled(int slot, bool enabled) {
    if (slot >= 0 && slot < slot::kSlotCount) slotEnabled_[static_cast<std::size_t>(slot)] = enabled ? 1 : 0;
}

// The pointer leads into rows_, so it is valid only until the next build.
OptionRecord* OptionTable::row(int slot) {
    auto index = rowIndex(slot);
    return index ? &rows_[*index] : nullptr;
}

const OptionRecord* OptionTable::row(int slot) const {
    auto index = rowIndex(slot);
    return index ? &rows_[*index] : nullptr;
}

bool OptionTable::hasBit(int slot, std::uint8_t bit) const {
    const OptionRecord* r = row(slot);
    return r && (r->state & bit);
}

// Giving an option lifts an earlier withdrawal. Rows that aren't allowed are left as they are,
// without any sign to the caller.
void OptionTable::markGiven(int slot) {
    OptionRecord* r = row(slot);
    if (r && (r->state & state::kAllowed))
        r->state = static_cast<std::uint8_t>((r->state | state::kGiven) & ~state::kWithdrawn);
}

// The weaker form of markGiven: it respects a withdrawal. After withdraw(s), giveByRun(s) does
// nothing, while markGiven(s) turns the option on again.
void OptionTable::giveByRun(int slot) {
    const OptionRecord* r = row(slot);
    if (r && !(r->state & state::kWithdrawn)) markGiven(slot);
}

// Unlike forget, this leaves a mark that holds off giveByRun until markGiven or forget clears it.
// Stored values and numbers stay.
void OptionTable::withdraw(int slot) {
    OptionRecord* r = row(slot);
    if (r && (r->state & state::kAllowed)) {
        r->state &= static_cast<std::uint8_t>(~state::kGiven);
        r->state |= state::kWithdrawn;
    }
}

// Returns the row to neither given nor withdrawn, so giveByRun works on it again; values and
// numbers are not cleared.
void OptionTable::forget(int slot) {
    OptionRecord* r = row(slot);
    if (r && (r->state & state::kAllowed))
        r->state &= static_cast<std::uint8_t>(~(state::kGiven | state::kWithdrawn));
}

// Lasts until the next build, as no other method here sets the allowed bit again. A given mark
// made earlier stays, and markGiven, withdraw and forget no longer change the row.
void OptionTable::disallow(int slot) {
    OptionRecord* r = row(slot);
    if (r) r->state &= static_cast<std::uint8_t>(~(state::kAllowed | state::kListed));
}

// Doesn't ask whether the row is allowed; the help screen tests both bits, so listing a disallowed
// row doesn't show it.
void OptionTable::setListed(int slot, bool listed) {
    OptionRecord* r = row(slot);
    if (!r) return;
    if (listed)
        r->state |= state::kListed;
    else
        r->state &= static_cast<std::uint8_t>(~state::kListed);
}

// Keeps the values in one string, newest first, with '<' between them: /RETRY:3 followed by
// /RETRY:5 gives "5<3". An absent or empty text discards the whole list instead of adding an empty
// entry.
void OptionTable::addValue(int slot, std::optional<std::string_view> text) {
    OptionRecord* r = row(slot);
    if (!r) return;
    if (!text || text->empty()) {
        r->valueList.reset();
    } else if (!r->valueList) {
        r->valueList = std::string(*text);
    } else {
        r->valueList = std::string(*text) + "<" + *r->valueList;
    }
}

// Index 0 is the newest value. In "5<3", index 1 skips "5<" and returns "3"; index 2 finds no
// further '<' and returns nothing.
std::optional<std::string> OptionTable::valueAt(int slot, std::size_t index) const {
    const OptionRecord* r = row(slot);
    if (!r || !r->valueList) return std::nullopt;
    std::string_view list = *r->valueList;
    for (std::size_t i = 0;; ++i) {
        std::size_t end = list.find('<');
        if (i == index) return std::string(list.substr(0, end));
        if (end == std::string_view::npos) return std::nullopt;
        list.remove_prefix(end + 1);
    }
}

std::optional<std::string> OptionTable::valueText(int slot) const { return valueAt(slot, 0); }

// A slot without a row reads as 0, the same as a row with no number chosen.
std::uint32_t OptionTable::numbers(int slot) const {
    const OptionRecord* r = row(slot);
    return r ? r->numbers : 0;
}

// Replaces the whole mask, so a caller adding one number must first merge in the old value, as
// letterMatcher does.
void OptionTable::setNumbers(int slot, std::uint32_t numbers) {
    OptionRecord* r = row(slot);
    if (r) r->numbers = numbers;
}

}  // namespace options
