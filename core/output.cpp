// The output sinks, the banner and the progress line.
#include "core/output.h"

#include <cstdarg>
#include <cstdio>

#include "core/session.h"
#include "options/slots.h"

namespace core {
namespace {

// Builds the text a run prints and hands it to the session's current front end. The print
// functions write a held-back position line first, so a message does not appear ahead of the
// progress it follows. progressCallback leaves at most one such line in OutputState, which also
// keeps the last written line and its tick count to decide whether a new line goes out, waits or
// is dropped. The banner and the warning summary are built on print and so follow the same order.
std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    // The measuring pass uses up the list it is given, so it works on a copy and leaves the
    // original for the second pass.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (length <= 0) return {};
    // The extra character is room for the terminating zero that vsnprintf writes; the resize below
    // drops it again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

constexpr std::string_view kProgramTitle = "QOR Firmware Update Utility  v";
constexpr std::string_view kProgramVersion = "4.47";
constexpr std::string_view kCopyright = "Copyright (C) 2026 QOR Inc. All Rights Reserved.";
// bannerText stays below this total, so its result has at most 73 characters and fits the field
// that bannerField cuts to 73.
constexpr std::size_t kBannerLimit = 74;

}  // namespace

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    return text;
}

namespace {

/// Writes the held-back line at the tick count now.
void writePendingProgressAt(Session& session, std::uint32_t now) {
    OutputState& out = session.output;
    const OutputState::ProgressLine& line = out.progressPending;
    const std::string text = format("%s0x%08lX (%d%%) \r", line.prefix.c_str(), static_cast<unsigned long>(line.position),
                                    static_cast<int>(line.percent));
    session.frontEnd->show(session, base::Severity::Info, text);
    // the parts are copied into the strings' own room: no allocation once they have it
    out.progressWritten = out.progressPending;
    out.progressPending.set = false;
    out.progressWrittenAt = now;
    session.system.flushStdout();
}

}  // namespace

void writePendingProgress(Session& session) {
    if (session.output.progressPending.set) writePendingProgressAt(session, session.system.tickCount());
}

int print(Session& session, const char* fmt, ...) {
    writePendingProgress(session);
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    // Only text that begins with the marker is collected, without its line ends: "- Warning: x\n"
    // is kept as "- Warning: x". printText and printError collect nothing.
    if (text.starts_with("- Warning")) {
        const std::size_t end = text.find_last_not_of("\r\n");
        session.output.warningLines.push_back(text.substr(0, end == std::string::npos ? 0 : end + 1));
    }
    return session.frontEnd->show(session, base::Severity::Info, text);
}

int printText(Session& session, std::string_view text) {
    writePendingProgress(session);
    return session.frontEnd->show(session, base::Severity::Info, text);
}

int printError(Session& session, const char* fmt, ...) {
    writePendingProgress(session);
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    return session.frontEnd->show(session, base::Severity::Error, text);
}

int ConsoleFrontEnd::show(Session& session, base::Severity, std::string_view text) {
    session.system.writeStdout(text);
    return static_cast<int>(text.size());
}

int MessageBoxFrontEnd::show(Session& session, base::Severity severity, std::string_view text) {
    if (severity == base::Severity::Error) {
        // The list marker of console lines is stripped for the box: "- Error: x" is shown as
        // "Error: x".
        std::string_view shown = text;
        while (!shown.empty() && (shown.front() == '-' || shown.front() == ' ')) shown.remove_prefix(1);
        session.system.messageBox(std::string(shown), std::string(kApplicationTitle), os::mb::kOk);
    }
    return static_cast<int>(text.size());
}

std::string_view programVersion() { return kProgramVersion; }

std::string errorMessage(const Session& session, int code) {
    std::string message = session.options.errors.message(code);
    // the refusal's message names what it refuses; no other message holds a "%s"
    if (const std::size_t at = message.find("%s"); at != std::string::npos)
        message.replace(at, 2, session.output.errorSubject);
    return message;
}

int exitValue(const Session& session, int code) { return session.options.errors.exitValue(code); }

void raiseWarning(Session& session, int id) { session.options.warnings.raise(id); }

