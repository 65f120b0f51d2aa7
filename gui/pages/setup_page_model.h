// The Setup page as a view of the option table: its initialisation from the options, the rule
// that decides whether a given option's box is locked, and every click and edit handler, each
// reading and writing the options. The page's controls are reached through SetupControls, so
// the rules run natively against a recorded page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gui/pages/setup_bindings.h"
#include "options/option_context.h"

namespace gui {

/// The Setup page's controls as the rules see them (the Win32 page, or a test's record).
class SetupControls {
public:
    virtual ~SetupControls() = default;
    virtual bool exists(int control) const = 0;
    virtual bool isChecked(int control) const = 0;
    virtual void setChecked(int control, bool checked) = 0;
    virtual bool isEnabled(int control) const = 0;
    virtual void setEnabled(int control, bool enabled) = 0;
    virtual void setVisible(int control, bool visible) = 0;
    virtual std::string text(int control) const = 0;
    /// Replaces an edit's text, keeping its caret where it was.
    virtual void setText(int control, std::string_view text) = 0;
    virtual void setTextLimit(int control, int characters) = 0;
    /// Refuses what was just typed: the text goes back to the last accepted one and the caret
    /// to one before where the typing left it.
    virtual void restoreText(int control, std::string_view text) = 0;
    /// MessageBeep(MB_OK).
    virtual void beep() = 0;
};

/// What the Setup page asks of the main dialog.
class SetupHost {
public:
    virtual ~SetupHost() = default;
    virtual void enableFlash(bool enabled) = 0;
    /// A restart box changed: Exit restarts only after another Flash action.
    virtual void clearFlashStarted() = 0;
};

/// What the BIOS and the loaded image allow, beside the options.
struct SetupFacts {
    bool cmosDefaultsSupported = true;
    bool ecRecordPresent = true;      // the BIOS has an EC block record
    bool meIgnitionSupported = false;
    bool meEntireSupported = false;
    bool meDataRecognised = false;    // the loaded image's ME data was recognised
    bool meOnlyImage = false;         // the loaded image is a bare ME image
    int ncbCount = 0;                 // the loaded image's non-critical blocks
    int macLength = 0;                // bytes of the MAC address the loaded image carries; 0: none
};

class SetupPageModel {
public:
    /// All three borrowed; they outlive the model.
    SetupPageModel(options::OptionContext& options, SetupControls& controls, SetupHost& host)
        : options_(options), controls_(controls), host_(host) {}

    SetupFacts& facts() { return facts_; }
    options::OptionContext& options() { return options_; }
    SetupControls& controls() { return controls_; }
    const SetupFacts& facts() const { return facts_; }

    /// The page's initialisation, when it is first shown and after every reset.
    void initialise();
    /// Sets the page again from the options: the controls the options stand for go back to
    /// what the facts allow, the embedded command line's options are given again when it
    /// preset them, and the initialisation runs.
    void resetFromOptions();
    /// Disables every control of the page (a bare ME image, or /CFGBHV:0).
    void lock();

    /// BN_CLICKED of a box or radio: the control already shows its new state.
    void onClicked(int control);
    /// Sets a box to checked and runs its handler, as a click would; nothing when it already is.
    void clickTo(int control, bool checked);
    /// EN_UPDATE of the MAC field.
    void onMacUpdate();
    /// WM_CHAR of the MAC field, after the field took the character.
    void onMacCharacter();
    /// EN_UPDATE of the SMBIOS-types field.
    void onSmbiosUpdate();

    /// The /CFGBHV: value in force: the option's value, else 1 when the embedded command line
    /// preset the options, else 0.
    int configBehaviour() const;
    /// The MAC field's text (what the Flash action gives /M).
    std::string macText() const { return controls_.text(setup::kMac); }
    bool romFileLoaded() const;

private:
    options::OptionTable& table() { return options_.table; }
    const options::OptionTable& table() const { return options_.table; }
    void setGiven(int slot, bool given);
    /// The box of a given option, by the configuration-behaviour rule.
    void applyBehaviour(int control);
    void setRadio(int control);
    void selectNothing();
    void applyRadio(int control);
    void noRomFileRoutine(int control);
    void clearBlockBoxes();
    void applySmbiosText(std::string_view text);
    bool meIgnitionUsable() const { return facts_.meIgnitionSupported && facts_.meDataRecognised; }
    bool meEntireUsable() const { return facts_.meEntireSupported && facts_.meDataRecognised; }
    /// Whether the facts let the control be used (before the options lock anything).
    bool usable(int control) const;

    options::OptionContext& options_;  // not owned
    SetupControls& controls_;          // not owned
    SetupHost& host_;                  // not owned
    SetupFacts facts_;
    bool cmosInitialised_ = false;     // the radio group was set up once
    bool cmosLocked_ = false;          // the command line fixed the radio group
    std::string lastMac_;              // the MAC field's last accepted text
    std::string lastSmbios_;           // the SMBIOS field's last accepted text
};

}  // namespace gui
