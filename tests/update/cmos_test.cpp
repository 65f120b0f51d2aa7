// The CMOS options in whole runs against a simulated board: /C destroys the standard checksum,
// /L0 to /L3 load defaults through the BIOS's CMOS-defaults interface (every error code), and
// the CMOS layout check asks before programming and acts on the answer.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "options/slots.h"
#include "rom/rom_image_model.h"
#include "rom/setup_data.h"
#include "sim/cmos_service.h"
#include "support/board_images.h"
#include "support/filled_image.h"
#include "support/flash_checks.h"
#include "support/pseudo_random.h"
#include "support/run_fixture.h"
#include "support/test_files.h"
#include "tools/romkit/description.h"
#include "tools/romkit/image_builder.h"
#include "update/cmos.h"

namespace update {
namespace {

using nlohmann::json;
using testing_support::Range;
namespace slot = options::slot;

// Drives the CMOS options through runs on a simulated board and checks exit value, console text,
// operation log, CMOS registers and flash. CmosRun prepares a board with an old image and a ROM
// file with a new one, and keeps copies of the CMOS and the flash from before the run. The log
// shows the order of BIOS calls and port writes, which the cases compare line by line. A few tests
// call LoadCmosDefaults or CheckCmosLayout directly on a prepared session, and the last ones
// address the simulated BIOS service without the program.
constexpr Range kMain{0x00000, 0x60000};
// The boot block runs from 0x70000 to 0x7FFFF. The main range ends at 0x5FFFF, so the 0x10000
// bytes between the two belong to neither.
constexpr Range kBoot{0x70000, 0x10000};
constexpr std::uint8_t kFileLayout = 0x5A;    // the ROM file's layout checksum
// It differs from kFileLayout, so a CmosRun with default arguments sees a layout difference. Tests
// about other things pass the same value for file and board to keep the question away.
constexpr std::uint8_t kSystemLayout = 0x11;  // register 0x60 of the board, unless a case says otherwise

/// The board line's image with a setup-data module of the plan (none without one).
std::vector<std::uint8_t> imageWith(std::uint32_t seed, const std::optional<romkit::SetupPlan>& setup) {
    return testing_support::imageWithSetupData(seed, kBoot.size, setup);
}

// Callers change single fields of the returned plan, such as the excluded registers or the
// checksum's end, and keep the rest at the plan's defaults.
romkit::SetupPlan fileSetup(std::uint8_t layout = kFileLayout) {
    romkit::SetupPlan setup;
    setup.layoutChecksum = layout;
    return setup;
}

/// A board with the CMOS-defaults interface ("$SDM", 128 bytes).
json withCmosDefaults(json extra = json::object()) {
    json defaults = {{"size", 128}};
    // Merging lets a case replace the size or add faults without repeating the rest: {"size",
    // 1016} takes the place of 128, while {"faults", ...} is added beside it.
    defaults.merge_patch(extra);
    return {{"bios", {{"cmosDefaults", defaults}}}};
}

/// A board running the old image of its line, the ROM file with the new one.
struct CmosRun : testing_support::RunFixture {
    // The order counts: the image is loaded before the factory data is written, and the copies of
    // CMOS and flash are taken after both, so that they show the state the run starts from.
    explicit CmosRun(const json& patch = json::object(),
                     const std::optional<romkit::SetupPlan>& setup = fileSetup(),
                     std::uint8_t systemLayout = kSystemLayout) {
        useBoard(testing_support::makeBoard(patch));
        // The old image carries the same layout checksum that register 0x60 gets below, as on a
        // board whose CMOS matches its BIOS.
        EXPECT_TRUE(board->flash.load(imageWith(100, fileSetup(systemLayout))));
        sim::writeFactoryData(*board);
        // Up to register 0x7F the values all differ and none is 0, so a register that was moved,
        // cleared or overwritten shows. Register 0x0E holds 0x8E and register 0x2E holds 0xAE.
        for (std::size_t r = 0; r < sim::Board::kCmosSize; ++r) board->cmos[r] = static_cast<std::uint8_t>(0x80 ^ r);
        // This has to follow the pattern, which would leave 0xE0 in register 0x60.
        board->cmos[kCmosLayoutRegister] = systemLayout;
        // A test that sets registers after construction does not change this copy, so it then
        // compares those registers one by one.
        cmosBefore = board->cmos;
        before.assign(board->flash.contents().begin(), board->flash.contents().end());
        image = imageWith(200, setup);
        romFile = testing_support::writeTestFile("bios.rom", image);
    }

    // Puts the program name and the ROM file before the options and queues the keys the user will
    // press. With no keys queued, a question meets the end of the input. A run without a ROM file
    // has to call run directly.
    int runWith(std::vector<std::string> options, std::vector<int> answer = {}) {
        std::vector<std::string> args = {"ORBWIN.exe", romFile};
        args.insert(args.end(), options.begin(), options.end());
        system.keys.assign(answer.begin(), answer.end());
        return run(args);
    }

