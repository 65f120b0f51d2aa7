// Reading and writing a board directory.
#include "sim/board_directory.h"

#include "base/file_io.h"

#include <fstream>
#include <sstream>

namespace sim {
namespace {

using base::readWholeFile;
using base::writeWholeFile;

// Loads a simulated board from its directory and stores it back, so that state carries over
// between runs. Opening parses the description first, because the Board built from it sets the
// sizes that flash.bin and ec.bin must match, and then fills that Board in place. The caller gets
// the Board only after the last step; an earlier failure returns a null board with the reason.
// Saving writes the state files before it appends to the logs, and reports the first step that
// fails.
bool writeText(const std::filesystem::path& path, const std::string& text) {
    return writeWholeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

/// Appends the text to the log, creating it.
bool appendText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return static_cast<bool>(out);
}

/// Brings flash.bin to what the chip holds. The file the chip was read from or last saved to,
/// still of the chip's size, gets the changed blocks written in place: a run's save costs what
/// it changed, not the size of the flash (a rewrite of a large file also waits for the pages
/// the system is still writing out). Any other file is written whole. A save that stops half
/// way leaves a file of the chip's size, the ranges it had not reached holding the old bytes.
bool writeFlash(Board& board, const std::filesystem::path& path) {
    std::error_code error;
    const bool sameFile = board.flashFile && *board.flashFile == path &&
                          std::filesystem::is_regular_file(path, error) && !error &&
                          std::filesystem::file_size(path, error) == board.flash.size() && !error;
    const std::span<const std::uint8_t> cells = board.flash.contents();
    if (sameFile) {
        const std::vector<FlashBlock> ranges = board.flash.changedRanges();
        if (ranges.empty()) return true;  // the file holds the chip already
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        for (const FlashBlock& range : ranges) {
            if (!out) break;
            out.seekp(range.offset);
            out.write(reinterpret_cast<const char*>(cells.data() + range.offset), static_cast<std::streamsize>(range.size));
        }
        out.close();
        if (!out) return false;
    } else if (!writeWholeFile(path, cells)) {
        return false;
    }
    board.flash.markSaved();
    board.flashFile = path;
    return true;
}

}  // namespace

OpenedBoard openBoardDirectory(const std::filesystem::path& directory) {
    OpenedBoard result;
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) {
        result.error = "not a board directory";
        return result;
    }
    std::optional<std::vector<std::uint8_t>> text = readWholeFile(directory / "board.json");
    if (!text) {
        result.error = "board.json is missing";
        return result;
    }
    nlohmann::json description = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
    if (description.is_discarded()) {
        result.error = "board.json is not valid JSON";
        return result;
    }
    std::unique_ptr<Board> board = Board::fromDescription(description, result.error);
    if (!board) {
        result.error = "board.json: " + result.error;
        return result;
    }
    // read straight into the chip: a second copy of a large flash would double the memory
    std::ifstream flash(directory / "flash.bin", std::ios::binary);
    if (!flash) {
        result.error = "flash.bin is missing";
        return result;
    }
    flash.seekg(0, std::ios::end);
    const std::streamoff flashSize = flash.tellg();
    flash.seekg(0, std::ios::beg);
    if (flashSize < 0) {
        result.error = "cannot read flash.bin";
        return result;
    }
    if (flashSize != static_cast<std::streamoff>(board->flash.size())) {
        result.error = "flash.bin holds " + std::to_string(flashSize) + " bytes, the flash is " +
                       std::to_string(board->flash.size());
        return result;
    }
    const std::span<std::uint8_t> cells = board->flash.cellsToLoad();
    if (!flash.read(reinterpret_cast<char*>(cells.data()), static_cast<std::streamsize>(cells.size()))) {
        result.error = "cannot read flash.bin";
        return result;
    }
    board->flash.markSaved();
    board->flashFile = directory / "flash.bin";
    std::optional<std::vector<std::uint8_t>> cmos = readWholeFile(directory / "cmos.bin");
    if (!cmos || cmos->size() != Board::kCmosSize) {
        result.error = "cmos.bin must hold 128 bytes";
        return result;
    }
    std::copy(cmos->begin(), cmos->end(), board->cmos.begin());
    if (!board->ecMemory.empty()) {
        // the EC keeps its memory from run to run; a new board's EC is erased
        std::optional<std::vector<std::uint8_t>> ecFile = readWholeFile(directory / "ec.bin");
        if (ecFile && ecFile->size() != board->ecMemory.size()) {
            result.error = "ec.bin holds " + std::to_string(ecFile->size()) + " bytes, the EC " +
                           std::to_string(board->ecMemory.size());
            return result;
        }
        if (ecFile) board->ecMemory = std::move(*ecFile);
    }
    board->shadowBios();
    result.board = std::move(board);
    return result;
}

std::string saveBoardDirectory(Board& board, const std::filesystem::path& directory) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return "cannot create the directory";
    if (!writeText(directory / "board.json", board.description.dump(2) + "\n")) return "cannot write board.json";
    if (!writeFlash(board, directory / "flash.bin")) return "cannot write flash.bin";
    if (!writeWholeFile(directory / "cmos.bin", board.cmos)) return "cannot write cmos.bin";
    if (!board.ecMemory.empty() && !writeWholeFile(directory / "ec.bin", board.ecMemory)) return "cannot write ec.bin";
    std::string log;
    board.appendOperationLog(log);
    if (!appendText(directory / "ops.log", log)) return "cannot write ops.log";
    log.clear();
    board.appendSmiPortLog(log);
    if (!appendText(directory / "smi.log", log)) return "cannot write smi.log";
    return {};
}

// A log that cannot be read gives the same empty list as an empty log, and blank lines are
// dropped.
std::vector<std::string> readBoardLog(const std::filesystem::path& directory, const char* name) {
    std::vector<std::string> into;
    std::optional<std::vector<std::uint8_t>> log = readWholeFile(directory / name);
    if (!log) return into;
    std::istringstream lines(std::string(log->begin(), log->end()));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) into.push_back(line);
    return into;
}

}  // namespace sim
