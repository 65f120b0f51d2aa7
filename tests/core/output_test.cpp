// The output sinks, the banner box and the progress line.
#include "core/output.h"

#include <gtest/gtest.h>

#include "options/slots.h"
#include "support/recorded_progress.h"
#include "support/run_fixture.h"

namespace core {
namespace {

using testing_support::RunFixture;
using testing_support::kProgressDone;
using testing_support::kProgressStart;

/// The console routine, called in the list form.
void progressCallback(Session& session, std::uint32_t position, std::uint32_t total, std::uint32_t length) {
    ConsoleProgress console(session);
    testing_support::sendCall(console, position, total, length);
}

// Drives the output functions against a fake system and compares the text they leave behind,
// carriage returns included. RunFixture supplies a session and the fake together: a test sets
// session fields or moves the clock, prints, then reads back console text, message boxes and write
// counts. A progress sequence has a fixed order of start, positions and done. The session carries
// state from one call to the next, so independent cases build a new fixture.
const std::string kBorder = " +" + std::string(75, '-') + "+ ";

// Pads the text to a 73-character field, which the frame brings to 3 + 73 + 3 = 79 columns before
// the newline. leading plus the text must not exceed 73, because the unsigned subtraction would
// wrap to a huge count.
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

// The base title has 34 characters and the dot makes 35. A suffix that would bring the total to 74
// is dropped whole while the dot stays, so 39 and 60 letters give the same title.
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
        // Centring rounds down: the 40-character title gets (74 - 40) / 2 = 17 spaces, the
        // 73-character one gets 0 and the 35-character one gets 19.
        std::size_t leading = (74 - c.title.size()) / 2;
        EXPECT_NE(f.system.console.find(boxLine(leading, c.title)), std::string::npos) << f.system.console;
    }
}

TEST(FrontEnds, ConsoleShowsEveryLineGuiOnlyErrorLinesQuietNothing) {
    RunFixture f;
    EXPECT_EQ(printError(f.session, "- %s\n", "Error: Invalid option"), 24);
    EXPECT_EQ(f.system.console, "- Error: Invalid option\n");

    // With the message box front end, plain text opens no box, and an error line loses its leading
    // dash and space but keeps its newline.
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
    // On a start call the third argument is the base, not a total. Later percentages count from
    // it: (0x3000 - 0x1000) * 100 / 0x4000 = 50.
    progressCallback(f.session, kProgressStart, 0x1000, 0);
    progressCallback(f.session, 0x1000, 0x4000, 0x400);
    progressCallback(f.session, 0x3000, 0x4000, 0x400);
    // The clock has not moved since the first line, so 0x3000 is still held back here, and done
    // writes it before its own line. The spaces after "done" cover the longer position text that
    // \r left on the screen.
    progressCallback(f.session, kProgressDone, 0, 0);
    EXPECT_EQ(f.system.console,
              "- Reading flash ......... 0x00001000 (0%) \r"
              "- Reading flash ......... 0x00003000 (50%) \r"
              "- Reading flash ......... done              \n");
    // one write call per line, each flushed
    EXPECT_EQ(f.system.writes, 3);
    EXPECT_EQ(f.system.flushes, 3);
}