    /// The lines of this run's operation log that start with the prefix.
    std::vector<std::string> logLines(const std::string& prefix) const {
        std::vector<std::string> lines;
        for (const std::string& line : board->operationLog())
            if (line.starts_with(prefix)) lines.push_back(line);
        return lines;
    }
    /// The CMOS-defaults functions the BIOS served or refused, in order ("function 0 size 0x80").
    std::vector<std::string> cmosCalls() const {
        // Takes the log lines of the service, cuts the common prefix and drops the data behind the
        // byte count. "bios cmos-defaults function 9 load 0x4 bytes ABABABAB" becomes "function 9
        // load 0x4 bytes".
        std::vector<std::string> calls;
        for (const std::string& line : logLines("bios cmos-defaults ")) {
            std::string call = line.substr(std::string_view("bios cmos-defaults ").size());
            // Adding 6 keeps the word " bytes" and cuts from the blank after it. Lines without
            // data, such as a size request or a refusal, lack that blank and stay whole.
            if (const std::size_t data = call.find(" bytes "); data != std::string::npos) call.resize(data + 6);
            calls.push_back(call);
        }
        return calls;
    }
    bool printed(const std::string& text) const { return system.console.find(text) != std::string::npos; }
    // Compares the flash with both the copy from before the run and the new image. An empty list
    // stands for a run that programmed nothing.
    void programmed(const std::vector<Range>& ranges) {
        testing_support::expectFlashProgrammed(board->flash, before, image, ranges);
    }

