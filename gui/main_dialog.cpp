// The main dialog's decisions: what each button and the timer do to the options, which
// operations run in which order, and what the message boxes say.
#include "gui/main_dialog.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/message_tables.h"
#include "base/file_io.h"
#include "core/flash_guards.h"
#include "core/output.h"
#include "core/power.h"
#include "gui/dialog_ids.h"
#include "options/slots.h"
#include "platform/flash_interface.h"
#include "rom/expand_stream.h"
#include "rom/rom_id.h"
#include "rom/rom_image_model.h"
#include "update/bios_defaults.h"
#include "update/cmos.h"
#include "update/flash_action.h"
#include "update/ma_information.h"
#include "update/me_firmware.h"
#include "update/password.h"
#include "update/smbios.h"
#include "update/program_blocks.h"
#include "update/save_bios.h"
#include "update/session.h"

namespace gui {
namespace {

namespace slot = options::slot;

bool chinese(const update::Session& session) { return session.language == base::Language::SimplifiedChinese; }

/// The text of the build's language.
std::string say(const update::Session& session, const char* english, const char* simplifiedChinese) {
    // Any language other than Simplified Chinese falls back to the English text.
    return chinese(session) ? simplifiedChinese : english;
}

// Stands in for a file name wherever one is shown, since an image taken from memory has no path.
std::string embeddedName(const update::Session& session) { return say(session, kEmbeddedRomName, "内嵌 ROM"); }

/// The options that select something to program.
bool selectsBlocks(const options::OptionTable& table) {
    // The CMOS choices and the MAC address are not in this list. initialise uses the answer to
    // decide on the automatic flash, and flashSteps uses it to end quietly when a ROM file is
    // loaded but no part of it is chosen.
    for (int option : {slot::kMainBios, slot::kBootBlock, slot::kNvram, slot::kEcBlock, slot::kAllNcb,
                       slot::kNcbNumbers, slot::kMeIgnition, slot::kMeEntire})
        if (table.isGiven(option)) return true;
    return false;
}

/// Clears what an abort of the Flash action must not leave behind, whichever step ends it.
class FlashingScope {
public:
    FlashingScope(update::Session& session, DialogView& view, DialogState& state)
        : session_(session), view_(view), state_(state) {
        state_.flashing = true;
        for (Button button : {Button::Open, Button::Flash, Button::Save, Button::Exit}) view_.enableButton(button, false);
    }
    // A copy would run the destructor a second time and end the flashing state while the action
    // still runs.
    FlashingScope(const FlashingScope&) = delete;
    FlashingScope& operator=(const FlashingScope&) = delete;
    // Runs on every way out of flashSteps, the early returns included, so none of them has to undo
    // the shutdown block or the sleep lock itself.
    ~FlashingScope() {
        state_.flashing = false;
        view_.setShutdownBlockReason(false);
        core::keepSystemAwake(session_, false);
        // the buttons the action found usable come back; Flash only with something to flash
        view_.enableButton(Button::Exit, true);
        view_.enableButton(Button::Save, true);
        // An image that came from memory cannot be swapped for a file, so Open stays disabled for
        // it.
        view_.enableButton(Button::Open, !session_.rom.image.fromMemory);
        view_.enableButton(Button::Flash, true);
    }

private:
    update::Session& session_;
    DialogView& view_;
    DialogState& state_;
};

/// The four buttons disabled while a Save runs, as while a Flash runs, and given back as they
/// were. The clicks that came meanwhile are dispatched before that, while the action still
/// counts as running, so that they are dropped instead of running afterwards: blocked input
/// alone does not keep them out (a remote session, or a machine where blocking fails).
class ButtonsDisabled {
public:
    ButtonsDisabled(update::Session& session, DialogView& view) : session_(session), view_(view) {
        for (std::size_t i = 0; i < kButtons.size(); ++i) {
            // The state has to be read before the button is disabled; read afterwards it would be
            // false for every button.
            wasEnabled_[i] = view_.buttonEnabled(kButtons[i]);
            view_.enableButton(kButtons[i], false);
        }
    }
    ButtonsDisabled(const ButtonsDisabled&) = delete;
    ButtonsDisabled& operator=(const ButtonsDisabled&) = delete;
    ~ButtonsDisabled() {
        session_.frontEnd->pumpMessages(session_);
        for (std::size_t i = 0; i < kButtons.size(); ++i) view_.enableButton(kButtons[i], wasEnabled_[i]);
    }

private:
    // The position in this list is also the index into wasEnabled_, so both arrays must keep the
    // same length and order.
    static constexpr std::array<Button, 4> kButtons{Button::Open, Button::Flash, Button::Save, Button::Exit};
    update::Session& session_;
    DialogView& view_;
    std::array<bool, 4> wasEnabled_{};
};

/// The stage text an action ends with on the Progress page.
std::string endStage(const update::Session& session, int code) {
    // Code 0 is the success value; every other code ends the stage as failed.
    return code == 0 ? say(session, "Done.", "完成。") : say(session, "Failed.", "失败。");
}

/// Clears a flag when the scope ends.
class FlagScope {
public:
    // Raises the flag at once and lowers it in the destructor, so a return in the middle of an
    // action cannot leave it set. The flag must outlive the scope, which holds it by reference.
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;
    ~FlagScope() { flag_ = false; }

private:
    bool& flag_;
};

/// Dialog 10300 as the password check's entry. What was typed stays in the check's buffer,
/// which the check wipes; the entry keeps only whether the user cancelled and whether the
/// BIOS's text was shown.
class DialogPasswordEntry : public update::PasswordEntry {
public:
    explicit DialogPasswordEntry(DialogView& view) : view_(view) {}

