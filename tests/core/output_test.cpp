// The output sinks, the banner box and the progress line.
#include "core/output.h"

#include <gtest/gtest.h>

#include "options/slots.h"
#include "support/run_fixture.h"

namespace core {
namespace {

using testing_support::RunFixture;

const std::string kBorder = " +" + std::string(75, '-') + "+ ";

std::string boxLine(std::size_t leading, const std::string& text) {
    std::string field = std::string(leading, ' ') + text;
    field += std::string(73 - field.size(), ' ');
    return " | " + field + " | \n";
}

TEST(Banner, IsTheExact79ColumnBox) {
    RunFixture f;
    printBanner(f.session);
    const std::string expected = kBorder + "\n" +
                                 boxLine(20, "QOR Firmware Update Utility  v4.47") +
                                 boxLine(13, "Copyright (C) 2026 QOR Inc. All Rights Reserved.") + kBorder + "\r";
    EXPECT_EQ(f.system.console, expected);
    for (std::size_t start = 0, end; (end = f.system.console.find_first_of("\r\n", start)) != std::string::npos;
         start = end + 1)
        EXPECT_EQ(end - start, 79u) << "line starting at " << start;
}

TEST(Banner, VersionSuffixJoinsWhileTheTitleStaysBelow74) {
    struct Case {
        std::size_t suffixLength;
        std::string title;
    };
    const std::string base = "QOR Firmware Update Utility  v4.47";
    const Case cases[] = {
        {5, base + ".aaaaa"},
        {38, base + "." + std::string(38, 'a')},  // 35 + 38 = 73: still below 74
        {39, base + "."},                         // 35 + 39 = 74 reaches the limit: cut before the suffix
        {60, base + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffixLength);
        RunFixture f;
        f.session.output.hasVersionSuffix = true;
        f.session.output.versionSuffix = std::string(c.suffixLength, 'a');
        printBanner(f.session);
        std::size_t leading = (74 - c.title.size()) / 2;
        EXPECT_NE(f.system.console.find(boxLine(leading, c.title)), std::string::npos) << f.system.console;
    }
}

TEST(FrontEnds, ConsoleShowsEveryLineGuiOnlyErrorLinesQuietNothing) {
    RunFixture f;
    EXPECT_EQ(printError(f.session, "- %s\n", "Error: Invalid option"), 24);
    EXPECT_EQ(f.system.console, "- Error: Invalid option\n");

    f.session.frontEnd = &f.session.frontEnds.messageBox;
    print(f.session, "- Reading flash ......... ");
    printError(f.session, "- %s\n", "Error: Program already running");
    ASSERT_EQ(f.system.messageBoxes.size(), 1u);
    EXPECT_EQ(f.system.messageBoxes[0].text, "Error: Program already running\n");
    EXPECT_EQ(f.system.messageBoxes[0].caption, "ORBWIN");
    EXPECT_EQ(f.system.messageBoxes[0].type, os::mb::kOk);

    f.session.frontEnd = &f.session.frontEnds.quiet;
    EXPECT_EQ(printError(f.session, "- %s\n", "anything"), 0);
    EXPECT_EQ(f.system.console, "- Error: Invalid option\n");
    EXPECT_EQ(f.system.messageBoxes.size(), 1u);
}

TEST(Progress, StartPositionsAndDone) {
    RunFixture f;
    f.session.output.progressPrefix = "- Reading flash ......... ";
    progressCallback(f.session, kProgressStart, 0x1000, 0);
    progressCallback(f.session, 0x1000, 0x4000, 0x400);
    progressCallback(f.session, 0x3000, 0x4000, 0x400);
    progressCallback(f.session, kProgressDone, 0, 0);
    EXPECT_EQ(f.system.console,
              "- Reading flash ......... 0x00001000 (0%) \r"
              "- Reading flash ......... 0x00003000 (50%) \r"
              "- Reading flash ......... done              \n");
    EXPECT_EQ(f.system.flushes, 4);
}

TEST(Progress, DoneWithoutPositionsAndQuietPrintNothing) {
    RunFixture f;
    progressCallback(f.session, kProgressStart, 0, 0);
    progressCallback(f.session, kProgressDone, 0, 0);
    EXPECT_EQ(f.system.console, "");

    f.session.options.table.markGiven(options::slot::kQuiet);
    progressCallback(f.session, kProgressStart, 0, 0);
    progressCallback(f.session, 0x100, 0x200, 0);
    progressCallback(f.session, kProgressDone, 0, 0);
    EXPECT_EQ(f.system.console, "");
}

TEST(Progress, ZeroTotalDoesNotDivideAndPercentWrapsIn32Bits) {
    RunFixture f;
    progressCallback(f.session, kProgressStart, 0, 0);
    progressCallback(f.session, 0x500, 0, 0);
    EXPECT_EQ(f.system.console, "0x00000500 (0%) \r");

    // (position - base) * 100 wraps in 32-bit unsigned arithmetic
    RunFixture g;
    progressCallback(g.session, kProgressStart, 0, 0);
    progressCallback(g.session, 0x80000000u, 0x80000000u, 0);
    EXPECT_EQ(g.system.console, "0x80000000 (0%) \r");
}

}  // namespace
}  // namespace core
