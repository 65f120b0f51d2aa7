// The Setup page's initialisation, locking and handlers over the option table.
#include "gui/pages/setup_page_model.h"

#include "gui/pages/edit_rules.h"
#include "options/text_number.h"

namespace gui {
namespace {

namespace slot = options::slot;

/// The boxes a current-CMOS-defaults choice without a ROM file clears and disables.
constexpr int kBlockBoxes[] = {12001, 12002, 12003, 12004, 12005, 12006, 12007, 12010, 12011, 12012,
                               12013, 12014, 12015, 12016, 12017, 12018, setup::kNoRomIdCheck};

// These are the controls resetFromOptions unticks. Radios and edit fields are left out, so they
// keep their state across a reset.
bool isCheckBox(const Binding& b) {
    return b.rule == BindingRule::Box || b.rule == BindingRule::ProgramAll || b.rule == BindingRule::AllNcb ||
           b.rule == BindingRule::NcbNumber;
}

// The mask must not be zero, or the loop would not end; initialise checks that before calling. A
// mask of 4 gives 2.
int lowestBit(std::uint32_t mask) {
    int bit = 0;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++bit;
    }
    return bit;
}

}  // namespace

bool SetupPageModel::romFileLoaded() const { return table().isGiven(slot::kRomFile); }

int SetupPageModel::configBehaviour() const {
    if (table().isGiven(slot::kConfigBehaviour))
        return options::leadingInteger(table().valueText(slot::kConfigBehaviour).value_or(""));
    return options_.embedded.presetFromEmbedded ? 1 : 0;
}

void SetupPageModel::setGiven(int slot, bool given) {
    // An option this run does not allow is neither given nor forgotten, so the handlers can call
    // this without checking first.
    if (!table().isAllowed(slot)) return;
    if (given)
        table().markGiven(slot);
    else
        table().forget(slot);
}

bool SetupPageModel::usable(int control) const {
    // The option table is asked before the facts: a disallowed option makes its control unusable
    // whatever the image offers.
    if (const Binding* b = findBinding(control); b && b->slot && !table().isAllowed(*b->slot)) return false;
    switch (control) {
    case setup::kEcBlock: return facts_.ecRecordPresent;
    case setup::kMeIgnition: return meIgnitionUsable();
    case setup::kMeEntire: return meEntireUsable();
    case setup::kAllNcb: return facts_.ncbCount > 0;
    case setup::kCurrentOptimal:
    case setup::kCurrentFailsafe: return facts_.cmosDefaultsSupported;
    case setup::kRomFileOptimal:
    case setup::kRomFileFailsafe: return facts_.cmosDefaultsSupported && romFileLoaded();
    case setup::kMac: return romFileLoaded() && facts_.macLength > 0;
    default: break;
    }
    // With three blocks in the image, 12011 to 12013 are usable and 12014 is not, since 3 < 3
    // fails.
    if (control >= setup::kNcb1 && control <= setup::kNcb8) return control - setup::kNcb1 < facts_.ncbCount;
    return true;
}

void SetupPageModel::applyBehaviour(int control) {
    if (!controls_.exists(control)) return;
    // Only the control is changed and no click handler runs, so the options stay as they were. A
    // behaviour value other than 0 or 1 leaves the box alone.
    switch (configBehaviour()) {
    case 0:  // checked and unchangeable
        controls_.setChecked(control, true);
        controls_.setEnabled(control, false);
        break;
    case 1:  // checked and changeable
        controls_.setChecked(control, true);
        controls_.setEnabled(control, true);
        break;
    default: break;
    }
}

// Writes the whole group so that one radio at most is on. No handler runs, so a caller that wants
// the options to follow must change them itself.
void SetupPageModel::setRadio(int control) {
    for (int r = setup::kCmosNothing; r <= setup::kDestroyCmos; ++r)
        if (controls_.exists(r)) controls_.setChecked(r, r == control);
}

