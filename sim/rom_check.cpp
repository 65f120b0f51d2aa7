// The ROM-file verification of the simulated BIOS and its factory NVRAM records.
#include "sim/rom_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "sim/bios.h"
#include "sim/board.h"
#include "sim/nvram_contents.h"

namespace sim {
namespace {

using nlohmann::json;

// Answers the ROM-file verification request, item 0x53, and lays down the NVRAM records a board
// starts with. The verification does not look at the file's content: it checks that the bytes fit
// in the request and returns the status set in "bios.romCheck". writeNvramRecords rebuilds the
// whole record area as event log, SMBIOS record and optional CMOS record, one directly behind the
// other. Each header states the sum of the sizes before it, and describeNvramAndMa follows the
// chain by that value.
struct RomCheckConfig {
    bool offered = false;
    std::uint16_t status = 1;
    std::string text;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;  // 0: the whole flash
};

// Without a "romCheck" object the defaults stand and the check is not offered; an object that does
// not say otherwise offers it.
RomCheckConfig readConfig(const Board& board) {
    RomCheckConfig config;
    const json& d = board.description;
    if (!d.contains("bios") || !d["bios"].is_object() || !d["bios"].contains("romCheck")) return config;
    const json& r = d["bios"]["romCheck"];
    if (!r.is_object()) return config;
    // A missing, negative or unreadable number silently becomes the fallback.
    auto number = [&](const char* key, std::uint64_t fallback) -> std::uint64_t {
        if (!r.contains(key)) return fallback;
        if (r[key].is_number_integer() && r[key].get<std::int64_t>() >= 0) return r[key].get<std::uint64_t>();
        if (r[key].is_string()) return parseSize(r[key].get<std::string>()).value_or(fallback);
        return fallback;
    };
    config.offered = r.value("offered", true);
    // Only the low 16 bits are kept.
    config.status = static_cast<std::uint16_t>(number("status", 1));
    config.text = r.value("text", std::string());
    config.offset = static_cast<std::uint32_t>(number("offset", 0));
    config.length = static_cast<std::uint32_t>(number("length", 0));
    return config;
}

// Byte 0 of the item selects the command.
constexpr std::uint8_t kQuery = 1;
constexpr std::uint8_t kValidate = 2;

std::uint16_t serveRomCheck(Board& board, FrameItem& item) {
    // Read anew for each request, so a changed description counts from the next one on.
    const RomCheckConfig config = readConfig(board);
    if (item.count != 1 || item.elementSize != 14) return 0;
    std::span<std::uint8_t> body = item.elements;
    const std::uint32_t flashBase = board.bios->flashBase;
    // A length of 0 means from the offset to the end of the flash.
    const std::uint32_t length = config.length ? config.length : board.flash.size() - config.offset;
    if (body[0] == kQuery) {
        // A query is still served when the check is not offered, but the body goes back unchanged.
        if (!config.offered) return 1;
        body[1] = 3;
        // the 14-byte body (checked above) holds the address and the length
        (void)base::store32le(body, 2, flashBase + config.offset);
        (void)base::store32le(body, 10, length);
        return 1;
    }
    if (body[0] != kValidate || !config.offered) return 0;
    // the file's bytes lie behind the frame, where its length field points
    const std::size_t dataAt = base::load16le(item.buffer, 6).value_or(0);  // 0 is refused below
    // The data must start at least 4 bytes behind the elements and hold the full length. The start
    // is compared with the buffer size before the subtraction, which would wrap otherwise.
    if (dataAt < item.afterElements + 4 || dataAt > item.buffer.size() || length > item.buffer.size() - dataAt) return 0;
    // Bit 0x10 of the configured status says that a text comes back; it is written over the start
    // of the file's bytes and closed with a zero.
    if (config.status & 0x10) {
        const std::size_t n = std::min<std::size_t>(config.text.size(), item.buffer.size() - dataAt - 1);
        std::copy_n(config.text.begin(), n, item.buffer.begin() + static_cast<std::ptrdiff_t>(dataAt));
        item.buffer[dataAt + n] = 0;
    }
    return config.status;
}

}  // namespace

void attachRomCheck(Board& board) {
    // Registered even without a "romCheck" object: a query then returns 1 and a validation 0.
    if (board.bios) board.bios->handleItem(0x53, serveRomCheck);
}

void writeNvramRecords(Board& board, std::uint16_t entries) {
    if (!board.bios) return;
    const BiosConfig& c = board.bios->config;
    const std::uint32_t area = c.nvramRecordAddress;
    const std::uint32_t length = c.nvramRecordLength;
    // The header and one byte for each entry, not rounded: 100 entries make 116, and the SMBIOS
    // record starts right there.
    const std::uint32_t logSize = 16u + entries;
    const std::uint32_t recordBytes = c.nvramContents.recordBytes();
    // The records must fit the area and the area the flash, or nothing is written. Testing area
    // first keeps the subtraction from wrapping.
    if (c.nvramSize == 0 || length < logSize + recordBytes || area > board.flash.size() || length > board.flash.size() - area) return;
    std::vector<std::uint8_t> image(board.flash.contents().begin(), board.flash.contents().end());
    std::span<std::uint8_t> records(image.data() + area, length);
    // Bytes behind the last record stay 0xFF, which a reader cannot take for a further header.
    std::fill(records.begin(), records.end(), std::uint8_t{0xFF});
    // the event log: type 1, its size, running offset 0, full of entries
    base::ByteWriter log;
    // Header fields in order: type, zero, size, running offset, used length; six zeros fill it up
    // to 16 bytes.
    log.u16le(1).u16le(0).u16le(static_cast<std::uint16_t>(logSize)).u16le(0).u16le(static_cast<std::uint16_t>(logSize));
    log.fill(6, 0);
    for (std::uint32_t i = 0; i < entries; ++i) log.u8(static_cast<std::uint8_t>(0xA0 + i % 16));
    // the SMBIOS record after it, empty unless the board has structures; the CMOS record
    const std::vector<std::uint8_t> smbios =
        c.nvramContents.smbios.empty() ? std::vector<std::uint8_t>{} : smbiosData(c.nvramContents.smbios);
    // Has to agree with recordBytes, on which the room check above relies.
    const std::uint32_t smbiosSize = smbios.empty() ? 32 : (16 + static_cast<std::uint32_t>(smbios.size()) + 15) / 16 * 16;
    log.u16le(5).u16le(0).u16le(static_cast<std::uint16_t>(smbiosSize)).u16le(static_cast<std::uint16_t>(logSize));
    log.u16le(static_cast<std::uint16_t>(16 + smbios.size())).fill(6, 0).bytes(smbios);
    // Fills the record up to its size so that the next one starts where the running offset says.
    // 44 data bytes use 60 of 64 and leave 4 to fill.
    log.fill(smbiosSize - 16 - smbios.size(), 0xFF);
    if (c.nvramContents.cmosSize) {
        const std::vector<std::uint8_t> cmos = nvramCmosData(*c.nvramContents.cmosSize);
        // 100 data bytes give a used length of 116 and a size of 128; the 12 bytes between are
        // already 0xFF from the fill above.
        const std::uint32_t cmosSize = (16 + static_cast<std::uint32_t>(cmos.size()) + 15) / 16 * 16;
        log.u16le(0x82).u16le(0).u16le(static_cast<std::uint16_t>(cmosSize)).u16le(static_cast<std::uint16_t>(logSize + smbiosSize));
        log.u16le(static_cast<std::uint16_t>(16 + cmos.size())).fill(6, 0).bytes(cmos);
    }
    std::copy(log.data().begin(), log.data().end(), records.begin());
    (void)board.flash.load(image);
    board.shadowBios();
}

}  // namespace sim