    std::array<std::uint8_t, sim::Board::kCmosSize> cmosBefore{};
    // The flash contents before the run, and the bytes of the ROM file.
    std::vector<std::uint8_t> before, image;
    std::string romFile;
};

/// The 16-bit sum of the registers in [from, to] that are not excluded.
std::uint16_t sumOf(std::span<const std::uint8_t> cmos, std::size_t from, std::size_t to,
                    const std::vector<std::uint16_t>& excluded = {}) {
    // Both ends are included, and the sum wraps at 16 bits. A range reaching past the registers
    // given is cut at their end.
    std::uint16_t sum = 0;
    for (std::size_t r = from; r <= to && r < cmos.size(); ++r)
        if (std::find(excluded.begin(), excluded.end(), r) == excluded.end()) sum = static_cast<std::uint16_t>(sum + cmos[r]);
    return sum;
}
std::uint16_t word(std::span<const std::uint8_t> cmos, std::size_t high) {
    // The high byte lies in the lower register: 0x12 in 0x2E and 0x34 in 0x2F read as 0x1234.
    return static_cast<std::uint16_t>(cmos[high] << 8 | cmos[high + 1]);
}

// ---- /Ln ----

TEST(LoadCmosDefaults, EachMaskAgainstEachBiosAndEachFailingFunction) {
    // The expected register contents come from the same built-in images that the simulated BIOS
    // serves.
    const sim::CmosDefaultImages bios = sim::builtInCmosDefaults(128, 0);
    const sim::CmosDefaultImages large = sim::builtInCmosDefaults(1016, 0);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        json board;
        int exitValue;
        std::vector<std::string> calls;  // after the probe's size request
        std::optional<std::vector<std::uint8_t>> cmos = std::nullopt;  // what the CMOS holds afterwards; unset: as before
        const char* line = nullptr;
    };
    // Makes one function of the service fail. A call number picks the request to refuse, counted
    // from 1; the default 0 does not single one out.
    auto fault = [](int function, int call = 0) {
        return withCmosDefaults({{"faults", json::array({json{{"function", function}, {"call", call}}})}});
    };
    // The load first asks for the size, then reads the CMOS, fetches the defaults and writes them,
    // so a failure before the last step finds nothing changed yet.
    const std::vector<std::string> loadOptimal = {"function 0 size 0x80", "function 1 read 0x80 bytes",
                                                  "function 4 optimal 0x80 bytes", "function 2 write 0x80 bytes"};
    // The first size request belongs to the discovery's probe, so the size case refuses call 2:
    // refusing call 1 would hit the probe instead of the load. /L2 and /L3 go straight to function
    // 9 without asking for a size. At 1017 bytes, data and header need 1025 bytes of a 1024-byte
    // buffer, and the load stops after the size is known.
    const Case cases[] = {
        {"L0", {"/L0"}, withCmosDefaults(), 0, loadOptimal, bios.optimal, "- System Optimal CMOS defaults were loaded.\n"},
        {"L1", {"/L1"}, withCmosDefaults(), 0,
         {"function 0 size 0x80", "function 1 read 0x80 bytes", "function 4 failsafe 0x80 bytes", "function 2 write 0x80 bytes"},
         bios.failsafe, "- System Failsafe CMOS defaults were loaded.\n"},
        {"L2", {"/L2"}, withCmosDefaults(), 0, {"function 9 load 0x80 bytes"}, std::nullopt,
         "- ROM file Optimal CMOS defaults were loaded.\n"},
        {"L3", {"/L3"}, withCmosDefaults(), 0, {"function 9 load 0x80 bytes"}, std::nullopt,
         "- ROM file Failsafe CMOS defaults were loaded.\n"},
        {"L0 getting the size fails", {"/L0"}, fault(0, 2), err::kGetCmosSize, {"function 0 refused fault"}},
        {"L0 reading fails", {"/L0"}, fault(1), err::kReadCmos, {"function 0 size 0x80", "function 1 refused fault"}},
        {"L0 the optimal defaults fail", {"/L0"}, fault(4), err::kLoadOptimalDefault,
         {"function 0 size 0x80", "function 1 read 0x80 bytes", "function 4 refused fault"}},
        {"L1 the failsafe defaults fail", {"/L1"}, fault(4), err::kLoadFailsafeDefault,
         {"function 0 size 0x80", "function 1 read 0x80 bytes", "function 4 refused fault"}},
        {"L0 writing fails", {"/L0"}, fault(2), err::kWriteCmos,
         {"function 0 size 0x80", "function 1 read 0x80 bytes", "function 4 optimal 0x80 bytes", "function 2 refused fault"}},
        {"L2 loading fails", {"/L2"}, fault(9), err::kLoadCmosDefaults, {"function 9 refused fault"}},
        {"L3 loading fails", {"/L3"}, fault(9), err::kLoadCmosDefaults, {"function 9 refused fault"}},
        {"L0 and L1", {"/L0", "/L1"}, withCmosDefaults(), err::kInvalidLoadCmos, {}},
        {"L2 and L3", {"/L2", "/L3"}, withCmosDefaults(), err::kInvalidLoadCmos, {}},
        // the largest CMOS that fits behind a header of 8 bytes in the 1 KB SMI buffer, and one more
        {"L0 a CMOS of 1016 bytes", {"/L0"}, withCmosDefaults({{"size", 1016}}), 0,
         {"function 0 size 0x3F8", "function 1 read 0x3F8 bytes", "function 4 optimal 0x3F8 bytes", "function 2 write 0x3F8 bytes"},
         std::vector<std::uint8_t>(large.optimal.begin(), large.optimal.begin() + 128)},
        {"L0 a CMOS too large for the buffer", {"/L0"}, withCmosDefaults({{"size", 1017}}), err::kLoadCmosDefaults,
         {"function 0 size 0x3F9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // File and board share one layout checksum here, so the layout check finds no difference
        // and the run does not stop for a key.
        CmosRun f(c.board, fileSetup(kSystemLayout));
        EXPECT_EQ(f.runWith(c.options), c.exitValue) << f.system.console;
        std::vector<std::string> calls = f.cmosCalls();
        // the parser refuses several /L before the BIOS is asked anything
        if (c.exitValue != err::kInvalidLoadCmos) {
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.front().substr(0, 15), "function 0 size") << "the probe of the discovery";
            // The probe is taken off so that the expected lists hold just the requests of the load
            // itself.
            calls.erase(calls.begin());
        }
        EXPECT_EQ(calls, c.calls);
        if (c.line) {
            EXPECT_TRUE(f.printed(c.line)) << f.system.console;
        }
        if (c.exitValue == 0 && c.cmos) {
            // This form of std::equal also compares the lengths. For the CMOS of 1016 bytes, the
            // expected data is the first 128 bytes of the large image.
            EXPECT_TRUE(std::equal(f.board->cmos.begin(), f.board->cmos.end(), c.cmos->begin(), c.cmos->begin() + 128));
        }
        // Whichever step fails, the registers keep their old values, and the console shows the
        // message belonging to the exit value.
        if (c.exitValue != 0) {
            EXPECT_EQ(f.board->cmos, f.cmosBefore) << "a failed load changed the CMOS";
            EXPECT_TRUE(f.printed("- " + core::errorMessage(f.session, c.exitValue) + "\n")) << f.system.console;
        }
    }
}

TEST(LoadCmosDefaults, TheBiosWithoutTheInterfaceIsWarnedAboutAndTheRunEndsNormally) {
    for (const char* option : {"/L0", "/L1", "/L2", "/L3"}) {
        SCOPED_TRACE(option);
        // The empty patch leaves the board without the CMOS-defaults interface.
        CmosRun f(json::object(), fileSetup(kSystemLayout));
        // The exit value is 0: a missing interface cancels the load with a warning but does not
        // count as an error.
        EXPECT_EQ(f.runWith({option}), 0) << f.system.console;
        EXPECT_TRUE(f.printed("- Warning: BIOS doesn't support load CMOS defaults. Load CMOS canceled.\n- Program ended normally.\n"))
            << f.system.console;
        // With no interface there is not even a logged probe.
        EXPECT_EQ(f.cmosCalls(), std::vector<std::string>{});
        EXPECT_EQ(f.board->cmos, f.cmosBefore);
    }
}

TEST(LoadCmosDefaults, TheRomFilesImagesCarryItsLayoutAndItsChecksumsOverTheRangeItNames) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> excluded;
        std::uint16_t checksumEnd;  // E
        std::size_t sent;           // E + 1, at most the image's L + 1 = 0x80 bytes
    };
    // The third case ends at 0x30, so 0x31 bytes are sent. The last names 0x9F, which would make
    // 0xA0 bytes, but the image holds just 0x80.
    const Case cases[] = {
        {"the whole image", {}, 0x7F, 0x80},
        {"register 0x2C left out of the standard checksum", {0x2C}, 0x7F, 0x80},
        {"E below 0x37: no second checksum", {}, 0x30, 0x31},
        {"E past the image: only what it holds is sent", {}, 0x9F, 0x80},
    };
    for (const Case& c : cases) {
        for (const bool optimal : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (optimal ? ", optimal" : ", failsafe"));
            // The plan is made anew for each pass, with the board's own layout checksum, so that
            // the runs are not interrupted by the layout question.
            romkit::SetupPlan setup = fileSetup(kSystemLayout);
            setup.excluded = c.excluded;
            setup.checksumEnd = c.checksumEnd;
            CmosRun f(withCmosDefaults(), setup);
            EXPECT_EQ(f.runWith({optimal ? "/L2" : "/L3"}), 0) << f.system.console;
            const std::vector<std::string> loads = f.logLines("bios cmos-defaults function 9 ");
            // One request carries the whole image; the assertion also guards the index below.
            ASSERT_EQ(loads.size(), 1u);
            char length[48];
            // The closing blank is part of the text because the log continues with the data bytes.
            std::snprintf(length, sizeof length, "function 9 load 0x%zX bytes ", c.sent);
            EXPECT_NE(loads[0].find(length), std::string::npos) << loads[0];
            const std::span<const std::uint8_t> cmos = f.board->cmos;
            // registers 16 on from the file's block (romkit's data), 0 to 15 zero, nothing past E + 1
            for (std::size_t r = 0; r < 16; ++r) {
                EXPECT_EQ(cmos[r], 0) << r;
            }
            // The two formulas tell the images apart: register 0x10 holds 50 for the optimal and
            // 113 for the failsafe defaults.
            EXPECT_EQ(cmos[0x10], optimal ? 0x10 * 3 + 2 : 0x10 * 7 + 1);
            EXPECT_EQ(cmos[0x20], optimal ? 0x20 * 3 + 2 : 0x20 * 7 + 1);
            // Registers beyond the bytes sent keep what they held before the run. With 0x80 bytes
            // sent, the loop has nothing left to check.
            for (std::size_t r = c.sent; r < cmos.size(); ++r) {
                EXPECT_EQ(cmos[r], f.cmosBefore[r]) << r;
            }
            // The standard checksum covers 0x10 to 0x2D and lies right behind them in 0x2E and
            // 0x2F. Left-out registers are skipped in the sum, though their values are still
            // loaded.
            EXPECT_EQ(word(cmos, 0x2E), sumOf(cmos, 0x10, 0x2D, c.excluded));
            // With 0x31 bytes sent, register 0x60 is out of reach and keeps the board's value, so
            // it is checked for the longer images alone.
            if (c.sent > 0x60) {
                EXPECT_EQ(cmos[0x60], kSystemLayout);
            }
            if (c.sent <= 0x3F) {
                // E below 0x37: the second checksum is 0, and its registers are not sent
                EXPECT_EQ(word(cmos, 0x3E), word(f.cmosBefore, 0x3E));
            } else {
                // the second checksum covers 0x37 to E as the image held them before 0x60 took the
                // layout checksum and 0x3E/0x3F the checksum: romkit's data there
                std::vector<std::uint8_t> plain(cmos.begin(), cmos.begin() + static_cast<std::ptrdiff_t>(c.sent));
                // Puts back the three values that were replaced after the second sum was taken;
                // summing the loaded registers as they are would give another result. The cast
                // keeps the low byte: for 0x60 the optimal formula gives 290, stored as 0x22, and
                // the failsafe one 673, stored as 0xA1.
                for (std::size_t r : {std::size_t{0x3E}, std::size_t{0x3F}, std::size_t{0x60}})
                    plain[r] = static_cast<std::uint8_t>(optimal ? r * 3 + 2 : r * 7 + 1);
                // The sum ends at the last byte sent, so an E of 0x9F is summed to 0x7F and not
                // beyond.
                EXPECT_EQ(word(cmos, 0x3E), sumOf(plain, 0x37, c.sent - 1, c.excluded));
            }
        }
    }
}

