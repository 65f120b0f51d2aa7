// A board from its description: the hardware first, then the BIOS attached to it and the
// board powered on. Above both, so that the hardware layer knows nothing of the BIOS.
#include "sim/bios.h"
#include "sim/board.h"

namespace sim {

std::unique_ptr<Board> Board::fromDescription(const nlohmann::json& description, std::string& error) {
    std::unique_ptr<Board> board = hardwareFromDescription(description, error);
    if (!board || !installBios(*board, error)) return nullptr;
    board->shadowBios();
    return board;
}

}  // namespace sim
