// The six driver requests served from a simulated board, as the driver would serve them: a
// mapping points into the board's memory, and a write to the SMI command port runs the
// board's SMI handlers before the request returns.
#pragma once

#include <optional>

#include "platform/hardware_access.h"
#include "sim/board.h"

namespace sim {

class SimulatedHardware : public platform::HardwareAccess {
public:
    /// A refused SMI goes to `report` with the line the driver client prints.
    explicit SimulatedHardware(Board& board, platform::LineReport report = nullptr)
        : board_(board), report_(std::move(report)) {}

    std::uint8_t* mapPhysicalMemory(std::uint32_t address, std::uint32_t length) override;
    bool allocContiguousBuffer(std::uint32_t length, platform::ContiguousBuffer& out) override;
    bool freeContiguousBuffer() override;
    bool readPortByte(std::uint16_t port, std::uint8_t& value) override;
    bool writePortByte(std::uint16_t port, std::uint8_t value) override;
    std::uint16_t raiseSmi(std::uint16_t port, std::uint8_t value, std::uint32_t bufferPhysical) override;
    bool boardPowerLost() const override { return board_.flash.powerLost(); }

    /// The requests served (or refused) so far: a count, as a run of any length makes them.
    std::uint64_t requestCount = 0;
    std::optional<platform::ContiguousBuffer> heldBuffer() const { return held_; }

private:
    bool refused(Request request);

    Board& board_;  // not owned
    platform::LineReport report_;
    std::optional<platform::ContiguousBuffer> held_;
};

}  // namespace sim