TEST(LoadCmosDefaults, TheFilesDefaultsNeedARomFileWithSetupData) {
    struct Case {
        const char* name;
        std::optional<romkit::SetupPlan> setup;
        bool romFile;
        int code;
    };
    // The two plans break different things: one lacks the $SDSPOST record, the other marks the
    // RUN_CSEG segment as not present. Their exit values differ as well.
    romkit::SetupPlan noPost = fileSetup(kSystemLayout);
    noPost.withPost = false;
    romkit::SetupPlan notPresent = fileSetup(kSystemLayout);
    notPresent.segments = {{"RUN_CSEG", false}};
    const Case cases[] = {
        {"no ROM file", std::nullopt, false, err::kLoadCmosDefaults},
        {"no setup-data module", std::nullopt, true, err::kLoadCmosDefaults},
        {"RUN_CSEG not present", notPresent, true, err::kLoadCmosDefaults},
        {"no $SDSPOST record", noPost, true, err::kInvalidLoadCmos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmosRun f(withCmosDefaults(), c.setup);
        // runWith puts the ROM file into the arguments, so the case without one calls run itself.
        const int exitValue = c.romFile ? f.runWith({"/L2"}) : f.run({"ORBWIN.exe", "/L2"});
        EXPECT_EQ(exitValue, c.code) << f.system.console;
        // The file's data is judged before the BIOS is asked to load anything, so a bad file ends
        // without a function 9 request.
        EXPECT_TRUE(f.logLines("bios cmos-defaults function 9").empty()) << "a request was sent";
        EXPECT_EQ(f.board->cmos, f.cmosBefore);
    }
}

TEST(LoadCmosDefaults, AnMeFirmwareFileAloneLoadsNothing) {
    CmosRun f(withCmosDefaults());
    // The option and the ROM state are set by hand because the function is called directly,
    // without the parser or a ROM file being read.
    f.session.options.table.setNumbers(slot::kLoadCmos, 4);
    f.session.rom.image.meOnly = true;
    // The cancelled load returns 0, so the warning is all that is left of it.
    EXPECT_EQ(LoadCmosDefaults(f.session), 0);
    EXPECT_EQ(f.system.console,
              "- Warning: Can't use the load CMOS defaults when using ME firmware single file. Load CMOS canceled.\n");
    // The refusal comes before any SMI is raised, though this board does have the interface.
    EXPECT_TRUE(f.board->smi.calls.empty());
}

// ---- /C ----

TEST(DestroyCmosChecksum, MarksTheChecksumBadAndSpoilsItUnlessDefaultsAreLoaded) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool destroyed;
    };
    // When defaults are loaded too, the load wins: the checksum is left alone and the program does
    // not report it as destroyed.
    const Case cases[] = {
        {"C", {"/C"}, true},
        {"C with L1: the failsafe defaults instead", {"/C", "/L1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmosRun f(withCmosDefaults(), fileSetup(kSystemLayout));
        // Known values make the two changes visible: 0x05 becomes 0x45 by setting bit 6, and 0x3C
        // becomes its complement 0xC3.
        f.board->cmos[0x0E] = 0x05;
        f.board->cmos[0x2E] = 0x3C;
        EXPECT_EQ(f.runWith(c.options), 0) << f.system.console;
        EXPECT_EQ(f.printed("- CMOS checksum destroyed\n"), c.destroyed);
        // The prefix takes in the index port 0x70 and the data port 0x71. Reading a register shows
        // up as its index write alone.
        const std::vector<std::string> ports = f.logLines("port 0x7");
        if (c.destroyed) {
            EXPECT_EQ(f.board->cmos[0x0E], 0x45);
            EXPECT_EQ(f.board->cmos[0x2E], 0xC3);
            // the layout check reads register 0x60; then 0x0E and 0x2E are read and written
            EXPECT_EQ(ports, (std::vector<std::string>{"port 0x70 <- 0x60", "port 0x70 <- 0x0E", "port 0x70 <- 0x0E",
                                                       "port 0x71 <- 0x45", "port 0x70 <- 0x2E", "port 0x70 <- 0x2E",
                                                       "port 0x71 <- 0xC3"}));
        } else {
            // The single line is the layout check's look at register 0x60; the defaults were
            // loaded through the BIOS and not through the ports.
            EXPECT_EQ(ports, std::vector<std::string>{"port 0x70 <- 0x60"});
            EXPECT_TRUE(f.printed("- System Failsafe CMOS defaults were loaded.\n"));
        }
    }
}

TEST(DestroyCmosChecksum, APortRequestThatFailsLeavesTheChecksumAndEndsTheRunAfterTheFlash) {
    struct Case {
        const char* name;
        json faults;
        std::vector<std::string> options;
        int exitValue;
        // It stays at 0x05 when the mark was not written or was taken back, and is 0x45 in the one
        // case where taking it back fails too.
        std::uint8_t status = 0x05;  // register 0x0E afterwards
        std::vector<Range> programmed = {kMain};
    };
    // Builds the list of port writes to refuse, as pairs of port and call. Calls are counted for
    // each port from 1, and 0 refuses every one.
    auto failedWrites = [](std::vector<std::pair<int, int>> writes) {
        json list = json::array();
        for (auto [port, call] : writes) list.push_back({{"port", port}, {"call", call}});
        return json{{"failedPortWrites", list}};
    };
    // the layout check writes the index first (0x60); then 0x0E is read and written, then 0x2E
    const Case cases[] = {
        {"the bad-checksum mark", failedWrites({{0x71, 1}}), {"/P", "/C"}, err::kWriteCmos},
        {"the high byte: the mark is taken back", failedWrites({{0x71, 2}}), {"/P", "/C"}, err::kWriteCmos},
        {"the index of the status read", failedWrites({{0x70, 2}}), {"/P", "/C"}, err::kWriteCmos},
        {"the index of the high byte's read", failedWrites({{0x70, 4}}), {"/P", "/C"}, err::kWriteCmos},
        {"every data write", failedWrites({{0x71, 0}}), {"/P", "/C"}, err::kWriteCmos},
        {"the high byte and the mark's withdrawal", failedWrites({{0x71, 2}, {0x71, 3}}), {"/P", "/C"},
         err::kWriteCmos, 0x45},
        {"every port read", {{"refuse", {"readPort"}}}, {"/P", "/C", "/ICLC"}, err::kReadCmos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmosRun f({{"faults", c.faults}}, fileSetup(kSystemLayout));
        f.board->cmos[0x0E] = 0x05;
        f.board->cmos[0x2E] = 0x3C;
        EXPECT_EQ(f.runWith(c.options), c.exitValue) << f.system.console;
        // The first line says that the checksum was left as it was; the second gives the reason
        // and depends on whether a write or a read failed.
        EXPECT_TRUE(f.printed(std::string("- CMOS checksum not changed\n- ") +
                              (c.exitValue == err::kWriteCmos ? "Error: Writting CMOS data\n" : "Error: Reading CMOS data\n")))
            << f.system.console;
        EXPECT_FALSE(f.printed("destroyed")) << f.system.console;
        EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(std::uint32_t(c.exitValue)));
        EXPECT_EQ(f.board->cmos[0x0E], c.status);
        // The high byte is the second of the two changes, and in none of these cases does it get
        // through.
        EXPECT_EQ(f.board->cmos[0x2E], 0x3C);
        // what was programmed before stays
        f.programmed(c.programmed);
    }
}

// ---- the layout check ----

TEST(CheckCmosLayout, AsksOnADifferenceAndActsOnTheAnswer) {
    const std::string asked = "- Please select one of the options:";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        // Keys the user presses, in order; an empty list is input that ends at once.
        std::vector<int> keys;
        int exitValue;
        bool asks;
        std::vector<Range> programmed;
        // Destroyed means bit 6 set in 0x0E and 0x2E complemented. From the pattern of CmosRun,
        // 0x8E becomes 0xCE and 0xAE becomes 0x51.
        bool destroyed = false;       // the CMOS checksum afterwards
        const char* echo = nullptr;   // what follows the prompt
        // Set to the file's value, it removes the difference and with it the question.
        std::uint8_t systemLayout = kSystemLayout;
        bool setup = true;
    };
    // Accepting adds /B and /C, so the boot block is programmed and the checksum destroyed even
    // when /P alone was given. Forcing keeps the options as they were. Keys other than the offered
    // ones are passed over without an echo, and input that ends counts as quitting. With both /B
    // and /C given there is nothing left to recommend, so the run goes on without asking.
    const Case cases[] = {
        {"P, accepted", {"/P"}, {'A'}, 0, true, {kMain, kBoot}, true, "A\n"},
        {"P, accepted in lower case after other keys", {"/P"}, {'x', '\r', 'a'}, 0, true, {kMain, kBoot}, true, "a\n"},
        {"P, forced", {"/P"}, {'F'}, 0, true, {kMain}, false, "F\n"},
        {"P, quit", {"/P"}, {'1', 'q'}, err::kUpdateCancel, true, {}, false, "q\n"},
        {"P, the input ends", {"/P"}, {}, err::kUpdateCancel, true, {}, false, "\n"},
        {"P B, accepted: /C added", {"/P", "/B"}, {'A'}, 0, true, {kMain, kBoot}, true, "A\n"},
        {"P B C: nothing to recommend", {"/P", "/B", "/C"}, {}, 0, false, {kMain, kBoot}, true},
        {"P Q: not reported", {"/P", "/Q"}, {}, 0, false, {kMain}},
        {"P ICLC", {"/P", "/ICLC"}, {}, 0, false, {kMain}},
        {"P MAI: nothing is programmed, so nothing is asked", {"/P", "/MAI"}, {}, 0, false, {}},
        {"equal checksums", {"/P"}, {}, 0, false, {kMain}, false, nullptr, kFileLayout},
        {"no setup-data module", {"/P"}, {}, 0, false, {kMain}, false, nullptr, kSystemLayout, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmosRun f(json::object(), c.setup ? std::optional(fileSetup()) : std::nullopt, c.systemLayout);
        EXPECT_EQ(f.runWith(c.options, c.keys), c.exitValue) << f.system.console;
        const std::size_t at = f.system.console.find(asked);
        EXPECT_EQ(at != std::string::npos, c.asks) << f.system.console;
        // Quitting leaves the whole flash as it was, which shows that the question comes before
        // the first write.
        f.programmed(c.programmed);
        // the board's registers held 0x80 ^ r
        EXPECT_EQ(f.board->cmos[0x0E] == 0xCE && f.board->cmos[0x2E] == 0x51, c.destroyed) << f.system.console;
        if (!c.destroyed) {
            EXPECT_EQ(f.board->cmos, f.cmosBefore);
        }
        // The echo has to follow the prompt directly. Cases that set it also expect the question,
        // so the position is a real one.
        if (c.echo) {
            EXPECT_EQ(f.system.console.substr(at + asked.size(), std::string_view(c.echo).size()), c.echo);
        }
        if (c.exitValue == err::kUpdateCancel) {
            EXPECT_TRUE(f.printed("- Update Cancel.\n")) << f.system.console;
            EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(0x52u));
        }
        if (c.asks) {
            // The recommendation names just the options that are missing: /C alone when /B was
            // given, otherwise both.
            const bool bootBlock = std::find(c.options.begin(), c.options.end(), "/B") != c.options.end();
            EXPECT_TRUE(f.printed(
                "- Warning !\n"
                "  CMOS Layout difference between System ROM and ROM File has detected.\n" +
                std::string(bootBlock ? "  ORB recommend adding /C commands of your original input commands.\n\n"
                                      : "  ORB recommend adding /B, /C commands of your original input commands.\n\n") +
                "  Press \"A\" to accept ORB's recommendation.\n"
                "  Press \"F\" to keep original input commands.\n"
                "  Press \"Q\" to quit flash.\n" +
                asked))
                << f.system.console;
            // input is let go while the user is asked, and blocked again afterwards unless the run ends
            const auto& calls = f.system.calls;
            // The first key read marks the moment of the question; the searches below go backwards
            // and forwards from it.
            const auto read = std::find(calls.begin(), calls.end(), "ReadKey");
            ASSERT_NE(read, calls.end());
            // Searching in reverse finds the last unblocking before the key is read. The next
            // check makes sure that no blocking lies between the two.
            const auto unblock = std::find(std::make_reverse_iterator(read), calls.rend(), "BlockInput 0");
            EXPECT_NE(unblock, calls.rend()) << "input blocked while the user is asked";
            EXPECT_TRUE(std::find(std::make_reverse_iterator(read), unblock, "BlockInput 1") == unblock);
            // A cancelled run ends after the question, so input has to be blocked again just in
            // the runs that go on.
            if (c.exitValue == 0) {
                EXPECT_NE(std::find(read, calls.end(), "BlockInput 1"), calls.end());
            }
        }
    }
}

