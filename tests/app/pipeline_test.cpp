// Mode selection, the stage loop, whole runs and the OEM SMI value.
#include "app/pipeline.h"

#include <functional>
#include <ios>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "core/exception_barrier.h"
#include "core/flash_guards.h"
#include "core/output.h"
#include "options/slots.h"
#include "support/run_fixture.h"
#include "support/test_files.h"

namespace app {
namespace {

using testing_support::RunFixture;
namespace slot = options::slot;

// Drives mode selection, the stage hook and the generic stage handler against a faked system, from
// single calls up to whole runs, and compares what they leave behind: console text, recorded
// system calls, message boxes, recorded error values and exit values. Fixtures are local to a test
// or a case, so no state carries over between tests. Tests of one stage mark the option table by
// hand before calling genericStage, while the Run tests pass an argument list and let start-up
// fill it. The helper here prints through a fixture of its own, so the expected text follows the
// real banner.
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
    // Digits count from the end, four bits apiece, and the sum is cut to a byte: in "1A2B" the B
    // gives 0x0B, the 2 gives 0x20, and A and 1 land above bit 7. After eight characters the shift
    // starts again at 0, so "1100000022" is 0x22 + 0x01 + 0x10 = 0x33.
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
        // Counted before the stage runs, so commands the board has already recorded are left out
        // of the comparison.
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
    // The 850 set here comes back in the recorded SetConsoleOutputCP 850, which shows that the
    // output code page is taken from the input one.
    f.system.inputCodePage = 850;
    StageHook hook = selectMode(f.session, 1);
    EXPECT_EQ(hook, &windowsStageHook);
    EXPECT_TRUE(f.session.guiMode);
    // The whole list is compared, so an AllocConsole call in GUI mode would fail here too.
    EXPECT_EQ(f.system.calls, (std::vector<std::string>{"SetConsoleOutputCP 850", "SetProcessAffinityMask 1"}));
}

TEST(SelectMode, ArgumentsAllocateAConsoleWithTheBuildsCodePage) {
    struct Case {
        base::Language language;
        bool redirected;
        std::vector<std::string> calls;
    };
    // The first two calls are the same as in GUI mode. The code page is then set a second time,
    // after AllocConsole, because it belongs to the console the process is attached to and not to
    // the process.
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
        // The count includes the program name, so 3 stands for two real arguments and 1, as in the
        // test above, for none.
        selectMode(f.session, 3);
        EXPECT_FALSE(f.session.guiMode);
        EXPECT_EQ(f.system.calls, c.calls);
    }
}

TEST(StageHook, DecidesWhichStagesTheGenericHandlerRuns) {
    RunFixture console;
    RunFixture gui;
    gui.session.guiMode = true;
    // A false return leaves the stage to the generic handler, and true means the hook has dealt
    // with it. These stages therefore run generically in console mode and are held back in GUI
    // mode.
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
    // Restart and shutdown belong to the hook in both modes, unlike Cleanup, which it leaves to
    // the generic handler in both.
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
    // The one key read answers the "Press Any Key" prompt that closes the console text.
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
    // rfind with position 0 can match at the very start alone, so this is a "begins with" test
    // that yields 0 on success.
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
    // After OK the run goes on and may show more boxes, so the test asks for at least one and
    // looks at the first.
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

/// The board's hardware, which throws from the SMI request that makes the chip's first erase
/// (as the simulator's bookkeeping does when memory runs out), and from the cleanup's release
/// of the SMI buffer.
class ThrowingHardware : public platform::HardwareAccess {
public:
    ThrowingHardware(platform::HardwareAccess& inner, const sim::FlashChip& chip, std::function<void()> thrower,
                     bool atFirstErase, bool inCleanup)
        : inner_(inner), chip_(chip), thrower_(std::move(thrower)), atFirstErase_(atFirstErase), inCleanup_(inCleanup) {}
    std::uint8_t* mapPhysicalMemory(std::uint32_t address, std::uint32_t length) override {
        return inner_.mapPhysicalMemory(address, length);
    }
    bool allocContiguousBuffer(std::uint32_t length, platform::ContiguousBuffer& out) override {
        return inner_.allocContiguousBuffer(length, out);
    }
    bool freeContiguousBuffer() override {
        if (inCleanup_) throwNow();
        return inner_.freeContiguousBuffer();
    }
    bool readPortByte(std::uint16_t port, std::uint8_t& value) override { return inner_.readPortByte(port, value); }
    // the SMI command byte written to the SMI port runs the BIOS at once
    bool writePortByte(std::uint16_t port, std::uint8_t value) override {
        const bool written = inner_.writePortByte(port, value);
        if (atFirstErase_ && chip_.changes() > 0 && thrown == 0) throwNow();
        return written;
    }
    std::uint16_t raiseSmi(std::uint16_t port, std::uint8_t value, std::uint32_t physical) override {
        const std::uint16_t answer = inner_.raiseSmi(port, value, physical);
        if (atFirstErase_ && chip_.changes() > 0 && thrown == 0) throwNow();
        return answer;
    }
    int thrown = 0;

private:
    void throwNow() {
        ++thrown;
        thrower_();
    }
    platform::HardwareAccess& inner_;
    const sim::FlashChip& chip_;
    std::function<void()> thrower_;
    bool atFirstErase_;
    bool inCleanup_;
};

std::optional<std::uint32_t> lockValue(const os::FakeSystem& system) {
    auto value = system.registryValue(os::RegistryRoot::CurrentUser,
                                      "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                                      "DisableLockWorkstation");
    if (!value || !std::holds_alternative<std::uint32_t>(*value)) return std::nullopt;
    return std::get<std::uint32_t>(*value);
}

TEST(Run, AnExceptionFromAnyLayerEndsThroughTheExitPath) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        bool atFirstErase;
        bool inCleanup;     // the exit path's cleanup throws too (memory is still short)
        bool failingErase;  // every erase fails: the run is failing with 37 when the cleanup throws
        int code;
        int thrown;         // how often the hardware threw
    };
    const auto badAlloc = [] { throw std::bad_alloc(); };
    const Case cases[] = {
        {"bad_alloc during the first erase", badAlloc, true, false, false, err::kAllocateMemory, 1},
        {"bad_alloc, and again in the cleanup", badAlloc, true, true, false, err::kAllocateMemory, 3},
        {"a file that cannot be read", [] { throw std::ios_base::failure("read"); }, true, false, false, err::kReadFile, 1},
        {"an exception of no standard type", [] { throw 7; }, true, true, false, err::kAllocateMemory, 3},
        // the exception comes out of the exit path of a failure: that failure's code stays
        {"bad_alloc in the cleanup of a failed erase", badAlloc, false, true, true, err::kEraseFlash, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        f.board->flash.load(testing_support::boardLineImage(100));
        sim::writeFactoryData(*f.board);
        const std::string rom = testing_support::writeTestFile("new.rom", testing_support::boardLineImage(200));
        if (c.failingErase) f.board->flash.faults.push_back({sim::FlashOp::Erase, 0, 0});
        ThrowingHardware hardware(*f.hardware, f.board->flash, c.thrower, c.atFirstErase, c.inCleanup);
        f.session.hardware = &hardware;
        f.system.acAction = 2;
        EXPECT_EQ(f.run({"ORBWIN.exe", rom, "/P", "/RETRY:1"}), c.code) << f.system.console;
        EXPECT_EQ(hardware.thrown, c.thrown);
        EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(static_cast<std::uint32_t>(c.code)));
        EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(f.session.options.errors.message(c.code)));
        // the guards are restored: the lock value, the power button, input and the execution state
        EXPECT_EQ(lockValue(f.system), 0u);
        EXPECT_EQ(f.system.acAction, 2u);
        EXPECT_FALSE(f.system.inputBlocked);
        EXPECT_EQ(f.system.executionState, 0x80000000u);
        EXPECT_EQ(f.system.keyReads, 1);
        EXPECT_EQ(f.system.calls.back(), "ExitProcess " + std::to_string(c.code));
    }
}

