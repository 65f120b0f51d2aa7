// Calls into the BIOS flash service: block calls through the parameter block and the SMI
// command port, and the self-describing "OFBD" request frames.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_reader.h"
#include "core/progress.h"

namespace platform {

struct Session;

/// Command bytes of the block calls.
namespace command {
inline constexpr std::uint8_t kOpen = 0x20;
inline constexpr std::uint8_t kRead = 0x21;
inline constexpr std::uint8_t kErase = 0x22;
inline constexpr std::uint8_t kWrite = 0x23;
inline constexpr std::uint8_t kClose = 0x24;
}  // namespace command

inline constexpr std::uint32_t kUnit = 1024;            // data moves in kilobytes
inline constexpr std::uint32_t kCallTimeoutMs = 1000;
inline constexpr std::uint8_t kFrameSmiValue = 0x26;
inline constexpr std::uint32_t kFrameWaitMs = 100;
inline constexpr std::uint32_t kFrameMarker = 0xFFFF55AA;
inline constexpr std::uint16_t kNoFramesMemory = 0xFFFF;

/// The flash calls make one step per request: (address, flash size, length of the whole
/// request); nullptr makes none.
using FlashProgress = core::Progress;

/// The complement of the 32-bit sum of the little-endian dwords.
std::uint32_t unitChecksum(std::span<const std::uint8_t> data);

/// One block call: 0xAA into the status byte (when waiting), the command to the SMI port, then
/// a poll of the status byte for at most one second; true when the BIOS answered 0.
bool callService(Session& session, std::uint8_t command, bool wait);

// openFlashService and closeFlashService are declared with the discovery (flash_interface.h).
bool eraseFlash(Session& session, std::uint32_t address, std::uint32_t length, FlashProgress* progress);
bool writeFlash(Session& session, std::uint32_t address, std::span<const std::uint8_t> data,
                FlashProgress* progress);
/// How a read ended: every kilobyte read; the BIOS answered a kilobyte's read with a nonzero
/// status (its service does not read there: a locked region); or the read failed on the way (no
/// answer within the timeout, or data whose checksum does not match).
enum class ReadResult { Done, Refused, Failed };
/// Reads whole kilobytes into out (its size is the length; a remainder is not read); stops at
/// the first kilobyte that is not read.
ReadResult readFlashUnits(Session& session, std::uint32_t address, std::span<std::uint8_t> out,
                          FlashProgress* progress);
/// readFlashUnits, true when every kilobyte was read.
bool readFlash(Session& session, std::uint32_t address, std::span<std::uint8_t> out,
               FlashProgress* progress);
bool verifyFlash(Session& session, std::uint32_t address, std::span<const std::uint8_t> data,
                 FlashProgress* progress);

/// A request frame under construction in its 1024-byte work buffer.
struct Frame {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(1024, 0);
    std::uint16_t version = 0;
    std::uint32_t length = 0;  // the running length

    /// (The 1 KB work buffer always holds the header's status word.)
    std::uint16_t status() const { return base::load16le(bytes, 12).value_or(0); }
    bool handled() const { return (status() & 1) != 0; }
};

/// The element size of an item type for a frame version; 0 for types outside the list.
std::uint32_t itemElementSize(std::uint8_t type, std::uint16_t version);
Frame buildFrame(std::uint16_t version, std::uint32_t requestWord);
/// Writes the item header; the caller fills the elements at frame.length.
void addItem(Frame& frame, std::uint8_t type, std::uint8_t count);
/// Passes the elements, writes the end marker.
void closeItem(Frame& frame, std::uint8_t type, std::uint8_t count);
/// Sends the frame through the SMI buffer and reads the answer back into it.
bool sendFrame(Session& session, Frame& frame);
/// 0x100, 0x200, 0 when the BIOS offers no frames.
std::uint16_t probeFrameVersion(Session& session);

}  // namespace platform
