// The main dialog's decisions in whole GUI-mode runs: the program started without arguments
// against a simulated board, its dialog driven through a recording view.
#include "gui/main_dialog.h"

#include <deque>
#include <map>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "base/file_io.h"
#include "core/power.h"
#include "gui/dialog_ids.h"
#include "options/slots.h"
#include "support/recorded_progress.h"
#include "support/flash_checks.h"
#include "support/run_fixture.h"
#include "base/byte_reader.h"
#include "sim/bios.h"
#include "support/board_images.h"
#include "support/filled_image.h"
#include "support/pseudo_random.h"
#include "support/test_files.h"
#include "rom/rom_image_model.h"
#include "rom/setup_data.h"
#include "sim/password_service.h"
#include "tools/romkit/image_builder.h"
#include "update/cmos.h"
#include "update/event_log.h"
#include "update/me_firmware.h"

namespace gui {
namespace {

namespace slot = options::slot;
using testing_support::Range;
using testing_support::RunFixture;

/// The board line's main BIOS: everything below the NVRAM and the boot block.
constexpr Range kMainBios{0x00000, 0x60000};

/// What the dialog showed and asked for.
struct RecordingView : DialogView {
    void setTitle(const std::string& text) override { title = text; }
    void enableButton(Button button, bool on) override { enabled[button] = on; }
    bool buttonEnabled(Button button) override { return enabled[button]; }
    std::optional<std::string> chooseRomFile() override { return romFile; }
    std::optional<std::string> chooseSaveFile() override { return saveFile; }
    void setField(int control, const std::string& text) override { fields[control] = text; }
    bool setupChecked(int control) override { return checks[control]; }
    void setSetupCheck(int control, bool on) override { checks[control] = on; }
    void setSetupEnabled(int control, bool on) override { setupEnabled[control] = on; }
    std::string macText() override { return mac; }
    void showPage(Page shown) override { page = shown; }
    void resetMap(std::uint32_t colour) override { mapResets.push_back(colour); }
    void setStatus(const std::string& label, const std::string& name) override { statuses.push_back(label + name); }
    platform::FlashProgress* progress(ProgressKind kind) override {
        testing_support::RecordedProgress& routine = routines[kind];
        routine.call = [this, kind, &routine](std::uint32_t position, std::uint32_t, std::uint32_t) {
            ++progressCalls[kind];
            if (position == testing_support::kProgressStart) {
                lastRegion = routine.regions.back();
                if (duringPass) duringPass();
            }
        };
        return &routine;
    }
    void refresh() override {}
    void setMeWriting(bool on) override { meWritingShown = on; }
    int runModelessDialog(int resource) override {
        prompts.push_back(resource);
        return modelessResult;
    }
    bool enterPassword(update::SecretText& typed) override {
        passwordCapacity = typed.capacity();
        ++passwordPrompts;
        if (!password) return false;  // Cancel
        for (char c : *password) (void)typed.push(c);
        return true;
    }
    void postClick(Button button) override { posted.push_back(button); }
    void killTimer() override { timerKilled = true; }
    void closeDialog() override { closed = true; }
    void setShutdownBlockReason(bool set) override {
        blockReason = set;
        blockReasonCalls.push_back(set);
    }

    std::string title;
    std::map<Button, bool> enabled;
    std::optional<std::string> romFile;
    std::optional<std::string> saveFile;
    std::map<int, std::string> fields;
    std::map<int, bool> checks;
    std::map<int, bool> setupEnabled;
    std::string mac;
    std::optional<Page> page;
    std::vector<std::uint32_t> mapResets;
    std::vector<std::string> statuses;
    std::map<ProgressKind, int> progressCalls;
    std::function<void()> duringPass;  // runs at the start of every pass (the message pump's place)
    std::string lastRegion;            // the region the last pass started on
    std::map<ProgressKind, testing_support::RecordedProgress> routines;
    std::deque<Button> posted;
    bool timerKilled = false;
    bool closed = false;
    bool blockReason = false;
    std::vector<bool> blockReasonCalls;
    std::vector<int> prompts;  // the modeless dialogs run, in order
    int modelessResult = 2;
    std::optional<std::string> password;  // what the user types into 10300; nothing: Cancel
    std::size_t passwordCapacity = 0;
    int passwordPrompts = 0;
    bool meWritingShown = false;
};

/// Takes the restart in the machine's place.
struct RecordingStandIn : core::PowerStandIn {
    // The request is kept as its text, for example "power restart (orderly)", and no restart
    // follows. An empty list at the end of a run means that no restart was requested.
    void take(core::Session&, core::PowerRequest request) override {
        requests.push_back(std::string(core::powerRequestText(request)));
    }
    std::vector<std::string> requests;
};

/// The dialog application of a GUI-mode run, playing a script of user actions.
struct ScriptedDialog : core::MessageBoxFrontEnd {
    int runDialog(core::Session& session) override {
        MainDialog dialog(static_cast<update::Session&>(session), view);
        open = &dialog;
        dialog.initialise();
        script(dialog);
        state = dialog.state();
        open = nullptr;
        return 0;
    }
    core::CmosLayoutAnswer askCmosLayoutChange(core::Session&, bool) override {
        return open ? open->askCmosLayoutChange() : core::CmosLayoutAnswer::Quit;
    }
    void pumpMessages(core::Session&) override {
        if (duringPump) duringPump();
    }
    MainDialog* open = nullptr;
    RecordingView view;
    std::function<void(MainDialog&)> script;
    std::function<void()> duringPump;  // what the message queue delivers when the dialog pumps it
    DialogState state;
};

/// Delivers the clicks the dialog posted to itself, in order.
void deliverPosted(MainDialog& dialog, RecordingView& view) {
    // The queue is checked again after each click, so a click posted by a handler is delivered
    // too: a Flash that posts Exit leads to both in one call. The entry is removed before its
    // handler runs, which leaves the handler free to post more. Buttons other than Flash and Exit
    // are dropped.
    while (!view.posted.empty()) {
        const Button button = view.posted.front();
        view.posted.pop_front();
        if (button == Button::Flash) dialog.onFlash();
        if (button == Button::Exit) dialog.onExit();
    }
}

struct GuiRun : RunFixture {
    explicit GuiRun(const nlohmann::json& patch = nlohmann::json::object(), base::Language language = base::Language::English)
        : RunFixture(language) {
        if (!patch.empty()) useBoard(testing_support::makeBoard(patch));
        board->flash.load(testing_support::boardLineImage(100));
        before.assign(board->flash.contents().begin(), board->flash.contents().end());
        image = testing_support::boardLineImage(200);
        romFile = testing_support::writeTestFile("bios.rom", image);
        session.frontEnds.gui = &dialog;
        session.powerStandIn = &standIn;
        dialog.view.romFile = romFile;
    }
    /// The program started without arguments; its exit value.
    int runGui() { return run({"ORBWIN.exe"}); }
    std::optional<std::uint32_t> recordedError() const {
        auto value = record("ErrorCode");
        if (!value || !std::holds_alternative<std::uint32_t>(*value)) return std::nullopt;
        return std::get<std::uint32_t>(*value);
    }

