// orbsim estimate: how long an update would take on a board's flash part, found by running the
// program's whole update in this process against a copy of the board held in memory, on a
// virtual clock. The board directory is only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orbsim {

/// What the part would do and how long it would take for one kind of operation.
struct OperationTime {
    std::size_t operations = 0;
    std::uint64_t bytes = 0;
    std::uint64_t microseconds = 0;
};

struct Estimate {
    /// Why the board could not be used; empty when the run took place.
    std::string error;
    int exitValue = -1;
    /// The run's message for its exit value ("No Error" when it succeeded).
    std::string message;
    OperationTime erases, programs, reads;
    /// The part's own time: every operation's time, as a real run on the part is charged.
    std::uint64_t partMicroseconds = 0;
    /// The whole run on the virtual clock: the part's time and the program's own waits.
    std::uint64_t runMilliseconds = 0;
    bool timedPart = false;
};

/// Runs "ORBWIN.exe ARGUMENTS..." (the ROM file and the options) against the board of the
/// directory, which stays as it is.
Estimate estimateUpdate(const std::filesystem::path& directory, const std::vector<std::string>& arguments);

/// The estimate as orbsim prints it.
std::string estimateText(const Estimate& estimate);

}  // namespace orbsim
