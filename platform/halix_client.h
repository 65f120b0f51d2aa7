// The HALIX device client: the six driver requests packed into the driver's request buffers
// and sent with DeviceIoControl on the device handle that installDriver opened.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "os/system.h"

#include "platform/hardware_access.h"

namespace platform {

/// The control codes of one driver kind.
struct HalixCodes {
    std::uint32_t mapPhysicalMemory;
    std::uint32_t allocContiguousBuffer;
    std::uint32_t freeContiguousBuffer;
    std::uint32_t readPortByte;
    std::uint32_t writePortByte;
    std::uint32_t raiseSmi;
};

inline constexpr HalixCodes kHalixNtCodes{0xFA002EE8, 0xFA002EE0, 0xFA002EE4, 0xFA002EF0, 0xFA002EF4, 0xFA002EF8};
inline constexpr HalixCodes kHalix9xCodes{1, 3, 4, 7, 6, 5};

inline constexpr std::size_t kMapRequestSize = 20;
inline constexpr std::size_t kBufferRecordSize = 25;
inline constexpr std::size_t kPortRequestSize = 16;
inline constexpr std::size_t kSmiRequestSize = 30;
/// The highest physical address the BIOS can reach the contiguous buffer at.
inline constexpr std::uint32_t kHighestBufferAddress = 0x1FFFFFFF;

/// The line a driver request that did not reach the driver prints.
inline constexpr const char* kPortAccessFailure = "Driver \"HALIX\" status: Unable to access port\n";

/// The driver answers with 32-bit user addresses; a 64-bit process sign-extends them.
std::uint8_t* userAddressFromDriver(std::uint32_t value);

class HalixClient : public HardwareAccess {
public:
    /// Sends the requests with the codes of the driver kind to the device installDriver opened;
    /// the port access failure goes to `report`.
    HalixClient(os::System& system, const os::Handle& device, const HalixCodes& codes, LineReport report)
        : system_(system), device_(device), codes_(codes), report_(std::move(report)) {}

    std::uint8_t* mapPhysicalMemory(std::uint32_t address, std::uint32_t length) override;
    bool allocContiguousBuffer(std::uint32_t length, ContiguousBuffer& out) override;
    bool freeContiguousBuffer() override;
    bool readPortByte(std::uint16_t port, std::uint8_t& value) override;
    bool writePortByte(std::uint16_t port, std::uint8_t value) override;
    std::uint16_t raiseSmi(std::uint16_t port, std::uint8_t value, std::uint32_t bufferPhysical) override;

    /// The record of the one contiguous buffer, as the allocation returned it.
    std::span<const std::uint8_t, kBufferRecordSize> bufferRecord() const { return record_; }
    bool bufferHeld() const { return held_; }

private:
    std::optional<std::uint32_t> send(std::uint32_t code, std::span<std::uint8_t> buffer);

    os::System& system_;     // not owned
    const os::Handle& device_;  // not owned; the device handle of the driver state
    HalixCodes codes_;
    LineReport report_;
    std::array<std::uint8_t, kBufferRecordSize> record_{};
    bool held_ = false;
};

}  // namespace platform
