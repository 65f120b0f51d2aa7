// The Setup page over the option table: the bindings, the initialisation with the
// configuration-behaviour rule and locking, the click handlers and their extra rules, the
// no-ROM-file routine, the two edit fields and showFileInformation.
#include "gui/pages/setup_page_model.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gui/pages/edit_rules.h"
#include "gui/pages/information_page.h"

namespace gui {
namespace {

namespace slot = options::slot;

/// The page's controls as a record: every control of dialog 12000 exists, checked off and
/// enabled, as the dialog template makes them.
class FakeControls : public SetupControls {
public:
    // The default state that tests build on: tests of disabling or hiding rely on enabled and
    // visible being true beforehand.
    struct Control {
        bool checked = false;
        bool enabled = true;
        bool visible = true;
        std::string text;
        int limit = 0;
    };
    FakeControls() {
        // The three numbers left out have no control, so code that touches them meets a missing
        // control, as exists() reports.
        for (int id = setup::kFirstControl; id <= setup::kLastControl; ++id)
            if (id != 12008 && id != 12009 && id != 12019) controls[id] = Control{};
    }
    bool exists(int id) const override { return controls.count(id) != 0; }
    // Asking exists() first matters, because at() throws for a missing key; a missing control
    // reads as unchecked.
    bool isChecked(int id) const override { return exists(id) && controls.at(id).checked; }
    void setChecked(int id, bool checked) override {
        // The guard keeps operator[] from inserting an entry, which would make a missing control
        // exist from then on.
        if (exists(id)) controls[id].checked = checked;
    }
    bool isEnabled(int id) const override { return exists(id) && controls.at(id).enabled; }
    void setEnabled(int id, bool enabled) override {
        if (exists(id)) controls[id].enabled = enabled;
    }
    void setVisible(int id, bool visible) override {
        if (exists(id)) controls[id].visible = visible;
    }
    std::string text(int id) const override { return exists(id) ? controls.at(id).text : std::string(); }
    void setText(int id, std::string_view text) override {
        if (exists(id)) controls[id].text = text;
    }
    void setTextLimit(int id, int characters) override {
        if (exists(id)) controls[id].limit = characters;
    }
    void restoreText(int id, std::string_view text) override {
        setText(id, text);
        // Remembers which field was put back, so tests can tell a rejected entry from an ordinary
        // setText.
        caretBacks.push_back(id);
    }
    void beep() override { ++beeps; }

    std::map<int, Control> controls;
    std::vector<int> caretBacks;
    int beeps = 0;
};

class FakeHost : public SetupHost {
public:
    // Keeps the last state, whereas the call below is counted, since tests need to know how often
    // it came.
    void enableFlash(bool enabled) override { flashEnabled = enabled; }
    void clearFlashStarted() override { ++flashStartedCleared; }
    bool flashEnabled = false;
    int flashStartedCleared = 0;
};

class FakeInformation : public InformationView {
public:
    // An id absent from the map was not written at all, which is different from a field set to an
    // empty text.
    void setField(int id, std::string_view text) override { fields[id] = text; }
    void setTooltip(int id, std::string_view text) override { tooltips[id] = text; }
    void showPage() override { ++shown; }
    std::map<int, std::string> fields, tooltips;
    int shown = 0;
};

class SetupPage : public ::testing::Test {
protected:
    SetupPage() : options(base::Language::English), model(options, controls, host) {
        // The two ME features are supported by default, but whether ME data is recognised is left
        // to each test, since the ME boxes stay disabled without it.
        model.facts().meIgnitionSupported = true;
        model.facts().meEntireSupported = true;
    }
    options::OptionTable& table() { return options.table; }
    /// A user's click: the box toggles (a radio turns on), then its handler runs.
    void click(int id) {
        // A radio clicked again stays on, a box flips. The control changes before the handler
        // runs, because the handler reads the new state. The other radios of the group are not
        // cleared here; that is left to the model.
        if (isCmosRadio(id))
            controls.setChecked(id, true);
        else
            controls.setChecked(id, !controls.isChecked(id));
        model.onClicked(id);
    }
    void type(int id, std::string_view text) {
        // Replaces the whole text at once, so each call stands for the field's content after a key
        // and not for the key alone.
        controls.setText(id, text);
        if (id == setup::kMac) {
            // The character handler comes before the update handler, and both see the new text.
            model.onMacCharacter();
            model.onMacUpdate();
        } else {
            model.onSmbiosUpdate();
        }
    }
    // The last two values are the number of non-critical blocks and the MAC length in bytes; with
    // 0 the matching controls are closed.
    void load(LoadedFile file = {"BIOS.ROM", "ABCD1234", false, false, 0, 0}) {
        showFileInformation(model, information, file, base::Language::English);
    }
    const FakeControls::Control& control(int id) { return controls.controls.at(id); }

