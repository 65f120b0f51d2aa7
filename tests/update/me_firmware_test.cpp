// The ME firmware update in whole runs against a board whose BIOS answers the ME request: the
// size checks of files with and without a flash descriptor, the version check before anything
// is erased, the ME area programmed in chunks and read back, and nothing written outside it.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "sim/board.h"
#include "support/board_images.h"
#include "support/filled_image.h"
#include "support/pseudo_random.h"
#include "support/run_fixture.h"
#include "support/test_files.h"
#include "update/me_firmware.h"

namespace update {
namespace {

using nlohmann::json;

// 1 MB of 4 KB blocks: the descriptor's 4 KB, the ME area up to 512 KB, the BIOS region above.
using testing_support::me_image::kFlashSize;
using testing_support::me_image::kMeStart;
// 64 KB, so the Ignition area runs from 0x1000 to 0x11000 at the start of the ME area.
constexpr std::uint32_t kIgnitionSize = 0x10000;
using testing_support::me_image::kMeEnd;
// The upper 512 KB of the part, starting where the ME area ends.
constexpr std::uint32_t kBiosSize = 0x80000;
using testing_support::me_image::kVersionOffset;

// The skip shortens the first chunk instead of shifting the later ones, so those stay on 64 KB
// boundaries.
TEST(MeChunks, SixtyFourKilobytesAtATimeTheSkipInsideTheFirst) {
    struct Case {
        std::uint32_t length, skip;
        std::vector<MeChunk> chunks;
    };
    // 65537 bytes leave a second chunk of a single byte. With a skip of 0x1000 the first chunk is
    // 0xF000 long and ends at 0x10000. A length that does not reach past the skip gives no chunks
    // at all.
    const Case cases[] = {
        {0x10000, 0, {{0, 0x10000}}},
        {65537, 0, {{0, 0x10000}, {0x10000, 1}}},
        {0x30000, 0x1000, {{0x1000, 0xF000}, {0x10000, 0x10000}, {0x20000, 0x10000}}},
        {0x800, 0x1000, {}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " skip " + std::to_string(c.skip));
        EXPECT_EQ(meChunks(c.length, c.skip), c.chunks);
    }
}


json meBoard(json me = json::object()) {
    // The board asks for build 1500 of 11.8, between the 1400 that MeRun puts in the flash and the
    // 1600 of its new image, so the default update passes the version check.
    json record = {{"start", kMeStart}, {"ignition", kIgnitionSize}, {"end", kMeEnd}, {"biosSize", kBiosSize},
                   {"version", "11.8.1500"}, {"versionOffset", kVersionOffset}};
    // A case that writes {} for its changes passes a null value, and merging a patch that is not
    // an object would replace the whole record with it. Keys in the patch override the defaults
    // and the others stay.
    if (me.is_object()) record.merge_patch(me);
    return {{"flash", {{"size", kFlashSize}, {"blockSize", 0x1000}}}, {"bios", {{"frameVersion", 0x100}, {"me", record}}}};
}

// One board with old firmware and a new image ready to be programmed. Tests change the board
// through the ME record passed in, then start the program with runWith.
struct MeRun : testing_support::RunFixture {
    explicit MeRun(json me = json::object()) {
        useBoard(testing_support::makeBoard(meBoard(std::move(me))));
        old = testing_support::fullMeImage(100, 11, 8, 1400);
        EXPECT_TRUE(board->flash.load(old));
        // This comes after the load and before the copy below, so that the copy holds the flash
        // exactly as the run will find it, whatever the load and this call left there.
        sim::writeFactoryData(*board);
        before.assign(board->flash.contents().begin(), board->flash.contents().end());
        // Another seed and a higher build than the old contents, so programmed areas can be told
        // from untouched ones.
        image = testing_support::fullMeImage(200, 11, 8, 1600);
        // under Windows PE the main table has /ME
        system.createKey(os::RegistryRoot::LocalMachine, "SYSTEM\\ControlSet001\\Control\\MININT");
    }
    int runWith(std::span<const std::uint8_t> file, std::vector<std::string> options) {
        // The file goes to disk and its path stands right after the program name; the options
        // follow it.
        std::vector<std::string> args = {"ORBWIN.exe", testing_support::writeTestFile("me.rom", file)};
        args.insert(args.end(), options.begin(), options.end());
        return run(args);
    }
    void printed(const std::string& text) const {
        EXPECT_NE(system.console.find(text), std::string::npos) << text << "\n" << system.console;
    }
    std::span<const std::uint8_t> flash() const { return board->flash.contents(); }
    /// The flash operations from the service call whose log line starts with the text on.
    std::vector<sim::FlashOperation> operationsFrom(const std::string& line) const {
        // firstFlashOp is the position in the flash log at the time of the service call. The
        // result runs from there to the end of the log, not merely to the next call, and the first
        // matching call decides.
        for (const sim::Board::ServiceLine& service : board->serviceLog)
            if (service.text.starts_with(line))
                return {board->flash.log.begin() + static_cast<std::ptrdiff_t>(service.firstFlashOp), board->flash.log.end()};
        ADD_FAILURE() << "no service call " << line;
        return {};
    }
    bool erasedOrWrote() const {
        // Reads do not count, since a run that is refused may still have read the flash to reach
        // that decision.
        return std::any_of(board->flash.log.begin(), board->flash.log.end(),
                           [](const sim::FlashOperation& op) { return op.op != sim::FlashOp::Read; });
    }
    std::vector<std::uint8_t> old, before, image;
};

TEST(MeFirmware, EntireUpdateWritesTheFullImageAndOnlyTheMeAreaAfterTheBiosSaysReady) {
    MeRun f;
    ASSERT_EQ(f.runWith(f.image, {"/P", "/B", "/N", "/ME"}), 0) << f.system.console;
    // Passing both ends compares the sizes too. The whole image is expected here because /P, /B
    // and /N program what lies outside the ME area.
    EXPECT_TRUE(std::equal(f.image.begin(), f.image.end(), f.flash().begin(), f.flash().end()));
    f.printed("- ME Data Size checking . ok\n");
    f.printed("- Erasing ME Entire Firmware ....... ");
    f.printed("- Writing ME Entire Firmware ....... done");
    f.printed("- WARNING : System must power-off to have the changes take effect!\n");
    const std::vector<sim::FlashOperation> stage14 = f.operationsFrom("bios me sub-function 4 supported");
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(stage14.empty());
    for (const sim::FlashOperation& op : stage14) {
        SCOPED_TRACE(op.offset);
        EXPECT_GE(op.offset, kMeStart);
        // kMeEnd is exclusive, so an operation may end exactly on it. Checking the end as well as
        // the start catches one that begins inside the area and runs out of it.
        EXPECT_LE(op.offset + op.length, kMeEnd);
    }
    // the descriptor's block is erased once, by the main BIOS pass, never by the ME update
    EXPECT_TRUE(std::none_of(stage14.begin(), stage14.end(),
                             [](const sim::FlashOperation& op) { return op.op == sim::FlashOp::Erase && op.offset == 0; }));
    // the BIOS hears that the update is finished
    EXPECT_FALSE(f.operationsFrom("bios me sub-function 5 supported").size() > stage14.size());
}

TEST(MeFirmware, IgnitionOnlyFileProgramsTheIgnitionAreaAlone) {
    MeRun f;
    // A file that starts directly with the Ignition firmware: the bytes 0x1000 to 0x11000 of the
    // full image, without a descriptor in front.
    const std::vector<std::uint8_t> ignition(f.image.begin() + kMeStart, f.image.begin() + kMeStart + kIgnitionSize);
    ASSERT_EQ(f.runWith(ignition, {"/MEUF"}), 0) << f.system.console;
    f.printed("- ME Data Size checking . ok\n");
    f.printed("- Writing ME Ignition Firmware ....... done");
    // Starting from the old contents makes the comparison cover the rest of the ME area, the
    // descriptor and the BIOS region, which must all stay as they were.
    std::vector<std::uint8_t> expected = f.before;
    std::copy(ignition.begin(), ignition.end(), expected.begin() + kMeStart);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.flash().begin(), f.flash().end()));
    // The power-off warning belongs to the Entire update and must not appear after an Ignition
    // one.
    EXPECT_EQ(f.system.console.find("WARNING : System must power-off"), std::string::npos);
}