// Needs the show-warnings option, and the quiet option overrides it.
void printWarningSummary(Session& session, unsigned categories) {
    const auto& table = session.options.table;
    if (table.isGiven(options::slot::kQuiet) || !table.isGiven(options::slot::kShowWarnings)) return;
    auto list = [&](std::uint32_t category) {
        // A warning is listed only when all three bits are set, hence the comparison with the
        // whole mask instead of a test for nonzero.
        constexpr std::uint32_t kShown = warn::kEnabled | warn::kListed | warn::kRaised;
        bool any = false;
        for (int id = 1; id <= warn::kLastWarning; ++id) {
            const base::WarningEntry* w = session.options.warnings.find(id);
            if (!w || (w->flags & kShown) != kShown || !(w->flags & category)) continue;
            print(session, "  Warning[%03d]: %s\n", w->number, w->text.c_str());
            any = true;
        }
        if (!any) print(session, "  No Warning Occurred!\n");
    };
    if (categories & warn::kInitialiseState) {
        print(session, "- Initialize State Warning Information\n");
        list(warn::kInitialiseState);
    }
    if (categories & warn::kFlashState) {
        print(session, "- Flash State Warning Information\n");
        list(warn::kFlashState);
    }
}

// Stops at the first piece that would bring the total to 74 or more; later, shorter pieces are not
// tried. The program title and version take 34 characters and the dot one more, so a suffix of up
// to 38 fits and a longer one is left out whole.
std::string bannerText(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces) {
        if (text.size() + piece.size() >= kBannerLimit) break;
        text += piece;
    }
    return text;
}

// Centres within 74 columns and then cuts to 73. A 34-character title gets 20 spaces before it and
// 19 after.
std::string bannerField(std::string_view text) {
    std::string field(kBannerLimit, ' ');
    if (text.size() > kBannerLimit) text = text.substr(0, kBannerLimit);
    field.replace((kBannerLimit - text.size()) / 2, text.size(), text);
    field.resize(73);
    return field;
}

void printBanner(Session& session) {
    std::string title = session.output.hasVersionSuffix
                            ? bannerText({kProgramTitle, kProgramVersion, ".", session.output.versionSuffix})
                            : bannerText({kProgramTitle, kProgramVersion});
    std::string copyright = bannerText({kCopyright});
    // 79 columns wide, as are the text rows: three characters on each side of a 73-character
    // field.
    std::string border = " +" + std::string(75, '-') + "+ ";
    print(session, "%s\n", border.c_str());
    print(session, " | %s | \n", bannerField(title).c_str());
    print(session, " | %s | \n", bannerField(copyright).c_str());
    // Ends in a carriage return, so the cursor stays on the border's row; bannerThenFail and stage
    // 5 print the newline themselves.
    print(session, "%s\r", border.c_str());
}

void ConsoleProgress::start(std::string_view, std::uint32_t base) {
    Session& session = session_;
    if (session.options.table.isGiven(options::slot::kQuiet)) return;
    OutputState& out = session.output;
    writePendingProgress(session);
    out.progressBase = base;
    out.progressShown = false;
    out.progressWritten.set = false;
}

void ConsoleProgress::done(std::uint32_t) {
    Session& session = session_;
    if (session.options.table.isGiven(options::slot::kQuiet)) return;
    OutputState& out = session.output;
    // the held-back line goes out first, so the line's last rewrite is the operation's last position
    if (out.progressShown) print(session, "%sdone              \n", out.progressPrefix.c_str());
    session.system.flushStdout();
}

void ConsoleProgress::step(std::uint32_t position, std::uint32_t total, std::uint32_t) {
    Session& session = session_;
    if (session.options.table.isGiven(options::slot::kQuiet)) return;
    OutputState& out = session.output;
    const std::uint32_t percent = total == 0 ? 0 : (position - out.progressBase) * 100u / total;
    const bool first = !out.progressShown;
    out.progressShown = true;
    // a line of the same text as the last one written is not written again
    const OutputState::ProgressLine& written = out.progressWritten;
    if (written.set && written.position == position && written.percent == percent && written.prefix == out.progressPrefix) {
        out.progressPending.set = false;
        return;
    }
    // the line as its parts, formatted only when written: most are held back and replaced
    OutputState::ProgressLine& line = out.progressPending;
    line.set = true;
    line.prefix.assign(out.progressPrefix);
    line.position = position;
    line.percent = percent;
    const std::uint32_t now = session.system.tickCount();
    if (!first && now - out.progressWrittenAt < 1000 / kProgressRewritesPerSecond) return;
    writePendingProgressAt(session, now);
}

}  // namespace core
