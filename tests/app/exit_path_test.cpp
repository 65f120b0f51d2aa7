// The fail operation, the exit path, the registry record and the warning summary.
#include "app/exit_path.h"

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "core/output.h"
#include "platform/rom_verification.h"
#include "options/slots.h"
#include "support/run_fixture.h"

namespace app {
namespace {

using testing_support::RunFixture;
namespace slot = options::slot;

// Called directly and not through exitValueOf, because code 0 has to come back to the caller.
// Neither the console nor the system may see anything of it.
TEST(FailWith, CodeZeroReturnsWithoutAnyEffect) {
    RunFixture f;
    failWith(f.session, 0);
    EXPECT_EQ(f.system.console, "");
    EXPECT_TRUE(f.system.calls.empty());
}

struct FailCase {
    int code;
    // Not always the code itself: 47 ends with 46, and the undefined 88 ends with 0.
    int exitValue;
    // The console line without the key prompt, which the test appends itself.
    const char* printed;
    // The printed text without the leading "- " and the final line break. The message for 88 has a
    // line break of its own, so one remains in the record.
    const char* recordedMessage;
};

TEST(FailWith, PrintsTheMessageRecordsItWaitsForAKeyAndExits) {
    const FailCase cases[] = {
        {12, 12, "- Error: Invalid option\n", "Error: Invalid option"},
        {47, 46, "- Error: Invalid load current CMOS option\n", "Error: Invalid load current CMOS option"},
        {88, 0, "- Undefined Error ID\n\n", "Undefined Error ID\n"},
        {82, 82, "- Update Cancel.\n", "Update Cancel."},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.code);
        RunFixture f;
        // A nonzero code ends the program, so the call goes through exitValueOf, which hands back
        // the exit value.
        EXPECT_EQ(f.exitValueOf([&] { failWith(f.session, c.code); }), c.exitValue);
        EXPECT_EQ(f.system.console, std::string(c.printed) + "<Press Any Key....>\n");
        EXPECT_EQ(f.system.keyReads, 1);
        // ErrorCode holds the exit value and not the code passed in: failWith(47) records 46.
        EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(static_cast<std::uint32_t>(c.exitValue)));
        EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string(c.recordedMessage)));
    }
}

// The message is Chinese both on the console and in the record, while the key prompt stays
// English.
TEST(FailWith, ChineseBuildRecordsTheChineseMessage) {
    RunFixture f(base::Language::SimplifiedChinese);
    EXPECT_EQ(f.exitValueOf([&] { failWith(f.session, 62); }), 62);
    EXPECT_EQ(f.system.console, "- 错误: 程序已经运行\n<Press Any Key....>\n");
    EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string("错误: 程序已经运行")));
}

TEST(FailWith, TheRefusalNamesTheOptionInItsLineAndInTheRecord) {
    struct Case {
        base::Language language;
        const char* subject;
        const char* message;
    };
    const Case cases[] = {
        {base::Language::English, "/EC", "Error: /EC is not supported by this version."},
        {base::Language::SimplifiedChinese, "/HOLE:", "错误: 此版本不支持 /HOLE:。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunFixture f(c.language);
        // Has to be set before failWith, which puts it into the message. The same text then goes
        // to the console and to the record, in either language.
        f.session.output.errorSubject = c.subject;
        EXPECT_EQ(f.exitValueOf([&] { failWith(f.session, err::kNotSupportedByThisVersion); }), 89);
        EXPECT_EQ(f.system.console, "- " + std::string(c.message) + "\n<Press Any Key....>\n");
        EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(89u));
        EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string(c.message)));
    }
}

// Quiet takes two settings here, the option mark and the quiet front end. Silence does not extend
// to the registry: the error code is still recorded.
TEST(FailWith, QuietPrintsNothingAndDoesNotWait) {
    RunFixture f;
    f.session.options.table.markGiven(slot::kQuiet);
    f.session.frontEnd = &f.session.frontEnds.quiet;
    EXPECT_EQ(f.exitValueOf([&] { failWith(f.session, 30); }), 30);
    EXPECT_EQ(f.system.console, "");
    EXPECT_EQ(f.system.keyReads, 0);
    EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(30u));
}

// Only the message line is left out. The key prompt still appears, and the record still gets the
// full message for code 44.
TEST(FailWith, MessageAlreadyShownIsNotRepeated) {
    RunFixture f;
    f.session.output.messageAlreadyShown = true;
    EXPECT_EQ(f.exitValueOf([&] { failWith(f.session, 44); }), 44);
    EXPECT_EQ(f.system.console, "<Press Any Key....>\n");
    EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string("Error: ROM ID mismatch")));
}

