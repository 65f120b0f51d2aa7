// Console output: the three output sinks, the banner box and the one-line progress display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"

namespace core {

struct Session;

struct OutputState {
    std::uint32_t progressBase = 0;  // start position of the current operation
    bool progressShown = false;      // a position line was printed since the start
    /// A position line as its parts: the step label, the position and the percentage; it is
    /// formatted only when it is written.
    struct ProgressLine {
        bool set = false;
        std::string prefix;
        std::uint32_t position = 0;
        std::uint32_t percent = 0;
        bool operator==(const ProgressLine&) const = default;
    };
    ProgressLine progressWritten;    // the position line last written
    ProgressLine progressPending;    // a newer position line held back; written before anything else
    std::uint32_t progressWrittenAt = 0;  // the tick count of that write
    std::string progressPrefix;      // the step label, e.g. "- Reading flash ......... "
    std::string versionSuffix;       // from the executable's version record
    bool hasVersionSuffix = false;
    bool messageAlreadyShown = false;  // the failing operation already printed its message
    std::string errorSubject;          // what the failing code's message names (a refused option)
    std::vector<std::string> warningLines;  // the "- Warning..." lines printed, for the run report
};

/// Formats like printf and hands the text to the current front end.
int print(Session& session, const char* format, ...) __attribute__((format(printf, 2, 3)));
/// Hands the text as it is to the current front end.
int printText(Session& session, std::string_view text);
/// The same for the line of an error (the GUI shows it in a message box).
int printError(Session& session, const char* format, ...) __attribute__((format(printf, 2, 3)));
/// Formats like printf into a string.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

void raiseWarning(Session& session, int id);
/// Prints the summary sections selected by the category bits 8 and 16.
void printWarningSummary(Session& session, unsigned categories);
/// The code's message as the user sees it: the table's text, with the error subject in place
/// of its "%s".
std::string errorMessage(const Session& session, int code);
int exitValue(const Session& session, int code);

/// The program's version, "4.47", without the executable's version suffix.
std::string_view programVersion();

/// The title and copyright lines of the banner, each centred in its 73-character field.
std::string bannerField(std::string_view text);
/// Joins pieces while the running total of their lengths stays below 74.
std::string bannerText(std::initializer_list<std::string_view> pieces);
void printBanner(Session& session);

/// At most this many position lines a second; a line held back is written before the next text.
inline constexpr std::uint32_t kProgressRewritesPerSecond = 20;
/// The console's progress line, after the step label of the output state: a position line per
/// step with its percentage of the total from the start's base, "done" when the operation
/// succeeded. A position line is written only when its text changed, and at most
/// kProgressRewritesPerSecond times a second; the first line of an operation and its last one
/// (before "done", a message or the next operation) always are. Nothing under /Q.
class ConsoleProgress final : public Progress {
public:
    explicit ConsoleProgress(Session& session) : session_(session) {}
    void start(std::string_view region, std::uint32_t base) override;
    void step(std::uint32_t position, std::uint32_t total, std::uint32_t length) override;
    void done(std::uint32_t total) override;

private:
    Session& session_;  // not owned
};
/// Writes the position line held back, if any.
void writePendingProgress(Session& session);

}  // namespace core