    ScriptedDialog dialog;
    RecordingStandIn standIn;
    // The flash contents before the run, the reference for every byte that should stay as it was.
    std::vector<std::uint8_t> before;
    // The contents of the ROM file. A test that flashes something else has to replace this as
    // well, since the final comparison reads it.
    std::vector<std::uint8_t> image;
    std::string romFile;
};

TEST(MainDialog, OpenShowsTheFileAndFlashProgramsTheMainBios) {
    GuiRun f;
    // Set by the callback that runs during the flash and checked after the run. It starts as
    // false, so the later check also fails if the callback never ran.
    bool refusedWhileFlashing = false;
    f.dialog.script = [&](MainDialog& dialog) {
        EXPECT_EQ(f.dialog.view.title, "ORBWIN v.4.47");
        EXPECT_FALSE(f.dialog.view.enabled[Button::Flash]);
        dialog.onOpen();
        EXPECT_EQ(f.dialog.view.fields[IDC_INFO_ROM_FILE], f.romFile);
        EXPECT_EQ(f.dialog.view.fields[IDC_INFO_FILE_ROM_ID], "BRDX1000");
        EXPECT_TRUE(f.dialog.view.checks[IDC_SETUP_MAIN_BIOS]);
        EXPECT_TRUE(f.dialog.view.enabled[Button::Flash]);
        // Installed after Open so that it takes effect during the Flash below. It calls the
        // handlers again from inside onFlash, as a message pump could, and each of them has to
        // return without effect while the dialog is busy.
        f.dialog.view.duringPass = [&] {
            // what the pump may deliver between passes changes nothing
            refusedWhileFlashing = dialog.refusesShutdown() && dialog.busy();
            EXPECT_TRUE(f.dialog.view.blockReason);
            EXPECT_FALSE(f.dialog.view.enabled[Button::Exit]);
            dialog.onFlash();
            dialog.onExit();
            dialog.onOpen();
            // A save name is supplied so that Save would have somewhere to write. Without it the
            // missing file checked after the run would prove nothing. It is cleared again so that
            // the name does not outlast this pass.
            f.dialog.view.saveFile = testing_support::testFileName("during.rom");
            dialog.onSave();
            f.dialog.view.saveFile.reset();
            dialog.onTimer();
            // The timer handler must not post a second Flash or an Exit while the first flash is
            // still running.
            EXPECT_TRUE(f.dialog.view.posted.empty());
        };
        dialog.onFlash();
        EXPECT_FALSE(dialog.busy());
        EXPECT_FALSE(dialog.refusesShutdown());
        // Without a restart option a finished flash leaves the dialog open, so the user closes it
        // with Exit.
        EXPECT_FALSE(f.dialog.view.closed);
        dialog.onExit();
        EXPECT_TRUE(f.dialog.view.closed);
    };
    EXPECT_EQ(f.runGui(), 0);
    EXPECT_TRUE(refusedWhileFlashing);
    EXPECT_FALSE(base::readWholeFile(testing_support::testFileName("during.rom")));  // no Save mid-flash
    EXPECT_EQ(f.dialog.view.page, Page::Progress);
    ASSERT_FALSE(f.dialog.view.statuses.empty());
    EXPECT_EQ(f.dialog.view.statuses.back(), "Done.");
    EXPECT_GT(f.dialog.view.progressCalls[ProgressKind::Erase], 0);
    EXPECT_GT(f.dialog.view.progressCalls[ProgressKind::Verify], 0);
    // Exactly one set and one clear for the whole flash: the block is held across all passes and
    // not released between them.
    EXPECT_EQ(f.dialog.view.blockReasonCalls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(f.dialog.state.flashStarted);
    EXPECT_EQ(f.recordedError(), 0u);
    // no restart was asked for: Exit restarts nothing
    EXPECT_TRUE(f.standIn.requests.empty());
    testing_support::expectFlashProgrammed(f.board->flash, f.before, f.image, {kMainBios});
}

TEST(MainDialog, AFileThatIsNoRomImageIsRefusedAndRecorded) {
    GuiRun f;
    std::vector<std::uint8_t> odd(0x8000, 0x11);
    const std::string name = testing_support::writeTestFile("odd.rom", odd);
    f.dialog.view.romFile = name;
    f.dialog.script = [&](MainDialog& dialog) {
        dialog.onOpen();
        EXPECT_FALSE(f.dialog.view.enabled[Button::Flash]);
        EXPECT_FALSE(f.session.options.table.isGiven(slot::kRomFile));
        dialog.onExit();
    };
    EXPECT_EQ(f.runGui(), 30);  // the exit value tells what the record tells
    bool shown = false;
    for (const auto& box : f.system.messageBoxes)
        if (box.caption == "Invalid ROM File" && box.text == name + " doesn't appear to be a ROM file.") shown = true;
    EXPECT_TRUE(shown);
    EXPECT_EQ(f.recordedError(), 30u);
    EXPECT_EQ(std::vector<std::uint8_t>(f.board->flash.contents().begin(), f.board->flash.contents().end()), f.before);
}

TEST(MainDialog, EveryAbortOfFlashRestoresItsStateAndLeavesTheFlash) {
    struct Case {
        const char* name;
        std::function<void(GuiRun&)> arrange;
        const char* text;     // the message box the abort shows; null: none
        unsigned recorded;    // the registry's error code
    };
    const Case cases[] = {
        {"MAC without Boot Block", [](GuiRun& f) { f.dialog.view.mac = "00E04C123456"; },
         "To make sure BootBlock option is checked before you updating the MAC address!", 0},
        {"nothing selected", [](GuiRun& f) { f.dialog.view.checks.clear(); f.session.options.table.forget(slot::kMainBios); },
         nullptr, 0},
        {"EC refuses", [](GuiRun&) {}, "EC busy", 58},
        {"ROM file CMOS defaults without the blocks",
         [](GuiRun& f) {
             auto& table = f.session.options.table;
             table.forget(slot::kMainBios);
             table.markGiven(slot::kLoadCmos);
             table.setNumbers(slot::kLoadCmos, 4);
         },
         "To make sure BootBlock and Main BIOS Images options are checked when load ROM files' CMOS default function is "
         "checked!",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiRun f;
        const bool ecCase = std::string(c.name) == "EC refuses";
        f.dialog.script = [&](MainDialog& dialog) {
            dialog.onOpen();
            c.arrange(f);
            if (ecCase) {
                // the EC's refusal arrives with the timer, after the dialog has opened
                f.session.flash.ecRecord.emplace();
                f.session.flash.ecRecord->flags = 0x40;
                dialog.onTimer();
                f.session.flash.ecRecord.reset();
                EXPECT_FALSE(dialog.state().ecMessage.empty());
            }
            f.system.messageBoxes.clear();
            dialog.onFlash();
            EXPECT_FALSE(dialog.busy());
            EXPECT_FALSE(f.dialog.view.blockReason);
            EXPECT_TRUE(f.dialog.view.enabled[Button::Exit]);
            EXPECT_EQ(f.system.executionState, 0x80000000u);  // ES_CONTINUOUS alone: awake no more
            if (c.text && !ecCase) {
                ASSERT_EQ(f.system.messageBoxes.size(), 1u);
                EXPECT_NE(f.system.messageBoxes[0].text.find(c.text), std::string::npos) << f.system.messageBoxes[0].text;
            } else if (ecCase) {
                ASSERT_EQ(f.system.messageBoxes.size(), 1u);
                EXPECT_EQ(f.system.messageBoxes[0].caption, "Cannot Update BIOS");
            } else {
                EXPECT_TRUE(f.system.messageBoxes.empty());
            }
            dialog.onExit();
        };
        EXPECT_EQ(f.runGui(), static_cast<int>(c.recorded));
        EXPECT_EQ(f.recordedError(), c.recorded);
        EXPECT_EQ(std::vector<std::uint8_t>(f.board->flash.contents().begin(), f.board->flash.contents().end()), f.before);
    }
}

// The image is embedded before the run starts, so initialise already decides on the automatic
// flash. The timer then posts the Flash click, and the answer to the restart question decides
// whether the reboot option is set and a restart is requested.
TEST(MainDialog, AnEmbeddedImageWithBlocksFlashesByItselfAndRestartsTheBoard) {
    for (const int answer : {os::mb::kAnswerYes, os::mb::kAnswerNo}) {
        SCOPED_TRACE(answer);
        GuiRun f;
        f.session.rom.image.embedded = f.image;
        f.session.options.table.markGiven(slot::kMainBios);
        // The answers are used up in the order in which the boxes appear, so an additional box
        // before the restart question would shift them.
        f.system.messageBoxAnswers = {os::mb::kAnswerOk, answer};  // the start-up notice, the restart question
        f.dialog.script = [&](MainDialog& dialog) {
            EXPECT_TRUE(dialog.state().autoFlash);
            dialog.onTimer();
            EXPECT_TRUE(f.dialog.view.timerKilled);
            // The image is fixed in an automatic flash, so the user must not be able to open
            // another file.
            EXPECT_FALSE(f.dialog.view.enabled[Button::Open]);
            ASSERT_EQ(f.dialog.view.posted, (std::deque<Button>{Button::Flash}));
            deliverPosted(dialog, f.dialog.view);
            // A flash that ends in a restart may have closed the dialog through its own posted
            // Exit. Calling Exit again is needed only when it did not.
            if (!f.dialog.view.closed) dialog.onExit();
        };
        EXPECT_EQ(f.runGui(), 0);
        // The user's answer is stored as the reboot option, the same option that the command line
        // sets.
        EXPECT_EQ(f.session.options.table.isGiven(slot::kReboot), answer == os::mb::kAnswerYes);
        EXPECT_EQ(f.standIn.requests,
                  answer == os::mb::kAnswerYes ? std::vector<std::string>{"power restart (orderly)"} : std::vector<std::string>{});
        testing_support::expectFlashProgrammed(f.board->flash, f.before, f.image, {kMainBios});
        // the machine the test runs on is never asked to restart
        for (const std::string& call : f.system.calls) EXPECT_FALSE(call.starts_with("ExitWindowsEx")) << call;
    }
}

TEST(MainDialog, AnEmbeddedClearEventLogEmptiesTheLogOfTheNvramTheDialogWrites) {
    // the embedded command line "/P /CLNEVNLOG": the NVRAM is written from the board's own
    // with its event log cleared, as the console does it
    constexpr Range kNvram{0x60000, 0x10000};
    GuiRun f(nlohmann::json{{"bios", {{"nvramRecords", true}}}});
    sim::writeFactoryData(*f.board);
    f.before.assign(f.board->flash.contents().begin(), f.board->flash.contents().end());
    f.session.rom.image.embedded = f.image;
    f.session.options.table.markGiven(slot::kMainBios);
    f.session.options.table.markGiven(slot::kClearEventLog);
    f.system.messageBoxAnswers = {os::mb::kAnswerOk, os::mb::kAnswerNo};  // the start-up notice, no restart
    f.dialog.script = [&](MainDialog& dialog) {
        dialog.onTimer();
        deliverPosted(dialog, f.dialog.view);
        dialog.onExit();
    };
    EXPECT_EQ(f.runGui(), 0);
    EXPECT_EQ(f.recordedError(), 0u);
    std::vector<std::uint8_t> expected = f.before;
    std::copy_n(f.image.begin() + kMainBios.offset, kMainBios.size, expected.begin() + kMainBios.offset);
    std::span<std::uint8_t> nvram = std::span(expected).subspan(kNvram.offset, kNvram.size);
    const std::optional<std::uint32_t> at = update::findNvramRecord(nvram.first(0x1000), update::kEventLogRecord);
    ASSERT_TRUE(at);
    const std::uint16_t used = static_cast<std::uint16_t>(nvram[*at + 8] | nvram[*at + 9] << 8);
    ASSERT_GT(used, 16);  // the board's log holds entries: a log left as it was cannot pass
    std::fill(nvram.begin() + *at + 16, nvram.begin() + *at + used, std::uint8_t{0xFF});
    nvram[*at + 8] = 16;
    nvram[*at + 9] = 0;
    testing_support::expectFlashProgrammed(f.board->flash, f.before, expected, {kMainBios, kNvram});
}

TEST(MainDialog, ExitRestartsOnlyAfterASuccessfulFlashSinceTheRestartChoice) {
    struct Case {
        const char* name;
        bool failWrite;
        bool changeChoiceAfterFlash;
        bool restarts;
    };
    const Case cases[] = {
        {"flashed", false, false, true},
        {"the flash failed", true, false, false},
        {"the restart box changed after the flash", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiRun f;
        if (c.failWrite) f.board->flash.faults.push_back({sim::FlashOp::Program, 0, 0});
        f.dialog.script = [&](MainDialog& dialog) {
            dialog.onOpen();
            f.session.options.table.markGiven(slot::kReboot);
            dialog.onFlash();
            if (c.changeChoiceAfterFlash) dialog.restartChoiceChanged();
            // a successful flash with /REBOOT posts Exit itself
            if (f.dialog.view.posted.empty()) f.dialog.view.posted.push_back(Button::Exit);
            deliverPosted(dialog, f.dialog.view);
        };
        EXPECT_EQ(f.runGui(), c.failWrite ? err::kWriteFlash : 0);
        EXPECT_EQ(!f.standIn.requests.empty(), c.restarts);
    }
}

TEST(MainDialog, SaveWritesTheFlashAndLeavesNoSaveOptionBehind) {
    GuiRun f;
    const std::string saved = testing_support::testFileName("saved.rom");
    f.dialog.view.saveFile = saved;
    f.dialog.script = [&](MainDialog& dialog) {
        dialog.onSave();
        // Save borrows the save option for its own run. Both the given flag and the file name have
        // to be gone afterwards, or a later Flash would find a save request that the user did not
        // make there.
        EXPECT_FALSE(f.session.options.table.isGiven(slot::kSave));
        EXPECT_FALSE(f.session.options.table.valueText(slot::kSave));
        dialog.onExit();
    };
    EXPECT_EQ(f.runGui(), 0);
    EXPECT_EQ(f.dialog.view.page, Page::Progress);
    // The map is reset twice, first to grey and then with its colour kept, and the order counts.
    EXPECT_EQ(f.dialog.view.mapResets, (std::vector<std::uint32_t>{kMapGrey, kKeepColour}));
    EXPECT_GT(f.dialog.view.progressCalls[ProgressKind::Read], 0);
    auto file = base::readWholeFile(saved);
    ASSERT_TRUE(file);
    // The comparison covers the length as well as the bytes, so a shortened save fails.
    EXPECT_EQ(*file, f.before);
    EXPECT_EQ(f.recordedError(), 0u);
}

TEST(MainDialog, TheProgressPageEndsWithDoneOrFailed) {
    struct Case {
        const char* name;
        base::Language language;
        bool save;                            // Save, else Flash
        std::optional<sim::FlashFault> fault;
        const char* stage;
    };
    const Case cases[] = {
        {"a flash", base::Language::English, false, std::nullopt, "Done."},
        {"a flash whose programming fails", base::Language::English, false, sim::FlashFault{sim::FlashOp::Program, 0, 0},
         "Failed."},
        {"a save", base::Language::English, true, std::nullopt, "Done."},
        {"a save whose read fails", base::Language::English, true, sim::FlashFault{sim::FlashOp::Read, 2, 0}, "Failed."},
        {"a flash whose programming fails, Chinese", base::Language::SimplifiedChinese, false,
         sim::FlashFault{sim::FlashOp::Program, 0, 0}, "失败。"},
        {"a save, Chinese", base::Language::SimplifiedChinese, true, std::nullopt, "完成。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiRun f(nlohmann::json::object(), c.language);
        if (c.fault) f.board->flash.faults.push_back(*c.fault);
        f.dialog.view.saveFile = testing_support::testFileName("stage.rom");
        f.dialog.script = [&](MainDialog& dialog) {
            if (c.save) {
                dialog.onSave();
            } else {
                dialog.onOpen();
                dialog.onFlash();
            }
            dialog.onExit();
        };
        // the run ends with the code it records: the failure's, or 0
        const int exitValue = f.runGui();
        EXPECT_EQ(f.recordedError(), static_cast<std::uint32_t>(exitValue));
        ASSERT_FALSE(f.dialog.view.statuses.empty());
        EXPECT_EQ(f.dialog.view.statuses.back(), c.stage);
        EXPECT_EQ(exitValue != 0, c.fault.has_value());
    }
}

TEST(MainDialog, SaveDisablesTheButtonsAndDropsTheClicksThatCameMeanwhile) {
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "a ROM file loaded" : "no ROM file");
        GuiRun f;
        const std::string saved = testing_support::testFileName("saved.rom");
        std::map<Button, bool> duringSave;
        std::string regionDuringSave = "not asked";
        int flashesTried = 0;
        f.dialog.script = [&](MainDialog& dialog) {
            // the dialog's buttons as its resource has them, Flash disabled by the start-up
            for (Button button : {Button::Open, Button::Save, Button::Exit}) f.dialog.view.enabled[button] = true;
            if (loaded) dialog.onOpen();
            std::map<Button, bool> before = f.dialog.view.enabled;
            f.dialog.view.saveFile = saved;
            // the region a Flash before the Save left behind; the Save's reading names none
            f.dialog.view.lastRegion = "NVRAM.";
            f.dialog.view.duringPass = [&] {
                if (duringSave.empty()) duringSave = f.dialog.view.enabled;
                regionDuringSave = f.dialog.view.lastRegion;
            };
            // the clicks queued while the file was read reach the dialog when the Save pumps
            // its messages at its end, each a full action if it ran
            f.dialog.duringPump = [&] {
                ++flashesTried;
                dialog.onFlash();
                dialog.onOpen();
                dialog.onExit();
            };
            dialog.onSave();
            f.dialog.duringPump = nullptr;
            for (Button button : {Button::Open, Button::Flash, Button::Save, Button::Exit})
                EXPECT_EQ(f.dialog.view.enabled[button], before[button]) << static_cast<int>(button);
            EXPECT_FALSE(f.dialog.view.closed);
            dialog.onExit();
        };
        EXPECT_EQ(f.runGui(), 0);
        for (Button button : {Button::Open, Button::Flash, Button::Save, Button::Exit})
            EXPECT_FALSE(duringSave[button]) << static_cast<int>(button);
        EXPECT_EQ(flashesTried, 1);
        EXPECT_EQ(regionDuringSave, "");
        EXPECT_EQ(base::readWholeFile(saved), f.before);
        // nothing flashed: the board's flash is what it was
        EXPECT_EQ(std::vector<std::uint8_t>(f.board->flash.contents().begin(), f.board->flash.contents().end()), f.before);
        EXPECT_EQ(f.dialog.view.progressCalls[ProgressKind::Erase], 0);
    }
}

// Loading a file puts the CMOS choice back to what the embedded command line asked for. Options
// given there survive the load, and a CMOS option given only on the Setup page is withdrawn.
TEST(MainDialog, OpenPresetsTheCmosChoiceFromTheEmbeddedCommandLine) {
    struct Case {
        const char* name;
        int embeddedOption;      // given on the embedded command line; 0: none
        // One bit per option number: /L1 is 1 << 1 = 2 and /L2 is 1 << 2 = 4.
        std::uint32_t numbers;   // its /Ln mask
        int checked;             // the radio the load leaves checked
        bool destroyKept;        // /C is still given after the load
        bool loadKept;           // /Ln is still given after the load
    };
    const Case cases[] = {
        {"nothing embedded", 0, 0, IDC_SETUP_CMOS_NOTHING, false, false},
        {"/C embedded", slot::kDestroyCmos, 0, IDC_SETUP_CMOS_DESTROY, true, false},
        {"/L1 embedded", slot::kLoadCmos, 2, IDC_SETUP_CMOS_CURRENT_FAILSAFE, false, true},
        {"/L2 embedded", slot::kLoadCmos, 4, IDC_SETUP_CMOS_FILE_OPTIMAL, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiRun f;
        auto& table = f.session.options.table;
        auto& embedded = f.session.options.embedded;
        f.dialog.script = [&](MainDialog& dialog) {
            // Set inside the script, after initialise and before Open, because the load is the
            // step that reads the snapshot.
            embedded.presetFromEmbedded = true;
            // One zero entry for every slot, so an option counts as embedded only when its own
            // entry is set below.
            embedded.givenSnapshot.assign(slot::kSlotCount, 0);
            if (c.embeddedOption) {
                embedded.givenSnapshot[static_cast<std::size_t>(c.embeddedOption)] = 1;
                table.markGiven(c.embeddedOption);
                if (c.numbers) table.setNumbers(slot::kLoadCmos, c.numbers);
            }
            // what the Setup page gave since, not on the embedded command line, is withdrawn
            if (c.embeddedOption != slot::kDestroyCmos && c.embeddedOption != slot::kLoadCmos)
                table.markGiven(slot::kDestroyCmos);
            // The neutral radio starts out checked, so the cases with an embedded option also show
            // that the load unchecks it.
            f.dialog.view.checks[IDC_SETUP_CMOS_NOTHING] = true;
            dialog.onOpen();
            // The loop includes both ends and relies on the radio identifiers being consecutive.
            // It checks every radio, so two checked at once would fail.
            for (int radio = IDC_SETUP_CMOS_NOTHING; radio <= IDC_SETUP_CMOS_DESTROY; ++radio)
                EXPECT_EQ(f.dialog.view.checks[radio], radio == c.checked) << radio;
            EXPECT_EQ(table.isGiven(slot::kDestroyCmos), c.destroyKept);
            EXPECT_EQ(table.isGiven(slot::kLoadCmos), c.loadKept);
            dialog.onExit();
        };
        EXPECT_EQ(f.runGui(), 0);
    }
}

// Starts at 0x70000 and ends at 0x80000. The main BIOS ends at 0x60000, so the 0x10000 bytes
// between the two hold the NVRAM and belong to neither range.
constexpr Range kBootBlock{0x70000, 0x10000};
// The wrong entries used below share its first four characters, so one search for that prefix
// finds a leak of either the right or a mistyped password.
constexpr const char* kPassword = "Secr3t";
constexpr std::uint8_t kSalt[] = {0x51, 0x7A, 0x03, 0xC4, 0x9E, 0x22, 0x10, 0x6B};

// Builds the patch that GuiRun passes to makeBoard. The board description is derived from the
// password, the salt and the text that the BIOS is to show after checking an entry.
nlohmann::json passwordBoard(std::string_view biosText = {}) {
    return {{"bios", {{"frameVersion", "0x200"}, {"password", sim::passwordDescription(kPassword, kSalt, biosText)}}}};
}

// Text and caption must match in full and belong to the same box.
bool shownBox(const os::FakeSystem& system, const std::string& text, const std::string& caption) {
    for (const auto& box : system.messageBoxes)
        if (box.text == text && box.caption == caption) return true;
    return false;
}

// Searches for a fragment in texts and captions alike, which suits both a long message and the
// check that a password appears nowhere.
bool anyBoxHolds(const os::FakeSystem& system, std::string_view text) {
    for (const auto& box : system.messageBoxes)
        if (box.text.find(text) != std::string::npos || box.caption.find(text) != std::string::npos) return true;
    return false;
}

TEST(MainDialog, FlashAsksForTheBiosPasswordAndOnlyTheRightOneFlashes) {
    struct Case {
        const char* name;
        std::optional<std::string> typed;  // nothing: Cancel
        const char* biosText;
        std::uint32_t recorded;
        const char* box;      // the one message box shown, with its caption; none when empty
        const char* caption;
    };
    const Case cases[] = {
        {"the right password", std::string(kPassword), "", 0, "", ""},
        {"a wrong password of the right length", std::string("Secr3x"), "", 79, "Error: Invalid Password.",
         "Problem Programming BIOS"},
        {"one character too many", std::string("Secr3tX"), "", 79, "Error: Invalid Password.", "Problem Programming BIOS"},
        {"nothing typed", std::string(), "", 79, "Error: Invalid Password.", "Problem Programming BIOS"},
        {"Cancel", std::nullopt, "", 82, "", ""},
        {"the BIOS's text on the right password", std::string(kPassword), "Password accepted.", 0, "Password accepted.",
         "ORBWIN"},
        {"the BIOS's text on a wrong password", std::string("Secr3x"), "Invalid password, 2 attempts left.", 79,
         "Invalid password, 2 attempts left.", "ORBWIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiRun f(passwordBoard(c.biosText));
        f.dialog.view.password = c.typed;
        std::size_t boxesBefore = 0;
        f.dialog.script = [&](MainDialog& dialog) {
            dialog.onOpen();
            boxesBefore = f.system.messageBoxes.size();
            dialog.onFlash();
            EXPECT_FALSE(dialog.busy());
            dialog.onExit();
        };
        EXPECT_EQ(f.runGui(), static_cast<int>(c.recorded));
        EXPECT_EQ(f.dialog.view.passwordPrompts, 1);
        // room for one character past the BIOS's length, so that a longer entry is refused
        EXPECT_EQ(f.dialog.view.passwordCapacity, std::string_view(kPassword).size() + 1);
        EXPECT_EQ(f.recordedError(), c.recorded);
        EXPECT_FALSE(f.dialog.view.blockReason);
        if (*c.box) {
            EXPECT_TRUE(shownBox(f.system, c.box, c.caption));
            EXPECT_EQ(f.system.messageBoxes.size(), boxesBefore + 1);
        } else {
            EXPECT_EQ(f.system.messageBoxes.size(), boxesBefore) << f.system.messageBoxes.back().text;
        }
        EXPECT_FALSE(anyBoxHolds(f.system, "Secr"));
        EXPECT_EQ(f.system.console.find("Secr"), std::string::npos);
        for (const std::string& line : f.board->operationLog()) EXPECT_EQ(line.find("Secr"), std::string::npos) << line;
        if (c.recorded == 0)
            testing_support::expectFlashProgrammed(f.board->flash, f.before, f.image, {kMainBios});
        else
            EXPECT_EQ(std::vector<std::uint8_t>(f.board->flash.contents().begin(), f.board->flash.contents().end()),
                      f.before);
    }
}

// The counterpart to the password cases: without a password in the board description, Flash goes
// straight on and never opens the entry dialog.
TEST(MainDialog, ABoardWithoutAPasswordIsNotAskedForOne) {
    GuiRun f;
    f.dialog.script = [&](MainDialog& dialog) {
        dialog.onOpen();
        dialog.onFlash();
        dialog.onExit();
    };
    EXPECT_EQ(f.runGui(), 0);
    EXPECT_EQ(f.dialog.view.passwordPrompts, 0);
    testing_support::expectFlashProgrammed(f.board->flash, f.before, f.image, {kMainBios});
}

// Needs no GUI run, since the text depends only on the session's language and on whether the boot
// block is already given. With /B given only /C is recommended, otherwise both are.
TEST(MainDialog, TheCmosLayoutPromptSaysWhatItRecommends) {
    struct Case {
        base::Language language;
        bool bootBlockGiven;
        const char* text;
    };
    const Case cases[] = {
        {base::Language::English, true,
         "CMOS Layout difference between System ROM and ROM File has detected.\nORB recommend adding /C commands of your "
         "original input commands.\n\n              Press \"Accept\" button to accept ORB's recommendation.\n"
         "              Press \"Force\" button to keep original input commands.\n              Press \"Quit\" button "
         "to quit flash.\n"},
        {base::Language::English, false,
         "CMOS Layout difference between System ROM and ROM File has detected.\nORB recommend adding /B, /C commands of "
         "your original input commands.\n\n              Press \"Accept\" button to accept ORB's recommendation.\n"
         "              Press \"Force\" button to keep original input commands.\n              Press \"Quit\" button "
         "to quit flash.\n"},
        {base::Language::SimplifiedChinese, true,
         "检测到系统 ROM 与 ROM 文件的 CMOS 布局不同。\nORB 建议在原输入命令中加入 /C 命令。\n\n"
         "              按“接受”按钮接受 ORB 的建议。\n              按“强制”按钮保留原输入命令。\n"
         "              按“退出”按钮退出刷写。\n"},
        {base::Language::SimplifiedChinese, false,
         "检测到系统 ROM 与 ROM 文件的 CMOS 布局不同。\nORB 建议在原输入命令中加入 /B, /C 命令。\n\n"
         "              按“接受”按钮接受 ORB 的建议。\n              按“强制”按钮保留原输入命令。\n"
         "              按“退出”按钮退出刷写。\n"},
    };
    for (const Case& c : cases) {
        RunFixture f(c.language);
        EXPECT_EQ(cmosLayoutPromptText(f.session, c.bootBlockGiven), c.text);
    }
    // Only 6 and 7 have a meaning of their own. Every other value tried here becomes Quit, so
    // closing the prompt in an unexpected way never counts as consent to flash.
    EXPECT_EQ(cmosLayoutAnswerOf(6), core::CmosLayoutAnswer::Accept);
    EXPECT_EQ(cmosLayoutAnswerOf(7), core::CmosLayoutAnswer::Force);
    for (int closed : {2, 0, 1, -1}) EXPECT_EQ(cmosLayoutAnswerOf(closed), core::CmosLayoutAnswer::Quit);
}

/// The board line's image with a setup-data module whose CMOS layout checksum is 0x5A.
std::vector<std::uint8_t> imageWithCmosLayout(std::uint32_t seed) {
    romkit::SetupPlan setup;
    // Chosen to differ from the value 0x11 that the layout test puts into the board's CMOS
    // register.
    setup.layoutChecksum = 0x5A;
    return testing_support::imageWithSetupData(seed, kBootBlock.size, setup);
}

TEST(MainDialog, ACmosLayoutDifferenceIsAnsweredInDialog10200) {
    struct Case {
        const char* name;
        int result;  // what dialog 10200 returned
        std::uint32_t recorded;
        std::vector<Range> programmed;  // nothing: the flash is untouched
        bool checksumDestroyed;
    };
    const Case cases[] = {
        {"Accept adds the boot block and the CMOS checksum", 6, 0, {kMainBios, kBootBlock}, true},
        {"Force keeps the options", 7, 0, {kMainBios}, false},
        {"Quit flashes nothing", 2, 82, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiRun f;
        f.board->cmos[update::kCmosLayoutRegister] = 0x11;
        f.image = imageWithCmosLayout(200);
        f.dialog.view.romFile = testing_support::writeTestFile("layout.rom", f.image);
        f.dialog.view.modelessResult = c.result;
        const auto cmosBefore = f.board->cmos;
        f.dialog.script = [&](MainDialog& dialog) {
            dialog.onOpen();
            dialog.onFlash();
            EXPECT_FALSE(dialog.busy());
            EXPECT_EQ(f.dialog.view.checks[IDC_SETUP_BOOT_BLOCK], c.checksumDestroyed);
            EXPECT_EQ(f.dialog.view.checks[IDC_SETUP_CMOS_DESTROY], c.checksumDestroyed);
            dialog.onExit();
        };
        EXPECT_EQ(f.runGui(), static_cast<int>(c.recorded));
        EXPECT_EQ(f.dialog.view.prompts, std::vector<int>{IDD_CMOS_LAYOUT});
        EXPECT_EQ(f.recordedError(), c.recorded);
        if (c.programmed.empty())
            EXPECT_EQ(std::vector<std::uint8_t>(f.board->flash.contents().begin(), f.board->flash.contents().end()),
                      f.before);
        else
            testing_support::expectFlashProgrammed(f.board->flash, f.before, f.image, c.programmed);
        EXPECT_EQ(f.board->cmos != cmosBefore, c.checksumDestroyed);
        EXPECT_EQ(shownBox(f.system, "Update Cancel.", "Problem Programming BIOS"), c.recorded == 82);
    }
}

TEST(MainDialog, ACmosChecksumThatCannotBeWrittenIsReportedAfterTheFlash) {
    // Accept adds /C; the driver's write of the checksum's high byte then fails
    GuiRun f;
    f.board->cmos[update::kCmosLayoutRegister] = 0x11;
    f.board->faults.failedPortWrites = {{0x71, 2}};
    f.image = imageWithCmosLayout(200);
    f.dialog.view.romFile = testing_support::writeTestFile("layout.rom", f.image);
    f.dialog.view.modelessResult = 6;
    const auto cmosBefore = f.board->cmos;
    f.dialog.script = [&](MainDialog& dialog) {
        dialog.onOpen();
        dialog.onFlash();
        dialog.onExit();
    };
    EXPECT_EQ(f.runGui(), 53);  // a GUI run ends with the code it records
    EXPECT_EQ(f.recordedError(), 53u);
    testing_support::expectFlashProgrammed(f.board->flash, f.before, f.image, {kMainBios, kBootBlock});
    EXPECT_EQ(f.board->cmos, cmosBefore) << "the bad-checksum mark is written back";
    EXPECT_TRUE(shownBox(f.system, "Error: Writting CMOS data", "Problem Programming BIOS"));
}

// An ME board: 1 MB of 4 KB blocks, the descriptor's 4 KB, the ME area up to 512 KB, the BIOS
// region above.
using testing_support::me_image::kMeEnd;
using testing_support::me_image::kMeStart;
constexpr std::uint32_t kMeVersionOffset = testing_support::me_image::kVersionOffset;


// Describes a board whose BIOS reports an ME area. The ignition part is 0x10000 bytes long and
// starts at kMeStart. The key entireUpdate is written only to switch the support off, so leaving
// it out means supported.
nlohmann::json meBoard(bool entireSupported) {
    nlohmann::json record = {{"start", kMeStart}, {"ignition", 0x10000}, {"end", kMeEnd}, {"biosSize", 0x80000},
                             {"version", "11.8.1500"}, {"versionOffset", kMeVersionOffset}};
    if (!entireSupported) record["entireUpdate"] = false;
    return {{"flash", {{"size", testing_support::me_image::kFlashSize}, {"blockSize", 0x1000}}}, {"bios", {{"frameVersion", 0x100}, {"me", record}}}};
}

TEST(MainDialog, AnEmbeddedFullImageWithMeEntireFlashesTheWholeFlash) {
    GuiRun f(meBoard(true));
    ASSERT_TRUE(f.board->flash.load(testing_support::fullMeImage(100, 11, 8, 1400)));
    sim::writeFactoryData(*f.board);
    f.before.assign(f.board->flash.contents().begin(), f.board->flash.contents().end());
    f.image = testing_support::fullMeImage(200, 11, 8, 1600);
    f.session.rom.image.embedded = f.image;
    for (int option : {slot::kMainBios, slot::kBootBlock, slot::kNvram, slot::kMeEntire})
        f.session.options.table.markGiven(option);
    f.system.messageBoxAnswers = {os::mb::kAnswerOk, os::mb::kAnswerNo};  // the start-up notice, no restart
    bool meWritten = false;
    std::string meRegion;
    f.dialog.view.duringPass = [&] {
        if (f.dialog.view.meWritingShown && !meWritten) meRegion = f.dialog.view.lastRegion;
        meWritten = meWritten || f.dialog.view.meWritingShown;
    };
    f.dialog.script = [&](MainDialog& dialog) {
        dialog.onTimer();
        ASSERT_EQ(f.dialog.view.posted, (std::deque<Button>{Button::Flash}));
        deliverPosted(dialog, f.dialog.view);
        EXPECT_FALSE(dialog.state().meWriting);
        if (!f.dialog.view.closed) dialog.onExit();
    };
    EXPECT_EQ(f.runGui(), 0);
    EXPECT_EQ(f.recordedError(), 0u);
    EXPECT_TRUE(meWritten);
    EXPECT_EQ(meRegion, "ME Entire Firmware.");  // the Progress page's stage names the ME region
    EXPECT_FALSE(f.dialog.view.meWritingShown);
    EXPECT_TRUE(std::equal(f.image.begin(), f.image.end(), f.board->flash.contents().begin(), f.board->flash.contents().end()));
    // no restart: the power-off the new ME firmware needs is told
    EXPECT_TRUE(anyBoxHolds(f.system, "System must power-off to have the changes take effect!"));
}

TEST(MainDialog, TheAutomaticFlashRefusesAnMeUpdateTheBiosDoesNotSupport) {
    GuiRun f(meBoard(false));
    ASSERT_TRUE(f.board->flash.load(testing_support::fullMeImage(100, 11, 8, 1400)));
    sim::writeFactoryData(*f.board);
    f.before.assign(f.board->flash.contents().begin(), f.board->flash.contents().end());
    f.session.rom.image.embedded = testing_support::fullMeImage(200, 11, 8, 1600);
    for (int option : {slot::kMainBios, slot::kMeEntire}) f.session.options.table.markGiven(option);
    f.dialog.script = [&](MainDialog& dialog) {
        dialog.onTimer();
        EXPECT_TRUE(f.dialog.view.timerKilled);
        EXPECT_EQ(f.dialog.view.posted, (std::deque<Button>{Button::Exit}));
        deliverPosted(dialog, f.dialog.view);
    };
    EXPECT_EQ(f.runGui(), 85);
    EXPECT_TRUE(shownBox(f.system, "BIOS does not support ME Entire firmware update.\nCancel the BIOS flash progress!!",
                         "Invalid Embedded ROM File"));
    EXPECT_EQ(f.recordedError(), 85u);
    EXPECT_EQ(std::vector<std::uint8_t>(f.board->flash.contents().begin(), f.board->flash.contents().end()), f.before);
}

TEST(MainDialog, OpenChecksTheMeDataOfAFileOnABoardThatUpdatesMe) {
    struct Case {
        const char* name;
        bool damaged;       // the "$BTS" tag of the last 4 KB overwritten
        const char* error;  // after the file's name; none when the load succeeds
    };
    const Case cases[] = {
        {"a full-flash image", false, nullptr},
        {"a descriptor file without its BIOS region's tag", true, " ROM data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiRun f(meBoard(true));
        std::vector<std::uint8_t> file = testing_support::fullMeImage(200, 11, 8, 1600);
        if (c.damaged) std::fill(file.end() - 0x200, file.end() - 0x200 + 4, 0x00);
        const std::string name = testing_support::writeTestFile("full.rom", file);
        f.dialog.view.romFile = name;
        f.dialog.script = [&](MainDialog& dialog) {
            dialog.onOpen();
            EXPECT_EQ(f.dialog.view.enabled[Button::Flash], c.error == nullptr);
            EXPECT_EQ(f.session.options.table.isGiven(slot::kRomFile), c.error == nullptr);
            EXPECT_EQ(dialog.state().meDataValid, c.error == nullptr);
            dialog.onExit();
        };
        EXPECT_EQ(f.runGui(), c.error ? 30 : 0);
        if (c.error) {
            EXPECT_TRUE(shownBox(f.system, "Can not analyze the " + name + c.error, "Invalid ROM File"));
            EXPECT_EQ(f.recordedError(), 30u);
        } else {
            EXPECT_EQ(f.dialog.view.fields[IDC_INFO_FILE_ROM_ID], "BRDX1000");
        }
    }
}

TEST(MainDialog, AMacAddressTypedWithoutARomFileIsGuardedByThePassword) {
    GuiRun f(passwordBoard());
    f.dialog.view.mac = "001122334455";
    f.dialog.view.password = std::string("Secr3x");
    f.dialog.script = [&](MainDialog& dialog) {
        dialog.onFlash();
        dialog.onExit();
    };
    EXPECT_EQ(f.runGui(), 79);
    EXPECT_EQ(f.dialog.view.passwordPrompts, 1);
    EXPECT_EQ(f.recordedError(), 79u);
    EXPECT_EQ(std::vector<std::uint8_t>(f.board->flash.contents().begin(), f.board->flash.contents().end()), f.before);
    for (const std::string& line : f.board->operationLog()) EXPECT_EQ(line.find("erase"), std::string::npos) << line;
}

TEST(MainDialog, AnIgnitionUpdateOnABoardWithMeEntireSupportWritesTheIgnitionAreaAlone) {
    GuiRun f(meBoard(true));
    ASSERT_TRUE(f.board->flash.load(testing_support::fullMeImage(100, 11, 8, 1400)));
    sim::writeFactoryData(*f.board);
    f.before.assign(f.board->flash.contents().begin(), f.board->flash.contents().end());
    f.image = testing_support::fullMeImage(200, 11, 8, 1600);
    f.session.rom.image.embedded = f.image;
    // No BIOS block is given, so the ME ignition part is the only area that this run may program.
    f.session.options.table.markGiven(slot::kMeIgnition);
    f.system.messageBoxAnswers = {os::mb::kAnswerOk, os::mb::kAnswerNo};
    f.dialog.script = [&](MainDialog& dialog) {
        dialog.onTimer();
        ASSERT_EQ(f.dialog.view.posted, (std::deque<Button>{Button::Flash}));
        // The second byte of the record must be 3. If the record has fewer than two bytes, 0xFF is
        // compared instead, which fails cleanly and avoids reading past the end.
        deliverPosted(dialog, f.dialog.view);
        // the record the dialog keeps for another Flash is the start-up's, about ME Entire
        EXPECT_EQ(f.session.update.me.record.size() > 1 ? f.session.update.me.record[1] : 0xFF, 3);
        if (!f.dialog.view.closed) dialog.onExit();
    };
    EXPECT_EQ(f.runGui(), 0);
    EXPECT_EQ(f.recordedError(), 0u);
    // The range begins at kMeStart and has the 0x10000 bytes that meBoard declares as the ignition
    // part. The rest of the ME area and the BIOS region must keep their old contents although the
    // image differs there too.
    testing_support::expectFlashProgrammed(f.board->flash, f.before, f.image, {Range{kMeStart, 0x10000}});
}

}  // namespace
}  // namespace gui
