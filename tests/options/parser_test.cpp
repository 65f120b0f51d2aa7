// The command-line parser: syntax choice, matching, the option rules and the re-parse of the
// embedded command line.
#include "options/parser.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "core/output.h"
#include "options/matcher.h"
#include "options/slots.h"
#include "options/text_number.h"
#include "support/run_fixture.h"

namespace options {
namespace {

using testing_support::RunFixture;
namespace fs = std::filesystem;

/// A working directory with a ROM file (4096 bytes) and two ROM ID files (128 and 65 bytes),
/// so that the arguments name them relatively, as a user does (an absolute POSIX path would
/// begin with the option prefix '/').
class FileDir {
public:
    // The object's address keeps the names of two live FileDirs in one process apart. The
    // directory must be current before the write calls, because they open their files by relative
    // name.
    FileDir() : previous_(fs::current_path()) {
        dir_ = fs::temp_directory_path() / ("orbwin_parser_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(dir_);
        fs::current_path(dir_);
        write("BIOS.ROM", 4096);
        write("ID128.ROM", 128);
        write("ID65.ROM", 65);
    }
    // The old directory is restored first, since a current directory cannot be removed on every
    // platform. The error_code overloads keep the destructor from throwing when either step fails.
    ~FileDir() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(dir_, ignored);
    }
    // A copy would share the directory, and the first destructor to run would delete it under the
    // other object.
    FileDir(const FileDir&) = delete;
    FileDir& operator=(const FileDir&) = delete;

private:
    static void write(const char* name, std::size_t size) {
        std::ofstream out(name, std::ios::binary);
        out << std::string(size, 'R');
    }
    fs::path previous_;
    fs::path dir_;
};

// Collects in ascending slot order, so the result compares directly with the expected lists, which
// must be written in that order too.
std::vector<int> givenSlots(const OptionTable& table) {
    std::vector<int> given;
    for (int s = 0; s < slot::kSlotCount; ++s)
        if (table.isGiven(s)) given.push_back(s);
    return given;
}

// Walks the indexes until valueAt returns nothing, so the list comes out newest first. A slot
// without values gives an empty list.
std::vector<std::string> values(const OptionTable& table, int s) {
    std::vector<std::string> list;
    for (std::size_t i = 0; auto v = table.valueAt(s, i); ++i) list.push_back(*v);
    return list;
}

struct SlotValues {
    int slot;
    std::vector<std::string> values;
};
// The numbers are a bit mask in which bit n stands for option number n: /K3 is 1 << 3 = 8, and /L1
// with /L2 is 2 | 4 = 6.
struct SlotNumbers {
    int slot;
    std::uint32_t numbers;
};

// One command line and its expected outcome. With an error code only the code is compared, so the
// other fields stay empty there. On success the given list must match completely, while values and
// numbers are checked just for the slots named. Frequent slots are 1 for the ROM file, 2 for /O, 3
// for /P, 4 for /B, 5 for /N, 17 for /M and 18 for /R.
struct Case {
    std::vector<std::string> args;  // after the program path
    int code;
    std::vector<int> given;         // every given slot, in slot order
    std::vector<SlotValues> values = {};
    std::vector<SlotNumbers> numbers = {};
    // Compared for each successful case, so leaving it out asserts that the main syntax was
    // chosen.
    bool legacy = false;
};

/// Runs each case on a fresh session outside Windows PE (no /ME row) unless underPe.
void runCases(const std::vector<Case>& cases, bool underPe = false) {
    FileDir files;
    for (const Case& c : cases) {
        // The parser expects the program path as element 0; the arguments of the case start at
        // element 1.
        std::vector<std::string> args{"ORBWIN.exe"};
        std::string trace;
        for (const std::string& a : c.args) {
            args.push_back(a);
            trace += a + " ";
        }
        SCOPED_TRACE(trace);
        // The fixture is new for each case, because a parse leaves marks, values and disabled
        // slots in the table. The files are shared by the cases.
        RunFixture f;
        OptionTable& table = f.session.options.table;
        if (!underPe) {
            table.disallow(slot::kMeEntire);
            // The slot setting is what survives a rebuild of the table; without it a build during
            // the parse could bring the /ME row back and /ME would no longer read as /M with "E".
            table.setSlotEnabled(slot::kMeEntire, false);
        }
        EXPECT_EQ(parseCommandLine(f.session.options, args), c.code);
        // After a failure the table is not compared; AMatchingFailureReloadsTheMainTable covers
        // its state in that case.
        if (c.code != err::kOk) continue;
        EXPECT_EQ(givenSlots(table), c.given);
        EXPECT_EQ(f.session.options.legacySyntax, c.legacy);
        for (const SlotValues& v : c.values) {
            SCOPED_TRACE(v.slot);
            EXPECT_EQ(values(table, v.slot), v.values);
        }
        for (const SlotNumbers& n : c.numbers) {
            SCOPED_TRACE(n.slot);
            EXPECT_EQ(table.numbers(n.slot), n.numbers);
        }
    }
}

// The first argument, having no prefix, is taken as the ROM file name; a later one without a
// prefix, such as "P" or "extra", is an error. Prefixes '/' and '-' are equal and case does not
// matter. A ROM file with no programming option gets /P by default, so "BIOS.ROM" alone gives {1,
// 3}, but adding /B gives {1, 4}. Help, /REBOOT and an extra /i name do not stop that default.
TEST(Parser, NamesPrefixesAndTheDefaultProgramming) {
    runCases({
        {{}, 0, {}},
        {{"BIOS.ROM"}, 0, {1, 3}, {{1, {"BIOS.ROM"}}}},
        {{"BIOS.ROM", "/p", "/B", "-n"}, 0, {1, 3, 4, 5}},
        {{"BIOS.ROM", "/B"}, 0, {1, 4}},
        {{"BIOS.ROM", "-REBOOT", "/Sw", "/santa"}, 0, {1, 3, 11, 28, 33}},
        {{"BIOS.ROM", "/P", "extra"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "/BOGUS"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "/"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", ""}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "P"}, err::kUnknownCommand, {}},
        // inert rows are never matched
        {{"BIOS.ROM", "/gendrv"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "/makedrv"}, err::kInvalidMac, {}},  // read as /M with the value "akedrv"
        {{"BIOS.ROM", "/chgver:1"}, err::kUnknownCommand, {}},
        // the loop requires exact names
        {{"BIOS.ROM", "/rebootnow"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "/help"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "/?"}, 0, {1, 3, 25}},
        {{"BIOS.ROM", "-H"}, 0, {1, 3, 25}},
        // /i is a value row in the main syntax too; the newest name comes first
        {{"BIOS.ROM", "/iOther.rom"}, 0, {1, 3}, {{1, {"Other.rom", "BIOS.ROM"}}}},
        // none of these leave /P to the default rule
        {{"BIOS.ROM", "/E"}, 0, {1, 7}},
        {{"BIOS.ROM", "/ECUF"}, 0, {1, 32}},
        {{"BIOS.ROM", "/MEUF"}, 0, {1, 49}},
    });
}

// Here the first argument is itself an option, and whether it is a leading command decides between
// the main and the legacy syntax. The default /P can apply even without a ROM file name: /S gives
// {3, 15}, whereas /D and /K3 give their own slot alone. The double match shows in value lists,
// but could not show in a number mask, where setting bit 3 twice still yields 8.
TEST(Parser, LeadingCommands) {
    runCases({
        {{"/s"}, 0, {3, 15}},
        {{"/MAI"}, 0, {3, 31}},
        {{"/d"}, 0, {43}},
        {{"/?"}, 0, {3, 25}},
        {{"/K3"}, 0, {9}, {}, {{9, 8}}},
        // the leading command is matched once more by the argument loop
        {{"/M1234ABCD"}, 0, {3, 17}, {{17, {"1234ABCD", "1234ABCD"}}}},
        {{"/OEMSMI:1A"}, 0, {3, 42}, {{42, {"1A", "1A"}}}},
        // /CLNEVNLOG alone withdraws the default /P again
        {{"/CLNEVNLOG"}, 0, {44}},
        // a command that only begins with a leading command's name is not one: it goes to the
        // legacy syntax, which does not know it
        {{"/shutdown"}, err::kUnknownCommand, {}},
        {{"/sw"}, err::kUnknownCommand, {}},
        // /NCBOUT: is a leading command: without a ROM file name it fails the /NCBOUT: rule,
        // not the matching of the legacy syntax
        {{"/NCBOUT:Ncb1", "/Q"}, err::kOpenFileToWrite, {}},
        {{"/ncb:Ncb1", "/Q"}, err::kUnknownCommand, {}},
    });
}

// /K and /Kn are different slots, 8 and 9, and neither gets the default /P. Repeated numbers are
// combined by OR: /K1 and /K4 give 2 | 16 = 18. A character after the K that is not a valid number
// makes the argument unknown.
TEST(Parser, LetterSyntax) {
    runCases({
        {{"BIOS.ROM", "/K"}, 0, {1, 8}},
        {{"BIOS.ROM", "/k5"}, 0, {1, 9}, {}, {{9, 1u << 5}}},
        // only the digit right after the letter counts
        {{"BIOS.ROM", "/K12"}, 0, {1, 9}, {}, {{9, 1u << 1}}},
        {{"BIOS.ROM", "/K1", "/K4"}, 0, {1, 9}, {}, {{9, (1u << 1) | (1u << 4)}}},
        {{"BIOS.ROM", "/Kx"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "/Kb"}, err::kUnknownCommand, {}},
    });
}

TEST(Parser, SmbiosValues) {
    std::vector<std::string> many{"BIOS.ROM"};
    std::vector<std::string> manyValues;
    for (int i = 0; i < 120; ++i) {
        many.push_back("/R" + std::to_string(i));
        // Inserting at the front mirrors the table's newest-first order: the expected list runs
        // from "119" down to "0". All 120 values stay within the byte range, so this case tests
        // the length of the list alone.
        manyValues.insert(manyValues.begin(), std::to_string(i));
    }
    // The range check and the stored text are separate. "12ab" and "007" pass and are kept exactly
    // as typed, 255 is the last type accepted, and a sign or a leading letter is refused. A bare
    // /R leaves slot 18 given but with no values.
    runCases({
        {{"BIOS.ROM", "/R0", "/R11"}, 0, {1, 3, 18}, {{18, {"11", "0"}}}},
        {{"BIOS.ROM", "/R"}, 0, {1, 3, 18}, {{18, {}}}},
        {{"BIOS.ROM", "/R0", "/R"}, 0, {1, 3, 18}, {{18, {}}}},  // an empty value clears the list
        {{"BIOS.ROM", "/R12ab"}, 0, {1, 3, 18}, {{18, {"12ab"}}}},
        {{"BIOS.ROM", "/R007"}, 0, {1, 3, 18}, {{18, {"007"}}}},
        {{"BIOS.ROM", "/Rx"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "/R5", "/R-0"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "/R255"}, 0, {1, 3, 18}, {{18, {"255"}}}},
        {{"BIOS.ROM", "/R0", "/R256"}, err::kUnknownCommand, {}},  // SMBIOS types are bytes
        {{"BIOS.ROM", "/R99999999999"}, err::kUnknownCommand, {}},
        {many, 0, {1, 3, 18}, {{18, manyValues}}},
    });
}

TEST(Parser, LoadCmosNumbers) {
    runCases({
        {{"BIOS.ROM", "/L2"}, 0, {1, 3, 4, 16}, {}, {{16, 4}}},
        {{"BIOS.ROM", "/L3"}, 0, {1, 3, 4, 16}, {}, {{16, 8}}},
        {{"BIOS.ROM", "/N", "/L3"}, 0, {1, 3, 4, 5, 16}, {}, {{16, 8}}},
        {{"BIOS.ROM", "/L0"}, 0, {1, 3, 16}, {}, {{16, 1}}},
        {{"BIOS.ROM", "/N", "/L1"}, 0, {1, 5, 16}, {}, {{16, 2}}},
        // one set of defaults a run: two are refused before anything is written
        {{"BIOS.ROM", "/L0", "/L1"}, err::kInvalidLoadCmos, {}},
        {{"BIOS.ROM", "/L0", "/L2"}, err::kInvalidLoadCmos, {}},
        {{"BIOS.ROM", "/L1", "/L2"}, err::kInvalidLoadCmos, {}},
        {{"BIOS.ROM", "/L2", "/L2"}, 0, {1, 3, 4, 16}, {}, {{16, 4}}},
        {{"BIOS.ROM", "/L"}, err::kInvalidLoadCmos, {}},
        {{"BIOS.ROM", "/L0", "/L3"}, err::kInvalidLoadCmos, {}},
        {{"BIOS.ROM", "/L4"}, err::kInvalidLoadCmos, {}},
    });
}

// A MAC value needs an even number of hexadecimal digits, in either case: "12345" fails for its
// five digits, "12G4" for the G, and an empty value fails too. The digits are stored as typed, not
// converted.
TEST(Parser, MacAndMeOptions) {
    runCases({
        {{"BIOS.ROM", "/M1234ABCD"}, 0, {1, 3, 17}, {{17, {"1234ABCD"}}}},
        {{"BIOS.ROM", "/m00aaff"}, 0, {1, 3, 17}, {{17, {"00aaff"}}}},
        {{"BIOS.ROM", "/M12345"}, err::kInvalidMac, {}},
        {{"BIOS.ROM", "/M12G4"}, err::kInvalidMac, {}},
        {{"BIOS.ROM", "/M"}, err::kInvalidMac, {}},
        // outside Windows PE there is no /ME row, so /ME reads as /M with the value "E"
        {{"BIOS.ROM", "/ME"}, err::kInvalidMac, {}},
        // a first /MEUF is also /M with "EUF", which the /MEUF rule withdraws in any case
        {{"/MEUF"}, 0, {49}},
        {{"/meuf"}, 0, {49}},
    });
    // With the /ME row present, the longer name wins over /M with the value "E". /ME holds back
    // the default /P and withdraws a /MEUF given beside it, leaving slot 50.
    runCases(
        {
            {{"BIOS.ROM", "/ME"}, 0, {1, 50}},
            {{"BIOS.ROM", "/ME", "/MEUF"}, 0, {1, 50}},  // the entire firmware includes the ignition part
            {{"/ME"}, 0, {50}},
            {{"/Me", "/q"}, 0, {10, 50}},
        },
        true);
}

// /RETRY: takes digits only and not zero, but sets no upper limit, so a number too long for an int
// still passes. /X: is looser: its leading digits count, so "1x" is read as 1, and 1 and 8 pass
// where 0 and 9 fail. After a ROM file name, /OEMSMI: alone is refused and needs /Q beside it, and
// its value must be hexadecimal.
TEST(Parser, ValueRules) {
    runCases({
        {{"BIOS.ROM", "/RETRY:3"}, 0, {1, 3, 21}, {{21, {"3"}}}},
        {{"BIOS.ROM", "/retry:99999999999999999999"}, 0, {1, 3, 21}},
        {{"BIOS.ROM", "/RETRY:0"}, err::kInvalidRetryCount, {}},
        {{"BIOS.ROM", "/RETRY:"}, err::kInvalidRetryCount, {}},
        {{"BIOS.ROM", "/RETRY:3x"}, err::kInvalidRetryCount, {}},
        {{"BIOS.ROM", "/RETRY:+3"}, err::kInvalidRetryCount, {}},
        {{"BIOS.ROM", "/RETRY:-3"}, err::kInvalidRetryCount, {}},
        {{"BIOS.ROM", "/X:8"}, 0, {1, 3, 13}, {{13, {"8"}}}},
        {{"BIOS.ROM", "/x:1x"}, 0, {1, 3, 13}},
        {{"BIOS.ROM", "/X:9"}, err::kInvalidRomIdLength, {}},
        {{"BIOS.ROM", "/X::"}, err::kInvalidRomIdLength, {}},
        {{"BIOS.ROM", "/X:"}, err::kInvalidRomIdLength, {}},
        {{"BIOS.ROM", "/X:0"}, err::kInvalidRomIdLength, {}},
        {{"BIOS.ROM", "/OEMSMI:1A", "/Q"}, 0, {1, 3, 10, 42}, {{42, {"1A"}}}},
        {{"BIOS.ROM", "/OEMSMI:1A", "/Q", "/X"}, 0, {1, 3, 10, 12, 42}},
        {{"BIOS.ROM", "/OEMSMI:1A"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "/OEMSMI:XZ", "/Q"}, err::kInvalidSmi, {}},
        {{"BIOS.ROM", "/OEMSMI:", "/Q"}, err::kInvalidSmi, {}},
    });
}

// /O turns the leading file name into the file to save: slot 2 is given with that name and slot 1
// is not given. /Q is accepted beside it, /X is not, with or without /Q. /U adds the file name to
// slot 1 a second time, hence the doubled list, and gets no default /P.
TEST(Parser, SaveAndFileRomId) {
    runCases({
        {{"OUT.ROM", "/O"}, 0, {2}, {{2, {"OUT.ROM"}}}},
        {{"OUT.ROM", "/O", "/Q"}, 0, {2, 10}, {{2, {"OUT.ROM"}}}},
        {{"OUT.ROM", "/O", "/X"}, err::kUnknownCommand, {}},
        {{"OUT.ROM", "/O", "/Q", "/X"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "/U"}, 0, {1, 14}, {{1, {"BIOS.ROM", "BIOS.ROM"}}}},
        {{"BIOS.ROM", "/U", "/S"}, err::kUnknownCommand, {}},
    });
}

// These options take a block name as value and the leading argument as file, so both an empty
// value and a missing file name fail. The reading forms /HOLE: and /NCB: also need the file to
// exist, each with its own error code. The OUT forms write it, so OUT.BIN passes although FileDir
// never creates it. /Q may accompany all four, and /HOLE: also accepts /OEMSMI:.
TEST(Parser, RomHolesAndNamedBlocks) {
    runCases({
        {{"BIOS.ROM", "/HOLE:RomH1"}, 0, {1, 36}, {{36, {"RomH1"}}}},
        {{"BIOS.ROM", "/HOLE:RomH1", "/Q"}, 0, {1, 10, 36}},
        {{"BIOS.ROM", "/HOLE:RomH1", "/OEMSMI:2B"}, 0, {1, 36, 42}},
        {{"BIOS.ROM", "/HOLE:RomH1", "/X"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "/HOLE:"}, err::kUnknownCommand, {}},
        {{"MISSING.ROM", "/HOLE:RomH1"}, err::kCantOpenRomIdFile, {}},
        {{"/HOLE:RomH1"}, err::kUnknownCommand, {}},
        {{"OUT.BIN", "/HOLEOUT:RomH1"}, 0, {1, 37}, {{37, {"RomH1"}}}},
        {{"OUT.BIN", "/HOLEOUT:RomH1", "/Q"}, 0, {1, 10, 37}},
        {{"OUT.BIN", "/HOLEOUT:RomH1", "/X"}, err::kUnknownCommand, {}},
        {{"OUT.BIN", "/HOLEOUT:"}, err::kUnknownCommand, {}},
        {{"/HOLEOUT:RomH1"}, err::kUnknownCommand, {}},
        {{"BIOS.ROM", "/NCB:Ncb1"}, 0, {1, 40}, {{40, {"Ncb1"}}}},
        {{"BIOS.ROM", "/NCB:Ncb1", "/Q"}, 0, {1, 10, 40}},
        {{"BIOS.ROM", "/NCB:Ncb1", "/CLNEVNLOG"}, err::kUnknownCommand, {}},
        {{"MISSING.ROM", "/NCB:Ncb1"}, err::kOpenFileForReading, {}},
        {{"OUT.BIN", "/NCBOUT:Ncb1"}, 0, {1, 41}, {{41, {"Ncb1"}}}},
        {{"OUT.BIN", "/NCBOUT:Ncb1", "/X"}, err::kUnknownCommand, {}},
        // /NCBOUT: is sorted before /NCB:, so it is not read as /NCB: with "out:Ncb1"
        {{"OUT.BIN", "/ncbout:x", "/Q"}, 0, {1, 10, 41}, {{40, {}}, {41, {"x"}}}},
    });
}

// /D silently drops /X, /B and /N instead of failing. /CLNEVNLOG stays beside the default /P but
// is itself withdrawn when /N is given without /P, leaving {1, 5}. /EC tolerates /Q and refuses
// /REBOOT, whereas /ECX accepts /REBOOT and /X on the command line and then drops them: slots 11
// and 12 are absent from the result.
TEST(Parser, VerifyEventLogAndEcRules) {
    runCases({
        {{"BIOS.ROM", "/D", "/X"}, 0, {1, 43}},
        {{"BIOS.ROM", "/D", "/B", "/N"}, 0, {1, 43}},
        {{"BIOS.ROM", "/CLNEVNLOG"}, 0, {1, 3, 44}},
        {{"BIOS.ROM", "/N", "/CLNEVNLOG"}, 0, {1, 5}},
        {{"EC.BIN", "/EC"}, 0, {1, 39}},
        {{"EC.BIN", "/EC", "/Q"}, 0, {1, 10, 39}},
        {{"EC.BIN", "/EC", "/REBOOT"}, err::kUnknownCommand, {}},
        {{"EC.BIN", "/EC", "/Q", "/REBOOT"}, err::kUnknownCommand, {}},
        // /ECX implies /EC without its argument-count test
        {{"EC.BIN", "/ECX", "/REBOOT", "/X", "/CLNEVNLOG"}, 0, {1, 39, 44, 52}},
    });
}

// Both EC options clear openFlashInterface, which is otherwise set, and /ECX alone sets
// externalEc. EC.BIN does not exist here: no FileDir is made, so the test also shows that parsing
// /EC does not need the file.
TEST(Parser, EcRulesSetTheFlagsOfDiscoveryAndTheEcUpdate) {
    struct FlagCase {
        std::vector<std::string> args;
        bool openFlashInterface;
        bool externalEc;
    };
    const FlagCase cases[] = {
        {{"ORBWIN.exe", "BIOS.ROM"}, true, false},
        {{"ORBWIN.exe", "EC.BIN", "/EC"}, false, false},
        {{"ORBWIN.exe", "EC.BIN", "/ECX"}, false, true},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.args.back());
        RunFixture f;
        ASSERT_EQ(parseCommandLine(f.session.options, c.args), 0);
        EXPECT_EQ(f.session.options.ruleFlags.openFlashInterface, c.openFlashInterface);
        EXPECT_EQ(f.session.options.ruleFlags.externalEc, c.externalEc);
    }
}

// A first argument such as /i with its file name selects the legacy syntax. The letters b and n
// count only behind /P, so "/Pbn" gives slots 3, 4 and 5 while "/B" alone is unknown; a separate
// /n is slot 12, the one the main syntax calls x. /C sets the matching /K slot as well: /C1 and
// /C5 leave 2 | 32 = 34 in slot 24 but only 32 in slot 9. Unlike main /O, the legacy /o keeps /P.
// The file of /u is opened and checked, that of /i is not.
TEST(Parser, LegacySyntax) {
    runCases({
        {{"/iBIOS.ROM", "/Pbn"}, 0, {1, 3, 4, 5}, {{1, {"BIOS.ROM"}}}, {}, true},
        {{"/iBIOS.ROM", "/B"}, err::kUnknownCommand, {}},
        {{"/iBIOS.ROM", "/Pbx"}, err::kUnknownCommand, {}},
        {{"/P"}, 0, {3}, {}, {}, true},
        {{"/iX.ROM", "/C3"}, 0, {1, 3, 9, 24}, {}, {{9, 1u << 3}, {24, 1u << 3}}, true},
        {{"/iX.ROM", "/C"}, 0, {1, 3, 8, 23}, {}, {}, true},
        // only the highest /Cn number becomes a /Kn number
        {{"/iX.ROM", "/C1", "/C5"}, 0, {1, 3, 9, 24}, {}, {{9, 1u << 5}, {24, (1u << 1) | (1u << 5)}}, true},
        {{"/iX.ROM", "/K"}, 0, {1, 8}, {}, {}, true},
        {{"/iX.ROM", "/K2", "/Pb"}, 0, {1, 9}, {}, {{9, 1u << 2}}, true},
        {{"/iX.ROM", "/srb", "/n", "/t", "/q"}, 0, {1, 3, 10, 11, 12, 15}, {}, {}, true},
        {{"/oSAVE.ROM"}, 0, {2, 3}, {{2, {"SAVE.ROM"}}}, {}, true},
        {{"/uID128.ROM"}, 0, {3, 14}, {{14, {"ID128.ROM"}}}, {}, true},
        {{"/uID65.ROM"}, err::kRomIdFileNotRom, {}},
        {{"/uMISSING.ROM"}, err::kCantOpenRomIdFile, {}},
        {{"/u"}, err::kCantOpenRomIdFile, {}},
        // the main syntax's names are unknown here
        {{"/iX.ROM", "/reboot"}, err::kUnknownCommand, {}},
    });
}

// Help in the legacy syntax swaps the main table in, so the listing shows main names: the ROM ID
// row is "x" again, not "n". The marks of the legacy parse are gone except help itself, while
// legacySyntax still records which syntax was used.
TEST(Parser, LegacyHelpShowsTheMainSyntax) {
    RunFixture f;
    OptionTable& table = f.session.options.table;
    EXPECT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", "/iX.ROM", "/h"}), 0);
    EXPECT_TRUE(f.session.options.legacySyntax);
    EXPECT_EQ(givenSlots(table), std::vector<int>{slot::kHelp});
    EXPECT_EQ(table.rows()[*table.rowIndex(slot::kNoRomIdCheck)].name, "x");
    EXPECT_FALSE(table.rowIndex(slot::kSmbiosType));
    EXPECT_FALSE(table.isListed(slot::kRomFile));
}

// The counterpart of the help and failure tests, where the main table is back and this row is not
// listed.
TEST(Parser, LegacySyntaxListsTheRomFileRow) {
    RunFixture f;
    EXPECT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", "/iX.ROM"}), 0);
    EXPECT_TRUE(f.session.options.table.isListed(slot::kRomFile));
}

// /i and /P are valid and come before the bad argument, yet no trace of them may remain: the
// reload must give a table without marks, under main names.
TEST(Parser, AMatchingFailureReloadsTheMainTable) {
    RunFixture f;
    OptionTable& table = f.session.options.table;
    EXPECT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", "/iX.ROM", "/P", "/bogus"}), err::kUnknownCommand);
    EXPECT_EQ(table.rows().size(), 46u);  // the main table without /Rn
    EXPECT_TRUE(givenSlots(table).empty());
    EXPECT_EQ(table.rows()[*table.rowIndex(slot::kNoRomIdCheck)].name, "x");
    EXPECT_FALSE(table.isListed(slot::kRomFile));
}

// Both parses use one session, so the second shows what changed. The row is hidden from the
// listing, not from matching: SmbiosValues gives /R after a file name and still finds slot 18
// given.
TEST(Parser, OptionsAfterAFileNameHideTheSmbiosTypeRow) {
    RunFixture f;
    OptionTable& table = f.session.options.table;
    EXPECT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", "BIOS.ROM"}), 0);
    EXPECT_TRUE(table.isListed(slot::kSmbiosType));  // nothing was matched
    EXPECT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", "BIOS.ROM", "/P"}), 0);
    EXPECT_FALSE(table.isListed(slot::kSmbiosType));
    EXPECT_FALSE(table.slotEnabled(slot::kSmbiosType));
}

// The path is 207 characters long (3 + 200 + 4) and the MAC value has 64 digits, an even number as
// the rule demands. Neither may be cut or refused for its length.
TEST(Parser, LongPathsAndValuesAreKeptWhole) {
    const std::string path = "C:\\" + std::string(200, 'p') + ".ROM";
    const std::string mac(64, 'A');
    RunFixture f;
    EXPECT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", path, "/M" + mac}), 0);
    EXPECT_EQ(f.session.options.table.valueText(slot::kRomFile), path);
    EXPECT_EQ(f.session.options.table.valueText(slot::kMac), mac);
}

TEST(Parser, EmbeddedConfigurationSelectsTheMainSyntax) {
    {
        // an embedded command line: no legacy switch, and no default /P
        RunFixture f;
        // A filled effectiveArgs alone changes how the user's line is read; its own /B is not
        // applied by this parse, and slot 4 stays unset. Without it the same /M line would give
        // {3, 17}, as in LeadingCommands.
        f.session.options.embedded.effectiveArgs = {"ORBWIN.exe", "/B"};
        EXPECT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", "/M1234ABCD"}), 0);
        EXPECT_FALSE(f.session.options.legacySyntax);
        EXPECT_EQ(givenSlots(f.session.options.table), std::vector<int>{slot::kMac});
    }
    {
        // an embedded ROM image: the matching starts at the first argument
        RunFixture f;
        // The last argument tells the parser that a ROM image is embedded, so no file name is
        // expected in front of the options.
        EXPECT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", "/N"}, true), 0);
        EXPECT_FALSE(f.session.options.legacySyntax);
        EXPECT_TRUE(f.session.options.table.isGiven(slot::kNvram));
    }
}

// A first parse followed by a re-parse. The given list and romFile are expected separately because
// a name can outlive its mark: with behaviour 0, slot 1 is no longer given but still holds
// "BIOS.ROM", and after /O it keeps "OUT.ROM" although slot 2 is the one given.
struct Reparse {
    const char* name;
    std::vector<std::string> first;     // the user's arguments
    std::vector<std::string> embedded;  // the effective arguments
    int configBehaviour;
    bool embeddedNamesRomFile;
    std::vector<int> given;
    std::vector<std::string> romFile;
};

TEST(ReparseEmbedded, AddsTheEmbeddedCommandLine) {
    const Reparse cases[] = {
        {"adds to the first parse", {"ORBWIN.exe", "BIOS.ROM", "/B"}, {"ORBWIN.exe", "/N", "/REBOOT"}, -1, false,
         {1, 4, 5, 11}, {"BIOS.ROM"}},
        {"behaviour 0 keeps only the embedded line", {"ORBWIN.exe", "BIOS.ROM", "/B"}, {"ORBWIN.exe", "/N", "/REBOOT"},
         0, false, {5, 11}, {"BIOS.ROM"}},
        {"behaviour 0 keeps help", {"ORBWIN.exe", "/?"}, {"ORBWIN.exe", "/N"}, 0, false, {5, 25}, {}},
        {"the embedded line names the ROM file", {"ORBWIN.exe"}, {"ORBWIN.exe", "E.ROM", "/P"}, -1, true, {1, 3},
         {"E.ROM"}},
        {"a MAC address alone withdraws the programming options", {"ORBWIN.exe", "BIOS.ROM", "/B"},
         {"ORBWIN.exe", "/M1234"}, -1, false, {1, 17}, {"BIOS.ROM"}},
        {"a first /O keeps its file", {"ORBWIN.exe", "OUT.ROM", "/O"}, {"ORBWIN.exe", "/Q"}, -1, false, {2, 10},
         {"OUT.ROM"}},
    };
    for (const Reparse& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        // The embedded settings must be in place before the first parse, which already depends on
        // them for the choice of syntax and for leaving out the default /P.
        f.session.options.embedded.effectiveArgs = c.embedded;
        f.session.options.embedded.configBehaviour = c.configBehaviour;
        f.session.options.embedded.namesRomFile = c.embeddedNamesRomFile;
        ASSERT_EQ(parseCommandLine(f.session.options, c.first), 0);
        EXPECT_EQ(reparseEmbedded(f.session.options, false), 0);
        // The flag has to be down again afterwards, or a later parse would be treated as part of
        // the re-parse.
        EXPECT_FALSE(f.session.options.reparsing);
        EXPECT_FALSE(f.session.options.legacySyntax);
        EXPECT_EQ(givenSlots(f.session.options.table), c.given);
        EXPECT_EQ(values(f.session.options.table, slot::kRomFile), c.romFile);
        // A successful re-parse is silent; the banner belongs to the failure path tested below.
        EXPECT_EQ(f.system.console, "");
    }
}

TEST(ReparseEmbedded, AFailurePrintsTheBannerAndEndsTheRun) {
    RunFixture f;
    f.session.options.embedded.effectiveArgs = {"ORBWIN.exe", "/P", "/BOGUS"};
    ASSERT_EQ(parseCommandLine(f.session.options, {"ORBWIN.exe", "BIOS.ROM"}), 0);
    // The app function wraps the one tested above: it turns the returned error into output and
    // ends the run. exitValueOf captures that end, so the test can go on and compare the console.
    EXPECT_EQ(f.exitValueOf([&] { app::reparseEmbedded(f.session); }), 1);
    // The banner is printed on a second session and used as the expected prefix, so this test does
    // not depend on its wording.
    RunFixture reference;
    core::printBanner(reference.session);
    EXPECT_EQ(f.system.console, reference.system.console + "\n- Error: Unknown command\n<Press Any Key....>\n");
}

// Conversion stops at the first character that is not a digit, and no digits at all give 0.
// Leading blanks are not skipped, so " 5" is 0. Values outside the int range stick to the nearest
// limit instead of wrapping: 2147483648 becomes 2147483647. The lowest int is written as
// -2147483647 - 1 because 2147483648 does not fit an int literal.
TEST(LeadingInteger, SignAndLeadingDigits) {
    struct Conversion {
        const char* text;
        int value;
    };
    const Conversion cases[] = {
        {"", 0},     {"x", 0},         {"12ab", 12},           {"-3", -3},       {"+7", 7},
        {"-", 0},    {" 5", 0},        {"007", 7},             {"2147483647", 2147483647},
        {"2147483648", 2147483647},    {"-2147483648", -2147483647 - 1}, {"99999999999999999999", 2147483647},
        {"-99999999999999999999", -2147483647 - 1},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(leadingInteger(c.text), c.value);
    }
}

// Longest first is what lets a specific name win over a shorter one that begins it, as with
// /NCBOUT: and /NCB:.
TEST(Matcher, RecordsAreSortedLongestFirstInTableOrder) {
    OptionTable table;
    table.buildMainTable();
    const auto records = buildMatchRecords(table);
    // Every row gets a record, including the ones that are never accepted. ASSERT stops here on a
    // mismatch, before the fixed indexes below are used.
    ASSERT_EQ(records.size(), table.rows().size());
    // the three longest names, in table order
    EXPECT_EQ(records[0].name, "rn[0-255]");
    EXPECT_EQ(records[1].name, "clnevnlog");
    EXPECT_EQ(records[2].name, "fshutdown");
    // Comparing neighbours is enough to prove the whole order. Equal lengths must have strictly
    // rising row numbers, which makes the order unique and shows that ties keep the table order.
    for (std::size_t i = 1; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].name);
        EXPECT_GE(records[i - 1].length, records[i].length);
        if (records[i - 1].length == records[i].length) {
            EXPECT_LT(records[i - 1].row, records[i].row);
        }
    }
    // Looks a record up by its table name, pattern part included, such as "kn[0-7]". A name
    // without a record also yields None.
    auto kindOf = [&](const char* name) {
        for (const MatchRecord& r : records)
            if (r.name == name) return r.kind;
        return MatchKind::None;
    };
    EXPECT_EQ(kindOf("kn[0-7]"), MatchKind::Letter);
    EXPECT_EQ(kindOf("x:"), MatchKind::Value);
    EXPECT_EQ(kindOf("h|?"), MatchKind::Name);
    EXPECT_EQ(kindOf("chgver:"), MatchKind::None);  // never accepted
}

}  // namespace
}  // namespace options