    // The order of declaration matters: the model is built from the options, the controls and the
    // host, so these must come before it, and they are destroyed after it.
    options::OptionContext options;
    FakeControls controls;
    FakeHost host;
    FakeInformation information;
    SetupPageModel model;
};

TEST(SetupBindings, EveryControlStandsForItsOption) {
    const struct {
        int control;
        int slot;
    } expected[] = {
        {12002, slot::kMainBios},   {12003, slot::kBootBlock}, {12004, slot::kNvram},
        {12005, slot::kEcBlock},    {12006, slot::kMeIgnition}, {12007, slot::kMeEntire},
        {12010, slot::kAllNcb},     {12011, slot::kNcbNumbers}, {12018, slot::kNcbNumbers},
        {12021, slot::kLoadCmos},   {12024, slot::kLoadCmos},  {12025, slot::kDestroyCmos},
        {12026, slot::kNoRomIdCheck}, {12027, slot::kReboot},  {12032, slot::kForceReboot},
        {12028, slot::kSmbiosAll},  {12029, slot::kMac},
    };
    for (const auto& e : expected) {
        // Several controls can share a slot: 12011 and 12018 both stand for the block numbers, and
        // 12021 and 12024 for loading CMOS. The numbers checked below tell them apart.
        SCOPED_TRACE(e.control);
        const Binding* b = findBinding(e.control);
        // Stops before the pointer is used when a control has no binding.
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->slot.has_value());
        EXPECT_EQ(*b->slot, e.slot);
    }
    // A binding without a slot is still a binding: these two controls are known to the page but
    // stand for no option of their own.
    EXPECT_FALSE(findBinding(12001)->slot.has_value());
    EXPECT_FALSE(findBinding(12020)->slot.has_value());
    EXPECT_EQ(findBinding(12011)->numbers, 1u);
    // Each block box has one bit, so 12011 is bit 0 and 12018, seven boxes on, is bit 7, 0x80.
    EXPECT_EQ(findBinding(12018)->numbers, 0x80u);
    EXPECT_EQ(findBinding(12023)->numbers, 4u);
    EXPECT_EQ(findBinding(12028)->label, 12030);
    EXPECT_EQ(findBinding(12029)->label, 12031);
    EXPECT_EQ(findBinding(12019), nullptr);
}

TEST_F(SetupPage, EachBoxGivesAndClearsItsOption) {
    // Without recognised ME data the boxes 12006 and 12007 would be disabled, and the check for
    // enabled boxes below would stop the test.
    model.facts().meDataRecognised = true;
    model.initialise();
    const int boxes[] = {12002, 12003, 12004, 12005, 12006, 12007, 12010, 12026, 12027, 12032};
    for (int id : boxes) {
        SCOPED_TRACE(id);
        const int s = *findBinding(id)->slot;
        ASSERT_TRUE(control(id).enabled);
        click(id);
        EXPECT_TRUE(table().isGiven(s));
        // The second click takes the option back before the next box is tried, so boxes that
        // exclude each other do not disturb one another here.
        click(id);
        EXPECT_FALSE(table().isGiven(s));
    }
}

TEST_F(SetupPage, OptionsNotAllowedHideTheirControls) {
    table().disallow(slot::kEcBlock);
    table().disallow(slot::kMac);
    // Checked beforehand to show that initialise clears the box as well as hiding it.
    controls.setChecked(12005, true);
    model.initialise();
    EXPECT_FALSE(control(12005).checked);
    EXPECT_FALSE(control(12005).visible);
    EXPECT_FALSE(control(12005).enabled);
    EXPECT_FALSE(control(12029).visible);
    EXPECT_FALSE(control(12031).visible);  // the MAC field's label with it
    EXPECT_TRUE(control(12002).visible);
    // The fake flips the box even though it is disabled, so the handler does run and has to refuse
    // by itself.
    click(12005);  // a stray click gives nothing
    EXPECT_FALSE(table().isGiven(slot::kEcBlock));
}

TEST_F(SetupPage, TheConfigurationBehaviourRuleDecidesTheGivenOptionsBoxes) {
    struct Case {
        const char* name;
        const char* cfgbhv;  // null: not given
        bool preset;
        bool checked, enabled, locked;
    };
    // Options given by the BIOS defaults show checked but cannot be changed, while boxes of other
    // options stay open. An embedded command line makes the same boxes changeable. Behaviour 0
    // locks the whole page whatever the preset, 1 opens the given boxes, and 2 leaves the box
    // unchecked though its option is given.
    const Case cases[] = {
        {"BiosDefaultsAreLocked", nullptr, false, true, false, false},
        {"EmbeddedCommandLineIsChangeable", nullptr, true, true, true, false},
        {"Cfgbhv0LocksThePage", "0", true, true, false, true},
        {"Cfgbhv1", "1", false, true, true, false},
        {"Cfgbhv2LeavesTheBoxAlone", "2", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh objects for each case, because options, checks and enabled states would otherwise
        // carry over.
        options::OptionContext o(base::Language::English);
        FakeControls page;
        FakeHost h;
        SetupPageModel m(o, page, h);
        o.table.markGiven(slot::kMainBios);
        o.table.markGiven(slot::kNcbNumbers);
        // 0x4 is bit 2, the third block, so 12013 is expected to be checked and 12012, bit 1, is
        // not.
        o.table.setNumbers(slot::kNcbNumbers, 0x4);
        o.table.markGiven(slot::kReboot);
        if (c.cfgbhv) {
            o.table.markGiven(slot::kConfigBehaviour);
            o.table.addValue(slot::kConfigBehaviour, c.cfgbhv);
        }
        o.embedded.presetFromEmbedded = c.preset;
        m.initialise();
        for (int id : {12002, 12013, 12027}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(page.isChecked(id), c.checked);
            EXPECT_EQ(page.isEnabled(id), c.enabled);
        }
        EXPECT_FALSE(page.isChecked(12012));
        // Neither of these depends on a given option, so they show the page lock by itself.
        EXPECT_EQ(page.isEnabled(12003), !c.locked);   // a box of an option not given
        EXPECT_EQ(page.isEnabled(12020), !c.locked);
    }
}

TEST_F(SetupPage, ACmosChoiceOnTheCommandLineFixesTheRadioGroupOnce) {
    struct Case {
        bool destroy;
        std::uint32_t load;
        int checked;
        bool fixed;
    };
    // The numbers 1, 2, 4 and 8 belong to 12021 to 12024. With 3, both 1 and 2 are set and just
    // one radio can be on: the lowest bit wins. With nothing given, 12020 is checked and the group
    // stays open.
    const Case cases[] = {{true, 0, 12025, true}, {false, 2, 12022, true}, {false, 8, 12024, true},
                          {false, 3, 12021, true}, {false, 0, 12020, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checked);
        options::OptionContext o(base::Language::English);
        FakeControls page;
        FakeHost h;
        SetupPageModel m(o, page, h);
        if (c.destroy) o.table.markGiven(slot::kDestroyCmos);
        if (c.load) {
            o.table.markGiven(slot::kLoadCmos);
            o.table.setNumbers(slot::kLoadCmos, c.load);
        }
        m.initialise();
        // The whole group is checked, since a fixed choice disables the radios that were not
        // chosen as well.
        for (int r = 12020; r <= 12025; ++r) {
            SCOPED_TRACE(r);
            EXPECT_EQ(page.isChecked(r), r == c.checked);
            if (c.fixed) {
                EXPECT_FALSE(page.isEnabled(r));
            } else {
                EXPECT_TRUE(page.isEnabled(r));
            }
        }
    }
}

TEST_F(SetupPage, WhatTheBiosAndImageCannotDoIsDisabled) {
    model.facts().cmosDefaultsSupported = false;
    model.facts().ecRecordPresent = false;
    model.facts().meDataRecognised = false;
    // The option is given and its box checked in advance, so the test sees both being taken back
    // and not just the box being disabled.
    table().markGiven(slot::kMeIgnition);
    controls.setChecked(12006, true);
    model.initialise();
    // The first four radios follow the CMOS fact, 12005 the EC record, and the last two the ME
    // data.
    for (int id : {12021, 12022, 12023, 12024, 12005, 12006, 12007}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(control(id).enabled);
    }
    EXPECT_FALSE(control(12006).checked);
    EXPECT_FALSE(table().isGiven(slot::kMeIgnition));
    EXPECT_EQ(control(12028).limit, 64);
    EXPECT_FALSE(control(12028).enabled);  // NVRAM is not checked
}

TEST_F(SetupPage, SmbiosAndMacFromTheCommandLine) {
    table().markGiven(slot::kSmbiosAll);
    table().markGiven(slot::kNvram);
    table().markGiven(slot::kMac);
    table().addValue(slot::kMac, "00E04C123456");
    // With the preset, options that are already given stay changeable, so the fields checked below
    // are enabled and not just filled.
    options.embedded.presetFromEmbedded = true;
    model.initialise();
    // The option given without a value means all types, and the field then shows a word instead of
    // numbers.
    EXPECT_EQ(control(12028).text, "All");
    EXPECT_TRUE(control(12028).enabled);
    EXPECT_TRUE(control(12030).enabled);
    EXPECT_EQ(control(12029).text, "00E04C123456");
    EXPECT_TRUE(control(12029).enabled);

    // Values turn the same option into a list, shown in the order in which they were added and
    // separated by a space.
    table().addValue(slot::kSmbiosAll, "0");
    table().addValue(slot::kSmbiosAll, "10");
    model.initialise();
    EXPECT_EQ(control(12028).text, "0 10");
}

TEST_F(SetupPage, ProgramAllSetsTheEnabledBlockBoxes) {
    model.facts().meDataRecognised = true;
    model.initialise();
    // Disabled by hand to show that the collective box passes over boxes the user could not click.
    controls.setEnabled(12005, false);
    click(12001);
    for (int id : {12002, 12003, 12004, 12007}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(control(id).checked);
    }
    EXPECT_FALSE(control(12005).checked);
    EXPECT_FALSE(control(12006).checked);
    EXPECT_TRUE(table().isGiven(slot::kMainBios));
    EXPECT_TRUE(table().isGiven(slot::kBootBlock));
    EXPECT_TRUE(table().isGiven(slot::kNvram));
    EXPECT_FALSE(table().isGiven(slot::kEcBlock));
    // Ignition then Entire were checked: Entire wins and takes Ignition back
    EXPECT_TRUE(table().isGiven(slot::kMeEntire));
    EXPECT_FALSE(table().isGiven(slot::kMeIgnition));
    // The SMBIOS field follows NVRAM even when that box was set by the collective box and not by a
    // click of its own.
    EXPECT_TRUE(control(12028).enabled);  // with NVRAM
    // The second click takes the options back and closes the SMBIOS field again.
    click(12001);
    EXPECT_FALSE(table().isGiven(slot::kMainBios));
    EXPECT_FALSE(table().isGiven(slot::kNvram));
    EXPECT_FALSE(control(12028).enabled);
}

TEST_F(SetupPage, MeIgnitionAndEntireExcludeEachOther) {
    model.facts().meDataRecognised = true;
    model.initialise();
    click(12006);
    EXPECT_TRUE(table().isGiven(slot::kMeIgnition));
    // Choosing Entire takes back the Ignition option, unchecks its box and disables it, so the two
    // cannot be given together.
    click(12007);
    EXPECT_TRUE(table().isGiven(slot::kMeEntire));
    EXPECT_FALSE(table().isGiven(slot::kMeIgnition));
    EXPECT_FALSE(control(12006).checked);
    EXPECT_FALSE(control(12006).enabled);
    // Taking Entire back opens the Ignition box but does not restore its earlier check; the user
    // has to choose it again.
    click(12007);
    EXPECT_TRUE(control(12006).enabled);
    EXPECT_FALSE(control(12006).checked);
    click(12006);
    EXPECT_TRUE(table().isGiven(slot::kMeIgnition));
    EXPECT_FALSE(table().isGiven(slot::kMeEntire));
    click(12006);
    EXPECT_FALSE(table().isGiven(slot::kMeIgnition));
}

TEST_F(SetupPage, RestartBoxesExcludeEachOtherAndForgetTheFlash) {
    model.initialise();
    click(12027);
    // The newer choice wins: the other box is unchecked and its option taken back.
    click(12032);
    EXPECT_FALSE(control(12027).checked);
    EXPECT_FALSE(table().isGiven(slot::kReboot));
    EXPECT_TRUE(table().isGiven(slot::kForceReboot));
    click(12027);
    EXPECT_FALSE(table().isGiven(slot::kForceReboot));
    // The host is told at each of the three clicks, not just at the first.
    EXPECT_EQ(host.flashStartedCleared, 3);
}

TEST_F(SetupPage, RadiosSetTheCmosOptions) {
    table().markGiven(slot::kRomFile);  // a ROM file is loaded
    model.initialise();
    // The radio stands for number 4. It also gives the main BIOS and the boot block and checks
    // their boxes.
    click(12023);
    EXPECT_TRUE(table().isGiven(slot::kLoadCmos));
    EXPECT_EQ(table().numbers(slot::kLoadCmos), 4u);
    EXPECT_TRUE(table().isGiven(slot::kMainBios));
    EXPECT_TRUE(table().isGiven(slot::kBootBlock));
    EXPECT_TRUE(control(12002).checked);
    EXPECT_TRUE(control(12003).checked);
    click(12025);
    EXPECT_TRUE(table().isGiven(slot::kDestroyCmos));
    EXPECT_FALSE(table().isGiven(slot::kLoadCmos));
    // The fake leaves the old radio on, so it is the handler that turned it off.
    EXPECT_FALSE(control(12023).checked);
    click(12022);
    EXPECT_FALSE(table().isGiven(slot::kDestroyCmos));
    // The number is replaced and not combined with the earlier one: 4 followed by 2 would
    // otherwise give 6.
    EXPECT_EQ(table().numbers(slot::kLoadCmos), 2u);
    // The last radio clears both CMOS options, so neither is left from the clicks before.
    click(12020);
    EXPECT_FALSE(table().isGiven(slot::kDestroyCmos));
    EXPECT_FALSE(table().isGiven(slot::kLoadCmos));
}

TEST_F(SetupPage, CurrentDefaultsWithoutARomFileNeedNoBlocks) {
    model.initialise();
    // Two blocks are chosen first, so the test can see that the radio takes them back.
    click(12002);
    click(12004);
    click(12021);
    EXPECT_TRUE(host.flashEnabled);
    EXPECT_EQ(table().numbers(slot::kLoadCmos), 1u);
    // Besides the block boxes, the SMBIOS field and its label are closed, because NVRAM is no
    // longer written.
    for (int id : {12001, 12002, 12003, 12004, 12005, 12006, 12007, 12010, 12011, 12018, 12026, 12028, 12030}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(control(id).checked);
        EXPECT_FALSE(control(id).enabled);
    }
    EXPECT_FALSE(table().isGiven(slot::kMainBios));
    EXPECT_FALSE(table().isGiven(slot::kNvram));

    // "Nothing" sets the page again from the options and there is nothing to flash
    click(12020);
    EXPECT_FALSE(host.flashEnabled);
    EXPECT_FALSE(table().isGiven(slot::kLoadCmos));
    EXPECT_TRUE(control(12002).enabled);
}

TEST_F(SetupPage, CurrentDefaultsWithAMacAddressTakeTheBootBlock) {
    model.initialise();
    // Set directly, without the field's handlers, so it is the click on the radio that has to read
    // the field.
    controls.setText(12029, "00E04C123456");
    click(12022);
    EXPECT_TRUE(table().isGiven(slot::kBootBlock));
    EXPECT_TRUE(table().isGiven(slot::kNoRomIdCheck));
    EXPECT_TRUE(control(12003).checked);
    EXPECT_TRUE(host.flashEnabled);
    // the MAC field emptied: no boot block, still no ROM ID check
    type(12029, "");
    EXPECT_FALSE(table().isGiven(slot::kBootBlock));
    EXPECT_TRUE(table().isGiven(slot::kNoRomIdCheck));
}

TEST_F(SetupPage, AMacAddressAloneWithoutARomFile) {
    model.initialise();
    // Gives NVRAM first, so its withdrawal by the MAC entry can be seen.
    click(12004);
    // One digit is enough: the rule asks whether the field has any text, not whether the address
    // is complete.
    type(12029, "0");
    EXPECT_TRUE(table().isGiven(slot::kBootBlock));
    EXPECT_TRUE(table().isGiven(slot::kNoRomIdCheck));
    EXPECT_FALSE(table().isGiven(slot::kNvram));
    EXPECT_TRUE(control(12020).checked);
    EXPECT_TRUE(host.flashEnabled);
    // With no address and no CMOS choice there is nothing left to flash.
    type(12029, "");
    EXPECT_FALSE(host.flashEnabled);
}

TEST_F(SetupPage, AMacAddressWithARomFileChecksTheBootBlock) {
    table().markGiven(slot::kRomFile);
    model.initialise();
    type(12029, "00");
    EXPECT_TRUE(table().isGiven(slot::kBootBlock));
    EXPECT_TRUE(control(12003).checked);
}

TEST_F(SetupPage, TheMacFieldTakesHexadecimalDigitsOnly) {
    // With a ROM file given, the routine for a missing file stays out of this test.
    table().markGiven(slot::kRomFile);
    model.initialise();
    struct Step {
        const char* typed;
        const char* shown;
        bool beeps;
    };
    // The steps build on each other. A bad character restores the last good text, upper and lower
    // case as typed. Deleting from \"0aF9\" to \"0a\" must update that stored text too: otherwise
    // \"0a-\" would bring back \"0aF9\".
    const Step steps[] = {{"0", "0", false},   {"0a", "0a", false}, {"0aF", "0aF", false},
                          {"0aFG", "0aF", true}, {"0aF ", "0aF", true}, {"0aF9", "0aF9", false},
                          {"0a", "0a", false},  {"0a-", "0a", true},  {"", "", false}};
    int beeps = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.typed);
        type(12029, s.typed);
        EXPECT_EQ(control(12029).text, s.shown);
        if (s.beeps) ++beeps;
        // The running total also catches a beep at a step that should be silent.
        EXPECT_EQ(controls.beeps, beeps);
    }
    // One for each rejected character: the G, the space and the hyphen.
    EXPECT_EQ(controls.caretBacks.size(), 3u);
}

