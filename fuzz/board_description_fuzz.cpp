// Fuzzes the board descriptions the simulator reads (board.json): the text as JSON, alone and
// merged into the default board's, then the board built from it with its factory data and
// NVRAM records, and the program's discovery of the flash interface on that board. A board
// the simulator builds is one the program must survive.
//
// Input: flags (1 merge into the default description), then the JSON text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/session.h"
#include "os/fake_system.h"
#include "platform/flash_interface.h"
#include "sim/bios.h"
#include "sim/board.h"
#include "sim/rom_check.h"
#include "sim/simulated_hardware.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    nlohmann::json description = nlohmann::json::parse(data + 1, data + size, nullptr, false);
    if (description.is_discarded()) return 0;
    if (data[0] & 1) {
        nlohmann::json merged = sim::Board::defaultDescription();
        merged.merge_patch(description);
        description = std::move(merged);
    }
    std::string error;
    std::unique_ptr<sim::Board> board = sim::Board::fromDescription(description, error);
    if (!board) {
        if (error.empty()) __builtin_trap();  // a refused description says why
        return 0;
    }
    if (board->flash.size() > (1u << 24)) return 0;  // larger parts only take longer
    sim::writeFactoryData(*board);
    sim::writeNvramRecords(*board);

    os::FakeSystem system;
    app::Session session(system, base::Language::English);
    sim::SimulatedHardware hardware(*board);
    session.hardware = &hardware;
    session.options.ruleFlags.openFlashInterface = true;
    try {
        if (platform::discoverFlashInterface(session) == 0) {
            (void)platform::probeCmosDefaults(session);
            (void)platform::checkEcPermission(session, nullptr);
        }
        (void)platform::closeBiosMapping(session);
    } catch (const os::ProcessExit&) {
    }
    return 0;
}