TEST(CheckCmosLayout, AcceptingTakesBackTheDefaultsLoad) {
    CmosRun f(withCmosDefaults());
    // Without the take-back, /L1 would win over the added /C as in the test of /C above, and the
    // checksum would not be destroyed.
    EXPECT_EQ(f.runWith({"/P", "/L1"}, {'A'}), 0) << f.system.console;
    f.programmed({kMain, kBoot});
    EXPECT_FALSE(f.session.options.table.isGiven(slot::kLoadCmos));
    EXPECT_TRUE(f.printed("- CMOS checksum destroyed\n"));
    EXPECT_FALSE(f.printed("CMOS defaults were loaded"));
    // The discovery's probe is still made, since it comes before the answer; no load request
    // follows it.
    EXPECT_EQ(f.cmosCalls().size(), 1u) << "only the probe";
}

TEST(CheckCmosLayout, TheFlashServiceIsClosedWhileTheUserIsAskedWhenTheBiosHasAnEcBlock) {
    // The EC block lies at 0x10000 and is 0x10000 bytes long, inside the main range.
    const json ec = {{"bios",
                      {{"ec",
                        {{"flags", 0x01}, {"offset", 0x10000}, {"size", 0x10000}, {"reservedSize", 0}, {"split", 0},
                         {"versionOffset", 0x100}, {"versionMask", 0xFFFF}}}}}};
    for (const bool withEc : {true, false}) {
        SCOPED_TRACE(withEc ? "EC block" : "no EC block");
        CmosRun f(withEc ? ec : json::object());
        // Answering with F keeps the options as given, so the boot block stays out of the ranges
        // compared below.
        EXPECT_EQ(f.runWith({"/P"}, {'F'}), 0) << f.system.console;
        // Keeps the opening and closing of the flash service and the read of register 0x60, in
        // their order. With an EC block the service closes after that read and opens again for the
        // programming; without one it stays open throughout.
        std::vector<std::string> around;
        for (const std::string& line : f.board->operationLog())
            if (line.starts_with("bios open") || line.starts_with("bios close") || line == "port 0x70 <- 0x60")
                around.push_back(line);
        const std::vector<std::string> expected =
            withEc ? std::vector<std::string>{"bios open ok", "port 0x70 <- 0x60", "bios close ok", "bios open ok", "bios close ok"}
                   : std::vector<std::string>{"bios open ok", "port 0x70 <- 0x60", "bios close ok"};
        EXPECT_EQ(around, expected);
        // The EC block is left out of the main range, which splits it in two: 0 to 0xFFFF and
        // 0x20000 to 0x5FFFF.
        f.programmed(withEc ? std::vector<Range>{{0, 0x10000}, {0x20000, 0x40000}} : std::vector<Range>{kMain});
    }
}

