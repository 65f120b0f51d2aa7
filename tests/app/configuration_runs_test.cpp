// Whole runs of a packaged executable (the embedded ROM image and command line, the version
// suffix in the banner, the driver record, the end of a run whose own path is unknown) and of
// the BIOS's default options with negations, "/dedftcfg" and the embedded /CFGBHV:.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "base/file_io.h"
#include "options/trailer.h"
#include "options/slots.h"
#include "platform/driver_stand_in.h"
#include "support/filled_image.h"
#include "support/flash_checks.h"
#include "support/pseudo_random.h"
#include "support/run_fixture.h"
#include "support/test_files.h"
#include "tools/romkit/lh5_encoder.h"

namespace app {
namespace {

using testing_support::Range;

// The three ranges adjoin and together cover 0x00000 to 0x7FFFF. In the runs below, /P programs
// kMain, /N kNvram and /B kBoot, so a list of ranges mirrors the options in force.
constexpr Range kMain{0x00000, 0x60000};
constexpr Range kNvram{0x60000, 0x10000};
constexpr Range kBoot{0x70000, 0x10000};

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Both ROM ID fields carry the default board's ID whatever the seed, so images from different
// seeds differ in data and not in identity. Each module's data is seeded with seed + type: seed
// 100 gives 134 and 135, seed 200 gives 234 and 235, so no two modules in these tests share a
// seed.
romkit::ImagePlan biosPlan(std::uint32_t seed) {
    romkit::ImagePlan plan;
    plan.bootBlock.size = 0x10000;
    plan.bootBlock.romId = testing_support::kDefaultBoardRomId;
    plan.romIdModule = testing_support::kDefaultBoardRomId;
    for (std::uint8_t type : {std::uint8_t{0x22}, std::uint8_t{0x23}}) {
        romkit::ModulePlan m;
        m.type = type;
        m.data = testing_support::pseudoRandom(0x3000, seed + type);
        plan.modules.push_back(m);
    }
    return plan;
}

/// A board with an older BIOS, and this test's executable carrying the records.
struct PackagedRun : testing_support::RunFixture {
    // `patch` changes the board's configuration, as withDefaults does for the BIOS's answers. The
    // flash starts with the seed 100 image, while `image` from seed 200 is what a run is expected
    // to program.
    explicit PackagedRun(const nlohmann::json& patch = nlohmann::json::object()) {
        useBoard(testing_support::makeBoard(patch));
        std::vector<std::uint8_t> old = testing_support::buildFilledImage(biosPlan(100), 100);
        EXPECT_TRUE(board->flash.load(old));
        sim::writeFactoryData(*board);
        // Taken after the factory data is written. An earlier copy would lack those bytes, and the
        // checks compare untouched ranges with this one.
        before.assign(board->flash.contents().begin(), board->flash.contents().end());
        image = testing_support::buildFilledImage(biosPlan(200), 200);
    }
    // The result of the removal is ignored, so a test that never packed anything can end here too.
    ~PackagedRun() { std::remove(exe.c_str()); }
    // Call it before run(): the program looks for its records in the file that ownPath names.
    // Pseudo-random bytes take the place of the executable's code, with the container appended
    // behind them.
    void pack(const std::vector<options::RecordToWrite>& records) {
        exe = testing_support::writeTestFile(
            "packaged.exe",
            options::appendContainer(testing_support::pseudoRandom(3001, 9), options::buildContainer(records)));
        system.ownPath = exe;
    }
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> image;
    std::string exe;
};

options::RecordToWrite packed(std::string tag, std::vector<std::uint8_t> data) {
    options::RecordToWrite r{std::move(tag), std::move(data), {}, false};
    // Reads r.data and not `data`, which the line above has moved from. The record keeps the plain
    // bytes beside the packed stream.
    r.packedStream = romkit::packStream(r.data);
    return r;
}

// The arguments name no ROM file and none of /P, /B and /N, so the image must come from @ROM and
// the three programmed ranges from @CMD. Packed and stored records have to give the same flash.
TEST(PackagedRuns, FlashesTheEmbeddedImageWithTheEmbeddedCommandLine) {
    for (bool pack : {false, true}) {
        SCOPED_TRACE(pack ? "packed records" : "stored records");
        // A new fixture for each pass, because the first run leaves the new image in the flash.
        PackagedRun f;
        std::vector<options::RecordToWrite> records = {
            {"@UII", bytesOf("OEM one-board update"), {}, true},
            pack ? packed("@ROM", f.image) : options::RecordToWrite{"@ROM", f.image, {}, false},
            {"@CMD", bytesOf("/P /B /N"), {}, false},
        };
        f.pack(records);
        // The log position before the run, which tells the checker where this run's operations
        // begin.
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run({"OUT.exe", "/X"}), 0) << f.system.console;
        testing_support::expectFlashProgrammed(f.board->flash, f.before, f.image, {kMain, kNvram, kBoot}, mark);
    }
}

TEST(PackagedRuns, AnEmbeddedCommandLineThatCannotBeParsedEndsWithTheCodeItRecords) {
    // bytes that are no option of the table, read in both modes: the run fails with 1 and the
    // record says so (in the GUI mode, before the dialog ever recorded an error)
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool gui;
    };
    const Case cases[] = {{"started without arguments: the dialog's mode", {"OUT.exe"}, true},
                          {"started with an option: the console's mode", {"OUT.exe", "/X"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackagedRun f;
        std::vector<std::uint8_t> command = bytesOf("/P /B ");
        command.insert(command.end(), {0xFF, 0xFE, 0x01, 0x80});
        f.pack({{"@ROM", f.image, {}, false}, {"@CMD", command, {}, false}});
        EXPECT_EQ(f.run(c.args), err::kUnknownCommand) << f.system.console;
        EXPECT_EQ(f.session.guiMode, c.gui);
        EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(1u));
        EXPECT_EQ(f.record("ErrorMessage"), os::FakeSystem::RegistryValue(std::string("Error: Unknown command")));
        EXPECT_EQ(std::vector<std::uint8_t>(f.board->flash.contents().begin(), f.board->flash.contents().end()), f.before);
    }
}

// The embedded image has seed 300 and the user's file seed 200, so flashing the wrong one shows in
// the contents. The embedded /P still applies: only the image is replaced, and kMain alone is
// programmed.
TEST(PackagedRuns, TheUsersRomFileWinsOverTheEmbeddedImage) {
    PackagedRun f;
    f.pack({{"@ROM", testing_support::buildFilledImage(biosPlan(300), 300), {}, false}, {"@CMD", bytesOf("/P"), {}, false}});
    const std::string file = testing_support::writeTestFile("user.rom", f.image);
    const std::size_t mark = f.board->flash.log.size();
    EXPECT_EQ(f.run({"OUT.exe", file}), 0) << f.system.console;
    testing_support::expectFlashProgrammed(f.board->flash, f.before, f.image, {kMain}, mark);
}

TEST(PackagedRuns, VersionSuffixInTheBanner) {
    PackagedRun f;
    f.pack({{"@VER", bytesOf("2011.03.28"), {}, false}});
    EXPECT_EQ(f.run({"OUT.exe", "/?"}), 0);
    // The record's text follows the program's own version after a dot: v4.47 and 2011.03.28 become
    // v4.47.2011.03.28.
    EXPECT_NE(f.system.console.find("v4.47.2011.03.28"), std::string::npos) << f.system.console;
}

// Both driver records are packed, and only the 64-bit one may be used. The recorded system calls
// show the order: the file is written first, then the service is created from that same path.
TEST(PackagedRuns, DriverRecordIsWrittenToADirectoryOfItsOwnAndDeletedAfterTheLoad) {
    PackagedRun f;
    f.pack({{"@W64", bytesOf("the 64-bit driver"), {}, false}, {"@W32", bytesOf("the 32-bit driver"), {}, false}});
    f.session.driver.build64 = true;  // the 64-bit build's choice in either build of the tests
    const std::string file = testing_support::writeTestFile("user.rom", f.image);
    EXPECT_EQ(f.run({"OUT.exe", file, "/P"}), 0) << f.system.console;
    const auto& calls = f.system.calls;
    const std::string written = "WriteFile C:\\TEMP\\ORBWIN1\\HALIXW64.SYS";
    const auto write = std::find(calls.begin(), calls.end(), written);
    ASSERT_NE(write, calls.end());
    // Searched by prefix, so that a wrong path fails in the comparison below with the full call
    // shown, rather than as a call not found.
    const auto create = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
        return c.starts_with("CreateService HALIXW64");
    });
    ASSERT_NE(create, calls.end());
    EXPECT_EQ(*create, "CreateService HALIXW64 C:\\TEMP\\ORBWIN1\\HALIXW64.SYS");
    // Both iterators point into the same call list, so the smaller one is the earlier call.
    EXPECT_LT(write, create);
    // nothing of the user's current directory is written or deleted, and the file and its
    // directory are gone after the load
    for (const std::string& c : calls) EXPECT_EQ(c.find("C:\\WORK\\HALIXW64.SYS"), std::string::npos) << c;
    EXPECT_FALSE(f.system.files.contains("C:\\TEMP\\ORBWIN1\\HALIXW64.SYS"));
    EXPECT_TRUE(f.system.directories.empty());
}

