// Mode selection, the stage loop, whole runs and the OEM SMI value.
#include "app/pipeline.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "core/output.h"
#include "options/slots.h"
#include "support/run_fixture.h"
#include "support/test_files.h"

namespace app {
namespace {

using testing_support::RunFixture;
namespace slot = options::slot;

std::string banner() {
    RunFixture f;
    core::printBanner(f.session);
    return f.system.console;
}

TEST(OemSmi, ValueIsTheSumOfShiftedHexDigitsFromTheEnd) {
    struct Case {
        const char* text;
        std::uint8_t value;
    };
    const Case cases[] = {
        {"1A2B", 0x2B}, {"1a2b", 0x2B},       {"G1", 0x01},        {"", 0x00},
        {"FF", 0xFF},   {"12345678", 0x78},   {"1100000022", 0x33}, {"zz", 0x00},
        {"5", 0x05},    {"3G", 0x30},         // a non-digit still advances the shift
        {"A00000000", 0x0A},                  // the ninth character from the end lands on shift 32, that is 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(oemSmiValue(c.text), c.value);
    }
}

TEST(OemSmi, TheStageSendsTheValueOnlyWhenAskedTo) {
    struct Case {
        std::optional<std::string> value;
        std::vector<std::uint8_t> commands;  // what reaches the BIOS's SMI handler
    } cases[] = {{std::nullopt, {}}, {"1A2B", {0x2B}}, {"A00000000", {0x0A}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(none)"));
        RunFixture f;
        f.session.flash.smiPort = f.board->smiPort;  // as discovery found it
        if (c.value) {
            f.session.options.table.markGiven(slot::kOemSmi);
            f.session.options.table.addValue(slot::kOemSmi, *c.value);
        }
        const std::size_t before = f.board->smi.calls.size();
        genericStage(f.session, Stage::OemSmi, {});
        std::vector<std::uint8_t> commands;
        for (std::size_t i = before; i < f.board->smi.calls.size(); ++i) commands.push_back(f.board->smi.calls[i].command);
        EXPECT_EQ(commands, c.commands);
        EXPECT_TRUE(f.system.calls.empty());  // nothing of Windows is touched
        EXPECT_EQ(f.system.console, "");
    }
}

TEST(SelectMode, NoArgumentsMeansGuiWithoutAConsole) {
    RunFixture f;
    f.system.inputCodePage = 850;
    StageHook hook = selectMode(f.session, 1);
    EXPECT_EQ(hook, &windowsStageHook);
    EXPECT_TRUE(f.session.guiMode);
    EXPECT_EQ(f.system.calls, (std::vector<std::string>{"SetConsoleOutputCP 850", "SetProcessAffinityMask 1"}));
}

TEST(SelectMode, ArgumentsAllocateAConsoleWithTheBuildsCodePage) {
    struct Case {
        base::Language language;
        bool redirected;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {base::Language::English, false,
         {"SetConsoleOutputCP 437", "SetProcessAffinityMask 1", "AllocConsole", "SetConsoleOutputCP 1252"}},
        {base::Language::SimplifiedChinese, false,
         {"SetConsoleOutputCP 437", "SetProcessAffinityMask 1", "AllocConsole", "SetConsoleOutputCP 936"}},
        // output a script already redirected stays where it goes
        {base::Language::English, true, {"SetConsoleOutputCP 437", "SetProcessAffinityMask 1", "SetConsoleOutputCP 1252"}},
    };
    for (const Case& c : cases) {
        RunFixture f(c.language);
        f.system.redirected = c.redirected;
        selectMode(f.session, 3);
        EXPECT_FALSE(f.session.guiMode);
        EXPECT_EQ(f.system.calls, c.calls);
    }
}

TEST(StageHook, DecidesWhichStagesTheGenericHandlerRuns) {
    RunFixture console;
    RunFixture gui;
    gui.session.guiMode = true;
    for (Stage stage : {Stage::Parse, Stage::Help, Stage::LoadRom, Stage::ValidateRom, Stage::Save, Stage::OemSmi,
                        Stage::ProgramFlash, Stage::CmosChecksum, Stage::CmosDefaults, Stage::NamedBlocks,
                        Stage::MeFirmware}) {
        SCOPED_TRACE(static_cast<int>(stage));
        EXPECT_FALSE(windowsStageHook(console.session, stage, {}));
        EXPECT_TRUE(windowsStageHook(gui.session, stage, {}));
    }
    EXPECT_FALSE(windowsStageHook(console.session, Stage::Cleanup, {}));
    EXPECT_FALSE(windowsStageHook(gui.session, Stage::Cleanup, {}));
    EXPECT_FALSE(windowsStageHook(console.session, Stage::Dialog, {}));
    for (Stage stage : {Stage::Restart, Stage::Shutdown}) {
        EXPECT_TRUE(windowsStageHook(console.session, stage, {}));
        EXPECT_TRUE(windowsStageHook(gui.session, stage, {}));
    }
}

TEST(Run, ConsoleRunPrintsTheBannerAndEndsNormally) {
    RunFixture f;
    EXPECT_EQ(f.run({"ORBWIN.exe", "/S"}), 0) << f.system.console;
    EXPECT_EQ(f.system.console,
              banner() + "\n- ROM ID of current system: BRDX1000\n- Program ended normally.\n<Press Any Key....>\n");
    EXPECT_EQ(f.system.keyReads, 1);
    EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(0u));
    EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string("No Error")));
    EXPECT_TRUE(f.system.messageBoxes.empty());
}