TEST(CheckCmosLayout, TheGuiAsksThroughItsFrontEnd) {
    // the dialog application's front end answers for the GUI mode; one that cannot ask quits
    struct Answering : core::FrontEnd {
        int show(core::Session&, base::Severity, std::string_view) override { return 0; }
        core::CmosLayoutAnswer askCmosLayoutChange(core::Session&, bool bootBlockGiven) override {
            // The flag is kept for the test to look at, and the change is accepted without any
            // user.
            asked.push_back(bootBlockGiven);
            return core::CmosLayoutAnswer::Accept;
        }
        std::vector<bool> asked;
    };
    CmosRun f;
    // No run has taken place, so the test itself supplies what the check needs: the analysed
    // model, the image bytes, the /P option and the EC state.
    ASSERT_EQ(f.session.rom.model, nullptr);
    f.session.rom.model = std::make_unique<rom::RomImageModel>();
    ASSERT_EQ(rom::AnalyseRomImage(*f.session.rom.model, f.image), 0);
    f.session.rom.image.bytes = f.image;
    f.session.options.table.markGiven(slot::kMainBios);
    f.session.flash.ecPresent = false;
    // The first call uses the front end that is there by default. It quits, and the next line
    // shows that no option was added.
    EXPECT_EQ(CheckCmosLayout(f.session, true), err::kUpdateCancel) << "the message box front end cannot ask";
    EXPECT_FALSE(f.session.options.table.isGiven(slot::kBootBlock));
    Answering dialog;
    f.session.frontEnds.gui = &dialog;
    EXPECT_EQ(CheckCmosLayout(f.session, true), 0);
    // The dialog was asked once and told that /B was not given. Accepting then adds both options,
    // as it does on the console.
    EXPECT_EQ(dialog.asked, std::vector<bool>{false});
    EXPECT_TRUE(f.session.options.table.isGiven(slot::kBootBlock));
    EXPECT_TRUE(f.session.options.table.isGiven(slot::kDestroyCmos));
    // The answers came from the front ends; the console's keys were not touched.
    EXPECT_EQ(f.system.keyReads, 0);
}