/// Serves the requests from the fixture's board, as the simulator's backend does.
class BoardStandIn : public platform::DriverStandIn {
public:
    explicit BoardStandIn(platform::HardwareAccess* hardware) : hardware_(hardware) {}
    platform::HardwareAccess* open(platform::Session&) override { return hardware_; }
    // Nothing to save or release here: the board belongs to the fixture, which still inspects it
    // after the run.
    bool close(platform::Session&) override { return true; }

private:
    platform::HardwareAccess* hardware_;  // not owned
};

TEST(PackagedRuns, UnderSimulationTheDriverRecordIsNotWritten) {
    PackagedRun f;
    f.pack({{"@W64", bytesOf("the 64-bit driver"), {}, false}, {"@W32", bytesOf("the 32-bit driver"), {}, false}});
    BoardStandIn standIn(f.hardware.get());
    f.session.driver.standIn = &standIn;
    const std::string file = testing_support::writeTestFile("user.rom", f.image);
    EXPECT_EQ(f.run({"OUT.exe", file, "/P"}), 0) << f.system.console;
    for (const std::string& c : f.system.calls) {
        EXPECT_FALSE(c.starts_with("WriteFile")) << c;
        EXPECT_FALSE(c.starts_with("CreateDirectory")) << c;
    }
    // With no driver file written, nothing may be marked for deletion after a load.
    EXPECT_FALSE(f.session.driver.deleteAfterLoad);
}