// A position line goes out at once when it is the first after a start, or when 50 ms have passed
// since the last one written. Otherwise it is held, and the next done, start or message writes it
// first.
TEST(Progress, RewritesAtMostTwentyTimesASecondAndOnlyWhenTheTextChanges) {
    struct Step {
        std::uint32_t advanceMs;  // the clock moves this far before the call
        std::uint32_t position;   // or kProgressStart / kProgressDone; 0: print a message instead
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::uint32_t> written;  // the positions whose lines are written, in order
        bool done;                           // the done line ends the output
        const char* message;                 // printed at the step of position 0
    };
    auto every = [](std::uint32_t ms, std::uint32_t count) {
        std::vector<Step> steps{{0, kProgressStart}};
        for (std::uint32_t k = 1; k <= count; ++k) steps.push_back({ms, 0x400 * k});
        return steps;
    };
    auto withDone = [](std::vector<Step> steps) {
        steps.push_back({0, kProgressDone});
        return steps;
    };
    auto andThen = [](std::vector<Step> steps, std::vector<Step> more) {
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    // In the 10 ms case the first line goes out at 10 ms and the next at 60 ms, which is step 6 or
    // 0x1800. Step 11 gives 0x2C00, and done releases step 12, 0x3000.
    const std::vector<Case> cases = {
        {"no time passes: the first and the last line", withDone(every(0, 64)), {0x400, 0x10000}, true, nullptr},
        {"10 ms apart: every fifth line and the last",
         withDone(every(10, 12)),
         {0x400, 0x1800, 0x2C00, 0x3000},
         true,
         nullptr},
        {"50 ms apart: every line", withDone(every(50, 4)), {0x400, 0x800, 0xC00, 0x1000}, true, nullptr},
        {"the same position again is not rewritten",
         withDone(andThen(every(0, 1), {{100, 0x400}, {100, 0x400}})),
         {0x400},
         true,
         nullptr},
        {"a message after a failure follows the last position",
         andThen(every(1, 30), {{0, 0}}),
         {0x400, 0x7800},
         false,
         "\nUnable to read block: 000D0000h\n"},
        {"the next operation's start follows the last position",
         andThen(every(0, 3), {{0, kProgressStart}, {0, 0x400}, {0, kProgressDone}}),
         {0x400, 0xC00, 0x400},
         true,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        f.session.output.progressPrefix = "- Writing flash ......... ";
        for (const Step& step : c.steps) {
            f.system.clockMs += step.advanceMs;
            if (step.position == 0)
                print(f.session, "%s", c.message);
            else
                progressCallback(f.session, step.position, step.position == kProgressStart ? 0 : 0x10000, 0x400);
        }
        std::string expected;
        for (std::uint32_t position : c.written)
            expected += format("- Writing flash ......... 0x%08X (%u%%) \r", position, position * 100u / 0x10000);
        if (c.message) expected += c.message;
        if (c.done) expected += "- Writing flash ......... done              \n";
        EXPECT_EQ(f.system.console, expected);
        // Each line or message must arrive as a single write; output sent in pieces would raise
        // the count even though the text matched.
        EXPECT_EQ(static_cast<std::size_t>(f.system.writes), c.written.size() + (c.message ? 1 : 0) + (c.done ? 1 : 0));
    }
}

TEST(Progress, AHeldBackLineKeepsTheLabelItWasMadeUnder) {
    // the next pass's label is set before its start writes the line held back from this one;
    // and a line of the same position under another label is new text
    RunFixture f;
    f.session.output.progressPrefix = "- Erasing flash ......... ";
    progressCallback(f.session, kProgressStart, 0, 0);
    progressCallback(f.session, 0x400, 0x10000, 0x400);
    progressCallback(f.session, 0x800, 0x10000, 0x400);  // held back: no time has passed
    f.session.output.progressPrefix = "- Writing flash ......... ";
    progressCallback(f.session, kProgressStart, 0, 0);
    f.system.clockMs += 100;
    progressCallback(f.session, 0x800, 0x10000, 0x400);
    EXPECT_EQ(f.system.console,
              "- Erasing flash ......... 0x00000400 (1%) \r"
              "- Erasing flash ......... 0x00000800 (3%) \r"
              "- Writing flash ......... 0x00000800 (3%) \r");
}

TEST(Progress, DoneWithoutPositionsAndQuietPrintNothing) {
    RunFixture f;
    progressCallback(f.session, kProgressStart, 0, 0);
    progressCallback(f.session, kProgressDone, 0, 0);
    EXPECT_EQ(f.system.console, "");

    // Only the option is marked and the front end stays as it was, so the silence has to come from
    // the option itself.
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
    // 0x80000000 * 100 equals 50 * 2^32, which leaves 0 in 32 bits, so the line shows 0% although
    // the position has reached the total.
    progressCallback(g.session, 0x80000000u, 0x80000000u, 0);
    EXPECT_EQ(g.system.console, "0x80000000 (0%) \r");
}

}  // namespace
}  // namespace core