// Carries the options over to the controls, without running click handlers. The order of the steps
// matters: later ones overrule earlier ones, so the facts can disable a box that a given option
// had just enabled, and the full lock comes last. Steps 3 and 7 run only the first time, so a
// reset keeps the user's radio choice.
void SetupPageModel::initialise() {
    // 1. the controls of options this run does not allow
    for (const Binding& b : setupBindings()) {
        if (!b.slot || table().isAllowed(*b.slot)) continue;
        controls_.setChecked(b.control, false);
        controls_.setVisible(b.control, false);
        controls_.setEnabled(b.control, false);
        if (b.label) {
            controls_.setVisible(b.label, false);
            controls_.setEnabled(b.label, false);
        }
    }
    // 2. the boxes of the given block options
    for (const Binding& b : setupBindings()) {
        if (!b.slot || !table().isGiven(*b.slot)) continue;
        // The upper bound keeps this to the block boxes 12002 to 12007; the other boxes that
        // follow the same rule are handled in step 4.
        if (b.rule == BindingRule::Box && b.control <= setup::kMeEntire) applyBehaviour(b.control);
        if (b.rule == BindingRule::AllNcb) applyBehaviour(b.control);
        // A mask of 5 ticks the boxes for bits 0 and 2, 12011 and 12013.
        if (b.rule == BindingRule::NcbNumber && (table().numbers(slot::kNcbNumbers) & b.numbers))
            applyBehaviour(b.control);
    }
    // 3. a CMOS choice on the command line fixes the radio group, once per dialog
    if (!cmosInitialised_) {
        int fixed = 0;
        // Destroying CMOS wins when both options are given. Otherwise the lowest bit picks the
        // radio: mask 4 is bit 2, and 12020 + 1 + 2 is 12023, the ROM file's optimal defaults.
        if (table().isGiven(slot::kDestroyCmos))
            fixed = setup::kDestroyCmos;
        else if (table().isGiven(slot::kLoadCmos) && table().numbers(slot::kLoadCmos) != 0)
            fixed = setup::kCmosNothing + 1 + lowestBit(table().numbers(slot::kLoadCmos));
        if (fixed != 0 && fixed <= setup::kDestroyCmos) {
            setRadio(fixed);
            for (int r = setup::kCmosNothing; r <= setup::kDestroyCmos; ++r) controls_.setEnabled(r, false);
            // Remembered because step 3 does not run again: resetFromOptions needs it to keep the
            // radios disabled.
            cmosLocked_ = true;
        }
    }
    // 4. the restart and ROM ID boxes
    if (table().isGiven(slot::kNoRomIdCheck)) applyBehaviour(setup::kNoRomIdCheck);
    if (table().isGiven(slot::kReboot)) applyBehaviour(setup::kRestart);
    if (table().isGiven(slot::kForceReboot)) applyBehaviour(setup::kForceRestart);
    // 5. SMBIOS types
    if (table().isGiven(slot::kSmbiosAll)) {
        std::string shown;
        if (!table().valueText(slot::kSmbiosAll)) {
            shown = kAllTypesShown;
        } else {
            std::vector<std::string> types;  // the list holds the newest first
            // Inserting at the front turns the newest-first list round, so types stored as 4, 1
            // are shown as "1 4". The loop ends at the first index without a value.
            for (std::size_t i = 0; auto value = table().valueAt(slot::kSmbiosAll, i); ++i) types.insert(types.begin(), *value);
            for (const std::string& t : types) shown += (shown.empty() ? "" : " ") + t;
        }
        // onSmbiosUpdate compares with this text and goes back to it when an edit is refused, so
        // it has to start equal to what is shown.
        lastSmbios_ = shown;
        controls_.setText(setup::kSmbiosTypes, shown);
        controls_.setEnabled(setup::kSmbiosTypes, true);
        controls_.setEnabled(setup::kSmbiosLabel, true);
    }
    // 6. a MAC address on the command line
    if (table().isGiven(slot::kMac)) {
        if (auto mac = table().valueText(slot::kMac); mac && !mac->empty()) {
            lastMac_ = *mac;
            controls_.setText(setup::kMac, *mac);
            controls_.setEnabled(setup::kMac, true);
            controls_.setEnabled(setup::kMacLabel, true);
        }
    }
    // 7. "Nothing" unless a choice was made, once per dialog
    if (!cmosInitialised_) {
        bool any = false;
        for (int r = setup::kCmosNothing; r <= setup::kDestroyCmos; ++r) any = any || controls_.isChecked(r);
        if (!any) setRadio(setup::kCmosNothing);
        // Set here and not in step 3, because this step tests the same flag.
        cmosInitialised_ = true;
    }
    // 8. what the BIOS cannot do
    if (!facts_.cmosDefaultsSupported)
        for (int r = setup::kCurrentOptimal; r <= setup::kRomFileFailsafe; ++r) controls_.setEnabled(r, false);
    if (!facts_.ecRecordPresent) controls_.setEnabled(setup::kEcBlock, false);
    // 9. ME firmware the BIOS or the image cannot update
    if (!meIgnitionUsable()) {
        controls_.setEnabled(setup::kMeIgnition, false);
        controls_.setChecked(setup::kMeIgnition, false);
        // The option is dropped along with the tick, so the table does not keep a request that the
        // page shows as off.
        table().forget(slot::kMeIgnition);
    }
    if (!meEntireUsable()) {
        controls_.setEnabled(setup::kMeEntire, false);
        controls_.setChecked(setup::kMeEntire, false);
        table().forget(slot::kMeEntire);
    }
    // 10. the SMBIOS types only with NVRAM
    controls_.setTextLimit(setup::kSmbiosTypes, 64);
    // This overrules the enabling in step 5: the field can be edited only while the NVRAM box is
    // ticked. The box's click handler keeps the same rule afterwards.
    controls_.setEnabled(setup::kSmbiosTypes, controls_.isChecked(setup::kNvram));
    // 11. /CFGBHV:0 fixes everything
    if (table().isGiven(slot::kConfigBehaviour) && configBehaviour() == 0) lock();
}

