// The ROM-file verification of the simulated BIOS and its factory NVRAM records.
#include "sim/rom_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sim/bios.h"
#include "sim/board.h"

namespace sim {
namespace {

using nlohmann::json;

void put16(std::span<std::uint8_t> at, std::size_t offset, std::uint16_t v) {
    at[offset] = static_cast<std::uint8_t>(v);
    at[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::span<std::uint8_t> at, std::size_t offset, std::uint32_t v) {
    put16(at, offset, static_cast<std::uint16_t>(v));
    put16(at, offset + 2, static_cast<std::uint16_t>(v >> 16));
}
std::uint16_t get16(std::span<const std::uint8_t> at, std::size_t offset) {
    return static_cast<std::uint16_t>(at[offset] | (at[offset + 1] << 8));
}

struct RomCheckConfig {
    bool offered = false;
    std::uint16_t status = 1;
    std::string text;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;  // 0: the whole flash
};

RomCheckConfig readConfig(const Board& board) {
    RomCheckConfig config;
    const json& d = board.description;
    if (!d.contains("bios") || !d["bios"].is_object() || !d["bios"].contains("romCheck")) return config;
    const json& r = d["bios"]["romCheck"];
    if (!r.is_object()) return config;
    auto number = [&](const char* key, std::uint64_t fallback) -> std::uint64_t {
        if (!r.contains(key)) return fallback;
        if (r[key].is_number_integer() && r[key].get<std::int64_t>() >= 0) return r[key].get<std::uint64_t>();
        if (r[key].is_string()) return parseSize(r[key].get<std::string>()).value_or(fallback);
        return fallback;
    };
    config.offered = r.value("offered", true);
    config.status = static_cast<std::uint16_t>(number("status", 1));
    config.text = r.value("text", std::string());
    config.offset = static_cast<std::uint32_t>(number("offset", 0));
    config.length = static_cast<std::uint32_t>(number("length", 0));
    return config;
}

constexpr std::uint8_t kQuery = 1;
constexpr std::uint8_t kValidate = 2;

std::uint16_t serveRomCheck(Board& board, FrameItem& item) {
    const RomCheckConfig config = readConfig(board);
    if (item.count != 1 || item.elementSize != 14) return 0;
    std::span<std::uint8_t> body = item.elements;
    const std::uint32_t flashBase = board.bios->flashBase;
    const std::uint32_t length = config.length ? config.length : board.flash.size() - config.offset;
    if (body[0] == kQuery) {
        if (!config.offered) return 1;
        body[1] = 3;
        put32(body, 2, flashBase + config.offset);
        put32(body, 10, length);
        return 1;
    }
    if (body[0] != kValidate || !config.offered) return 0;
    // the file's bytes lie behind the frame, where its length field points
    const std::size_t dataAt = get16(item.buffer, 6);
    if (dataAt < item.afterElements + 4 || dataAt > item.buffer.size() || length > item.buffer.size() - dataAt) return 0;
    if (config.status & 0x10) {
        const std::size_t n = std::min<std::size_t>(config.text.size(), item.buffer.size() - dataAt - 1);
        std::copy_n(config.text.begin(), n, item.buffer.begin() + static_cast<std::ptrdiff_t>(dataAt));
        item.buffer[dataAt + n] = 0;
    }
    return config.status;
}

}  // namespace

void attachRomCheck(Board& board) {
    if (board.bios) board.bios->handleItem(0x53, serveRomCheck);
}

void writeNvramRecords(Board& board, std::uint16_t entries) {
    if (!board.bios) return;
    const BiosConfig& c = board.bios->config;
    const std::uint32_t area = c.nvramRecordAddress;
    const std::uint32_t length = c.nvramRecordLength;
    const std::uint32_t logSize = 16u + entries;
    if (c.nvramSize == 0 || length < logSize + 32 || area > board.flash.size() || length > board.flash.size() - area) return;
    std::vector<std::uint8_t> image(board.flash.contents().begin(), board.flash.contents().end());
    std::span<std::uint8_t> records(image.data() + area, length);
    std::fill(records.begin(), records.end(), std::uint8_t{0xFF});
    // the event log: type 1, its size, running offset 0, full of entries
    put16(records, 0, 1);
    put16(records, 2, 0);
    put16(records, 4, static_cast<std::uint16_t>(logSize));
    put16(records, 6, 0);
    put16(records, 8, static_cast<std::uint16_t>(logSize));
    std::fill(records.begin() + 10, records.begin() + 16, std::uint8_t{0});
    for (std::uint32_t i = 0; i < entries; ++i) records[16 + i] = static_cast<std::uint8_t>(0xA0 + i % 16);
    // an empty SMBIOS record after it
    std::span<std::uint8_t> next = records.subspan(logSize);
    put16(next, 0, 5);
    put16(next, 2, 0);
    put16(next, 4, 32);
    put16(next, 6, static_cast<std::uint16_t>(logSize));
    put16(next, 8, 16);
    std::fill(next.begin() + 10, next.begin() + 16, std::uint8_t{0});
    (void)board.flash.load(image);
    board.shadowBios();
}

}  // namespace sim