// The system's error number, 5 here, appears in the message, while the exit value is the program's
// own code 30. The empty flash log shows that the run ended before any flash operation.
TEST(PackagedRuns, UnknownOwnPathEndsTheRun) {
    PackagedRun f;
    f.system.ownPath.reset();
    f.system.ownPathError = 5;
    EXPECT_EQ(f.run({"OUT.exe", "/P"}), 30);
    EXPECT_NE(f.system.console.find("- Get Current Path Failed : 5 .\n"), std::string::npos) << f.system.console;
    EXPECT_EQ(f.board->flash.log.size(), 0u);
}

/// The default-configuration requests the board's BIOS saw: "lock 0x40 given 0x1 answered 0x41".
std::vector<std::string> defaultRequests(const sim::Board& board) {
    std::vector<std::string> out;
    // The prefix "bios defaults " is 14 characters long, so substr(14) leaves the text from "lock"
    // on. Other service lines are skipped.
    for (const auto& line : board.serviceLog)
        if (line.text.starts_with("bios defaults ")) out.push_back(line.text.substr(14));
    return out;
}

// Builds the board patch for PackagedRun. Frame version 0 makes a BIOS with which the program
// exchanges no defaults, whatever `defaults` holds.
nlohmann::json withDefaults(nlohmann::json defaults, std::uint16_t frameVersion = 0x100) {
    return {{"bios", {{"frameVersion", frameVersion}, {"defaults", std::move(defaults)}}}};
}

