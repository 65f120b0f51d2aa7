// Block calls into the BIOS flash service and the "OFBD" request frames.
#include "platform/flash_calls.h"

#include <algorithm>
#include <optional>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "platform/session.h"
#include "platform/flash_interface.h"

namespace platform {
namespace {

// Serves the BIOS flash functions in two ways that share the SMI port and the SMI buffer in
// session.flash. A block call puts address and length into the parameter block, sends a command
// byte and polls the status byte; data passes through the buffer's first kilobyte, one call per
// kilobyte. openFlashService comes before the transfers, because it tells the BIOS where that
// buffer lies. Request frames are built in a work buffer of their own, copied over the same SMI
// buffer, raised as one SMI and copied back, so a frame overwrites whatever unit was there.
constexpr std::uint8_t kStatusPending = 0xAA;

FlashState& state(Session& session) { return session.flash; }

/// The parameter block, or an empty span when discovery left none inside the mapped segment.
std::span<std::uint8_t> parameterBlock(Session& session) {
    FlashState& s = state(session);
    if (!s.segmentF000.contains(s.parameterOffset, parameter::kSize)) return {};
    return s.segmentF000.bytes().subspan(s.parameterOffset, parameter::kSize);
}

/// The SMI buffer's first kilobyte, or an empty span when there is none.
std::span<std::uint8_t> unitBuffer(Session& session) {
    const ContiguousBuffer& buffer = state(session).smiBuffer;
    if (!buffer.user || buffer.length < kUnit) return {};
    return {buffer.user, kUnit};
}

bool setRequest(Session& session, std::uint32_t address, std::uint32_t length) {
    std::span<std::uint8_t> block = parameterBlock(session);
    return base::store32le(block, parameter::kAddress, address) && base::store32le(block, parameter::kLength, length);
}

}  // namespace

// Dwords 1 and 2 add up to 3 and give 0xFFFFFFFC; the sum plus its checksum is 0xFFFFFFFF.
std::uint32_t unitChecksum(std::span<const std::uint8_t> data) { return ~base::sumOfDwords(data); }

namespace {

/// The status byte the BIOS answered a waited call with; nothing when the call did not reach it
/// or it did not answer within the timeout.
std::optional<std::uint8_t> serviceStatus(Session& session, std::uint8_t command) {
    std::span<std::uint8_t> block = parameterBlock(session);
    if (block.empty() || !session.hardware || session.flash.boardPowerLost) return std::nullopt;
    // the BIOS writes the status from the SMI handler: read it as memory that changes
    volatile std::uint8_t* status = block.data() + parameter::kStatus;
    *status = kStatusPending;
    if (!session.hardware->writePortByte(state(session).smiPort, command)) {
        if (session.hardware->boardPowerLost()) session.flash.boardPowerLost = true;
        return std::nullopt;
    }
    os::System& system = session.system;
    const std::uint32_t start = system.tickCount();
    while (*status == kStatusPending) {
        if (system.tickCount() - start >= kCallTimeoutMs) return std::nullopt;
        system.sleep(1);
    }
    return *status;
}

}  // namespace

bool callService(Session& session, std::uint8_t command, bool wait) {
    if (wait) return serviceStatus(session, command) == std::uint8_t{0};
    std::span<std::uint8_t> block = parameterBlock(session);
    if (block.empty() || !session.hardware || session.flash.boardPowerLost) return false;
    if (!session.hardware->writePortByte(state(session).smiPort, command)) {
        if (session.hardware->boardPowerLost()) session.flash.boardPowerLost = true;
        return false;
    }
    return true;
}

// A failure for whatever reason is reported as write protection. serviceOpen is set only after
// success, and closeFlashService relies on it.
int openFlashService(Session& session) {
    if (!callService(session, command::kOpen, true)) return err::kWriteProtected;
    session.flash.serviceOpen = true;
    // without a parameter block there is nowhere to say where the buffer lies
    (void)base::store32le(parameterBlock(session), parameter::kBufferPhysical, state(session).smiBuffer.physical);
    return 0;
}

// The close command is not waited for, and the flag drops even if the port write failed, so a
// second close sends nothing.
void closeFlashService(Session& session) {
    if (session.flash.serviceOpen) (void)callService(session, command::kClose, false);
    session.flash.serviceOpen = false;
}

bool eraseFlash(Session& session, std::uint32_t address, std::uint32_t length, FlashProgress* progress) {
    ++session.flash.calls.erases;
    if (!setRequest(session, address, length)) return false;
    if (progress) progress->step(address, state(session).flashSize, length);
    return callService(session, command::kErase, true);
}

bool writeFlash(Session& session, std::uint32_t address, std::span<const std::uint8_t> data,
                FlashProgress* progress) {
    ++session.flash.calls.writes;
    std::span<std::uint8_t> unit = unitBuffer(session);
    const auto length = static_cast<std::uint32_t>(data.size());
    for (std::uint32_t offset = 0; data.size() >= kUnit && offset <= data.size() - kUnit; offset += kUnit) {
        if (unit.empty() || !setRequest(session, address + offset, kUnit)) return false;
        std::copy_n(data.begin() + offset, kUnit, unit.begin());
        if (!base::store32le(parameterBlock(session), parameter::kChecksum, unitChecksum(unit))) return false;
        if (progress) progress->step(address + offset, state(session).flashSize, length);
        if (!callService(session, command::kWrite, true)) return false;
    }
    return true;
}

ReadResult readFlashUnits(Session& session, std::uint32_t address, std::span<std::uint8_t> out,
                          FlashProgress* progress) {
    ++session.flash.calls.reads;
    std::span<std::uint8_t> unit = unitBuffer(session);
    const auto length = static_cast<std::uint32_t>(out.size());
    for (std::uint32_t offset = 0; out.size() >= kUnit && offset <= out.size() - kUnit; offset += kUnit) {
        if (unit.empty() || !setRequest(session, address + offset, kUnit)) return ReadResult::Failed;
        if (progress) progress->step(address + offset, state(session).flashSize, length);
        const std::optional<std::uint8_t> status = serviceStatus(session, command::kRead);
        if (!status) return ReadResult::Failed;
        if (*status != 0) return ReadResult::Refused;
        if (base::load32le(parameterBlock(session), parameter::kChecksum) != unitChecksum(unit)) return ReadResult::Failed;
        std::copy(unit.begin(), unit.end(), out.begin() + offset);
    }
    return ReadResult::Done;
}

bool readFlash(Session& session, std::uint32_t address, std::span<std::uint8_t> out,
               FlashProgress* progress) {
    return readFlashUnits(session, address, out, progress) == ReadResult::Done;
}

bool verifyFlash(Session& session, std::uint32_t address, std::span<const std::uint8_t> data,
                 FlashProgress* progress) {
    ++session.flash.calls.verifyReads;
    std::span<std::uint8_t> unit = unitBuffer(session);
    const auto length = static_cast<std::uint32_t>(data.size());
    for (std::uint32_t offset = 0; data.size() >= kUnit && offset <= data.size() - kUnit; offset += kUnit) {
        if (unit.empty() || !setRequest(session, address + offset, kUnit)) return false;
        if (!callService(session, command::kRead, true)) return false;
        if (progress) progress->step(address + offset, state(session).flashSize, length);
        if (!std::equal(unit.begin(), unit.end(), data.begin() + offset)) return false;
    }
    return true;
}

std::uint32_t itemElementSize(std::uint8_t type, std::uint16_t version) {
    switch (type) {
    case 0x50: return version == 0x200 ? 14 : 9;
    case 0x51: return 8;
    case 0x52: return 4;
    case 0x53: return 14;
    case 0x54: return 11;
    case 0x55: return 38;
    default: return 0;
    }
}

Frame buildFrame(std::uint16_t version, std::uint32_t requestWord) {
    Frame frame;
    frame.version = version;
    // The fields take 4 + 2 + 2 + 4 + 2 = 14 bytes; version 0x200 adds four more. Version 0, used
    // by the probe, gets the short form.
    frame.length = version == 0x200 ? 18 : 14;
    // signature, version, length, request word and status (0); a version 0x200 frame has 18 at
    // byte 14 and 2 at byte 16 as well
    base::ByteWriter header;
    header.text("OFBD").u16le(version).u16le(static_cast<std::uint16_t>(frame.length)).u32le(requestWord).u16le(0);
    if (version == 0x200) header.u8(18).u8(0).u8(2).u8(0);
    std::copy(header.data().begin(), header.data().end(), frame.bytes.begin());
    return frame;
}

namespace {

void storeLength(Frame& frame) {
    // the work buffer always holds the header, whose length field is at 6
    (void)base::store16le(frame.bytes, 6, static_cast<std::uint16_t>(frame.length));
}

/// The frame's work buffer holds 1024 bytes; nothing is written past it.
bool fits(const Frame& frame, std::uint32_t size) {
    // The first test keeps the subtraction from wrapping. With length 14, 1010 more bytes fit
    // exactly and 1011 are refused.
    return size <= frame.bytes.size() && frame.length <= frame.bytes.size() - size;
}

}  // namespace

// Any version but 0x100 and 0x200 has no item header, so the call leaves such a frame unchanged,
// as it does when there is no room.
void addItem(Frame& frame, std::uint8_t type, std::uint8_t count) {
    std::uint32_t header = frame.version == 0x100 ? 2 : frame.version == 0x200 ? 4 : 0;
    if (header == 0 || !fits(frame, header)) return;
    std::span<std::uint8_t> at = std::span(frame.bytes).subspan(frame.length, header);
    at[0] = type;
    at[1] = count;
    const auto size = static_cast<std::uint16_t>(itemElementSize(type, frame.version));
    if (header == 4 && !base::store16le(at, 2, size)) return;
    frame.length += header;
    storeLength(frame);
}

void closeItem(Frame& frame, std::uint8_t type, std::uint8_t count) {
    // In a 0x100 frame three elements of type 0x52 take 12 bytes; with the marker the length grows
    // by 16. The elements must already be in place, since they are only stepped over here.
    std::uint32_t elements = count * itemElementSize(type, frame.version);
    if (!fits(frame, elements + 4)) return;
    if (!base::store32le(frame.bytes, std::size_t{frame.length} + elements, kFrameMarker)) return;
    frame.length += elements + 4;
    storeLength(frame);
}

bool sendFrame(Session& session, Frame& frame) {
    ContiguousBuffer& buffer = state(session).smiBuffer;
    // The full 1024 bytes are exchanged whatever frame.length says, so a smaller buffer is
    // refused.
    if (!session.hardware || !buffer.user || buffer.length < frame.bytes.size()) return false;
    std::copy(frame.bytes.begin(), frame.bytes.end(), buffer.user);
    session.hardware->raiseSmi(state(session).smiPort, kFrameSmiValue, buffer.physical);
    // Nothing is polled here; the answer is taken after this fixed wait. True therefore means
    // sent, and handled() tells whether the BIOS took the frame.
    session.system.sleep(kFrameWaitMs);
    std::copy_n(buffer.user, frame.bytes.size(), frame.bytes.begin());
    return true;
}

std::uint16_t probeFrameVersion(Session& session) {
    Frame frame = buildFrame(0, 0);
    // For version 0 this adds nothing and closeItem appends just the marker at byte 14, for a
    // length of 18.
    addItem(frame, 0, 0);
    closeItem(frame, 0, 0);
    // The status word goes out as 0, so a frame that comes back untouched counts as not handled.
    if (!sendFrame(session, frame) || !frame.handled()) return 0;
    // inside the 1 KB work buffer
    return base::load16le(frame.bytes, 4).value_or(0);
}

}  // namespace platform
