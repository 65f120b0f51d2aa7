// The EC firmware update beside the BIOS: an EC file with its "$QOREC" header, programmed
// into the EC region of the flash (/E with an EC-only file) or handed in packets to the BIOS's
// EC programming service (/EC, and /ECX for an EC of another design).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace update {

struct Session;

inline constexpr std::uint32_t kEcRequestWord = 0x08000000;
inline constexpr std::uint8_t kEcItem = 0x54;
inline constexpr std::uint32_t kEcPadding = 128;        // the file is sent in units of 128 bytes
inline constexpr std::uint32_t kEcSmiBufferSize = 5120;  // the frame's kilobyte and one packet
inline constexpr std::uint32_t kEcDataOffset = 1024;    // where a packet lies in the SMI buffer
inline constexpr std::uint32_t kEcPacketSize = kEcSmiBufferSize - kEcDataOffset;
inline constexpr unsigned kEcErrorLimit = 20;           // failed packets retried in one transfer
inline constexpr std::size_t kEcHeaderSize = 15;

/// Sub-functions of the EC request.
namespace ec_request {
inline constexpr std::uint8_t kEnter = 1;
inline constexpr std::uint8_t kPacket = 2;
inline constexpr std::uint8_t kLeave = 4;
inline constexpr std::uint8_t kSize = 8;
}  // namespace ec_request

/// An EC file as loaded: the file, 0xFF up to a multiple of 128 bytes, and a zero byte.
struct EcFile {
    std::uint32_t fileSize = 0;
    std::uint32_t paddedSize = 0;
    std::vector<std::uint8_t> buffer;  // paddedSize + 1 bytes
    std::optional<std::uint32_t> headerAt;
    std::uint32_t checksumAt = 0;  // of the header's checksum field in the file
    std::uint8_t flag = 0;         // nonzero: the checksum starts at offset 256
    std::uint16_t value = 0;       // sent with the enter request

    std::span<const std::uint8_t> file() const { return std::span(buffer).first(fileSize); }
    std::span<const std::uint8_t> padded() const { return std::span(buffer).first(paddedSize); }
};

/// Takes the file's bytes into the context.
void loadEcBytes(EcFile& context, std::span<const std::uint8_t> bytes);
/// 0, or 67 when the file cannot be opened, sized or read.
[[nodiscard]] int LoadEcFile(EcFile& context, const std::string& fileName);
/// The file's checksum: the 16-bit sum of its bytes from 0 (or 256 with the flag) to its end,
/// the checksum field left out.
std::uint16_t ecFileChecksum(const EcFile& context);
/// Finds the header, prints it and compares the checksum; true at once with the external-EC
/// flag. A failed check leaves headerAt set when a header was found.
bool CheckEcHeader(Session& session, EcFile& context, bool externalEc);
/// The EC-only file programmed into the EC region with the block passes; an error code.
[[nodiscard]] int FlashEcImage(Session& session, const EcFile& context);

/// What one EC request brought back.
struct EcAnswer {
    int code = 0;               // 0, or the error code of the answer's status
    std::uint32_t length = 0;   // the answer's length field (the EC size in KB after kSize)
};
/// The status of an answer to its error code: 1 is success, and so on; 58 for any other.
int ecStatusCode(std::uint16_t status, bool handled);
/// One EC request; data goes 1 KB into the SMI buffer, enterValue right after the frame.
EcAnswer SendEcRequest(Session& session, std::uint8_t subFunction, std::uint32_t length,
                       std::span<const std::uint8_t> data, std::optional<std::uint32_t> enterValue = std::nullopt);
/// The transfer of /EC and /ECX, in the run's records as the EC's "transfer" pass; an error code.
[[nodiscard]] int TransferEcFirmware(Session& session, const EcFile& context, bool externalEc);

/// Stage 10 with /E and an EC-only file; an error code.
[[nodiscard]] int updateEcFromFile(Session& session);
/// Stage 10 with /EC (and /ECX); an error code.
[[nodiscard]] int updateEcFlashType(Session& session);

}  // namespace update
