// The EC firmware update: the EC file and its header, the EC region programmed from an EC-only
// file, and the packet transfer to the BIOS's EC programming service (item 0x54).
#include "update/ec_firmware.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/file_io.h"
#include "core/output.h"
#include "options/slots.h"
#include "platform/flash_calls.h"
#include "platform/flash_interface.h"
#include "rom/rom_image_model.h"
#include "update/program_blocks.h"
#include "update/run_records.h"
#include "update/session.h"

namespace update {
namespace {

namespace slot = options::slot;

// Used only when the header's flag byte is not 0; with flag 0 the sum starts at the first byte.
constexpr std::uint32_t kChecksumRangeStart = 256;
// The progress, failure and success texts behind this prefix are padded to one width, so each
// overwrites the line before it after the carriage return.
constexpr const char* kWritingPrefix = "- Writing EC Flash ........ ";

/// The EC request body: sub-function, status, data checksum, data length.
constexpr std::size_t kBodyStatus = 1;
// The status takes bytes 1 and 2, this 32-bit checksum bytes 3 to 6 and the length bytes 7 to 10,
// which makes the 11-byte body. The fields are unaligned and go through the byte load and store
// helpers.
constexpr std::size_t kBodyChecksum = 3;
constexpr std::size_t kBodyLength = 7;

/// Frees the 1 KB SMI buffer and takes one that holds a frame and a packet; 0, 25 or 24.
int enlargeSmiBuffer(Session& session) { return platform::replaceSmiBuffer(session, kEcSmiBufferSize); }

}  // namespace

// Starts from a fresh context, so no header fields of an earlier file survive. The size is rounded
// up to a multiple of kEcPadding and the gap filled with 0xFF, the value of erased flash; one zero
// byte follows the padded data and is not counted in paddedSize.
void loadEcBytes(EcFile& context, std::span<const std::uint8_t> bytes) {
    context = {};
    context.fileSize = static_cast<std::uint32_t>(bytes.size());
    context.paddedSize = (context.fileSize + kEcPadding - 1) / kEcPadding * kEcPadding;
    context.buffer.assign(std::size_t{context.paddedSize} + 1, 0xFF);
    context.buffer.back() = 0;
    std::copy(bytes.begin(), bytes.end(), context.buffer.begin());
}

int LoadEcFile(EcFile& context, const std::string& fileName) {
    // The size is asked first so that an oversized file is never read into memory; the test after
    // the read covers a file that changed in between.
    const std::optional<std::uintmax_t> size = base::openedFileSize(fileName);
    // no EC holds more than a flash part does
    if (!size || *size > rom::kMaxRomFileSize) return err::kInvalidEcFile;
    const std::optional<std::vector<std::uint8_t>> file = base::readWholeFile(fileName);
    if (!file || file->size() > rom::kMaxRomFileSize) return err::kInvalidEcFile;
    loadEcBytes(context, *file);
    return 0;
}

// Adds the bytes modulo 65536 and leaves out the two that store the checksum itself. It relies on
// flag and checksumAt, which CheckEcHeader must have set: with a header at 0x200, bytes 0x20A and
// 0x20B are skipped.
std::uint16_t ecFileChecksum(const EcFile& context) {
    const std::span<const std::uint8_t> file = context.file();
    const std::size_t first = context.flag != 0 ? kChecksumRangeStart : 0;
    std::uint16_t sum = 0;
    for (std::size_t i = first; i < file.size(); ++i)
        if (i != context.checksumAt && i != std::size_t{context.checksumAt} + 1) sum = static_cast<std::uint16_t>(sum + file[i]);
    return sum;
}

// The first header found decides: a wrong checksum ends the search. headerAt is set before the
// checksum is tested, which lets headerCode tell a bad sum from an absent header. A third-party EC
// file is accepted unsearched, so its headerAt stays unset.
bool CheckEcHeader(Session& session, EcFile& context, bool externalEc) {
    if (externalEc) return true;
    const std::span<const std::uint8_t> file = context.file();
    // the header is 15 bytes: it is looked for only where it fits whole
    for (std::size_t at = 0; file.size() >= kEcHeaderSize && at <= file.size() - kEcHeaderSize; ++at) {
        // The tag is six characters and a zero byte; the eight bytes of fields start at offset 7.
        if (!base::tagAt(file, at, "$QOREC") || file[at + 6] != 0) continue;
        base::ByteReader header(file.subspan(at + 7, kEcHeaderSize - 7));
        context.headerAt = static_cast<std::uint32_t>(at);
        context.flag = header.u8();
        context.value = header.u16le();
        const std::uint16_t checksum = header.u16le();
        const std::uint8_t core = header.u8();
        const std::uint8_t oem = header.u8();
        const std::uint8_t oemSub = header.u8();
        // Seven tag bytes, one flag byte and the two bytes of value precede the checksum: 7 + 1 +
        // 2 = 10.
        context.checksumAt = static_cast<std::uint32_t>(at + 10);
        core::print(session, "- CheckSum: 0x%04X\n", checksum);
        // The upper two bits are the major number and the lower six the minor: 0x45 prints as
        // 1.05.
        core::print(session, "- Core Version: %X.%02d\n", core >> 6, core & 0x3F);
        if (oemSub != 0)
            core::print(session, "- OEM Version: %X.%02d.%02d\n", oem >> 6, oem & 0x3F, oemSub);
        else
            core::print(session, "- OEM Version: %X.%02d\n", oem >> 6, oem & 0x3F);
        // a checksum that starts at offset 256 of a shorter file sums nothing the file holds
        if (context.flag != 0 && file.size() < kChecksumRangeStart) return false;
        if (ecFileChecksum(context) != checksum) return false;
        core::print(session, "- EC File checking ........ ok\n");
        return true;
    }
    return false;
}

int FlashEcImage(Session& session, const EcFile& context) {
    const platform::FlashState& flash = session.flash;
    if (!flash.ecRecord) return err::kEcNotPermitted;
    const platform::EcRecord& record = *flash.ecRecord;
    // the region must lie in the flash and hold the file
    if (record.regionOffset > flash.flashSize || record.regionSize > flash.flashSize - record.regionOffset ||
        context.fileSize > record.regionSize)
        return err::kInvalidEcFile;
    std::vector<std::uint8_t> image(flash.flashSize, 0xFF);
    const std::span<const std::uint8_t> file = context.file();
    std::copy(file.begin(), file.end(), image.begin() + record.regionOffset);
    session.rom.image.bytes = image;
    core::ConsoleProgress console(session);
    const int result = ProgramEcRegion(session, RegionKind::Ec, &console, &console, &console);
    session.rom.image.bytes = {};
    return result;
}

// The status is compared as a whole, not bit by bit: 0 or a mix such as 3 falls to the default and
// counts as a refusal.
int ecStatusCode(std::uint16_t status, bool handled) {
    if (!handled) return err::kEcNotPermitted;
    switch (status) {
    case 1: return 0;
    case 2: return err::kEcFileChecksum;
    case 4: return err::kEcEnterFlashMode;
    case 8: return err::kEcErase;
    case 16: return err::kEcInitProgramming;
    case 32: return err::kEcTransmit;
    case 64: return err::kEcWrite;
    case 128: return err::kEcExitProgramming;
    case 256: return err::kRomChipIdMismatch;
    default: return err::kEcNotPermitted;
    }
}

// Builds one frame, sends it and reads the answer from the same body. The length field works both
// ways: it carries the packet's length out and brings the BIOS's length back.
EcAnswer SendEcRequest(Session& session, std::uint8_t subFunction, std::uint32_t length,
                       std::span<const std::uint8_t> data, std::optional<std::uint32_t> enterValue) {
    const std::uint32_t version = platform::frameVersion(session);
    platform::ContiguousBuffer& buffer = session.flash.smiBuffer;
    // without request frames, or without room for the packet, the BIOS hears nothing
    if (version == 0 || !buffer.user || data.size() > kEcPacketSize || buffer.length < kEcDataOffset + data.size())
        return {err::kEcNotPermitted, 0};
    platform::Frame frame = platform::buildFrame(static_cast<std::uint16_t>(version), kEcRequestWord);
    platform::addItem(frame, kEcItem, 1);
    // Kept because the answer's status and length are read at this same offset after the frame
    // returns.
    const std::uint32_t bodyAt = frame.length;
    // the 11-byte body lies inside the 1 KB work buffer
    frame.bytes[bodyAt] = subFunction;
    // The complement of the 32-bit sum: dwords 2 and 3 give ~5, or 0xFFFFFFFA. A request without
    // data carries 0.
    const std::uint32_t checksum = data.empty() ? 0 : ~base::sumOfDwords(data);
    (void)base::store32le(frame.bytes, bodyAt + kBodyChecksum, checksum);
    (void)base::store32le(frame.bytes, bodyAt + kBodyLength, length);
    platform::closeItem(frame, kEcItem, 1);
    if (!data.empty()) {
        std::copy(data.begin(), data.end(), buffer.user + kEcDataOffset);
        // the packet's physical address takes the end marker's place
        (void)base::store32le(frame.bytes, frame.length - 4, buffer.physical + kEcDataOffset);
    }
    // Stored directly behind the closed frame, without raising frame.length. The optional keeps a
    // value of 0 distinct from no value.
    if (enterValue) (void)base::store32le(frame.bytes, frame.length, *enterValue);
    if (!platform::sendFrame(session, frame)) return {err::kEcNotPermitted, 0};
    // the body lies inside the 1 KB work buffer: the fields are always there
    const std::uint16_t status = base::load16le(frame.bytes, bodyAt + kBodyStatus).value_or(0);
    return {ecStatusCode(status, frame.handled()), base::load32le(frame.bytes, bodyAt + kBodyLength).value_or(0)};
}

namespace {

/// The transfer after the SMI buffer was enlarged; the packets go into the pass's record.
int sendEcFirmware(Session& session, const EcFile& context, bool externalEc, std::size_t pass) {
    if (externalEc) {
        // the EC says how large it is; the file must fill it exactly (a size in KB rounds up)
        const EcAnswer size = SendEcRequest(session, ec_request::kSize, 0, {});
        if (size.code != 0) return size.code;
        if (size.length == 0) return err::kEcNotPermitted;
        if (size.length != (std::uint64_t{context.paddedSize} + 1023) / 1024) return err::kInvalidEcFile;
    }
    if (externalEc) {
        core::print(session, " - EC Firmware Initialization ... \n");
        session.system.flushStdout();
    }
    std::optional<std::uint32_t> enterValue;
    if (context.headerAt) enterValue = context.value;
    if (EcAnswer enter = SendEcRequest(session, ec_request::kEnter, 0, {}, enterValue); enter.code != 0) return enter.code;
    const std::span<const std::uint8_t> data = context.padded();
    std::uint32_t sent = 0;
    unsigned errors = 0;
    int transferError = 0;
    while (sent < data.size()) {
        const std::uint32_t length = std::min<std::uint32_t>(kEcPacketSize, context.paddedSize - sent);
        const EcAnswer packet = SendEcRequest(session, ec_request::kPacket, length, data.subspan(sent, length));
        if (packet.code != 0) {
            // a refusal (58) is final; other errors are retried, twenty in the whole transfer
            if (++errors <= kEcErrorLimit && packet.code != err::kEcNotPermitted) {
                ++passRecord(session, pass).retries;
                continue;
            }
            if (sent != 0) core::print(session, "%sfailed            \r\n", kWritingPrefix);
            transferError = packet.code;
            break;
        }
        sent += length;
        PassRecord& record = passRecord(session, pass);
        ++record.blocks;
        record.bytes = sent;
        core::print(session, "%s0x%08lX (%d%%) \r", kWritingPrefix, static_cast<unsigned long>(sent),
                    static_cast<int>(std::uint64_t{sent} * 100 / context.paddedSize));
        session.system.flushStdout();
    }
    // the EC leaves its programming mode after a failed transfer too
    const EcAnswer leave = SendEcRequest(session, ec_request::kLeave, 0, {});
    if (transferError != 0) return transferError;
    if (leave.code == 0) core::print(session, "%sdone              \r\n", kWritingPrefix);
    return leave.code;
}

}  // namespace

int TransferEcFirmware(Session& session, const EcFile& context, bool externalEc) {
    if (context.paddedSize == 0) return err::kInvalidEcFile;
    if (int code = enlargeSmiBuffer(session); code != 0) return code;
    const std::size_t pass = beginPass(session, "EC", "transfer");
    return finishPass(session, pass, sendEcFirmware(session, context, externalEc, pass));
}

namespace {

/// The ROM file named on the command line, or the image the executable carries.
int loadGivenEcFile(Session& session, EcFile& context) {
    // A named file that fails to load is an error; the embedded image is not tried in its place.
    if (std::optional<std::string> name = session.options.table.valueText(slot::kRomFile))
        return LoadEcFile(context, *name);
    if (session.rom.image.embedded.empty()) return err::kInvalidEcFile;
    loadEcBytes(context, session.rom.image.embedded);
    return 0;
}

// Meaningful only after CheckEcHeader returned false.
int headerCode(const EcFile& context) { return context.headerAt ? err::kEcFileChecksum : err::kInvalidEcHeader; }

}  // namespace

// This path writes the EC region through the block programming code, and the header check is
// always made.
int updateEcFromFile(Session& session) {
    EcFile context;
    if (int code = loadGivenEcFile(session, context); code != 0) return code;
    if (!CheckEcHeader(session, context, false)) return headerCode(context);
    return FlashEcImage(session, context);
}

// This path hands the file to the BIOS's EC service in packets. The third-party option both skips
// the header check and adds the size query.
int updateEcFlashType(Session& session) {
    const bool externalEc = session.options.table.isGiven(slot::kEcThirdParty);
    EcFile context;
    if (int code = loadGivenEcFile(session, context); code != 0) return code;
    if (!CheckEcHeader(session, context, externalEc)) return headerCode(context);
    if (int code = TransferEcFirmware(session, context, externalEc); code != 0) return code;
    core::print(session, "- Flash completely !!! Successful.\n");
    return 0;
}

}  // namespace update
