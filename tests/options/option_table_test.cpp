// The option table: rows, slot map, state bits and the value list.
#include "options/option_table.h"

#include <gtest/gtest.h>

namespace options {
namespace {

TEST(OptionTable, MainTableRowsAndMissingSlots) {
    OptionTable table;
    table.buildMainTable();
    EXPECT_EQ(table.rows().size(), 47u);
    // A slot without a row reads as the filler 0x11111111 in the slot map, and calls on it are
    // harmless: markGiven changes nothing, and the reads answer false, no text and 0. Callers can
    // therefore ask about any of these slots without checking rowIndex first.
    for (int missing : {0, 22, 23, 24, 26, 27, 53}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(table.slotMapEntry(missing), 0x11111111u);
        EXPECT_FALSE(table.isGiven(missing));
        table.markGiven(missing);
        EXPECT_FALSE(table.isGiven(missing));
        EXPECT_FALSE(table.valueText(missing));
        EXPECT_EQ(table.numbers(missing), 0u);
    }
    // Being listed and being allowed are separate state bits. The kShowWarnings row is usable
    // although it is left out of the listing.
    EXPECT_TRUE(table.isListed(slot::kMainBios));
    EXPECT_FALSE(table.isListed(slot::kShowWarnings));
    EXPECT_TRUE(table.isAllowed(slot::kShowWarnings));
    EXPECT_TRUE(table.takesValue(slot::kRomFile));
}

// These slots do have rows, unlike the missing ones, so the ASSERT on rowIndex proves that it is
// the kind of row, not its absence, that makes markGiven do nothing.
TEST(OptionTable, InertKindsAreNeverGiven) {
    OptionTable table;
    table.buildMainTable();
    for (int inert : {slot::kChangeVersion, slot::kMakeDriver, slot::kGenerateDriver}) {
        SCOPED_TRACE(inert);
        ASSERT_TRUE(table.rowIndex(inert));
        table.markGiven(inert);
        EXPECT_FALSE(table.isGiven(inert));
        EXPECT_FALSE(table.isListed(inert));
    }
}

// Index 0 is the newest value: after "A" then "B", valueAt(1) gives "A" and index 2 is past the
// end. Adding "" stores no third entry but drops the whole list, down to the row's valueList.
TEST(OptionTable, ValueListIsNewestFirstAndAnEmptyValueClearsIt) {
    OptionTable table;
    table.buildMainTable();
    table.addValue(slot::kMac, "A");
    table.addValue(slot::kMac, "B");
    EXPECT_EQ(table.valueText(slot::kMac), "B");
    EXPECT_EQ(table.valueAt(slot::kMac, 1), "A");
    EXPECT_FALSE(table.valueAt(slot::kMac, 2));
    table.addValue(slot::kMac, "");
    EXPECT_FALSE(table.valueText(slot::kMac));
    EXPECT_FALSE(table.rows()[*table.rowIndex(slot::kMac)].valueList);
}

// A build resets the state, values and numbers of the rows, but the slotEnabled setting outlives
// it. Disabling one slot thus takes the second build from 47 rows to 46.
TEST(OptionTable, RebuildForgetsStateAndHonoursSlotEnabled) {
    OptionTable table;
    table.buildMainTable();
    table.markGiven(slot::kMainBios);
    table.addValue(slot::kRomFile, "BIOS.ROM");
    table.setNumbers(slot::kNcbNumbers, 0x5);
    table.setSlotEnabled(slot::kSmbiosType, false);
    table.buildMainTable();
    EXPECT_EQ(table.rows().size(), 46u);
    EXPECT_FALSE(table.rowIndex(slot::kSmbiosType));
    for (const OptionRecord& row : table.rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.state & state::kGiven);
        EXPECT_FALSE(row.valueList);
        EXPECT_EQ(row.numbers, 0u);
    }
}

TEST(OptionTable, LegacyTableMapsOntoTheSameSlots) {
    OptionTable table;
    table.setSlotEnabled(slot::kMainBios, false);  // the legacy builder ignores slotEnabled
    table.buildLegacyTable();
    EXPECT_EQ(table.rows().size(), 18u);
    EXPECT_EQ(table.rows()[*table.rowIndex(slot::kNoRomIdCheck)].name, "n");
    EXPECT_TRUE(table.rowIndex(slot::kMainBios));
    EXPECT_TRUE(table.rowIndex(slot::kLegacyMainAndNcbNumbers));
    EXPECT_FALSE(table.rowIndex(slot::kShowWarnings));
    // disallow has two effects: a later markGiven is ignored, and the row leaves the listing.
    table.disallow(slot::kSave);
    table.markGiven(slot::kSave);
    EXPECT_FALSE(table.isGiven(slot::kSave));
    EXPECT_FALSE(table.isListed(slot::kSave));
}

// giveByRun respects an earlier withdraw, which has to be remembered apart from the given bit: a
// slot never given and a withdrawn one both read as not given, yet just the first can be given by
// the run. A later markGiven or forget lifts the withdrawal.
TEST(OptionTable, TheRunGivesNoOptionBackThatARuleWithdrew) {
    struct Case {
        const char* name;
        void (*before)(OptionTable& table);
        bool givenAfterTheRunGivesIt;
    } cases[] = {
        {"never given", [](OptionTable&) {}, true},
        {"given", [](OptionTable& t) { t.markGiven(slot::kBootBlock); }, true},
        {"withdrawn by a rule", [](OptionTable& t) { t.markGiven(slot::kBootBlock); t.withdraw(slot::kBootBlock); }, false},
        {"withdrawn, then given again on the command line",
         [](OptionTable& t) { t.withdraw(slot::kBootBlock); t.markGiven(slot::kBootBlock); }, true},
        {"withdrawn, then forgotten", [](OptionTable& t) { t.withdraw(slot::kBootBlock); t.forget(slot::kBootBlock); }, true},
        {"not allowed", [](OptionTable& t) { t.disallow(slot::kBootBlock); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OptionTable table;
        table.buildMainTable();
        c.before(table);
        table.giveByRun(slot::kBootBlock);
        EXPECT_EQ(table.isGiven(slot::kBootBlock), c.givenAfterTheRunGivesIt);
    }
}

}  // namespace
}  // namespace options
