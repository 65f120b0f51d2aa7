// The BIOS's ROM-file verification through request item 0x53.
#include "platform/rom_verification.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "core/flash_guards.h"
#include "core/output.h"
#include "platform/flash_calls.h"
#include "platform/flash_interface.h"
#include "platform/session.h"

namespace platform {
namespace {

// the 14-byte body of item 0x53
constexpr std::uint32_t kBodyCommand = 0;
constexpr std::uint32_t kBodyMode = 1;
constexpr std::uint32_t kBodyAddress = 2;
constexpr std::uint32_t kBodyLength = 10;

/// A frame with one item 0x53; the body's offset in the frame goes to bodyAt.
Frame romCheckFrame(Session& session, std::uint8_t command, std::uint32_t address, std::uint32_t length,
                    std::uint32_t& bodyAt) {
    Frame frame = buildFrame(static_cast<std::uint16_t>(frameVersion(session)), kRomCheckRequest);
    addItem(frame, kRomCheckItem, 1);
    bodyAt = frame.length;
    // the 14-byte body lies inside the 1 KB work buffer, behind the frame and item headers
    (void)base::store8(frame.bytes, bodyAt + kBodyCommand, command);
    (void)base::store32le(frame.bytes, bodyAt + kBodyAddress, address);
    (void)base::store32le(frame.bytes, bodyAt + kBodyLength, length);
    closeItem(frame, kRomCheckItem, 1);
    return frame;
}

}  // namespace

bool ensureSmiBuffer(Session& session, std::uint32_t length) {
    ContiguousBuffer& buffer = session.flash.smiBuffer;
    if (buffer.user && buffer.length >= length) return true;
    if (!session.hardware) return false;
    const std::uint32_t previous = std::max<std::uint32_t>(buffer.length, kUnit);
    if (!session.hardware->freeContiguousBuffer()) return false;
    buffer = {};
    bool grown = session.hardware->allocContiguousBuffer(length, buffer);
    if (!grown && !session.hardware->allocContiguousBuffer(previous, buffer)) buffer = {};
    const MappedSegment& segment = session.flash.segmentF000;
    if (buffer.user && segment.contains(session.flash.parameterOffset, parameter::kSize))
        (void)base::store32le(segment.bytes(), session.flash.parameterOffset + parameter::kBufferPhysical,
                              buffer.physical);
    return grown;
}

std::optional<std::uint16_t> VerifyRomWithBios(Session& session, std::span<const std::uint8_t> image) {
    if (frameVersion(session) == 0) return std::nullopt;
    std::uint32_t bodyAt = 0;
    Frame query = romCheckFrame(session, rom_check::kQuery, 0, 0, bodyAt);
    if (!sendFrame(session, query)) return std::nullopt;
    if (base::load8(query.bytes, bodyAt + kBodyMode) != rom_check::kOffered) return std::nullopt;
    // the body lies inside the 1 KB frame the query was built in; what the BIOS answers there
    // is checked below (an offset of 0 lies inside the frame and is refused)
    const std::uint32_t address = base::load32le(query.bytes, bodyAt + kBodyAddress).value_or(0);
    const std::uint32_t length = base::load32le(query.bytes, bodyAt + kBodyLength).value_or(0);
    const std::uint32_t dataAt = base::load16le(query.bytes, 6).value_or(0);  // the frame's length field

    Frame validate = romCheckFrame(session, rom_check::kValidate, address, length, bodyAt);
    const std::uint32_t base = session.flash.flashBase;
    // the data go behind the frame, and only bytes of the image are sent
    if (dataAt < validate.length || address < base || length > image.size() || address - base > image.size() - length)
        return std::nullopt;
    const std::uint64_t total = std::uint64_t{dataAt} + length;
    if (total > 0xFFFFFFFFu || !ensureSmiBuffer(session, static_cast<std::uint32_t>(total))) return std::nullopt;

    ContiguousBuffer& buffer = session.flash.smiBuffer;
    // the frame, zeros up to the data, the data, zeros to the end: each byte written once
    std::copy_n(validate.bytes.begin(), validate.length, buffer.user);
    std::fill(buffer.user + validate.length, buffer.user + dataAt, std::uint8_t{0});
    std::copy_n(image.begin() + (address - base), length, buffer.user + dataAt);
    std::fill(buffer.user + dataAt + length, buffer.user + buffer.length, std::uint8_t{0});
    session.hardware->raiseSmi(session.flash.smiPort, kFrameSmiValue, buffer.physical);
    session.system.sleep(kFrameWaitMs);
    const std::span<const std::uint8_t> reply(buffer.user, buffer.length);
    // the reply is the whole SMI buffer, larger than the frame: the words are there
    const std::uint16_t status = base::load16le(reply, 12).value_or(0);
    if (status & rom_check::kBiosText) {
        // the text the BIOS gives with its answer, at the offset in the length field, NUL-terminated
        reportVerifyError(session, base::cStringAt(reply, base::load16le(reply, 6).value_or(0)));
    }
    return status;
}

BiosVerdict biosVerdict(std::uint16_t status) {
    if (status < 2 || !(status & rom_check::kMismatch)) return {0, false};
    return {err::kRomIdMismatch, (status & rom_check::kBiosText) != 0};
}

void reportVerifyError(Session& session, std::string_view text) {
    core::blockUserInput(session, false);
    if (session.flash.ecPresent) closeFlashService(session);
    core::printError(session, "- %.*s\n", static_cast<int>(text.size()), text.data());
    core::blockUserInput(session, true);
    if (session.flash.ecPresent) (void)openFlashService(session);
}

}  // namespace platform
