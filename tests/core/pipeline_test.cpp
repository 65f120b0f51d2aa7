// Mode selection, the stage loop, whole runs and the OEM SMI value.
#include "core/pipeline.h"

#include <gtest/gtest.h>

#include "core/output.h"
#include "options/slots.h"
#include "support/run_fixture.h"

namespace core {
namespace {

using testing_support::RunFixture;
namespace slot = options::slot;

// Checks how a run chooses between GUI and console mode, which stages each mode leaves to the
// generic handler, and what whole runs leave behind. Some tests call selectMode, windowsStageHook
// or genericStage alone; others go through the fixture's run and inspect the exit value, console
// text, message boxes and recorded error. The expected banner is printed by printBanner in a
// fixture of its own, so the comparisons follow its text instead of repeating it.
std::string banner() {
    RunFixture f;
    printBanner(f.session);
    return f.system.console;
}

// Works from the last character, adds each hex digit shifted left by 4 bits per place, and keeps
// the low byte. Shift counts repeat after 32: in 1100000022 the two leading ones land on shifts 0
// and 4, adding 0x11 to 0x22 for 0x33.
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

TEST(OemSmi, Stage9WithoutTheOptionDoesNothing) {
    RunFixture f;
    EXPECT_TRUE(genericStage(f.session, 9, {}));
    EXPECT_TRUE(f.system.calls.empty());
}

TEST(SelectMode, NoArgumentsMeansGuiWithoutAConsole) {
    RunFixture f;
    f.system.inputCodePage = 850;
    // An argument count of 1 is the program name alone. The input code page set above must
    // reappear in the first output call, and no AllocConsole may follow.
    StageHook hook = selectMode(f.session, 1);
    EXPECT_EQ(hook, &windowsStageHook);
    EXPECT_TRUE(f.session.run.guiMode);
    EXPECT_EQ(f.system.calls, (std::vector<std::string>{"SetConsoleOutputCP 850", "SetProcessAffinityMask 1"}));
}

TEST(SelectMode, ArgumentsAllocateAConsoleWithTheBuildsCodePage) {
    struct Case {
        base::Language language;
        bool redirected;
        std::vector<std::string> calls;
    };
    // The last call selects the build language's code page, 1252 or 936, after any AllocConsole.
    // Redirection removes AllocConsole and nothing else.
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
        EXPECT_FALSE(f.session.run.guiMode);
        EXPECT_EQ(f.system.calls, c.calls);
    }
}

TEST(StageHook, DecidesWhichStagesTheGenericHandlerRuns) {
    RunFixture console;
    RunFixture gui;
    gui.session.run.guiMode = true;
    // A true result keeps the stage from the generic handler. GUI mode holds back all the stages
    // listed here, while a console run lets them through.
    for (int stage : {2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
        SCOPED_TRACE(stage);
        EXPECT_FALSE(windowsStageHook(console.session, stage, {}));
        EXPECT_TRUE(windowsStageHook(gui.session, stage, {}));
    }
    EXPECT_FALSE(windowsStageHook(console.session, 15, {}));
    EXPECT_FALSE(windowsStageHook(gui.session, 15, {}));
    EXPECT_FALSE(windowsStageHook(console.session, 5, {}));
    for (int stage : {16, 17}) {
        EXPECT_TRUE(windowsStageHook(console.session, stage, {}));
        EXPECT_TRUE(windowsStageHook(gui.session, stage, {}));
    }
}

TEST(Run, ConsoleRunPrintsTheBannerAndEndsNormally) {
    RunFixture f;
    EXPECT_EQ(f.run({"ORBWIN.exe", "/S"}), 0) << f.system.console;
    // The banner ends in \r, so the \n after it is what moves the output below the bottom border.
    EXPECT_EQ(f.system.console,
              banner() + "\n- ROM ID of current system: BRDX1000\n- Program ended normally.\n<Press Any Key....>\n");
    EXPECT_EQ(f.system.keyReads, 1);
    EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(0u));
    EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string("No Error")));
    EXPECT_TRUE(f.system.messageBoxes.empty());
}

// Cancel counts as a normal end: the exit value is 0, with no console text and no wait for a key.
TEST(Run, GuiStartShowsTheNoticeAndCancelEndsTheRun) {
    RunFixture f;
    f.system.messageBoxAnswers = {os::mb::kAnswerCancel};
    EXPECT_EQ(f.run({"ORBWIN.exe"}), 0);
    ASSERT_EQ(f.system.messageBoxes.size(), 1u);
    EXPECT_EQ(f.system.messageBoxes[0].type, os::mb::kOkCancel | os::mb::kIconInformation);
    EXPECT_EQ(f.system.messageBoxes[0].text.rfind("To ensure that no other program interferes", 0), 0u);
    EXPECT_EQ(f.system.console, "");
    EXPECT_EQ(f.system.keyReads, 0);
    EXPECT_FALSE(f.session.run.defaultConfig.has_value());  // stage 1 ended at the notice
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

TEST(Run, GuiRecordsTheDialogsErrorCodeButExitsWithZero) {
    RunFixture f;
    // Takes the place of the dialogs, reporting 38 through the session while returning 0. The
    // failure then shows in the recorded code and message, so the exit value alone does not reveal
    // it.
    f.session.dialogApplication = [](Session& s) {
        s.run.guiErrorCode = 38;
        return 0;
    };
    EXPECT_EQ(f.run({"ORBWIN.exe"}), 0);
    EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(38u));
    EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string("Error: Problem writting flash")));
}

TEST(Stages, HelpEndsTheRunWithTheBanner) {
    RunFixture f;
    f.session.options.table.markGiven(slot::kHelp);
    // Help ends the run inside the stage; exitValueOf turns that end into a value the test can
    // compare.
    EXPECT_EQ(f.exitValueOf([&] { genericStage(f.session, 3, {}); }), 0);
    EXPECT_EQ(f.system.console.rfind(banner(), 0), 0u);
}

TEST(Stages, QuietInstallsTheSilentSink) {
    RunFixture f;
    std::vector<std::string> args = {"ORBWIN.exe", "BIOS.ROM", "/Q"};
    f.session.options.table.markGiven(slot::kQuiet);
    genericStage(f.session, 3, args);
    // Compares the installed function itself, since an empty console would not tell a silent sink
    // from a stage that had nothing to print.
    EXPECT_EQ(f.session.run.outputSink, &silentPrint);
}

TEST(Stages, LoadCmosDefaultsWithoutBiosSupportOnlyWarns) {
    RunFixture f;
    f.session.options.table.markGiven(slot::kLoadCmos);
    f.session.run.cmosDefaultsSupported = false;
    genericStage(f.session, 12, {});
    EXPECT_EQ(f.system.console, "- Warning: BIOS doesn't support load CMOS defaults. Load CMOS canceled.\n");
}

TEST(Stages, FileNamesBeginWithNeitherSlashNorDash) {
    EXPECT_TRUE(isFileName("BIOS.ROM"));
    EXPECT_FALSE(isFileName("/P"));
    EXPECT_FALSE(isFileName("-p"));
    // An empty name begins with neither character and is still refused.
    EXPECT_FALSE(isFileName(""));
}

}  // namespace
}  // namespace core
