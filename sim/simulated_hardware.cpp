// The driver requests against a simulated board.
#include "sim/simulated_hardware.h"

#include <cstdio>

#include "platform/halix_client.h"

namespace sim {

bool SimulatedHardware::refused(Request request) {
    ++requestCount;
    return board_.faults.refusedRequests.contains(request);
}

std::uint8_t* SimulatedHardware::mapPhysicalMemory(std::uint32_t address, std::uint32_t length) {
    if (refused(Request::MapPhysicalMemory)) return nullptr;
    std::span<std::uint8_t> bytes = board_.memory.range(address, length);
    // An empty span gives nullptr, the same answer as a refusal, so a caller has one failure to
    // test for.
    return bytes.empty() ? nullptr : bytes.data();
}

bool SimulatedHardware::allocContiguousBuffer(std::uint32_t length, platform::ContiguousBuffer& out) {
    if (refused(Request::AllocContiguousBuffer)) return false;
    // like the driver, a second allocation replaces the record; the earlier buffer stays
    // allocated until the device closes
    held_.reset();
    // When this fails, the old record is already gone and `out` keeps what the caller had in it.
    std::uint32_t physical = board_.memory.allocate("contiguous buffer", length, platform::kHighestBufferAddress);
    if (physical == 0) return false;
    held_ = platform::ContiguousBuffer{board_.memory.range(physical, length).data(), physical, length};
    out = *held_;
    return true;
}

bool SimulatedHardware::freeContiguousBuffer() {
    if (!held_) return true;  // nothing is sent when no buffer is held
    // A refusal keeps `held_`, so the buffer can still be freed by a later call.
    if (refused(Request::FreeContiguousBuffer)) return false;
    board_.memory.remove(held_->physical);
    held_.reset();
    return true;
}

bool SimulatedHardware::readPortByte(std::uint16_t port, std::uint8_t& value) {
    if (refused(Request::ReadPortByte)) return false;
    std::optional<std::uint8_t> read = board_.readPort(port);
    if (!read) return false;
    value = *read;
    return true;
}

bool SimulatedHardware::writePortByte(std::uint16_t port, std::uint8_t value) {
    if (refused(Request::WritePortByte)) return false;
    // Sampled before the write, so only the write that cuts the power is reported, not later ones
    // to a dead part.
    const bool wasPowered = !board_.flash.powerLost();
    const bool written = board_.writePort(port, value);
    if (wasPowered && board_.flash.powerLost() && report_) {
        char line[96];
        std::snprintf(line, sizeof line, "- Simulated board: power cut after flash operation %u\n",
                      static_cast<unsigned>(board_.flash.changes() - 1));
        report_(line);
    }
    return written;
}

std::uint16_t SimulatedHardware::raiseSmi(std::uint16_t port, std::uint8_t value, std::uint32_t bufferPhysical) {
    if (refused(Request::RaiseSmi)) {
        // The return value 0 alone does not tell a refusal from a handler's answer of 0; the line
        // does.
        if (report_) report_(platform::kPortAccessFailure);
        return 0;
    }
    return board_.raiseSmi(port, value, bufferPhysical);
}

}  // namespace sim