TEST(CheckCmosLayout, RomkitSetsTheLayoutChecksumFromTheDescription) {
    // The module is compressed, so the checksum has to survive packing by romkit and expanding by
    // the analysis, not just a copy of the bytes.
    const romkit::ImagePlan plan = romkit::parseDescription(R"({"size": "0x20000", "boot_block": {"size": "0x10000"},
        "modules": [{"type": "0x1B", "setup": {"layout_checksum": "0x3C", "checksum_end": "0x40"}, "compress": true}]})");
    rom::RomImageModel model;
    ASSERT_EQ(rom::AnalyseRomImage(model, romkit::buildImage(plan)), 0);
    const rom::LayoutChecksum layout = rom::GetLayoutChecksum(model);
    // The code tells whether a checksum was found; it is checked beside the value.
    EXPECT_EQ(layout.code, 0);
    EXPECT_EQ(layout.checksum, 0x3C);
}

// ---- the simulated BIOS's interface ----

TEST(CmosDefaultsService, RefusesWhatIsMalformed) {
    struct Case {
        const char* name;
        json defaults;
    };
    // Each entry breaks one rule: "00FF" is two bytes where 128 are due, "0G00" has the right
    // length for two bytes but a digit that is not hex, and 256 is one more than a byte holds.
    const Case cases[] = {
        {"an image of the wrong size", {{"size", 128}, {"optimal", "00FF"}}},
        {"an image that is not hex", {{"size", 2}, {"failsafe", "0G00"}}},
        {"a fault without a function", {{"faults", json::array({json{{"call", 1}}})}}},
        {"a layout past a byte", {{"layout", 256}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json description = sim::Board::defaultDescription();
        // This replaces the default description's whole "bios" part, so the entry under test is
        // the one thing in it.
        description["bios"] = {{"cmosDefaults", c.defaults}};
        std::string error;
        EXPECT_EQ(sim::Board::fromDescription(description, error), nullptr);
        // The message names the faulty part, which also shows that the description was not refused
        // for another reason.
        EXPECT_NE(error.find("cmosDefaults"), std::string::npos) << error;
    }
}

TEST(CmosDefaultsService, ServesEachFunctionWithinTheRequestBuffer) {
    std::unique_ptr<sim::Board> board = testing_support::makeBoard(withCmosDefaults({{"size", 16}}));
    ASSERT_TRUE(board);
    const std::uint32_t buffer = board->memory.allocate("request", 0x1000, 0x1FFFFFFF);
    // The span looks straight into the board's memory, so what the service writes can be read here
    // without another copy.
    std::span<std::uint8_t> request = board->memory.range(buffer, 0x1000);
    // Copies the header to the start of the buffer, raises the SMI with the buffer's address and
    // returns the service's code, which is 0 on success. Bytes behind the header stay as they
    // were.
    auto call = [&](std::vector<std::uint8_t> header) {
        std::copy(header.begin(), header.end(), request.begin());
        return board->raiseSmi(0xB2, 0x60, buffer);
    };
    // A function number, an optional word and a 32-bit pointer make 6 or 8 bytes. The data
    // therefore starts at offset 6 without the word and at 8 with it.
    auto header = [](std::uint16_t function, std::optional<std::uint16_t> word, std::uint32_t pointer) {
        base::ByteWriter h;
        h.u16le(function);
        if (word) h.u16le(*word);
        return h.u32le(pointer).take();
    };
    EXPECT_EQ(call(header(0, std::nullopt, buffer + 6)), 0);
    EXPECT_EQ(request[6], 16);
    // Selector 1 asks for the optimal defaults; 16 bytes, the size of this CMOS, arrive right
    // behind the header.
    EXPECT_EQ(call(header(4, 1, buffer + 8)), 0);
    EXPECT_TRUE(std::equal(request.begin() + 8, request.begin() + 24, sim::builtInCmosDefaults(16, 0).optimal.begin()));
    EXPECT_NE(call(header(4, 2, buffer + 8)), 0) << "a selector that is neither";
    EXPECT_NE(call(header(9, 17, buffer + 8)), 0) << "more than the CMOS holds";
    // The pointer leaves 8 bytes before the end of the buffer, but reading this CMOS takes 16.
    EXPECT_NE(call(header(1, std::nullopt, buffer + 0x1000 - 8)), 0) << "data past the buffer";
    EXPECT_NE(call(header(3, std::nullopt, buffer + 6)), 0) << "no such function";
    std::fill_n(request.begin() + 8, 4, std::uint8_t{0xAB});
    // Loading fewer bytes than the CMOS holds is allowed: registers 0 to 3 take the new value and
    // register 4 keeps its 0.
    EXPECT_EQ(call(header(9, 4, buffer + 8)), 0);
    EXPECT_EQ(board->cmos[3], 0xAB);
    EXPECT_EQ(board->cmos[4], 0);
    const std::vector<std::string> log = board->operationLog();
    // The log ends with the data in hex, which is the part that cmosCalls cuts off for the
    // comparisons above.
    EXPECT_EQ(log.back(), "bios cmos-defaults function 9 load 0x4 bytes ABABABAB");
}

}  // namespace
}  // namespace update