TEST_F(SetupPage, TheSmbiosFieldTakesTypeNumbersOrAll) {
    model.initialise();
    struct Step {
        const char* typed;
        const char* shown;
        bool beeps;
        bool given;
        std::vector<std::string> types;  // newest first, as the option holds them
    };
    // Each step starts from the text the last one left. One space after a number is allowed, a
    // second is refused. An A anywhere replaces the field with ALL, which gives the option without
    // types. Deleting one letter of ALL empties the field and takes the option back, so no half
    // word remains.
    const Step steps[] = {
        {" ", "", true, false, {}},
        {"0", "0", false, true, {"0"}},
        {"0 ", "0 ", false, true, {"0"}},
        {"0  ", "0 ", true, true, {"0"}},
        {"0 1", "0 1", false, true, {"1", "0"}},
        {"0 10", "0 10", false, true, {"10", "0"}},
        {"0 10x", "0 10", true, true, {"10", "0"}},
        {"0 10a", "ALL", false, true, {}},
        {"ALLb", "ALL", true, true, {}},
        {"AL", "", false, false, {}},
        {"A", "ALL", false, true, {}},
        {"", "", false, false, {}},
    };
    int beeps = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.typed);
        type(12028, s.typed);
        EXPECT_EQ(control(12028).text, s.shown);
        if (s.beeps) ++beeps;
        EXPECT_EQ(controls.beeps, beeps);
        EXPECT_EQ(table().isGiven(slot::kSmbiosAll), s.given);
        std::vector<std::string> types;
        // valueAt gives an empty optional past the last value, and that ends the loop.
        for (std::size_t i = 0; auto v = table().valueAt(slot::kSmbiosAll, i); ++i) types.push_back(*v);
        EXPECT_EQ(types, s.types);
    }
}