void SetupPageModel::resetFromOptions() {
    for (const Binding& b : setupBindings()) {
        if (!controls_.exists(b.control)) continue;
        // Ticks are cleared first because initialise only adds them for given options and would
        // leave an old one standing.
        if (isCheckBox(b)) controls_.setChecked(b.control, false);
        // usable looks at permissions and facts only, so the command line's lock on the radios has
        // to be added here.
        const bool enable = usable(b.control) && !(isCmosRadio(b.control) && cmosLocked_);
        controls_.setEnabled(b.control, enable);
        if (b.label) controls_.setEnabled(b.label, table().isAllowed(*b.slot));
    }
    if (options_.embedded.presetFromEmbedded) {
        const auto& snapshot = options_.embedded.givenSnapshot;
        // The snapshot's index is the slot number. The options are marked before initialise runs,
        // since it reads them to set the boxes.
        for (std::size_t s = 0; s < snapshot.size(); ++s)
            if (snapshot[s] == 1) table().markGiven(static_cast<int>(s));
    }
    initialise();
}

void SetupPageModel::lock() {
    // Not each number in the range has a control, hence the test. Labels fall in the range too and
    // are disabled with the rest.
    for (int control = setup::kFirstControl; control <= setup::kLastControl; ++control)
        if (controls_.exists(control)) controls_.setEnabled(control, false);
}

void SetupPageModel::clickTo(int control, bool checked) {
    // Whether the control is enabled is not tested, so callers can tick a box that the user cannot
    // change.
    if (!controls_.exists(control) || controls_.isChecked(control) == checked) return;
    // The new state has to be set before the handler runs, because onClicked reads it back from
    // the control.
    controls_.setChecked(control, checked);
    onClicked(control);
}

