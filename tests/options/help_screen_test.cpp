// The help screen: its exact text, the display names, the pause every screenful, and whole
// runs that end in help or in a command-line error.
#include "options/help_screen.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/flash_guards.h"
#include "core/output.h"
#include "options/parser.h"
#include "options/slots.h"
#include "support/run_fixture.h"

namespace options {
namespace {

using testing_support::RunFixture;

// The prompt ends in a carriage return without a line feed, so the next entry overwrites it on a
// console and it adds nothing to the line counts below.
constexpr const char* kPause = "<Press any key to continue>\r";
// The presence of this key is what makes the environment check report Windows PE.
constexpr const char* kWindowsPeKey = "SYSTEM\\ControlSet001\\Control\\MININT";

/// The golden file's bytes, read in binary mode so that line ends stay as they are.
std::string golden(const char* name) {
    std::ifstream in(std::string(ORBWIN_TEST_DATA_DIR) + "/options/golden/" + name, std::ios::binary);
    // A missing golden file is reported by name, and the comparison then runs against an empty
    // string.
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A session as start-up leaves it outside Windows PE: no /ME row.
void withoutWindowsPe(app::Session& session) {
    // The golden screens have no /ME row, so a test that compares with them without running the
    // environment check must call this before it parses or prints.
    session.options.table.disallow(slot::kMeEntire);
    session.options.table.setSlotEnabled(slot::kMeEntire, false);
}

// A separate fixture produces the banner, so the expected text does not mix with the console of
// the run under test.
std::string banner() {
    RunFixture f;
    core::printBanner(f.session);
    return f.system.console;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after each hit. Overlapping hits would count too, but the
    // pause text cannot overlap itself.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The table is printed as the fixture leaves it. Parsing takes the /Rn row out, so this state
// needs its own golden file.
TEST(HelpScreen, WithoutAParseListsTheSmbiosTypeRow) {
    RunFixture f;
    withoutWindowsPe(f.session);
    printUsage(f.session.system, f.session.options.table);
    EXPECT_EQ(f.system.console, golden("help_without_parse.txt"));
    EXPECT_NE(f.system.console.find("       /Rn - Preserve SMBIOS type N during NVRAM programming(n=0-255)"),
              std::string::npos);
    EXPECT_EQ(f.system.keyReads, 2);
}

TEST(HelpScreen, AfterAParseTheSmbiosTypeRowIsGone) {
    RunFixture f;
    withoutWindowsPe(f.session);
    // Asking for help is a successful parse, so 0 is expected here and not an error code.
    ASSERT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", "/?"}), 0);
    printUsage(f.session.system, f.session.options.table);
    EXPECT_EQ(f.system.console, golden("help_after_parse.txt"));
    EXPECT_EQ(f.system.console.find("/Rn"), std::string::npos);
    EXPECT_EQ(f.system.keyReads, 2);
}

TEST(HelpScreen, LegacyHelpShowsTheMainSyntax) {
    RunFixture f;
    withoutWindowsPe(f.session);
    // The older "/i" form of the file name must not switch the screen to another syntax, hence the
    // same golden file as for a plain "/?".
    ASSERT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", "/iBIOS.ROM", "/?"}), 0);
    printUsage(f.session.system, f.session.options.table);
    EXPECT_EQ(f.system.console, golden("help_after_parse.txt"));
}

TEST(HelpScreen, GoesToStandardOutputWhateverTheSink) {
    RunFixture f;
    withoutWindowsPe(f.session);
    // The quiet front end is put in place before printing. printUsage receives only the system and
    // the table, so the choice must not change its output.
    f.session.frontEnd = &f.session.frontEnds.quiet;
    printUsage(f.session.system, f.session.options.table);
    EXPECT_EQ(f.system.console, golden("help_without_parse.txt"));
}

TEST(HelpScreen, ThePauseFollowsTheEntryThatFillsTheScreen) {
    RunFixture f;
    withoutWindowsPe(f.session);
    ASSERT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", "/?"}), 0);
    printUsage(f.session.system, f.session.options.table);
    const std::string& screen = f.system.console;
    // eight usage lines, then /O, /C, /U, /S, /Ln, /M, /MAI, and the two lines each of
    // /HOLE: and /HOLEOUT: make nineteen
    const std::string beforePause = " | \t\tNewRomHole1.BIN /HOLEOUT:RomH1                               | \n";
    std::size_t pause = screen.find(kPause);
    ASSERT_NE(pause, std::string::npos);
    // Without this check the subtraction below could wrap around, as both values are unsigned.
    ASSERT_GE(pause, beforePause.size());
    EXPECT_EQ(screen.substr(pause - beforePause.size(), beforePause.size()), beforePause);
    std::size_t lines = 0;
    for (std::size_t i = 0; i < pause; ++i) lines += screen[i] == '\n';
    EXPECT_EQ(lines, 19u);
    // every pause comes between two entries, never inside one
    for (std::size_t at = screen.find(kPause); at != std::string::npos; at = screen.find(kPause, at + 1)) {
        std::string after = screen.substr(at + std::string(kPause).size(), 13);
        // A continuation line begins with these five characters. Finding them right after a pause
        // would mean an entry had been split across two screens.
        EXPECT_NE(after.substr(0, 5), " | \t\t");
        EXPECT_EQ(screen[at - 1], '\n');
    }
    EXPECT_EQ(count(screen, kPause), 2u);
}

TEST(HelpScreen, ReferenceLinesNeverPauseByThemselves) {
    RunFixture f;
    f.session.options.table.disallow(slot::kSave);  // the commands group then begins with the /C reference
    // The count starts just below a full screen. The reference line that comes first must not stop
    // the output, and the pause appears only after the /U entry.
    int counter = 18;
    printOptionList(f.session.system, f.session.options.table, true, counter);
    const std::string& text = f.system.console;
    const std::string cReference = " |         /C - Refer to Options: /C                                         | \n";
    const std::string uEntry = " |         /U - Display ROM file's ROMID                                     | \n";
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // output begins with the three pieces.
    EXPECT_EQ(text.rfind(cReference + uEntry + kPause, 0), 0u);
    EXPECT_EQ(f.system.keyReads, 1);
}

// Letter case in a table name carries meaning. A capital N is the placeholder and is shown as a
// small n, while small letters are shown as capitals: "KN[0-7]" becomes "/Kn" but "ncbout:"
// becomes "/NCBOUT:". A range appears only for a complete "[a-b]", so "[0..7]", "[7-]" and a lone
// "[" give none.
TEST(HelpScreen, DisplayNamesAndRanges) {
    struct Name {
        const char* name;
        const char* shown;
        const char* range;
    };
    const Name names[] = {
        {"KN[0-7]", "/Kn", "(n=0-7)"}, {"LN[0-3]", "/Ln", "(n=0-3)"}, {"RN[0-255]", "/Rn", "(n=0-255)"},
        {"KN[0..7]", "/Kn", ""},       {"x:", "/X:", ""},            {"h|?", "/H|?", ""},
        {"clnevnlog", "/CLNEVNLOG", ""}, {"ncbout:", "/NCBOUT:", ""}, {"N", "/n", ""},
        {"CN[", "/Cn", ""},            {"KN[7-]", "/Kn", ""},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.name);
        // The old content shows that displayName clears the range when the name has none.
        std::string range = "left over";
        EXPECT_EQ(displayName(n.name, range), n.shown);
        EXPECT_EQ(range, n.range);
    }
}

TEST(HelpScreen, EntriesWrapAtPlusSignsAndLongTextsAreNotCut) {
    OptionRecord row;
    row.name = "averyverylongname";
    // The plus sign is the break point and is not printed. The 64 letters before it stay whole,
    // while the "b" moves to a continuation line, padded to 60 characters.
    row.help = std::string(64, 'a') + "+b";
    int lines = 0;
    EXPECT_EQ(formatEntry(row, lines),
              " | /AVERYVERYLONGNAME - " + std::string(64, 'a') + " | \n | \t\tb" + std::string(59, ' ') + " | \n");
    EXPECT_EQ(lines, 2);
}

// The same steps run with and without the registry key, and each later check must follow from that
// one difference.
TEST(WindowsPe, MeEntireIsOfferedOnlyUnderWindowsPe) {
    for (bool pe : {false, true}) {
        SCOPED_TRACE(pe);
        RunFixture f;
        // The key must exist before checkEnvironment runs, because that call settles whether the
        // option is offered.
        if (pe) (void)f.system.createKey(os::RegistryRoot::LocalMachine, kWindowsPeKey);
        EXPECT_EQ(core::checkEnvironment(f.session), 0);
        OptionTable& table = f.session.options.table;
        EXPECT_EQ(f.session.windows.isWindowsPE, pe ? 1 : 0);
        EXPECT_EQ(table.isAllowed(slot::kMeEntire), pe);
        EXPECT_EQ(table.isListed(slot::kMeEntire), pe);
        table.buildMainTable();  // a rebuild leaves it out as well
        EXPECT_EQ(table.rowIndex(slot::kMeEntire).has_value(), pe);
        // Output from the earlier steps is dropped, so the search sees only the help screen.
        f.system.console.clear();
        printUsage(f.session.system, f.session.options.table);
        EXPECT_EQ(f.system.console.find("        /ME - Program ME Entire Firmware Block.") != std::string::npos, pe);
        // The identical command line is accepted under Windows PE and refused with 4 elsewhere, so
        // the option is truly blocked and not just hidden from the help.
        EXPECT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", "BIOS.ROM", "/ME"}), pe ? 0 : 4);
    }
}

TEST(WholeRun, AnUnknownCommandPrintsTheBannerAndTheError) {
    RunFixture f;
    EXPECT_EQ(f.run({"ORBWIN.exe", "BIOS.ROM", "/BOGUS"}), 1);
    EXPECT_EQ(f.system.console, banner() + "\n- Error: Unknown command\n<Press Any Key....>\n");
    EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(1u));
    // The recorded message leaves out the leading "- " that the console shows.
    EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string("Error: Unknown command")));
}

// All three spellings must give the same run. The golden file fits without withoutWindowsPe, since
// no Windows PE key exists and the run itself leaves /ME out.
TEST(WholeRun, HelpPrintsTheBannerAndTheScreenAndExitsWithZero) {
    for (const char* help : {"/?", "-h", "/H"}) {
        SCOPED_TRACE(help);
        RunFixture f;
        EXPECT_EQ(f.run({"ORBWIN.exe", help}), 0);
        EXPECT_EQ(f.system.console, banner() + golden("help_after_parse.txt") + "<Press Any Key....>\n");
        EXPECT_EQ(f.system.keyReads, 3);  // two pauses and the key at the end
        EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(0u));
    }
}

}  // namespace
}  // namespace options