TEST_F(SetupPage, LoadingAFileOpensThePageToIt) {
    model.initialise();
    load({"C:\\ROMS\\BIOS.ROM", "ABCD1234", false, false, 3, 6});
    EXPECT_TRUE(table().isGiven(slot::kRomFile));
    EXPECT_TRUE(table().isGiven(slot::kMainBios));
    EXPECT_TRUE(control(12002).checked);
    EXPECT_TRUE(control(12010).enabled);
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        // Three blocks in the file open the boxes 12011 to 12013 and keep the other five closed.
        EXPECT_EQ(control(12010 + k).enabled, k <= 3);
    }
    EXPECT_TRUE(control(12023).enabled);
    EXPECT_TRUE(control(12024).enabled);
    EXPECT_TRUE(control(12029).enabled);
    // Six bytes of MAC address are 12 hexadecimal digits.
    EXPECT_EQ(control(12029).limit, 12);
    EXPECT_EQ(information.fields[11009], "C:\\ROMS\\BIOS.ROM");
    EXPECT_EQ(information.tooltips[11009], "C:\\ROMS\\BIOS.ROM");
    EXPECT_EQ(information.fields[11010], "ABCD1234");
    EXPECT_EQ(information.tooltips[11010], "File ROM ID: ABCD1234");
    EXPECT_EQ(information.shown, 1);

    click(12010);  // "ALL" checks the three blocks the image has
    EXPECT_TRUE(table().isGiven(slot::kAllNcb));
    // Bits 0 to 2 for the three blocks, so a block the image lacks is not asked for.
    EXPECT_EQ(table().numbers(slot::kNcbNumbers), 0x7u);
    EXPECT_FALSE(control(12014).checked);

    // a file without blocks or a MAC address closes them again
    load({"B.ROM", "EFGH5678", false, false, 0, 0});
    EXPECT_FALSE(control(12010).enabled);
    EXPECT_FALSE(control(12011).enabled);
    EXPECT_FALSE(control(12029).enabled);
}

