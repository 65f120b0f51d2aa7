// ROM file checks before programming: the size check, the BIOS's ROM-file verification
// through request item 0x53, and the EC version comparison.
#include "update/rom_checks.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "core/exit_path.h"
#include "core/session.h"
#include "options/slots.h"
#include "platform/flash_calls.h"
#include "platform/flash_interface.h"
#include "rom/rom_id.h"
#include "update/flash_records.h"

namespace update {
namespace {

namespace slot = options::slot;

// the 14-byte body of item 0x53
constexpr std::uint32_t kBodyCommand = 0;
constexpr std::uint32_t kBodyMode = 1;
constexpr std::uint32_t kBodyAddress = 2;
constexpr std::uint32_t kBodyLength = 10;

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

/// A frame with one item 0x53; the body's offset in the frame goes to bodyAt.
platform::Frame romCheckFrame(core::Session& session, std::uint8_t command, std::uint32_t address,
                              std::uint32_t length, std::uint32_t& bodyAt) {
    platform::Frame frame = platform::buildFrame(static_cast<std::uint16_t>(platform::frameVersion(session)), kRomCheckRequest);
    platform::addItem(frame, kRomCheckItem, 1);
    bodyAt = frame.length;
    std::uint8_t* body = frame.bytes.data() + bodyAt;
    body[kBodyCommand] = command;
    put32(body + kBodyAddress, address);
    put32(body + kBodyLength, length);
    platform::closeItem(frame, kRomCheckItem, 1);
    return frame;
}

/// Makes the SMI buffer hold at least `length` bytes, as the ROM-hole and EC transfers do:
/// the driver keeps one contiguous buffer, so the old one is given back first.
bool ensureSmiBuffer(core::Session& session, std::uint32_t length) {
    platform::ContiguousBuffer& buffer = session.flash.smiBuffer;
    if (buffer.user && buffer.length >= length) return true;
    if (!session.hardware) return false;
    const std::uint32_t previous = std::max<std::uint32_t>(buffer.length, platform::kUnit);
    if (!session.hardware->freeContiguousBuffer()) return false;
    buffer = {};
    bool grown = session.hardware->allocContiguousBuffer(length, buffer);
    if (!grown && !session.hardware->allocContiguousBuffer(previous, buffer)) buffer = {};
    const platform::MappedSegment& segment = session.flash.segmentF000;
    if (buffer.user && segment.contains(session.flash.parameterOffset, platform::parameter::kSize))
        put32(segment.base + session.flash.parameterOffset + platform::parameter::kBufferPhysical, buffer.physical);
    return grown;
}

/// The NUL-terminated text of the answer at the offset, within the SMI buffer.
std::string answerText(std::span<const std::uint8_t> answer, std::uint32_t offset) {
    if (offset >= answer.size()) return {};
    auto from = answer.begin() + offset;
    return std::string(from, std::find(from, answer.end(), std::uint8_t{0}));
}

}  // namespace

int checkRomFileSize(core::Session& session) {
    return session.run.romImage.size() != session.flash.flashSize ? err::kRomFileSize : 0;
}

int CheckRomFile(core::Session& session) {
    if (int code = checkRomFileSize(session); code != 0) return code;
    return rom::CheckRomId(session);
}

bool VerifyRomWithBios(core::Session& session, std::uint16_t& status) {
    // the image /CLNEVNLOG made holds the NVRAM only: nothing for the BIOS to check
    if (session.update.romImageIsEventLogImage) return false;
    if (platform::frameVersion(session) == 0) return false;
    std::uint32_t bodyAt = 0;
    platform::Frame query = romCheckFrame(session, rom_check::kQuery, 0, 0, bodyAt);
    if (!platform::sendFrame(session, query)) return false;
    if (query.bytes[bodyAt + kBodyMode] != rom_check::kOffered) return false;
    base::ByteReader answer(query.bytes);
    const std::uint32_t address = answer.sub(bodyAt + kBodyAddress, 4).u32le();
    const std::uint32_t length = answer.sub(bodyAt + kBodyLength, 4).u32le();
    const std::uint32_t dataAt = answer.sub(6, 2).u16le();

    platform::Frame validate = romCheckFrame(session, rom_check::kValidate, address, length, bodyAt);
    const std::span<const std::uint8_t> image = session.run.romImage;
    const std::uint32_t base = session.flash.flashBase;
    // the data go behind the frame, and only bytes of the image are sent
    if (dataAt < validate.length || address < base || length > image.size() || address - base > image.size() - length)
        return false;
    const std::uint64_t total = std::uint64_t{dataAt} + length;
    if (total > 0xFFFFFFFFu || !ensureSmiBuffer(session, static_cast<std::uint32_t>(total))) return false;

    platform::ContiguousBuffer& buffer = session.flash.smiBuffer;
    std::fill_n(buffer.user, buffer.length, std::uint8_t{0});
    std::copy_n(validate.bytes.begin(), validate.length, buffer.user);
    std::copy_n(image.begin() + (address - base), length, buffer.user + dataAt);
    session.hardware->raiseSmi(session.flash.smiPort, platform::kFrameSmiValue, buffer.physical);
    session.system.sleep(platform::kFrameWaitMs);
    const std::span<const std::uint8_t> reply(buffer.user, buffer.length);
    status = static_cast<std::uint16_t>(reply[12] | (reply[13] << 8));

    if (status & rom_check::kBiosText) {
        const std::uint32_t textAt = base::ByteReader(reply).sub(6, 2).u16le();
        core::reportVerifyError(session, answerText(reply, textAt));
    }
    return true;
}

int CompareEcVersion(core::Session& session, std::span<const std::uint8_t> image) {
    const auto& ec = ecBlockRecord(session);
    if (!ec || session.options.table.isGiven(slot::kEcBlock) || !(ec->flags & 0x01)) return 0;
    std::vector<std::uint8_t> region(ec->regionSize / platform::kUnit * platform::kUnit, 0);
    if (!platform::readFlash(session, session.flash.flashBase + ec->regionOffset, region, nullptr))
        return err::kReadFlash;
    const std::uint64_t fileAt = std::uint64_t{ec->regionOffset} + ec->versionOffset;
    if (std::uint64_t{ec->versionOffset} + 4 > region.size() || fileAt + 4 > image.size()) return 0;
    const std::uint32_t flashVersion = base::ByteReader(region).sub(ec->versionOffset, 4).u32le() & ec->versionMask;
    const std::uint32_t fileVersion =
        base::ByteReader(image).sub(static_cast<std::size_t>(fileAt), 4).u32le() & ec->versionMask;
    if (fileVersion > flashVersion) session.update.ecNewer = true;
    return 0;
}

}  // namespace update