TEST(MeFirmware, TheChecksRefuseBeforeAnythingIsErased) {
    struct Case {
        const char* name;
        json me;                       // changes to the board's ME record
        std::vector<std::string> options;
        // How the test alters the full image before writing it to disk; the switch below makes the
        // change.
        enum { Full, MeAndBiosCut, NoDescriptor, Ignition, IgnitionShort, NoBts, OddSize } file;
        int exitValue;
        const char* line;  // what the size check printed, or null
    };
    // The areas are wrong by simple numbers: an end of 0x800 lies below the start at 0x1000, and
    // 0x80000 bytes of Ignition firmware from 0x1000 would end at 0x81000, past 0x80000. A version
    // offset of 0xFFFFFFF0 is far outside the 1 MB file, and adding 16 to it in 32 bits wraps to
    // 0. The same odd-sized file gives a different error with /ME than without an ME option.
    const Case cases[] = {
        {"a descriptor file of neither size, no ME option", {}, {"/P"}, Case::OddSize, err::kRomFileSize, nullptr},
        {"a descriptor file of neither size, /ME", {}, {"/ME"}, Case::OddSize, err::kAnalyzeMeData,
         "- ME Data Size checking . bad\n"},
        {"no descriptor with /ME", {}, {"/ME"}, Case::NoDescriptor, err::kRomFileSize, "- ME Data Size checking . bad\n"},
        {"an Ignition file of the wrong size", {}, {"/MEUF"}, Case::IgnitionShort, err::kRomFileSize,
         "- ME Data Size checking . bad\n"},
        {"no $BTS in the last 4 KB", {}, {"/ME"}, Case::NoBts, err::kCantAnalyzeRom, "- ME Data Size checking . bad\n"},
        {"an area that ends before it starts", {{"end", 0x800}}, {"/ME"}, Case::Full, err::kAnalyzeMeData,
         "- ME Data Size checking . bad\n"},
        {"an area that starts beyond the first 64 KB", {{"start", 0x20000}}, {"/ME"}, Case::Full, err::kAnalyzeMeData,
         "- ME Data Size checking . bad\n"},
        {"an Ignition firmware past the area's end", {{"ignition", 0x80000}}, {"/P", "/MEUF"}, Case::Full,
         err::kAnalyzeMeData, "- ME Data Size checking . bad\n"},
        {"a build below the minimum", {{"version", "11.8.1700"}}, {"/P", "/ME"}, Case::Full, err::kMeVersionMismatch,
         "- ME Data Size checking . ok\n"},
        {"another minor version", {{"version", "11.9"}}, {"/P", "/ME"}, Case::Full, err::kMeVersionMismatch, nullptr},
        {"a version record outside the file", {{"versionOffset", 0xFFFFFFF0}}, {"/ME"}, Case::Full,
         err::kMeVersionMismatch, nullptr},
        {"a BIOS without Entire updates", {{"entireUpdate", false}}, {"/P", "/ME"}, Case::Full,
         err::kMeEntireUnsupported, nullptr},
        {"a BIOS without Ignition updates", {{"ignitionUpdate", false}}, {"/MEUF"}, Case::Full,
         err::kMeIgnitionUnsupported, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each case, so the log and the contents examined below belong to this run
        // alone.
        MeRun f(c.me);
        std::vector<std::uint8_t> file = f.image;
        switch (c.file) {
        case Case::Full: break;
        case Case::MeAndBiosCut: file.erase(file.begin(), file.begin() + kMeEnd - 0x1000); break;
        // Clearing the first 32 bytes removes the descriptor's mark while the file keeps its full
        // size, so the refusal cannot come from a changed length.
        case Case::NoDescriptor: std::fill_n(file.begin(), 0x20, std::uint8_t{0}); break;
        case Case::Ignition: file.assign(f.image.begin() + kMeStart, f.image.begin() + kMeStart + kIgnitionSize); break;
        case Case::IgnitionShort:
            // 1 KB short of the 64 KB that the board's record gives for the Ignition firmware.
            file.assign(f.image.begin() + kMeStart, f.image.begin() + kMeStart + kIgnitionSize - 0x400);
            break;
        case Case::NoBts:
            // Every tag in the last 4 KB is broken, as a second one would still let the file be
            // analyzed. The bound keeps the four bytes compared inside the file.
            for (std::size_t at = file.size() - 4096; at + 4 <= file.size(); ++at)
                if (base::tagAt(file, at, "$BTS")) file[at] = '#';
            break;
        // 0x100000 less 0x1000 is 0xFF000, which keeps the descriptor but no longer matches the
        // part.
        case Case::OddSize: file.resize(file.size() - 0x1000); break;
        }
        EXPECT_EQ(f.runWith(file, c.options), c.exitValue) << f.system.console;
        // A null line leaves the size check's output unexamined, and the exit value alone
        // identifies the refusal.
        if (c.line) f.printed(c.line);
        // The log is checked as well as the contents, because erasing a block and writing the same
        // bytes back would leave the comparison below equal.
        EXPECT_FALSE(f.erasedOrWrote());
        EXPECT_TRUE(std::equal(f.before.begin(), f.before.end(), f.flash().begin(), f.flash().end()));
    }
}

TEST(MeFirmware, WithoutMeOptionsAFullImageIsProgrammedWhole) {
    MeRun f;
    ASSERT_EQ(f.runWith(f.image, {"/P", "/B", "/N"}), 0) << f.system.console;
    // Without an ME option the descriptor and the ME area come from the file too, as ordinary
    // parts of the image.
    EXPECT_TRUE(std::equal(f.image.begin(), f.image.end(), f.flash().begin(), f.flash().end()));
    EXPECT_EQ(f.system.console.find("ME Data Size"), std::string::npos);
}

/// The erase command reported done without erasing: the writes that follow cannot clear the
/// old bits back to ones.
void eraseThatDoesNothing(sim::Board& board) {
    // The handler attached here answers SMI 0x22 in place of an erase. It needs the board's BIOS
    // to exist, so it is called after MeRun has been constructed.
    board.smi.attach(0x22, [](sim::Board& b, const sim::SmiCall&) -> std::uint16_t {
        std::span<std::uint8_t> parameters = b.memory.range(sim::Board::kFSegment + b.bios->parameterOffset, 17);
        // The last of the 17 parameter bytes is the result, and zero reports success. The check
        // keeps the handler from writing through an empty range.
        if (!parameters.empty()) parameters[16] = 0;
        return 0;
    });
}

TEST(MeFirmware, AWriteThatDidNotStickFailsWith39AndALockedRegionIsReportedUnverified) {
    {
        SCOPED_TRACE("a write that did not stick");
        MeRun f;
        eraseThatDoesNothing(*f.board);
        // Programming can clear bits but not set them, so without an erase a cell ends up with the
        // old and new values ANDed: 0xF0 over 0x0F gives 0x00. The read-back then differs from the
        // file and the run fails.
        EXPECT_EQ(f.runWith(f.image, {"/ME"}), err::kVerifyFlash) << f.system.console;
        f.printed("- Error: Problem verifying flash");
    }
    {
        SCOPED_TRACE("a board that locks its ME region against reads");
        MeRun f(json{{"readBack", false}});
        // Being unable to read the region back is a warning and not a failure, so the exit value
        // stays 0.
        ASSERT_EQ(f.runWith(f.image, {"/ME"}), 0) << f.system.console;
        f.printed("- Warning: The BIOS does not read the ME region back: the ME firmware could not be verified.\n");
        f.printed("- WARNING : System must power-off to have the changes take effect!\n");
        // The test looks at the simulated flash directly, which works even though the BIOS refuses
        // the program's reads, and so shows that the data did arrive.
        EXPECT_TRUE(std::equal(f.image.begin() + kMeStart, f.image.begin() + kMeEnd, f.flash().begin() + kMeStart));
        // With /ME alone, the descriptor below the area and the BIOS region above it must keep
        // their old contents.
        EXPECT_TRUE(std::equal(f.before.begin(), f.before.begin() + kMeStart, f.flash().begin()));
        EXPECT_TRUE(std::equal(f.before.begin() + kMeEnd, f.before.end(), f.flash().begin() + kMeEnd));
    }
}

/// The flash operations of one kind that touched the range [from, to).
std::size_t operationsIn(const sim::FlashChip& flash, sim::FlashOp kind, std::uint32_t from, std::uint32_t to) {
    return static_cast<std::size_t>(std::count_if(flash.log.begin(), flash.log.end(), [&](const sim::FlashOperation& op) {
        return op.op == kind && op.offset < to && op.offset + op.length > from;
    }));
}

TEST(MeFirmware, TheReadBackRetriesAFailedReadAndChecksEveryChunkBeforeItJudges) {
    // chunk 2 of the area begins at 0x20000, in 4 KB block 32; the last chunk at 0x70000
    constexpr std::uint32_t kChunkTwoBlock = 0x20000 / 0x1000;
    constexpr std::uint32_t kLastChunk = 0x70000;
    const std::string unverified = "- Warning: The BIOS does not read the ME region back";
    struct Case {
        const char* name;
        std::vector<sim::FlashFault> faults;
        bool eraseDoesNothing;
        int exitValue;
    };
    const Case cases[] = {
        {"one read of chunk 2 fails its checksum", {{sim::FlashOp::Read, kChunkTwoBlock, 1}}, false, 0},
        {"two reads of chunk 2 fail", {{sim::FlashOp::Read, kChunkTwoBlock, 1}, {sim::FlashOp::Read, kChunkTwoBlock, 2}},
         false, 0},
        {"every read of chunk 2 fails", {{sim::FlashOp::Read, kChunkTwoBlock, 0}}, false, err::kVerifyFlash},
        {"every chunk differs", {}, true, err::kVerifyFlash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeRun f;
        f.board->flash.faults = c.faults;
        if (c.eraseDoesNothing) eraseThatDoesNothing(*f.board);
        EXPECT_EQ(f.runWith(f.image, {"/ME"}), c.exitValue) << f.system.console;
        EXPECT_EQ(f.system.console.find(unverified), std::string::npos) << f.system.console;
        // every chunk was written and read back, the last one too
        EXPECT_GT(operationsIn(f.board->flash, sim::FlashOp::Program, kLastChunk, kMeEnd), 0u);
        EXPECT_GT(operationsIn(f.board->flash, sim::FlashOp::Read, kLastChunk, kMeEnd), 0u);
        if (c.exitValue == 0) {
            f.printed("- Writing ME Entire Firmware ....... done");
            EXPECT_TRUE(std::equal(f.image.begin() + kMeStart, f.image.begin() + kMeEnd, f.flash().begin() + kMeStart));
        } else {
            f.printed("- Error: Problem verifying flash\n");
            EXPECT_EQ(f.system.console.find("- Writing ME Entire Firmware ....... done"), std::string::npos);
        }
    }
}

TEST(MeFirmware, APowerCutDuringTheMeStageEndsWithTheCutsCode) {
    // the ME area from 0x1000 to 0x80000 is 127 blocks of 4 KB: 127 erases, then 508 writes
    // of 1 KB
    struct Case {
        const char* name;
        std::uint32_t after;  // erases and writes of the ME stage before the one the cut takes
    };
    const Case cases[] = {
        {"the first erase", 0},
        {"an erase in the middle", 40},
        {"the first write", 127},
        {"a write in chunk 3", 127 + 200},
        {"the last write", 127 + 508 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeRun f;
        f.board->flash.powerCutAfter = f.board->flash.changes() + c.after;
        EXPECT_EQ(f.runWith(f.image, {"/ME"}), err::kInvalidSmi) << f.system.console;
        f.printed("- Error: Invalid SMI\n");
        EXPECT_TRUE(f.board->flash.powerLost());
        for (const char* other : {"Problem erasing flash", "Problem writting flash", "Problem verifying flash",
                                  "does not read the ME region back", "System must power-off"})
            EXPECT_EQ(f.system.console.find(other), std::string::npos) << other << "\n" << f.system.console;
    }
}

}  // namespace
}  // namespace update