TEST_F(SetupPage, LoadingUnderCfgbhv0EnablesNothing) {
    table().markGiven(slot::kConfigBehaviour);
    table().addValue(slot::kConfigBehaviour, "0");
    table().markGiven(slot::kNvram);
    model.initialise();
    load({"BIOS.ROM", "ABCD1234", false, false, 2, 6});
    // Loading a file normally gives the main BIOS, but under behaviour 0 the options stay as the
    // command line set them.
    EXPECT_FALSE(table().isGiven(slot::kMainBios));
    EXPECT_TRUE(table().isGiven(slot::kNvram));
    EXPECT_TRUE(control(12004).checked);
    for (int id = setup::kFirstControl; id <= setup::kLastControl; ++id)
        if (controls.exists(id)) {
            EXPECT_FALSE(control(id).enabled) << id;
        }
    // The lock applies to the setup page; the information page is filled in all the same.
    EXPECT_EQ(information.fields[11010], "ABCD1234");
}

TEST_F(SetupPage, ABareMeImageProgramsOnlyTheMeFirmware) {
    options.embedded.presetFromEmbedded = true;
    // The snapshot needs an entry for each slot before one is set by index. It records what the
    // embedded command line gave, so loading can tell those options from later clicks.
    options.embedded.givenSnapshot.assign(slot::kSlotCount, 0);
    options.embedded.givenSnapshot[slot::kNvram] = 1;
    table().markGiven(slot::kNvram);
    table().markGiven(slot::kMainBios);  // given by a click, not by the embedded command line
    model.initialise();
    load({"ME.BIN", "", true, true, 0, 0});
    // The snapshot has no entry for this option, so the load drops it, while NVRAM is in the
    // snapshot and stays given.
    EXPECT_FALSE(table().isGiven(slot::kMainBios));
    EXPECT_TRUE(table().isGiven(slot::kNvram));
    EXPECT_TRUE(table().isGiven(slot::kMeIgnition));
    EXPECT_TRUE(control(12006).checked);
    EXPECT_FALSE(control(12002).checked);
    // The option stays given, yet its box is cleared and disabled: here the box does not mirror
    // the option.
    EXPECT_FALSE(control(12004).checked);
    for (int id : {12001, 12006, 12020, 12021, 12022, 12025, 12027, 12032}) EXPECT_TRUE(control(id).enabled) << id;
    for (int id : {12002, 12003, 12004, 12005, 12007, 12010, 12023, 12024, 12026, 12029})
        EXPECT_FALSE(control(id).enabled) << id;
    // count() is used because operator[] would create the entry it is looking for.
    EXPECT_EQ(information.fields.count(11010), 0u);
}