TEST(Run, AnExceptionAtTheNormalEndFailsTheRun) {
    // the run's last lines need memory too: an exception there is a failure, not a normal end
    struct ThrowingAtTheEnd : core::ConsoleFrontEnd {
        int show(core::Session& session, base::Severity severity, std::string_view text) override {
            if (text == "- Program ended normally.\n") throw std::bad_alloc();
            return ConsoleFrontEnd::show(session, severity, text);
        }
    } frontEnd;
    RunFixture f;
    f.session.frontEnd = &frontEnd;
    EXPECT_EQ(f.run({"ORBWIN.exe", "/S"}), err::kAllocateMemory) << f.system.console;
    EXPECT_NE(f.system.console.find("- Error: Problem allocating memory\n"), std::string::npos) << f.system.console;
    EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(22u));
    EXPECT_EQ(f.system.calls.back(), "ExitProcess 22");
}

TEST(Run, AnExceptionInAWindowProcedureEndsThroughTheExitPath) {
    // a window procedure's barrier, as the dialog's handlers run it: here during a flash, with
    // the guards set; in GUI mode the record carries the code, not the dialog's last error
    RunFixture f;
    struct Dialog : core::MessageBoxFrontEnd {
        int runDialog(core::Session& s) override {
            s.guiErrorCode = 30;
            core::enterFlashGuards(s);
            entered = lockValue(static_cast<os::FakeSystem&>(s.system));
            return core::exceptionBarrier(s, []() -> int { throw std::bad_alloc(); });
        }
        std::optional<std::uint32_t> entered;
    } dialog;
    f.session.frontEnds.gui = &dialog;
    EXPECT_EQ(f.run({"ORBWIN.exe"}), err::kAllocateMemory);
    EXPECT_EQ(dialog.entered, 1u);
    EXPECT_EQ(lockValue(f.system), 0u);
    EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(22u));
    EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string("Error: Problem allocating memory")));
    ASSERT_FALSE(f.system.messageBoxes.empty());
    EXPECT_EQ(f.system.messageBoxes.back().text, "Error: Problem allocating memory\n");
    EXPECT_EQ(f.system.keyReads, 0);
}

TEST(Stages, HelpEndsTheRunWithTheBanner) {
    RunFixture f;
    f.session.options.table.markGiven(slot::kHelp);
    // The stage ends the program instead of returning, so the call is wrapped in exitValueOf to
    // catch the exit value.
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
    // Called without exitValueOf because the stage is expected to return: the missing support
    // costs a warning and does not end the run.
    genericStage(f.session, Stage::CmosDefaults, {});
    EXPECT_EQ(f.system.console, "- Warning: BIOS doesn't support load CMOS defaults. Load CMOS canceled.\n");
}

TEST(Stages, FileNamesBeginWithNeitherSlashNorDash) {
    EXPECT_TRUE(isFileName("BIOS.ROM"));
    EXPECT_FALSE(isFileName("/P"));
    EXPECT_FALSE(isFileName("-p"));
    // An empty argument has no first character to look at and is not taken as a file name.
    EXPECT_FALSE(isFileName(""));
}

}  // namespace
}  // namespace app
