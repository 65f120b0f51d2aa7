// The simulated BIOS's request frames ("OFBD", SMI value 0x26): the version probe and the
// dispatch of a frame's item to the handler registered for its type.
#include <cstdio>
#include <cstring>

#include "base/byte_reader.h"
#include "sim/bios.h"
#include "sim/board.h"

namespace sim {
namespace {

constexpr std::uint8_t kFrameSmi = 0x26;
constexpr std::size_t kFrameHeader = 14;

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

/// The element sizes of the item table; the frame's version decides for type 0x50.
std::uint32_t elementSize(std::uint8_t type, std::uint16_t version) {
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

std::uint16_t serveFrame(Board& board, const SmiCall& call) {
    Bios& bios = *board.bios;
    const std::size_t mark = board.flash.log.size();
    std::span<std::uint8_t> buffer = board.memory.rest(call.bufferPhysical);
    if (buffer.size() < kFrameHeader + 4 || !base::tagAt(buffer, 0, "OFBD")) {
        board.logService(mark, "bios frame refused no-frame");
        return 0;
    }
    // the header's fields lie within the size checked above
    const std::uint16_t version = base::load16le(buffer, 4).value_or(0);
    std::uint16_t status = base::load16le(buffer, 12).value_or(0);
    if (version == 0) {
        // the probe: the BIOS answers its frame version at offset 4
        if (bios.config.frameVersion != 0) {
            (void)base::store16le(buffer, 4, bios.config.frameVersion);
            (void)base::store16le(buffer, 12, static_cast<std::uint16_t>(status | 1));
        }
        board.logService(mark, "bios frame probe answered " + hex(bios.config.frameVersion));
        return base::load16le(buffer, 12).value_or(0);  // within the header, as above
    }
    if (version != bios.config.frameVersion) {
        board.logService(mark, "bios frame refused version " + hex(version));
        return status;
    }
    // the program's frames carry one item; what follows its elements (the end marker, or
    // data in its place) belongs to the item's handler
    FrameItem item;
    item.version = version;
    item.requestWord = base::load32le(buffer, 8).value_or(0);  // within the header, as above
    item.buffer = buffer;
    const std::size_t at = version == 0x200 ? 18 : kFrameHeader;
    const std::size_t header = version == 0x200 ? 4 : 2;
    if (buffer.size() < at + header) {
        board.logService(mark, "bios frame refused item-size");
        return status;
    }
    // the item header lies within the buffer (checked above)
    item.type = buffer[at];
    item.count = buffer[at + 1];
    item.elementSize = version == 0x200 ? base::load16le(buffer, at + 2).value_or(0) : elementSize(item.type, version);
    const std::size_t elements = std::size_t{item.count} * item.elementSize;
    if (elements > buffer.size() - at - header) {
        board.logService(mark, "bios frame refused item-size");
        return status;
    }
    item.elements = buffer.subspan(at + header, elements);
    item.afterElements = at + header + elements;
    std::string text = "bios frame " + hex(version) + " word " + hex(item.requestWord) + " item " + hex(item.type);
    auto handler = bios.itemHandlers.find(item.type);
    if (handler == bios.itemHandlers.end()) {
        board.logService(mark, text + " not-handled");
        return status;
    }
    status = handler->second(board, item);
    (void)base::store16le(buffer, 12, status);
    board.logService(mark, text + " status " + hex(status));
    return status;
}

}  // namespace

void attachFrameDispatcher(Board& board) { board.smi.attach(kFrameSmi, serveFrame); }

}  // namespace sim