    // Returns true only when the entry has exactly the length the BIOS named. With a length of 6
    // the buffer takes 7 characters: typing 7 gives a size of 7, which differs from 6 and is
    // refused instead of being cut to a fitting 6.
    bool enterPassword(update::Session&, std::uint16_t length, update::SecretText& typed) override {
        // the BIOS's length and one more, so that a longer entry is seen as a mismatch
        typed.reserve(std::size_t{length} + 1);
        if (!view_.enterPassword(typed)) {
            // Kept apart from a plain false, because checkPassword ends quietly after Cancel but
            // reports a wrong entry.
            cancelled = true;
            typed.wipe();
            return false;
        }
        // A length of 0 is refused whatever was typed, since an empty entry would otherwise match
        // it.
        if (length == 0 || typed.size() != length) {
            typed.wipe();
            return false;
        }
        return true;
    }

    void showAnswer(update::Session& session, bool entered, const update::PasswordAnswer& answer) override {
        // Without a completed entry, or without a text from the BIOS, nothing is shown and
        // textShown stays false; checkPassword then shows its own error message instead.
        if (!entered || !answer.biosText || answer.text.empty()) return;
        if (answer.right)
            session.system.messageBox(answer.text, std::string(core::kApplicationTitle), os::mb::kIconInformation);
        else
            session.system.messageBox(answer.text, std::string(core::kApplicationTitle), os::mb::kOk);
        textShown = true;
    }

    // Both flags are read by checkPassword after the check has returned, so the entry object must
    // outlive the call.
    bool cancelled = false;
    bool textShown = false;

private:
    DialogView& view_;
};

/// The dialog's part in the flash action: the Progress page's routines, the map and the page
/// before the passes, the Setup boxes the CMOS-layout answer changed, the stage after them.
class DialogFlashView : public update::FlashView {
public:
    DialogFlashView(update::Session& session, DialogView& view, DialogState& state, int behaviour)
        : session_(session), view_(view), state_(state), behaviour_(behaviour) {}

    // Hands out the page's own routines, which belong to the view and are borrowed here.
    platform::FlashProgress* progress(Pass pass) override {
        switch (pass) {
        case Pass::Erase: return view_.progress(ProgressKind::Erase);
        case Pass::Write: return view_.progress(ProgressKind::Program);
        case Pass::Verify: return view_.progress(ProgressKind::Verify);
        }
        // Reached only by a value outside the enumerators; the three passes return above.
        return nullptr;
    }

    void beforeStep(update::FlashStep step) override {
        // The map is cleared before the page is shown, so the colours of an earlier action do not
        // appear first.
        if (step == update::FlashStep::BlockInput) {
            view_.resetMap(kMapGrey);
            view_.showPage(Page::Progress);
            view_.refresh();
        }
        // Set before the step runs, so it is true even when the CMOS step itself fails. flashSteps
        // therefore tests the result code as well before it announces anything.
        if (step == update::FlashStep::DestroyCmos) cmosReached = true;
    }

    void afterStep(update::FlashStep step, int code) override {
        using update::FlashStep;
        // the layout answer may have given /B and /DESTROY: the Setup page shows them
        if (step == FlashStep::CheckCmosLayout || (step == FlashStep::RefuseConflicts && code != 0)) {
            // Boxes are only ticked here, not cleared: an option that is not given leaves its box
            // as the user set it. After RefuseConflicts this runs only on a failure, so the page
            // shows the options the action was refused with.
            const options::OptionTable& table = session_.options.table;
            if (table.isGiven(slot::kBootBlock)) view_.setSetupCheck(IDC_SETUP_BOOT_BLOCK, true);
            if (table.isGiven(slot::kDestroyCmos)) {
                view_.setSetupCheck(IDC_SETUP_CMOS_DESTROY, true);
                // A configured behaviour of 0 locks the box; any other value, including the -1
                // that stands for no configured behaviour, leaves it usable.
                view_.setSetupEnabled(IDC_SETUP_CMOS_DESTROY, behaviour_ != 0);
            }
            view_.refresh();
        }
        if (step == FlashStep::CloseEcFlashService) view_.setStatus(endStage(session_, code), "");
    }

    void meWriting(bool writing) override {
        // Recorded in the shared dialog state as well as in the view, so code outside the flash
        // action can see that the ME region is being written.
        state_.meWriting = writing;
        view_.setMeWriting(writing);
    }