void SetupPageModel::onClicked(int control) {
    const Binding* b = findBinding(control);
    if (!b) return;
    const bool checked = controls_.isChecked(control);
    switch (b->rule) {
    case BindingRule::ProgramAll:
    case BindingRule::AllNcb: {
        if (b->slot) setGiven(*b->slot, checked);
        const int first = b->rule == BindingRule::ProgramAll ? setup::kMainBios : setup::kNcb1;
        const int last = b->rule == BindingRule::ProgramAll ? setup::kAllNcb : setup::kNcb8;
        // Program All reaches 12010, whose own handler then goes on to the NCB boxes. Disabled
        // boxes and those already in the wanted state are skipped. When both ME boxes are enabled
        // and clear, ticking all first ticks 12006, then 12007, whose handler unticks 12006 again,
        // so only the entire ME stays chosen.
        for (int box = first; box <= last; ++box)
            if (controls_.exists(box) && controls_.isEnabled(box) && controls_.isChecked(box) != checked) {
                controls_.setChecked(box, checked);
                onClicked(box);
            }
        return;
    }
    case BindingRule::NcbNumber: {
        std::uint32_t mask = table().numbers(slot::kNcbNumbers);
        // Ticking 12013 on a mask of 1 gives 5. When the last bit goes, the option itself is
        // cleared.
        mask = checked ? (mask | b->numbers) : (mask & ~b->numbers);
        if (!table().isAllowed(slot::kNcbNumbers)) return;
        table().setNumbers(slot::kNcbNumbers, mask);
        setGiven(slot::kNcbNumbers, mask != 0);
        return;
    }
    case BindingRule::CmosNothing:
    case BindingRule::CmosLoad:
    case BindingRule::CmosDestroy:
        setRadio(control);
        // Without a ROM file the page is rearranged first, which may give preset options again or
        // untick boxes. applyRadio follows so that the option of the clicked radio is written
        // last.
        if (!romFileLoaded()) noRomFileRoutine(control);
        applyRadio(control);
        return;
    case BindingRule::Edit: return;
    case BindingRule::Box: break;
    }
    // Only the Box rule gets this far, and each such row in the table has a slot, so the
    // dereference holds.
    setGiven(*b->slot, checked);
    switch (control) {
    case setup::kNvram: controls_.setEnabled(setup::kSmbiosTypes, checked); break;
    case setup::kMeIgnition:
        if (checked) {
            // The two ME choices exclude each other, so ticking one drops the other's option as
            // well as its tick.
            table().forget(slot::kMeEntire);
            controls_.setChecked(setup::kMeEntire, false);
        }
        break;
    case setup::kMeEntire:
        if (checked) {
            table().forget(slot::kMeIgnition);
            if (facts_.meIgnitionSupported) {
                controls_.setChecked(setup::kMeIgnition, false);
                // While the entire ME is chosen, the ignition box is also disabled; unticking it
                // enables that box again if the facts allow.
                controls_.setEnabled(setup::kMeIgnition, false);
            }
        } else if (meIgnitionUsable()) {
            controls_.setEnabled(setup::kMeIgnition, true);
        }
        break;
    case setup::kRestart:
    case setup::kForceRestart: {
        const int other = control == setup::kRestart ? setup::kForceRestart : setup::kRestart;
        // The two restart boxes exclude each other, but both may be clear. The host is told even
        // when a box is only unticked.
        if (checked) {
            controls_.setChecked(other, false);
            setGiven(other == setup::kRestart ? slot::kReboot : slot::kForceReboot, false);
        }
        host_.clearFlashStarted();
        break;
    }
    default: break;
    }
}

// Makes the two CMOS options match the chosen radio, dropping the option that the choice rules
// out. The mask is replaced, not merged, so one set of defaults is asked for at a time.
void SetupPageModel::applyRadio(int control) {
    const Binding* b = findBinding(control);
    if (!b) return;
    switch (b->rule) {
    case BindingRule::CmosNothing:
        setGiven(slot::kDestroyCmos, false);
        setGiven(slot::kLoadCmos, false);
        break;
    case BindingRule::CmosLoad:
        setGiven(slot::kDestroyCmos, false);
        setGiven(slot::kLoadCmos, true);
        if (table().isAllowed(slot::kLoadCmos)) table().setNumbers(slot::kLoadCmos, b->numbers);
        if (b->numbers == 4 || b->numbers == 8) {
            // the ROM file's defaults belong to its main BIOS and boot block
            setGiven(slot::kMainBios, true);
            setGiven(slot::kBootBlock, true);
            // The tick follows the table after the write, so a box whose option is not allowed
            // does not show as chosen.
            if (table().isGiven(slot::kMainBios)) controls_.setChecked(setup::kMainBios, true);
            if (table().isGiven(slot::kBootBlock)) controls_.setChecked(setup::kBootBlock, true);
        }
        break;
    case BindingRule::CmosDestroy:
        setGiven(slot::kDestroyCmos, true);
        setGiven(slot::kLoadCmos, false);
        break;
    default: break;
    }
}

void SetupPageModel::clearBlockBoxes() {
    // Unticking goes through the handlers, so the options are cleared too. Disabling needs its own
    // pass afterwards, because a handler can enable another box: unticking the entire ME enables
    // the ignition box again.
    for (int box : kBlockBoxes) clickTo(box, false);
    for (int box : kBlockBoxes) controls_.setEnabled(box, false);
    controls_.setEnabled(setup::kSmbiosTypes, false);
    controls_.setEnabled(setup::kSmbiosLabel, false);
}

void SetupPageModel::noRomFileRoutine(int control) {
    switch (control) {
    case setup::kCurrentOptimal:
    case setup::kCurrentFailsafe:
        // current defaults (and a MAC address) need no ROM file
        clearBlockBoxes();
        if (!macText().empty()) {
            // The boxes were disabled just above and stay so; clickTo still ticks them and gives
            // their options.
            clickTo(setup::kBootBlock, true);
            clickTo(setup::kNoRomIdCheck, true);
        }
        host_.enableFlash(true);
        break;
    default:
        // The remaining choices cannot be flashed without a ROM file, so the page goes back to its
        // options and Flash is turned off.
        resetFromOptions();
        host_.enableFlash(false);
        break;
    }
}