TEST(FailWith, GuiModeShowsAMessageBoxAndNeverWaitsForAKey) {
    RunFixture f;
    f.session.guiMode = true;
    f.session.frontEnd = &f.session.frontEnds.messageBox;
    f.session.guiErrorCode = 39;
    EXPECT_EQ(f.exitValueOf([&] { failWith(f.session, 62); }), 62);
    ASSERT_EQ(f.system.messageBoxes.size(), 1u);
    EXPECT_EQ(f.system.messageBoxes[0].text, "Error: Program already running\n");
    EXPECT_EQ(f.system.keyReads, 0);
    // the record carries the failing code, as the exit value does, not what the dialog
    // recorded before
    EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(62u));
    EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string("Error: Program already running")));
}

// Code 0 ends the program here, whereas failWith returns on it. The record is written for a normal
// end too, with code 0 and the text "No Error".
TEST(ExitProgram, NormalEndRecordsNoError) {
    RunFixture f;
    EXPECT_EQ(f.exitValueOf([&] { exitProgram(f.session, 0); }), 0);
    EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(0u));
    EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string("No Error")));
}

// A failed registry write must not change the exit value or keep the program running; the key is
// simply absent afterwards.
TEST(ExitProgram, UnwritableRegistryStillEndsTheProcess) {
    RunFixture f;
    f.system.registryWritable = false;
    EXPECT_EQ(f.exitValueOf([&] { exitProgram(f.session, 31); }), 31);
    EXPECT_FALSE(f.system.registryKeyExists(os::RegistryRoot::LocalMachine, "Software\\QOR\\ORBWIN"));
}

TEST(WriteErrorRecord, KeyAndValueNamesComeFromTheStringResources) {
    RunFixture f;
    // 10108 names the key, 10110 the value for the code and 10111 the value for the message. The
    // message for code 5 is still found with only these three strings set.
    f.system.strings = {{10108, "Software\\Other"}, {10110, "Code"}, {10111, "Text"}};
    EXPECT_EQ(writeErrorRecord(f.session, 5), 0);
    EXPECT_EQ(f.system.registryValue(os::RegistryRoot::LocalMachine, "Software\\Other", "Code"),
              os::FakeSystem::RegistryValue(5u));
    EXPECT_EQ(f.system.registryValue(os::RegistryRoot::LocalMachine, "Software\\Other", "Text"),
              os::FakeSystem::RegistryValue(std::string("Error: Invalid retry count")));
}

// Quiet wins over the request to show warnings. Once shown, both state sections appear, and a
// section without a warning says so.
TEST(WarningSummary, PrintsOnlyWithShowWarningsAndNotWhenQuiet) {
    struct Case {
        bool showWarnings;
        bool quiet;
        int raised;  // -1 for none
        const char* printed;
    };
    const Case cases[] = {
        {false, false, -1, ""},
        {true, true, 1, ""},
        {true, false, -1,
         "- Initialize State Warning Information\n  No Warning Occurred!\n"
         "- Flash State Warning Information\n  No Warning Occurred!\n"},
        {true, false, 3,
         "- Initialize State Warning Information\n"
         "  Warning[403]: ROM ID found in BootBlck mismatches ROM ID in Runtime Segment!\n"
         "- Flash State Warning Information\n  No Warning Occurred!\n"},
    };
    for (const Case& c : cases) {
        RunFixture f;
        auto& table = f.session.options.table;
        if (c.showWarnings) table.markGiven(slot::kShowWarnings);
        if (c.quiet) table.markGiven(slot::kQuiet);
        // Raised before the summary is printed. Value 3 is shown as Warning[403] under the
        // initialize state, and the flash section stays empty.
        if (c.raised >= 0) core::raiseWarning(f.session, c.raised);
        core::printWarningSummary(f.session, warn::kInitialiseState | warn::kFlashState);
        EXPECT_EQ(f.system.console, c.printed);
    }
}

// Called without exitValueOf, because the function returns and the run continues. It adds the
// leading "- " and the line break to the text it is given.
TEST(ReportVerifyError, PrintsAnErrorLineAndGoesOn) {
    RunFixture f;
    platform::reportVerifyError(f.session, "Error: Problem verifying flash");
    EXPECT_EQ(f.system.console, "- Error: Problem verifying flash\n");
}

}  // namespace
}  // namespace app