    /// The CMOS steps were reached: every step before them succeeded.
    bool cmosReached = false;

private:
    update::Session& session_;
    DialogView& view_;
    DialogState& state_;
    int behaviour_;
};

}  // namespace

// Builds the question around the options still to be added: with the boot block already given it
// recommends "/C", otherwise "/B, /C". The button names in the text must match the answers
// cmosLayoutAnswerOf tells apart.
std::string cmosLayoutPromptText(const update::Session& session, bool bootBlockGiven) {
    if (chinese(session)) {
        std::string text = "检测到系统 ROM 与 ROM 文件的 CMOS 布局不同。\nORB 建议在原输入命令中加入 ";
        text += bootBlockGiven ? "/C" : "/B, /C";
        text +=
            " 命令。\n\n"
            "              按“接受”按钮接受 ORB 的建议。\n"
            "              按“强制”按钮保留原输入命令。\n"
            "              按“退出”按钮退出刷写。\n";
        return text;
    }
    std::string text = "CMOS Layout difference between System ROM and ROM File has detected.\nORB recommend adding ";
    text += bootBlockGiven ? "/C" : "/B, /C";
    text +=
        " commands of your original input commands.\n\n"
        "              Press \"Accept\" button to accept ORB's recommendation.\n"
        "              Press \"Force\" button to keep original input commands.\n"
        "              Press \"Quit\" button to quit flash.\n";
    return text;
}

// Result 6 accepts and 7 forces; every other value becomes Quit, so an unexpected dialog result
// ends the flash instead of going on with it.
core::CmosLayoutAnswer cmosLayoutAnswerOf(int result) {
    if (result == 6) return core::CmosLayoutAnswer::Accept;
    if (result == 7) return core::CmosLayoutAnswer::Force;
    return core::CmosLayoutAnswer::Quit;
}

core::CmosLayoutAnswer MainDialog::askCmosLayoutChange() { return cmosLayoutAnswerOf(view_.runModelessDialog(IDD_CMOS_LAYOUT)); }

// Checks the ME options against what the BIOS supports and what the embedded image holds. Returns
// 0 when no ME option is given or all is well, otherwise an error code with errorText filled. It
// relies on meDataValid, so loadGuiRomImage has to run first.
int MainDialog::embeddedMeCheck(std::string& errorText) {
    const options::OptionTable& table = session_.options.table;
    const bool whole = table.isGiven(slot::kMeEntire);
    if (!whole && !table.isGiven(slot::kMeIgnition)) return 0;
    // With both ME options given the entire update decides: its capability bit is the one tested
    // and its messages are the ones shown.
    const std::uint8_t supported = whole ? update::me_capability::kEntire : update::me_capability::kIgnition;
    if ((session_.update.me.capabilities & supported) == 0) {
        errorText = whole ? say(session_, "BIOS does not support ME Entire firmware update.\nCancel the BIOS flash progress!!",
                                "BIOS 不支持 ME 整体固件更新。\n取消 BIOS 刷写！！")
                          : say(session_, "BIOS does not support ME Ignition firmware update.\nCancel the BIOS flash progress!!",
                                "BIOS 不支持 ME 启动固件更新。\n取消 BIOS 刷写！！");
        return whole ? err::kMeEntireUnsupported : err::kMeIgnitionUnsupported;
    }
    if (!state_.meDataValid) {
        errorText = say(session_,
                        "Can not analyze the ME Data of Embedded ROM.\nEmbedded ROM file may be corrupted.\nCancel the BIOS "
                        "flash progress!!",
                        "无法分析内嵌 ROM 的 ME 数据。\n内嵌 ROM 文件可能已损坏。\n取消 BIOS 刷写！！");
        return err::kAnalyzeMeData;
    }
    return 0;
}

// Returns 0 when the action may go on. On any other result guiErrorCode is already set and the
// user has been told where that is due, so the caller only has to return.
int MainDialog::checkPassword() {
    DialogPasswordEntry entry(view_);
    update::SecretText typed;
    const int code = update::checkBiosPassword(session_, entry, typed);
    if (code == 0) return 0;
    // Cancel ends the action quietly; a wrong entry is told once, by the BIOS or by the error
    if (entry.cancelled) {
        // The recorded code becomes the cancel code while the check's own code is returned; the
        // caller tests the return value only for being non-zero.
        session_.guiErrorCode = err::kUpdateCancel;
        return code;
    }
    session_.guiErrorCode = code;
    // Skipped when the BIOS's own text was already shown, so the user does not get two boxes for
    // one wrong entry.
    if (!entry.textShown) showCode(code, say(session_, "Problem Programming BIOS", "刷写 BIOS 出错").c_str());
    return code;
}

bool MainDialog::initialise() {
    // The automatic flash needs both an embedded image and an option that selects something to
    // program. An embedded image alone is only preloaded by the timer.
    state_.autoFlash = !session_.rom.image.embedded.empty() && selectsBlocks(session_.options.table);
    std::string title = "ORBWIN v." + std::string(core::programVersion());
    // A version 1.23 with the suffix A gives the title "ORBWIN v.1.23.A".
    if (session_.output.hasVersionSuffix) title += "." + session_.output.versionSuffix;
    view_.setTitle(title);
    // No image is loaded yet; Open or the timer enables the button once one is.
    view_.enableButton(Button::Flash, false);
    return state_.autoFlash;
}

// Loads the embedded image, or the named file when there is none, and brings the ROM state to one
// of two ends: true with the image loaded, or false with errorText set and the state emptied.
// Everything belonging to the previous file is dropped first, so a failed load cannot leave parts
// of it behind.
bool MainDialog::loadGuiRomImage(const std::string& name, std::string& errorText) {
    rom::RomState& rom = session_.rom;
    rom::RomImage& image = rom.image;
    options::OptionTable& table = session_.options.table;
    image.bytes = {};
    image.origin = {};
    image.loaded = false;
    image.meOnly = false;
    (void)rom::DestroyRomImageModel(rom);
    // Cleared with the image, so that the ROM ID is read again from the new file instead of being
    // shown from the old one.
    rom.fileRomIdRead = false;
    rom.fileRomId = {};
    // flashSteps takes this option as the sign that a ROM is loaded, which is why the failure path
    // below has to forget it again.
    if (table.isAllowed(slot::kRomFile)) table.markGiven(slot::kRomFile);

    // Undoes the partial load and returns false, so each check below can refuse the file with a
    // single return.
    auto fail = [&](std::string text) {
        errorText = std::move(text);
        image.bytes = {};
        image.origin = {};
        image.meOnly = false;
        image.loaded = false;
        (void)rom::DestroyRomImageModel(rom);
        table.forget(slot::kRomFile);
        return false;
    };

    // An embedded image wins over the name, which then serves only for the texts.
    if (!image.embedded.empty()) {
        image.bytes = image.embedded;
        image.fromMemory = true;
    } else {
        image.fromMemory = false;
        // readRomFile gets nothing but the session, so the name has to be in the option table
        // before the call.
        table.addValue(slot::kRomFile, name);
        // a file that cannot be read, or larger than any flash part, leaves the image empty
        if (update::readRomFile(session_) != update::RomRead::Read) image.bytes = {};
    }
    // A file that was not packed goes on unchanged; one that expands too large or is broken gets
    // the same message as one that could not be read.
    switch (update::expandPackedImage(session_)) {
    case update::RomExpansion::NotPacked:
    case update::RomExpansion::Expanded: break;
    case update::RomExpansion::TooLarge:
    case update::RomExpansion::Broken:
        return fail(say(session_, "Problem reading ", "无法将 ") + name + say(session_, " into memory.", " 读入内存。"));
    }
    // a BIOS that updates ME firmware: the file's ME data decide what it is (a bare ME
    // image, a file with a flash descriptor programmed from its BIOS region, or a BIOS image)
    state_.meDataValid = false;
    if (session_.update.me.capabilities != 0 && !image.bytes.empty()) {
        // The whole file is kept before the ME check, because that check may narrow the bytes to
        // the BIOS region.
        image.origin = image.bytes;
        // Two codes refuse the file. Any other non-zero code lets it go on as a plain BIOS image
        // with meDataValid false, which embeddedMeCheck later turns into an error if an ME option
        // is given.
        const int code = update::CheckMeDataSize(session_);
        if (code == err::kAnalyzeMeData)
            return fail(say(session_, "Can not analyze the ", "无法分析 ") + name + say(session_, " ME data.", " 的 ME 数据。"));
        if (code == err::kCantAnalyzeRom)
            return fail(say(session_, "Can not analyze the ", "无法分析 ") + name + say(session_, " ROM data.", " 的 ROM 数据。"));
        state_.meDataValid = code == 0;
        // A bare ME image leaves here, before the size check and without a ROM model. Code that
        // uses the model therefore tests meOnly or the model pointer first.
        if (code == 0 && image.meOnly) {
            image.loaded = true;
            return true;
        }
    }
    if (image.bytes.empty())
        return fail(say(session_, "Problem reading ", "无法将 ") + name + say(session_, " into memory.", " 读入内存。"));
    // The size must be a multiple of 64 KB: 0x800000 leaves 0 under the mask and passes, 0x801000
    // leaves 0x1000 and is refused.
    if ((image.bytes.size() & 0xFFFF) != 0)
        return fail(name + say(session_, " doesn't appear to be a ROM file.", " 不是 ROM 文件。"));
    // The model must be created first, as the analysis dereferences it; the short circuit skips
    // the analysis when creation fails.
    if (rom::CreateRomImageModel(rom) != 0 || rom::AnalyseRomImage(*rom.model, image.bytes) != 0)
        return fail(say(session_, "Analysis of ", "分析 ") + name + say(session_, " failed.", " 失败。"));
    image.loaded = true;
    // a file narrowed to its BIOS region keeps the whole file as its origin (the ME update's)
    if (image.origin.empty()) image.origin = image.bytes;
    // An image without blocks has no NCB to offer, so the flag is taken back.
    if (rom.model->blocks.empty()) rom.ncbPresent = false;
    return true;
}

// Every tick asks for the EC permission and then does at most one of two single jobs: the
// automatic flash, or the preload of an embedded image. Each job has its own flag in the state, so
// later ticks pass it by.
void MainDialog::onTimer() {
    // between the passes of a Flash action the BIOS is asked nothing else
    if (busy()) return;
    // The message is kept in ecMessage and a true result clears it, so flashSteps goes by the
    // outcome of the latest tick. On the automatic path that is this very tick, since the timer is
    // killed after it.
    if (platform::checkEcPermission(session_, [this](platform::Session&, std::string_view message) {
            state_.ecMessage = std::string(message);
        }))
        state_.ecMessage.clear();
    const std::string name = embeddedName(session_);
    if (!state_.autoFlashDone && state_.autoFlash) {
        // Set before the load starts, so a later tick cannot begin the automatic flash again,
        // whether it succeeded or failed.
        state_.autoFlashDone = true;
        view_.enableButton(Button::Open, false);
        view_.enableButton(Button::Exit, false);
        std::string errorText;
        if (!loadGuiRomImage(name, errorText)) {
            session_.guiErrorCode = err::kOpenFileForReading;
            // The timer goes before the message box: a box runs its own message loop, and ticks
            // would otherwise keep arriving behind it.
            view_.killTimer();
            session_.system.messageBox(errorText, say(session_, "Invalid Embedded ROM File", "无效的内嵌 ROM 文件"),
                                       os::mb::kIconError);
            // Exit was disabled at the start of the automatic flash and is given back before its
            // click is posted.
            view_.enableButton(Button::Exit, true);
            view_.postClick(Button::Exit);
            return;
        }
        // Comes after the load because it needs the meDataValid that the load has just set.
        if (const int code = embeddedMeCheck(errorText); code != 0) {
            session_.guiErrorCode = code;
            view_.killTimer();
            session_.system.messageBox(errorText, say(session_, "Invalid Embedded ROM File", "无效的内嵌 ROM 文件"),
                                       os::mb::kIconError);
            view_.enableButton(Button::Exit, true);
            view_.postClick(Button::Exit);
            return;
        }
        // This path does not go through showFileInformation, so the ROM ID is read here. An
        // ME-only image has no model to read it from.
        if (!session_.rom.image.meOnly && session_.rom.model &&
            rom::GetFileRomId(*session_.rom.model, session_.rom.fileRomId) == 0)
            session_.rom.fileRomIdRead = true;
        view_.postClick(Button::Flash);
        view_.killTimer();
        return;
    }
    // An embedded image with nothing selected to program: it is loaded and shown once, and the
    // user starts the flash. On success the timer keeps running, so the EC permission stays
    // current.
    if (!state_.embeddedPreloaded && !state_.autoFlash && !session_.rom.image.embedded.empty()) {
        state_.embeddedPreloaded = true;
        // Shown before the load, so a failure does not leave an ID standing that belongs to no
        // image.
        view_.setField(IDC_INFO_FILE_ROM_ID, say(session_, "Unknown", "未知"));
        view_.enableButton(Button::Flash, false);
        std::string errorText;
        if (!loadGuiRomImage(name, errorText)) {
            view_.killTimer();
            session_.guiErrorCode = err::kOpenFileForReading;
            session_.system.messageBox(errorText, say(session_, "Invalid Embedded ROM File", "无效的内嵌 ROM 文件"),
                                       os::mb::kIconError);
            view_.postClick(Button::Exit);
            return;
        }
        showFileInformation(session_, view_, name);
        view_.enableButton(Button::Flash, true);
        view_.enableButton(Button::Open, false);
    }
}

// Sets the CMOS radios back to what the embedded command line chose, after a file was opened.
// Choices made since then are dropped, so picks for the previous file do not carry over to the new
// one.
void MainDialog::presetCmosRadios() {
    const options::EmbeddedConfig& embedded = session_.options.embedded;
    options::OptionTable& table = session_.options.table;
    auto onEmbedded = [&](int option) {
        // A snapshot shorter than the option's index, an empty one included, counts as not given.
        return embedded.givenSnapshot.size() > static_cast<std::size_t>(option) &&
               embedded.givenSnapshot[static_cast<std::size_t>(option)] != 0;
    };
    if (!onEmbedded(slot::kDestroyCmos)) table.forget(slot::kDestroyCmos);
    if (!onEmbedded(slot::kLoadCmos)) table.forget(slot::kLoadCmos);
    // Relies on the radios' control numbers being consecutive from the Nothing to the Destroy
    // choice.
    for (int radio = IDC_SETUP_CMOS_NOTHING; radio <= IDC_SETUP_CMOS_DESTROY; ++radio) view_.setSetupCheck(radio, false);
    int checked = IDC_SETUP_CMOS_NOTHING;
    // Destroying the CMOS outranks loading defaults when both were given.
    if (onEmbedded(slot::kDestroyCmos)) {
        checked = IDC_SETUP_CMOS_DESTROY;
    } else if (onEmbedded(slot::kLoadCmos) && table.numbers(slot::kLoadCmos) != 0) {
        // The lowest set bit picks the radio: a value of 1 gives the first one after Nothing, 4
        // has two trailing zeros and gives the third. Zero is excluded above, as it would count 32
        // trailing zeros.
        const int choice = IDC_SETUP_CMOS_NOTHING + 1 + std::countr_zero(table.numbers(slot::kLoadCmos));
        const bool fileChoice = choice == IDC_SETUP_CMOS_FILE_OPTIMAL || choice == IDC_SETUP_CMOS_FILE_FAILSAFE;
        // A bare ME image holds no CMOS defaults, so a choice that would load them from the file
        // is forgotten and the radio stays on Nothing.
        if (session_.rom.image.meOnly && fileChoice)
            table.forget(slot::kLoadCmos);
        else
            checked = std::min(choice, static_cast<int>(IDC_SETUP_CMOS_FILE_FAILSAFE));
    }
    view_.setSetupCheck(checked, true);
}

void MainDialog::onOpen() {
    if (busy()) return;
    const std::optional<std::string> path = view_.chooseRomFile();
    // Cancel leaves the loaded image, the fields and the buttons as they were.
    if (!path) return;
    view_.setField(IDC_INFO_ROM_FILE, say(session_, "Unknown", "未知"));
    view_.setField(IDC_INFO_FILE_ROM_ID, say(session_, "Unknown", "未知"));
    // Disabled until the load succeeds, so a file that was refused cannot be flashed.
    view_.enableButton(Button::Flash, false);
    std::string errorText;
    if (!loadGuiRomImage(*path, errorText)) {
        session_.options.table.forget(slot::kRomFile);
        session_.system.messageBox(errorText, say(session_, "Invalid ROM File", "无效的 ROM 文件"), os::mb::kIconError);
        session_.guiErrorCode = err::kOpenFileForReading;
        return;
    }
    // Clears the code of an earlier failure; left standing it would keep onExit from restarting
    // after a good flash.
    session_.guiErrorCode = 0;
    if (session_.options.embedded.presetFromEmbedded) presetCmosRadios();
    showFileInformation(session_, view_, *path);
    view_.enableButton(Button::Flash, true);
}

void MainDialog::showCode(int code, const char* caption) {
    // The flag covers one message only: it is cleared here, so the next code is shown again.
    if (session_.output.messageAlreadyShown) {
        session_.output.messageAlreadyShown = false;
        return;
    }
    session_.system.messageBox(core::errorMessage(session_, code), caption, os::mb::kIconWarning);
}

void MainDialog::onFlash() {
    if (busy()) return;
    FlashingScope flashing(session_, view_, state_);
    flashSteps();
}

// Works in a fixed order: take over the BIOS's defaults, check the selection, ask for the
// password, check the EC permission, run the passes, then report and offer the restart. Nothing is
// programmed before the password and the permission are settled. It may return at any step,
// because onFlash holds the scope that cleans up.
void MainDialog::flashSteps() {
    options::OptionTable& table = session_.options.table;
    auto given = [&](int option) { return table.isGiven(option); };
    // An option that is not allowed stays ungiven without a message, so code that depends on it
    // must test it again.
    auto give = [&](int option) {
        if (table.isAllowed(option)) table.markGiven(option);
    };
    os::System& system = session_.system;
    const std::string title(core::kApplicationTitle);
    // -1 stands for no configured behaviour. It lets the BIOS's defaults in below and is passed on
    // to the flash view.
    const int behaviour = given(slot::kConfigBehaviour) ? session_.options.embedded.configBehaviour : -1;

    if (platform::frameVersion(session_) != 0 && behaviour == -1) {
        update::applyBiosDefaults(session_);
        session_.options.embedded.defaultConfig.reset();
        // The defaults may have changed the options, so the boxes are set again from them. The
        // block boxes are left alone for a bare ME image, which has no such blocks.
        view_.setSetupCheck(IDC_SETUP_RESTART, given(slot::kReboot));
        if (given(slot::kDestroyCmos)) view_.setSetupCheck(IDC_SETUP_CMOS_DESTROY, true);
        if (!session_.rom.image.meOnly) {
            view_.setSetupCheck(IDC_SETUP_MAIN_BIOS, given(slot::kMainBios));
            view_.setSetupCheck(IDC_SETUP_BOOT_BLOCK, given(slot::kBootBlock));
            view_.setSetupCheck(IDC_SETUP_NVRAM, given(slot::kNvram));
            view_.setSetupCheck(IDC_SETUP_EC_BLOCK, given(slot::kEcBlock));
        }
        if (given(slot::kNoRomIdCheck)) view_.setSetupCheck(IDC_SETUP_NO_ROM_ID_CHECK, true);
    }

    core::keepSystemAwake(session_, true);
    view_.setShutdownBlockReason(true);

    // Splits the action in two: with a ROM file the chosen blocks are programmed, without one only
    // CMOS defaults or a MAC address can be written.
    const bool romLoaded = given(slot::kRomFile);
    const std::string mac = view_.macText();
    bool defaultsOnly = false;
    if (romLoaded) {
        if (!mac.empty()) {
            // The image's boot block carries the MAC address, so a new address together with a ROM
            // file requires the boot block to be programmed too.
            if (!given(slot::kBootBlock)) {
                system.messageBox(say(session_, "To make sure BootBlock option is checked before you updating the MAC address!",
                                      "更新 MAC 地址前请确认已勾选引导块选项！"),
                                  title, os::mb::kOk);
                return;
            }
            give(slot::kMac);
            table.addValue(slot::kMac, mac);
        }
        const std::uint32_t cmosChoice = table.numbers(slot::kLoadCmos);
        // 4 and 8 are the choices that take the defaults from the ROM file. They need the main
        // BIOS or the boot block among the selected parts; with exactly one of them the user is
        // asked, with both there is no question.
        if (given(slot::kLoadCmos) && (cmosChoice == 4 || cmosChoice == 8)) {
            const bool main = given(slot::kMainBios);
            const bool boot = given(slot::kBootBlock);
            if (!main && !boot) {
                system.messageBox(say(session_,
                                      "To make sure BootBlock and Main BIOS Images options are checked when load ROM "
                                      "files' CMOS default function is checked!",
                                      "勾选载入 ROM 文件的 CMOS 默认值时，请确认已勾选引导块和主 BIOS 映像选项！"),
                                  title, os::mb::kOk);
                return;
            }
            if (main != boot &&
                system.messageBox(say(session_,
                                      "Load ROM file's CMOS defaults without updating Main BIOS Images and Boot Block "
                                      "together may cause unexpected result.\n Proceed anyway?",
                                      "载入 ROM 文件的 CMOS 默认值而不同时更新主 BIOS 映像和引导块可能导致意外结果。\n"
                                      " 仍要继续吗？"),
                                  title, os::mb::kIconInformation | os::mb::kYesNo) != os::mb::kAnswerYes)
                return;
        }
        if (given(slot::kNcbNumbers) && !given(slot::kAllNcb)) {
            std::uint32_t numbers = table.numbers(slot::kNcbNumbers);
            // Adds the ticked boxes to the numbers already given: a number of 1 and the third box,
            // 1 << 2, make 5. With all NCBs chosen the single numbers do not matter and this is
            // skipped.
            for (int box = IDC_SETUP_NCB_FIRST; box <= IDC_SETUP_NCB_LAST; ++box)
                if (view_.setupChecked(box)) numbers |= 1u << (box - IDC_SETUP_NCB_FIRST);
            table.setNumbers(slot::kNcbNumbers, numbers);
        }
        if (!selectsBlocks(table)) return;  // nothing chosen: nothing to say
        // onExit restarts the machine only with this set. A later failure sets guiErrorCode, which
        // holds the restart back.
        state_.flashStarted = true;
    } else {
        if (given(slot::kLoadCmos)) state_.flashStarted = true;
        if (!mac.empty()) {
            give(slot::kMac);
            table.addValue(slot::kMac, mac);
            state_.flashStarted = true;
        }
        if (!state_.flashStarted) return;  // neither a ROM file nor a CMOS or MAC choice
        // With a MAC address as well the run is no longer defaults only, and the whole sequence is
        // used.
        defaultsOnly = given(slot::kLoadCmos) && mac.empty();
    }

    // the password guards what this action writes, the MAC address typed on the Setup page
    // included: so it is asked once the options say what that is
    if (checkPassword() != 0) return;

    // The permission was asked by the timer, not here; the text it left is both the refusal and
    // its explanation.
    if (!state_.ecMessage.empty()) {
        system.messageBox(state_.ecMessage, say(session_, "Cannot Update BIOS", "无法更新 BIOS"), os::mb::kIconWarning);
        session_.guiErrorCode = err::kEcNotPermitted;
        return;
    }

    DialogFlashView flashView(session_, view_, state_, behaviour);
    int code = update::runDialogFlash(session_, flashView,
                                      defaultsOnly ? update::DialogFlash::CmosDefaults : update::DialogFlash::Whole);
    if (code != 0 || !defaultsOnly) session_.guiErrorCode = code;

    if (flashView.cmosReached) {
        // The flash may have blocked the input, and the user has to be able to answer the message
        // box that follows.
        core::blockUserInput(session_, false);
        if (code == 0 && !romLoaded) {
            const std::uint32_t choice = table.numbers(slot::kLoadCmos);
            const bool cmos = given(slot::kLoadCmos);
            // Choice 1 alone gives "System Optimal CMOS defaults are loaded"; choice 2 with a MAC
            // address gives "System Failsafe CMOS defaults and MAC address are updated".
            const char* kind = choice == 1 ? "Optimal" : choice == 2 ? "Failsafe" : "";
            const char* chineseKind = choice == 1 ? "最佳" : choice == 2 ? "安全" : "";
            std::string text = cmos ? say(session_, "System ", "系统") + say(session_, kind, chineseKind) +
                                          say(session_, " CMOS defaults", " CMOS 默认值")
                                    : std::string();
            if (given(slot::kMac)) {
                // Forgotten once it is written, so a later action without a typed address does not
                // write it again.
                table.forget(slot::kMac);
                text += cmos ? say(session_, " and MAC address are updated", "和 MAC 地址已更新")
                             : say(session_, "MAC address is updated", "MAC 地址已更新");
            } else {
                text += say(session_, " are loaded", "已载入");
            }
            system.messageBox(text, title, os::mb::kIconInformation);
        }
    }

    if (code == 0) {
        core::blockUserInput(session_, false);
        // The question comes only after an automatic flash without a restart option. A yes gives
        // the reboot option, which is why the options are tested again below instead of using this
        // value.
        const bool restartGiven = given(slot::kReboot) || given(slot::kForceReboot);
        if (state_.autoFlash && !restartGiven &&
            system.messageBox(say(session_, "System must restart to have the changes take effect.\nDo you want to restart now?",
                                  "系统必须重新启动才能使更改生效。\n现在重新启动吗？"),
                              title, os::mb::kIconInformation | os::mb::kYesNo) == os::mb::kAnswerYes)
            give(slot::kReboot);
        if (given(slot::kReboot) || given(slot::kForceReboot)) {
            // The restart itself is done by onExit. The click is posted, so it is handled after
            // this action has returned and its scope has ended.
            view_.postClick(Button::Exit);
        } else if (given(slot::kMeEntire) && (session_.update.me.capabilities & update::me_capability::kEntire) != 0) {
            // the new ME firmware runs only after the machine was switched off
            if (const base::WarningEntry* warning = session_.options.warnings.find(warn::kPowerOffRequired))
                system.messageBox(warning->text, title, os::mb::kIconWarning);
        }
    }

    // Also covers a failed run, which passes by the two calls above.
    core::blockUserInput(session_, false);
    update::ReleaseBlockBuffer(session_);
    if (session_.guiErrorCode != 0) showCode(session_.guiErrorCode, say(session_, "Problem Programming BIOS", "刷写 BIOS 出错").c_str());
}

void MainDialog::onSave() {
    if (busy()) return;
    const std::optional<std::string> path = view_.chooseSaveFile();
    if (!path) return;
    FlagScope saving(state_.saving);
    // Declared after the saving flag and so destroyed before it: the waiting clicks are dispatched
    // while the flag is still set.
    ButtonsDisabled buttons(session_, view_);
    options::OptionTable& table = session_.options.table;
    view_.resetMap(kMapGrey);
    view_.showPage(Page::Progress);
    view_.refresh();
    // /O names the file for this call only: a later Flash must not see it given
    const bool wasGiven = table.isGiven(slot::kSave);
    // The option may already carry a name from the command line; it is put back after the save.
    const std::optional<std::string> previous = table.valueText(slot::kSave);
    table.addValue(slot::kSave, *path);
    core::blockUserInput(session_, true);
    view_.resetMap(kKeepColour);
    // With an EC the flash session is closed while the dialog waits, so it is opened for this read
    // and closed right after it.
    if (session_.flash.ecPresent) (void)platform::openFlashService(session_);
    const int code = update::SaveBiosToFile(session_, view_.progress(ProgressKind::Read));
    if (session_.flash.ecPresent) platform::closeFlashService(session_);
    view_.setStatus(endStage(session_, code), "");
    // The saved name is removed first, then the earlier one restored. The forget comes last, so
    // that the option ends as not given whatever the calls before it marked.
    table.addValue(slot::kSave, std::nullopt);
    if (previous) table.addValue(slot::kSave, *previous);
    if (!wasGiven) table.forget(slot::kSave);
    session_.guiErrorCode = code;
    if (code != 0) showCode(code, say(session_, "Problem Saving BIOS", "保存 BIOS 出错").c_str());
    core::blockUserInput(session_, false);
}

void MainDialog::onExit() {
    if (busy()) return;
    view_.closeDialog();
    const options::OptionTable& table = session_.options.table;
    const bool restart = table.isGiven(slot::kReboot) || table.isGiven(slot::kForceReboot);
    // A restart needs all three: a restart option, no error from the last action, and an action
    // that really started. Otherwise the dialog just closes.
    if (!restart || session_.guiErrorCode != 0 || !state_.flashStarted) return;
    // Without an EC the session stayed open as long as the dialog did, so it is closed here,
    // before the restart.
    if (!session_.flash.ecPresent) platform::closeFlashService(session_);
    (void)core::restartSystem(session_);
}

void MainDialog::onResume() {
    // With an EC the session is opened per action, so there is nothing to reopen. A failure to
    // open is recorded in guiErrorCode and so also keeps onExit from restarting.
    if (!session_.flash.ecPresent) session_.guiErrorCode = platform::openFlashService(session_);
}

// Collects what the loaded image tells about itself and offers it to the view. A view with the
// full pages takes it from there; for the others the lines after showLoadedFile set the fields and
// options directly.
void showFileInformation(update::Session& session, DialogView& view, const std::string& name) {
    options::OptionTable& table = session.options.table;
    rom::RomState& rom = session.rom;
    LoadedFile file;
    file.name = name;
    file.meOnlyImage = rom.image.meOnly;
    if (!rom.image.meOnly && rom.model) {
        // The ID may have been read already; it is fetched only when the flag says it was not. If
        // reading fails the field keeps its default.
        if (!rom.fileRomIdRead && rom::GetFileRomId(*rom.model, rom.fileRomId) == 0) rom.fileRomIdRead = true;
        if (rom.fileRomIdRead) file.fileRomId = std::string(rom::romIdText(rom.fileRomId));
        // The count stops at 8, so an image with 10 NCB blocks is reported with 8.
        for (const rom::BlockEntry& block : rom.model->blocks)
            if (block.kind == rom::block_kind::kNcb && file.ncbCount < 8) ++file.ncbCount;
    }
    // the MAC address the image's boot block carries
    const std::span<const std::uint8_t> bytes(rom.image.bytes);
    const std::uint32_t bootBlock = session.flash.bootBlockSize;
    // The boot block is taken as the last bootBlockSize bytes of the image. The size test is
    // required, because last() with more bytes than the span holds is undefined; an unknown boot
    // block size of 0 skips the search.
    if (bootBlock != 0 && bytes.size() >= bootBlock)
        if (auto record = update::findMaRecord(bytes.last(bootBlock))) file.macLength = static_cast<int>(record->dataLength());
    if (view.showLoadedFile(file)) return;
    // The fallback path marks the options itself, so flashSteps finds the ROM file and the main
    // BIOS given, provided they are allowed.
    if (table.isAllowed(slot::kRomFile)) table.markGiven(slot::kRomFile);
    if (!rom.image.meOnly && rom.model) {
        if (rom.fileRomIdRead) view.setField(IDC_INFO_FILE_ROM_ID, file.fileRomId);
        // the main BIOS image is what a loaded file is for
        view.setSetupCheck(IDC_SETUP_MAIN_BIOS, true);
        if (table.isAllowed(slot::kMainBios)) table.markGiven(slot::kMainBios);
    }
    view.setField(IDC_INFO_ROM_FILE, name);
    view.showPage(Page::Information);
}

}  // namespace gui