TEST(InformationPage, OsNames) {
    struct Case {
        std::uint32_t platform, major, minor;
        const char* name;
    };
    // Platform 0 is Win32s, 1 is the Windows 95 line and 2 is Windows NT. The version must match
    // exactly: 6.2, 10.0 and 4.1 on platform 2 are unknown and do not fall back to the nearest
    // name.
    const Case cases[] = {
        {0, 3, 10, "Windows 3.1"}, {1, 4, 0, "Windows 95"},  {1, 4, 10, "Windows 98"},
        {1, 4, 90, "Windows ME"},  {2, 4, 0, "Windows NT"},  {2, 5, 0, "Windows 2000"},
        {2, 5, 1, "Windows XP"},   {2, 5, 2, "Windows 2003"}, {2, 6, 0, "Windows Vista/Longhorn"},
        {2, 6, 1, "Windows 7"},    {2, 6, 2, "Unknown"},     {2, 10, 0, "Unknown"},
        {2, 4, 1, "Unknown"},      {3, 5, 0, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(osName(c.platform, c.major, c.minor, base::Language::English), c.name);
    }
    EXPECT_EQ(osName(2, 6, 2, base::Language::SimplifiedChinese), "未知");
    // Product names are the same in both languages; the word for unknown is what gets translated.
    EXPECT_EQ(osName(2, 5, 1, base::Language::SimplifiedChinese), "Windows XP");
}

TEST(InformationPage, SystemFields) {
    SystemFacts facts{"Windows XP", "", 0x100000, 0x10000, 0x4000, "08.00.14", "01/15/2026", "ABCD1234"};
    SystemFieldTexts t = systemFieldTexts(facts, base::Language::English);
    EXPECT_EQ(t.texts[0], "Windows XP");
    // The empty chipset name is replaced by the word for unknown, where the field would otherwise
    // be blank.
    EXPECT_EQ(t.texts[1], "Unknown");
    // Sizes are shown in decimal: 0x100000 is 1048576.
    EXPECT_EQ(t.texts[2], "1048576 bytes");
    EXPECT_EQ(t.texts[3], "65536 bytes");
    EXPECT_EQ(t.texts[4], "16384 bytes");
    EXPECT_EQ(t.texts[5], "08.00.14");
    EXPECT_EQ(t.texts[6], "01/15/2026");
    EXPECT_EQ(t.texts[7], "ABCD1234");
    facts.chipsetName = "ICH7";
    facts.coreVersion = "8.0";     // 3 characters: too short
    facts.releaseDate = "1/1/26";  // 6 characters
    // The same facts object is used again with three fields changed, so the sizes show that the
    // unit stays English while the word for unknown is translated.
    t = systemFieldTexts(facts, base::Language::SimplifiedChinese);
    EXPECT_EQ(t.texts[1], "ICH7");
    EXPECT_EQ(t.texts[2], "1048576 bytes");
    EXPECT_EQ(t.texts[5], "未知");
    EXPECT_EQ(t.texts[6], "未知");
}

TEST(InformationPage, TooltipsOfBothPagesInBothLanguages) {
    EXPECT_EQ(tooltipText(11001, base::Language::English), "Current Operating System.");
    EXPECT_EQ(tooltipText(11010, base::Language::English), "BIOS ID of file = Unknown.");
    EXPECT_EQ(tooltipText(12014, base::Language::English), "If system has Non-Critical-Block 4, check this to program it.");
    EXPECT_EQ(tooltipText(12028, base::Language::English),
              "Only available if NVRAM programming is enabled. Type in SMBIOS data type(s) you want to preserve. For "
              "example: \"0 10\" will preserve type 0 and 10. Hit 'A' to preserve all types.");
    std::vector<int> controls;
    for (int id = 11001; id <= 11010; ++id) controls.push_back(id);
    // Taking the ids from the bindings means that a control added there needs a tooltip in both
    // languages to pass.
    for (const Binding& b : setupBindings()) controls.push_back(b.control);
    for (int id : controls) {
        SCOPED_TRACE(id);
        auto english = tooltipText(id, base::Language::English);
        auto chinese = tooltipText(id, base::Language::SimplifiedChinese);
        // Both must exist before they are dereferenced; that they differ shows that the Chinese
        // text is not the English one repeated.
        ASSERT_TRUE(english && chinese);
        EXPECT_NE(*english, *chinese);
    }
    // 12030 is the label beside the SMBIOS field; the tooltip belongs to the field, so the label
    // has none.
    EXPECT_FALSE(tooltipText(12030, base::Language::English));
    // the Chinese tooltips explain the terms they use
    EXPECT_NE(tooltipText(12005, base::Language::SimplifiedChinese)->find("EC(嵌入式控制器)"), std::string_view::npos);
    EXPECT_NE(tooltipText(12029, base::Language::SimplifiedChinese)->find("MAC"), std::string_view::npos);
}

}  // namespace
}  // namespace gui