TEST(Run, GuiStartShowsTheNoticeAndCancelEndsTheRun) {
    RunFixture f;
    f.system.messageBoxAnswers = {os::mb::kAnswerCancel};
    EXPECT_EQ(f.run({"ORBWIN.exe"}), 0);
    ASSERT_EQ(f.system.messageBoxes.size(), 1u);
    EXPECT_EQ(f.system.messageBoxes[0].type, os::mb::kOkCancel | os::mb::kIconInformation);
    EXPECT_EQ(f.system.messageBoxes[0].text.rfind("To ensure that no other program interferes", 0), 0u);
    EXPECT_EQ(f.system.console, "");
    EXPECT_EQ(f.system.keyReads, 0);
    EXPECT_FALSE(f.session.options.embedded.defaultConfig.has_value());  // start-up ended at the notice
}

TEST(Run, GuiNoticeTextComesFromTheStringResource) {
    RunFixture f;
    f.system.strings[10109] = "Close other programs.";
    f.system.messageBoxAnswers = {os::mb::kAnswerOk};
    EXPECT_EQ(f.run({"ORBWIN.exe"}), 0);
    ASSERT_FALSE(f.system.messageBoxes.empty());
    EXPECT_EQ(f.system.messageBoxes[0].text, "Close other programs.");
    EXPECT_EQ(f.system.keyReads, 0);
    EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string("No Error")));
}

TEST(Run, GuiEndsWithTheCodeItRecords) {
    // the dialog's last error, or the dialog application's own result, is the run's: the exit
    // value and the record tell the same, and a failure never exits with 0
    struct Case {
        const char* name;
        int guiErrorCode;  // what the dialog recorded last
        int result;        // what the dialog application returned
        std::uint32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"the dialog's last error", 38, 0, 38, "Error: Problem writting flash"},
        {"the windows could not be set up (no display)", 0, 61, 61, "Error: Initializing Windows GUI"},
        {"the dialog's error stays over the application's result", 30, 61, 30, "Error: Problem opening file for reading"},
        {"nothing went wrong", 0, 0, 0, "No Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        struct Dialog : core::MessageBoxFrontEnd {
            int runDialog(core::Session& s) override {
                s.guiErrorCode = guiErrorCode;
                return result;
            }
            int guiErrorCode = 0;
            int result = 0;
        } dialog;
        dialog.guiErrorCode = c.guiErrorCode;
        dialog.result = c.result;
        f.session.frontEnds.gui = &dialog;
        EXPECT_EQ(f.run({"ORBWIN.exe"}), static_cast<int>(c.code));
        EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(c.code));
        EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string(c.message)));
        EXPECT_EQ(f.system.keyReads, 0);
    }
}

TEST(Stages, HelpEndsTheRunWithTheBanner) {
    RunFixture f;
    f.session.options.table.markGiven(slot::kHelp);
    EXPECT_EQ(f.exitValueOf([&] { genericStage(f.session, Stage::Help, {}); }), 0);
    EXPECT_EQ(f.system.console.rfind(banner(), 0), 0u);
}

TEST(Stages, QuietInstallsTheSilentSink) {
    RunFixture f;
    std::vector<std::string> args = {"ORBWIN.exe", "BIOS.ROM", "/Q"};
    f.session.options.table.markGiven(slot::kQuiet);
    genericStage(f.session, Stage::Help, args);
    EXPECT_EQ(f.session.frontEnd, &f.session.frontEnds.quiet);
}

TEST(Stages, LoadCmosDefaultsWithoutBiosSupportOnlyWarns) {
    RunFixture f;
    f.session.options.table.markGiven(slot::kLoadCmos);
    f.session.flash.cmosDefaultsSupported = false;
    genericStage(f.session, Stage::CmosDefaults, {});
    EXPECT_EQ(f.system.console, "- Warning: BIOS doesn't support load CMOS defaults. Load CMOS canceled.\n");
}

TEST(Stages, FileNamesBeginWithNeitherSlashNorDash) {
    EXPECT_TRUE(isFileName("BIOS.ROM"));
    EXPECT_FALSE(isFileName("/P"));
    EXPECT_FALSE(isFileName("-p"));
    EXPECT_FALSE(isFileName(""));
}

}  // namespace
}  // namespace app
