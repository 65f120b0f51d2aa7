// The six requests of the hardware access driver. The HALIX device client packs them for
// DeviceIoControl; the board simulator serves them from a simulated board.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

/// A physically contiguous buffer shared with the BIOS.
struct ContiguousBuffer {
    std::uint8_t* user = nullptr;   // not owned; the mapping in this process
    std::uint32_t physical = 0;
    std::uint32_t length = 0;
};

/// Where a backend reports a line the driver client prints (a request that did not reach the
/// driver); nullptr: nowhere.
using LineReport = std::function<void(std::string_view line)>;

class HardwareAccess {
public:
    virtual ~HardwareAccess() = default;

    /// Maps physical memory; nullptr on failure. Mappings live until the device is closed.
    virtual std::uint8_t* mapPhysicalMemory(std::uint32_t address, std::uint32_t length) = 0;
    /// Allocates the one contiguous buffer below 0x1FFFFFFF; false on failure.
    [[nodiscard]] virtual bool allocContiguousBuffer(std::uint32_t length, ContiguousBuffer& out) = 0;
    /// Frees the buffer held; sends nothing when none is held.
    [[nodiscard]] virtual bool freeContiguousBuffer() = 0;
    /// Reads one byte from the port; false on failure.
    [[nodiscard]] virtual bool readPortByte(std::uint16_t port, std::uint8_t& value) = 0;
    [[nodiscard]] virtual bool writePortByte(std::uint16_t port, std::uint8_t value) = 0;
    /// Writes the value to the SMI port with the buffer's physical address; returns the
    /// driver's 16-bit answer, 0 on failure.
    virtual std::uint16_t raiseSmi(std::uint16_t port, std::uint8_t value, std::uint32_t bufferPhysical) = 0;
    /// The board behind the requests has lost its power while this machine kept running (a
    /// rehearsed power cut): no request reaches it any more. A real board never says so.
    virtual bool boardPowerLost() const { return false; }
};

}  // namespace platform
