// A simulated board persisted as a directory: board.json (the description), flash.bin (the
// flash contents), cmos.bin (the 128 CMOS bytes), ops.log (the flash operations so far) and
// smi.log (the bytes written to the SMI command port so far), so that consecutive runs of the
// program see what the previous run wrote. The two logs are only appended to: a run does not
// read them back (orbsim does).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"

namespace sim {

struct OpenedBoard {
    std::unique_ptr<Board> board;
    std::string error;  // what is wrong with the directory when board is null
};

OpenedBoard openBoardDirectory(const std::filesystem::path& directory);
/// Writes the three board files and appends the log lines the board holds to the two logs
/// (creating the directory and the logs): this run's, or those a board that streams its logs
/// has not written yet; the reason on failure, else empty. Of the flash.bin the board was
/// opened from or last saved to, only the blocks the chip changed since are written.
std::string saveBoardDirectory(Board& board, const std::filesystem::path& directory);
/// The lines of a log of the directory ("ops.log", "smi.log"): every run's, in order.
std::vector<std::string> readBoardLog(const std::filesystem::path& directory, const char* name);

}  // namespace sim
