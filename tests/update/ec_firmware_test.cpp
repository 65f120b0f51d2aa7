// The EC firmware update: the EC file's padding and header, the packet transfer of /EC and
// /ECX against the simulated BIOS's EC programming service (its statuses, the retry rule, the
// leave request after a failure, the size handshake), and the shutdown /EC asks for, which a
// rehearsal hands to the board.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "base/file_io.h"
#include "sim/board_directory.h"
#include "sim/simulator_backend.h"
#include "support/ec_file.h"
#include "support/run_fixture.h"
#include "support/test_files.h"
#include "update/ec_firmware.h"

namespace update {
namespace {

using nlohmann::json;
using testing_support::EcFilePlan;
using testing_support::ecFirmwareFile;

// 1000 bytes are padded to 8 * 128 = 1024, and the buffer gets one more byte for the zero, which
// paddedSize does not count. Code that sends the file must go by paddedSize, or the zero would be
// sent too.
TEST(EcFile, PaddedWithFfToAMultipleOf128AndEndedWithAZero) {
    const std::vector<std::uint8_t> bytes = testing_support::pseudoRandom(1000, 3);
    EcFile context;
    loadEcBytes(context, bytes);
    EXPECT_EQ(context.fileSize, 1000u);
    EXPECT_EQ(context.paddedSize, 1024u);
    ASSERT_EQ(context.buffer.size(), 1025u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), context.buffer.begin()));
    EXPECT_TRUE(std::all_of(context.buffer.begin() + 1000, context.buffer.begin() + 1024, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(context.buffer.back(), 0);
    // Loads into the same context again, so the sizes of the first file must be replaced and not
    // added to. 256 is 2 * 128, and no further block of padding is appended.
    loadEcBytes(context, testing_support::pseudoRandom(256, 3));
    EXPECT_EQ(context.paddedSize, 256u);  // a multiple already
}

TEST(EcFile, WithTheRangeFlagTheFirst256BytesDoNotCount) {
    // The header sits at 0x300, well clear of the bytes changed below, so each failure or success
    // comes from the checksum and not from a damaged header.
    std::vector<std::uint8_t> file = ecFirmwareFile({.size = 0x1000, .headerAt = 0x300, .flag = 1});
    EcFile context;
    loadEcBytes(context, file);
    os::FakeSystem system;
    app::Session session(system);
    ASSERT_TRUE(CheckEcHeader(session, context, false)) << system.console;
    const std::uint16_t sum = ecFileChecksum(context);
    for (std::size_t at : {std::size_t{0}, std::size_t{100}, std::size_t{255}}) {
        // The changes add up over the loop, so by the last pass all three bytes differ from the
        // file whose sum was taken. The context is loaded and its header checked anew each time
        // before the sum is asked for.
        file[at] = static_cast<std::uint8_t>(file[at] + 1);
        loadEcBytes(context, file);
        ASSERT_TRUE(CheckEcHeader(session, context, false));
        EXPECT_EQ(ecFileChecksum(context), sum) << at;
    }
    // The first byte that counts: one more or less here changes the sum, so the stored checksum no
    // longer fits. Together with byte 255 this fixes the limit exactly.
    file[256] = static_cast<std::uint8_t>(file[256] + 1);
    loadEcBytes(context, file);
    EXPECT_FALSE(CheckEcHeader(session, context, false));
}

TEST(EcFile, StatusesMapToTheirCodes) {
    // The status is compared as a whole and not bit by bit: 3 contains the success bit 1 but is
    // refused, as are 0 and the unlisted 0x8000.
    const std::pair<std::uint16_t, int> cases[] = {
        {1, 0}, {2, err::kEcFileChecksum}, {4, err::kEcEnterFlashMode}, {8, err::kEcErase}, {16, err::kEcInitProgramming},
        {32, err::kEcTransmit}, {64, err::kEcWrite}, {128, err::kEcExitProgramming}, {256, err::kRomChipIdMismatch},
        {0, err::kEcNotPermitted}, {3, err::kEcNotPermitted}, {0x8000, err::kEcNotPermitted},
    };
    for (const auto& [status, code] : cases) EXPECT_EQ(ecStatusCode(status, true), code) << status;
    // With false as the second argument, even the success status 1 is refused.
    EXPECT_EQ(ecStatusCode(1, false), err::kEcNotPermitted);
}

/// A board with request frames and an EC programming service.
struct EcRun : testing_support::RunFixture {
    explicit EcRun(json service = json::object()) {
        json ec = {{"size", 0x8000}};
        // A merge patch that is not an object would replace the whole description, including the
        // default size of 0x8000, so it is applied only when it is one.
        if (service.is_object()) ec.merge_patch(service);
        useBoard(testing_support::makeBoard({{"bios", {{"frameVersion", 0x100}, {"ecService", ec}}}}));
    }
    int runWith(const std::vector<std::uint8_t>& file, const std::string& option) {
        ecImage = file;
        return run({"ORBWIN.exe", testing_support::writeTestFile("ec.bin", file), option});
    }
    void printed(const std::string& text) const {
        EXPECT_NE(system.console.find(text), std::string::npos) << text << "\n" << system.console;
    }
    /// The service's log lines that start with the text.
    std::vector<std::string> serviceLines(const std::string& start) const {
        std::vector<std::string> lines;
        for (const sim::Board::ServiceLine& line : board->serviceLog)
            if (line.text.starts_with(start)) lines.push_back(line.text);
        return lines;
    }
    /// The EC's memory holds the file and 0xFF after it.
    bool ecHoldsTheFile() const {
        // The file must not be longer than the EC's memory, since it is copied over a vector of
        // that size. The padding needs no treatment of its own, as it is 0xFF like the erased
        // memory behind it.
        std::vector<std::uint8_t> expected(board->ecMemory.size(), 0xFF);
        std::copy(ecImage.begin(), ecImage.end(), expected.begin());
        return board->ecMemory == expected;
    }
    std::vector<std::uint8_t> ecImage;
};

TEST(EcTransfer, AThousandByteFileIsOnePacketOf1024BytesEndingInFf) {
    EcRun f;
    ASSERT_EQ(f.runWith(ecFirmwareFile({.size = 1000}), "/EC"), 0) << f.system.console;
    // The 1000 bytes travel as the padded 0x400. A packet of 0x3E8 or 0x401 bytes would mean that
    // the padding was left out or the closing zero sent along.
    EXPECT_EQ(f.serviceLines("bios ec packet"), std::vector<std::string>{"bios ec packet 0 0x0 0x400 status 0x1"});
    EXPECT_TRUE(f.ecHoldsTheFile());
    // the header's value goes with the enter request
    EXPECT_EQ(f.serviceLines("bios ec enter"), std::vector<std::string>{"bios ec enter value 0x1234 status 0x1"});
    f.printed("- CheckSum: 0x");
    f.printed("- Core Version: 1.05\n");
    f.printed("- OEM Version: 2.02.03\n");
    f.printed("- EC File checking ........ ok\n");
    f.printed("- Writing EC Flash ........ 0x00000400 (100%) \r");
    // The progress line ends in a bare carriage return, so this line is written over it. The
    // spaces after "done" wipe out the longer number and percentage.
    f.printed("- Writing EC Flash ........ done              \r\n");
    f.printed("- Flash completely !!! Successful.\n");
}

TEST(EcTransfer, TheHeaderDecidesBetween68And76) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        int exitValue;
        const char* line;  // printed before the error, or null
    };
    std::vector<std::uint8_t> notAHeader = ecFirmwareFile({.headerAt = 0x4000});  // no header: it is overwritten
    const std::string fake = "$QOREC";
    std::copy(fake.begin(), fake.end(), notAHeader.begin() + 0x4000);
    // The signature takes up 0x4000 to 0x4005, so this is the byte right behind it. A nonzero
    // value there means the text is not taken for a header.
    notAHeader[0x4006] = 1;
    std::vector<std::uint8_t> tailSignature = testing_support::pseudoRandom(0x1000, 5);
    // Six of the last 10 bytes are the signature, which leaves 4 for the rest of the header. The
    // search must stop before it reads past the end of the file.
    std::copy(fake.begin(), fake.end(), tailSignature.end() - 10);  // the header would not fit
    // The version lines appear although the checksum is wrong, so they are printed before it is
    // judged. A file whose header is not found ends with the other code. A sub-version of 0 drops
    // the third part: 2.02 instead of 2.02.03.
    const Case cases[] = {
        {"$QOREC followed by a nonzero byte", notAHeader, err::kInvalidEcHeader, nullptr},
        {"no header at all", testing_support::pseudoRandom(0x2000, 9), err::kInvalidEcHeader, nullptr},
        {"the signature too near the end", tailSignature, err::kInvalidEcHeader, nullptr},
        {"a wrong checksum", ecFirmwareFile({.wrongChecksum = true}), err::kEcFileChecksum, "- OEM Version: 2.02.03\n"},
        {"the range flag on a file shorter than 256 bytes", ecFirmwareFile({.size = 200, .headerAt = 16, .flag = 1}),
         err::kEcFileChecksum, "- Core Version: 1.05\n"},
        {"no OEM sub-version", ecFirmwareFile({.oemSubVersion = 0, .wrongChecksum = true}), err::kEcFileChecksum,
         "- OEM Version: 2.02\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EcRun f;
        EXPECT_EQ(f.runWith(c.file, "/EC"), c.exitValue) << f.system.console;
        if (c.line) f.printed(c.line);
        EXPECT_TRUE(f.serviceLines("bios ec").empty());  // the BIOS heard nothing
        EXPECT_TRUE(std::all_of(f.board->ecMemory.begin(), f.board->ecMemory.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
}

TEST(EcTransfer, TwentyFailedPacketsAreRetriedAndTheTwentyFirstEndsTheTransfer) {
    struct Case {
        const char* name;
        json fault;
        int exitValue;
        std::size_t attempts;  // at packet 1
    };
    // Twenty failures are forgiven: the 21st attempt succeeds in the first case and ends the
    // transfer in the second. Without "times" the fault never stops, which gives 21 attempts
    // again. Status 0 is final at once.
    const Case cases[] = {
        {"twenty transmit errors", {{"packet", 1}, {"status", 32}, {"times", 20}}, 0, 21},
        {"twenty-one transmit errors", {{"packet", 1}, {"status", 32}, {"times", 21}}, err::kEcTransmit, 21},
        {"a write error each time", {{"packet", 1}, {"status", 64}}, err::kEcWrite, 21},
        {"status 0: no permission, never retried", {{"packet", 1}, {"status", 0}}, err::kEcNotPermitted, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EcRun f(json{{"faults", json::array({c.fault})}});
        EXPECT_EQ(f.runWith(ecFirmwareFile(), "/EC"), c.exitValue) << f.system.console;
        // The space after the number keeps packets 10 to 19 from being counted as packet 1.
        EXPECT_EQ(f.serviceLines("bios ec packet 1 ").size(), c.attempts);
        // the EC leaves its programming mode whatever happened
        EXPECT_EQ(f.serviceLines("bios ec leave").size(), 1u);
        if (c.exitValue == 0) {
            EXPECT_TRUE(f.ecHoldsTheFile());
        } else {
            // the first packet had gone through
            f.printed("- Writing EC Flash ........ failed            \r\n");
            EXPECT_EQ(f.serviceLines("bios ec packet 2 ").size(), 0u);
            EXPECT_EQ(f.system.console.find("Flash completely"), std::string::npos);
        }
    }
}

TEST(EcTransfer, ThirdPartyEcAsksTheSizeFirstWithoutHeaderOrShutdown) {
    {
        SCOPED_TRACE("a 64 KB file for a 128 KB EC");
        // The EC reports 128 KB and the file has 64, so the run ends after the size request. No
        // enter request may follow, as the EC would then have left normal operation for nothing.
        EcRun f(json{{"size", 0x20000}});
        EXPECT_EQ(f.runWith(testing_support::pseudoRandom(0x10000, 4), "/ECX"), err::kInvalidEcFile) << f.system.console;
        EXPECT_EQ(f.serviceLines("bios ec size"), std::vector<std::string>{"bios ec size 128K status 0x1"});
        EXPECT_TRUE(f.serviceLines("bios ec enter").empty());
    }
    {
        SCOPED_TRACE("a file of the EC's size, without a header");
        EcRun f;
        // Random bytes without a header are accepted because /ECX looks at the size alone. The
        // enter request therefore carries no value, unlike the 0x1234 that /EC takes from the
        // header.
        ASSERT_EQ(f.runWith(testing_support::pseudoRandom(0x8000, 4), "/ECX"), 0) << f.system.console;
        EXPECT_TRUE(f.ecHoldsTheFile());
        f.printed(" - EC Firmware Initialization ... \n");
        EXPECT_EQ(f.serviceLines("bios ec enter"), std::vector<std::string>{"bios ec enter status 0x1"});
        EXPECT_EQ(std::count_if(f.system.calls.begin(), f.system.calls.end(),
                                [](const std::string& call) { return call.starts_with("ExitWindowsEx"); }),
                  0);
    }
}

namespace fs = std::filesystem;

TEST(EcTransfer, TheShutdownOfEcGoesToTheBoardInARehearsal) {
    testing_support::RunFixture f;
    // The random number in the name keeps test processes that run at the same time from sharing
    // one board directory.
    const std::string directory =
        (fs::path(testing::TempDir()) / ("orbwin-ec-shutdown-" + std::to_string(std::random_device{}()))).string();
    fs::remove_all(directory);
    std::unique_ptr<sim::Board> created =
        testing_support::makeBoard({{"bios", {{"frameVersion", 0x100}, {"ecService", {{"size", 0x8000}}}}}});
    ASSERT_EQ(sim::saveBoardDirectory(*created, directory), "");
    const std::vector<std::uint8_t> file = ecFirmwareFile();
    const std::string ecFile = testing_support::writeTestFile("ec.bin", file);
    // Takes the fixture's board away, so that the run can only reach the one in the directory,
    // chosen through the environment variable below.
    f.useBoard(nullptr);
    f.system.environment[sim::kSimulateVariable] = directory;
    // Chosen after the variable is set and before the run starts, and kept in a local variable so
    // that it lives until the results have been read.
    std::unique_ptr<sim::SimulatorBackend> backend = sim::chooseBackend(f.session);
    ASSERT_EQ(f.run({"ORBWIN.exe", ecFile, "/EC"}), 0) << f.system.console;
    // the machine the test runs on is never asked to shut down
    for (const std::string& call : f.system.calls) {
        EXPECT_FALSE(call.starts_with("ExitWindowsEx")) << call;
        EXPECT_FALSE(call.starts_with("NtShutdownSystem")) << call;
    }
    // Read back from the directory and not from `created`, which was only used to write the board
    // and does not see the run. The shutdown has to be the last entry, after the whole transfer.
    const std::vector<std::string> log = sim::readBoardLog(directory, "ops.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "power shutdown (orderly)");
    EXPECT_NE(f.system.console.find("power shutdown (orderly); this machine keeps running"), std::string::npos)
        << f.system.console;
    // the board kept what its EC was given
    EXPECT_EQ(base::readWholeFile(fs::path(directory) / "ec.bin"), file);
    fs::remove_all(directory);
}

}  // namespace
}  // namespace update