// Looks for either of the two restart calls by prefix, so their arguments do not matter.
bool restarted(const os::FakeSystem& system) {
    for (const std::string& call : system.calls)
        if (call.starts_with("ExitWindowsEx") || call.starts_with("NtShutdownSystem")) return true;
    return false;
}

// In the request texts, /P is bit 0, /B bit 1, /N bit 2 and /C bit 3, so /N with /C is answered as
// 0xC. "lock" holds the negated options and "given" those already on the command line. The BIOS
// may still name a locked option: with /-N the lock is 0x4 and the answer 0x4, yet only kMain is
// programmed.
TEST(BiosDefaultRuns, TheAnswerAddsOnlyWhatIsNeitherGivenNorNegatedNorRefused) {
    struct Case {
        const char* name;
        nlohmann::json defaults;
        std::vector<std::string> options;   // after the ROM file
        // Empty when the run must leave the flash as it was.
        std::vector<Range> programmed;
        std::vector<std::string> requests;  // what the BIOS saw and answered
        std::uint16_t frameVersion = 0x100;
        // Checked in the option table, since an option wrongly taken from the answer need not
        // change the programmed ranges.
        std::vector<int> notGiven = {};      // options the answer names that stay unmarked
    };
    const Case cases[] = {
        {"/N from the defaults", {{"options", {"/N"}}}, {"/P"}, {kMain, kNvram}, {"lock 0x0 given 0x1 answered 0x4"}},
        {"the defaults in a mask", {{"mask", "0x6"}}, {"/P"}, {kMain, kNvram, kBoot}, {"lock 0x0 given 0x1 answered 0x6"}},
        {"/dedftcfg cancels them", {{"options", {"/N"}}}, {"/P", "/dedftcfg"}, {kMain}, {"lock 0x0 given 0x1 answered 0x4"}},
        {"/DedFtCfg reaches the parser and cancels them too", {{"options", {"/N"}}}, {"/P", "/DedFtCfg"}, {kMain},
         {"lock 0x0 given 0x1 answered 0x4"}},
        {"/-n refuses the default", {{"options", {"/N"}}}, {"/P", "/-N"}, {kMain}, {"lock 0x4 given 0x1 answered 0x4"}},
        {"/-nx negates nothing", {{"options", {"/N"}}}, {"/P", "/-nx"}, {kMain, kNvram}, {"lock 0x0 given 0x1 answered 0x4"}},
        {"a BIOS that does not answer", {{"options", {"/N"}}, {"answers", false}}, {"/P"}, {kMain},
         {"lock 0x0 given 0x1 not-answered"}},
        {"frame version 0: no exchange", {{"options", {"/N"}}}, {"/P"}, {kMain}, {}, 0},
        {"/D: the defaults program nothing", {{"options", {"/P", "/B", "/N"}}}, {"/D"}, {},
         {"lock 0x0 given 0x0 answered 0x7"}},
        {"/C from the defaults is given", {{"options", {"/N", "/C"}}}, {"/P"}, {kMain, kNvram},
         {"lock 0x0 given 0x1 answered 0xC"}},
        {"/HOLE: and /NCB: are never given from the answer", {{"mask", "0x3000"}}, {"/P"}, {kMain},
         {"lock 0x0 given 0x1 answered 0x3000"}, 0x100, {options::slot::kHoleIn, options::slot::kNcbIn}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackagedRun f(withDefaults(c.defaults, c.frameVersion));
        const std::string file = testing_support::writeTestFile("bios.rom", f.image);
        std::vector<std::string> args = {"ORBWIN.exe", file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::size_t mark = f.board->flash.log.size();
        EXPECT_EQ(f.run(args), 0) << f.system.console;
        // With no range to program, the old contents serve as the expected image too.
        testing_support::expectFlashProgrammed(f.board->flash, f.before, c.programmed.empty() ? f.before : f.image,
                                               c.programmed, mark);
        // Compares the whole list, so a repeated request fails as well as a wrong one, and frame
        // version 0 must produce none.
        EXPECT_EQ(defaultRequests(*f.board), c.requests);
        for (int slot : c.notGiven) EXPECT_FALSE(f.session.options.table.isGiven(slot)) << slot;
    }
}

// The BIOS offers /P, so a request sent during a save could turn it into a programming run.
TEST(BiosDefaultRuns, SaveSendsNoRequest) {
    PackagedRun f(withDefaults({{"options", {"/P"}}}));
    const std::string saved = testing_support::testFileName("saved.rom");
    EXPECT_EQ(f.run({"ORBWIN.exe", "/O:" + saved}), 0) << f.system.console;
    EXPECT_TRUE(defaultRequests(*f.board).empty());
    std::remove(saved.c_str());
}

// The answer is 0x41 in both passes, /P in bit 0 and /REBOOT in bit 6. Only the lock differs, 0x40
// with /-reboot and 0x0 without, and it decides whether the restart is added.
TEST(BiosDefaultRuns, NegatedRestartIsLockedAndNotAdded) {
    // the restart goes through the FakeSystem: it is recorded, never carried out
    for (bool negated : {true, false}) {
        SCOPED_TRACE(negated ? "/-reboot" : "no negation");
        PackagedRun f(withDefaults({{"options", {"/P", "/REBOOT"}}}));
        const std::string file = testing_support::writeTestFile("bios.rom", f.image);
        std::vector<std::string> args = {"ORBWIN.exe", file, "/P"};
        if (negated) args.push_back("/-reboot");
        // The exit value is not checked; the requests, the option table and the recorded calls
        // decide the test.
        f.run(args);
        EXPECT_EQ(defaultRequests(*f.board),
                  std::vector<std::string>{negated ? "lock 0x40 given 0x1 answered 0x41" : "lock 0x0 given 0x1 answered 0x41"});
        EXPECT_EQ(f.session.options.table.isGiven(options::slot::kReboot), !negated);
        EXPECT_EQ(restarted(f.system), !negated) << f.system.console;
    }
}

// The lock 0x3FFF has bits 0 to 13 set, which include the /HOLE: and /NCB: bits of 0x3000. The
// request is still sent and answered with 0x4 for /N, but kNvram stays untouched because the
// embedded /cfgbhv:1 shuts the answer out.
TEST(BiosDefaultRuns, EmbeddedBehaviourLocksEveryBitAndIgnoresTheAnswer) {
    PackagedRun f(withDefaults({{"options", {"/N"}}}));
    f.pack({{"@CMD", bytesOf("/cfgbhv:1 /P"), {}, false}});
    const std::string file = testing_support::writeTestFile("bios.rom", f.image);
    const std::size_t mark = f.board->flash.log.size();
    EXPECT_EQ(f.run({"OUT.exe", file}), 0) << f.system.console;
    testing_support::expectFlashProgrammed(f.board->flash, f.before, f.image, {kMain}, mark);
    EXPECT_EQ(defaultRequests(*f.board), std::vector<std::string>{"lock 0x3FFF given 0x1 answered 0x4"});
}

}  // namespace
}  // namespace app