void SetupPageModel::selectNothing() {
    // The steps are done directly because onClicked, with no ROM file loaded, would also reset the
    // page and turn Flash off.
    setRadio(setup::kCmosNothing);
    setGiven(slot::kDestroyCmos, false);
    setGiven(slot::kLoadCmos, false);
}

void SetupPageModel::onMacUpdate() {
    const std::string text = macText();
    if (romFileLoaded()) {
        // With a ROM file loaded, an address only needs the boot block written, and the box is
        // left alone once its option is given.
        if (!table().isGiven(slot::kBootBlock)) clickTo(setup::kBootBlock, true);
        return;
    }
    const bool load = table().isGiven(slot::kLoadCmos);
    const std::uint32_t mask = table().numbers(slot::kLoadCmos);
    // Masks 1 and 2 are the current BIOS's own defaults, the only load choices that need no ROM
    // file.
    const bool currentDefaults = load && (mask == 1 || mask == 2);
    if (text.empty()) {
        if (currentDefaults) {
            clickTo(setup::kBootBlock, false);
            clickTo(setup::kNoRomIdCheck, true);
        } else if (load) {
            selectNothing();
            clickTo(setup::kBootBlock, false);
            controls_.setEnabled(setup::kBootBlock, false);
        } else {
            // With neither an address nor CMOS defaults to load, and no ROM file, nothing is left
            // to flash.
            resetFromOptions();
            host_.enableFlash(false);
        }
        return;
    }
    if (currentDefaults && !table().isGiven(slot::kDestroyCmos)) {
        // A ticked boot block box means an earlier update has already prepared the page, so
        // further typing changes nothing.
        if (!controls_.isChecked(setup::kBootBlock)) {
            clickTo(setup::kBootBlock, true);
            clickTo(setup::kNoRomIdCheck, true);
        }
        return;
    }
    // a MAC address alone: the boot block that holds it, nothing else
    clearBlockBoxes();
    // This has to follow clearBlockBoxes, which unticks both of these boxes. They end up ticked
    // but disabled.
    clickTo(setup::kBootBlock, true);
    clickTo(setup::kNoRomIdCheck, true);
    selectNothing();
    host_.enableFlash(true);
}

void SetupPageModel::onMacCharacter() {
    const std::string text = macText();
    // Only accepted text replaces lastMac_, so a refused character always has a good text to go
    // back to.
    if (isHexText(text)) {
        lastMac_ = text;
        return;
    }
    controls_.restoreText(setup::kMac, lastMac_);
    controls_.beep();
}

void SetupPageModel::applySmbiosText(std::string_view text) {
    if (!table().isAllowed(slot::kSmbiosAll)) return;
    table().addValue(slot::kSmbiosAll, std::nullopt);
    // An emptied field withdraws the option altogether, whereas text that means all types leaves
    // it given with no type added. Other text adds one value per type.
    if (text.empty()) {
        table().forget(slot::kSmbiosAll);
        return;
    }
    table().markGiven(slot::kSmbiosAll);
    if (meansAllTypes(text)) return;
    for (const std::string& type : smbiosTypeList(text)) table().addValue(slot::kSmbiosAll, type);
}

void SetupPageModel::onSmbiosUpdate() {
    const std::string text = controls_.text(setup::kSmbiosTypes);
    // The new text is judged together with the last accepted one. The remembered text is updated
    // before the field is rewritten, so a handler run by that rewrite would already compare with
    // the new text.
    switch (checkSmbiosTypes(text, lastSmbios_)) {
    case SmbiosEdit::Accept:
        lastSmbios_ = text;
        applySmbiosText(text);
        break;
    case SmbiosEdit::ReplaceWithAll:
        lastSmbios_ = kAllTypesTyped;
        controls_.setText(setup::kSmbiosTypes, kAllTypesTyped);
        applySmbiosText(kAllTypesTyped);
        break;
    case SmbiosEdit::Clear:
        lastSmbios_.clear();
        controls_.setText(setup::kSmbiosTypes, "");
        applySmbiosText("");
        break;
    case SmbiosEdit::Reject:
        // A refused edit restores the field and leaves the option as the last accepted text set
        // it.
        controls_.restoreText(setup::kSmbiosTypes, lastSmbios_);
        controls_.beep();
        break;
    }
}

}  // namespace gui
