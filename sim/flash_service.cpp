// The simulated BIOS's flash service: commands 0x20 to 0x24 written to the SMI port, with the
// request in the parameter block of the F0000h segment and the data in the 1 KB SMI buffer.
// It refuses what a strict BIOS refuses and logs every call.
#include <algorithm>
#include <cstdio>

#include "base/byte_reader.h"
#include "sim/bios.h"
#include "sim/board.h"

namespace sim {
namespace {

constexpr std::uint32_t kUnit = 1024;

constexpr std::uint8_t kOk = 0;
constexpr std::uint8_t kRefused = 1;      // malformed request
constexpr std::uint8_t kFlashFailed = 2;  // the chip failed the operation
constexpr std::uint8_t kBadChecksum = 3;

struct Request {
    std::span<std::uint8_t> parameters;  // the 17-byte parameter block
    std::uint32_t bufferPhysical = 0;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::uint32_t checksum = 0;
};

const char* commandName(std::uint8_t command) {
    switch (command) {
    case 0x20: return "open";
    case 0x21: return "read";
    case 0x22: return "erase";
    case 0x23: return "write";
    case 0x24: return "close";
    default: return "?";
    }
}

/// Notes why the call was refused and gives the status byte that says so.
std::uint8_t refuse(std::string& why, const char* reason, std::uint8_t status) {
    why = reason;
    return status;
}

class FlashService {
public:
    FlashService(Board& board, std::uint8_t command) : board_(board), bios_(*board.bios), command_(command) {}

    std::uint16_t run() {
        const std::size_t mark = board_.flash.log.size();
        std::span<std::uint8_t> parameters = board_.memory.range(Board::kFSegment + bios_.parameterOffset, 17);
        if (parameters.empty()) return 0;
        request_.parameters = parameters;
        base::ByteReader fields(parameters);
        request_.bufferPhysical = fields.u32le();
        request_.address = fields.u32le();
        request_.length = fields.u32le();
        request_.checksum = fields.u32le();
        char line[64];
        if (command_ >= 0x21 && command_ <= 0x23)
            std::snprintf(line, sizeof line, "bios %s 0x%08X 0x%08X", commandName(command_),
                          static_cast<unsigned>(request_.address), static_cast<unsigned>(request_.length));
        else
            std::snprintf(line, sizeof line, "bios %s", commandName(command_));
        std::string text = line;
        if (bios_.config.statusStuck) {
            text.append(" no-answer");
            board_.logService(mark, std::move(text));
            return 0;
        }
        std::string why;
        const std::uint8_t status = serve(why);
        if (board_.flash.powerLost()) {
            // the board went dark in the middle of the call: nobody writes the status
            text.append(" power-cut");
            board_.logService(mark, std::move(text));
            return 0;
        }
        parameters[16] = status;
        if (status == kOk) {
            text.append(" ok");
        } else {
            text.append(" refused ");
            text.append(why);
        }
        board_.logService(mark, std::move(text));
        return 0;
    }

private:
    std::uint8_t serve(std::string& why) {
        switch (command_) {
        case 0x20:
            if (board_.flash.writeProtected) return refuse(why, "write-protected", kRefused);
            bios_.sessionOpen = true;
            return kOk;
        case 0x24:
            bios_.sessionOpen = false;
            return kOk;
        default: break;
        }
        if (!bios_.sessionOpen) return refuse(why, "no-session", kRefused);
        if (request_.length == 0 || request_.length % kUnit != 0) return refuse(why, "length", kRefused);
        if (!inPart(why)) return kRefused;
        if (command_ == 0x22) return erase(why);
        if (request_.length != kUnit) return refuse(why, "length", kRefused);
        std::span<std::uint8_t> buffer = board_.memory.range(request_.bufferPhysical, kUnit);
        if (buffer.empty()) return refuse(why, "buffer", kRefused);
        if (command_ == 0x21) {
            if (bios_.refusesRead && bios_.refusesRead(offset_, kUnit)) return refuse(why, "locked", kRefused);
            if (!board_.flash.read(offset_, buffer)) return refuse(why, "flash", kFlashFailed);
            // the checksum is the stored data's: data damaged on the way shows as a mismatch (the
            // 17-byte parameter block always holds it)
            (void)base::store32le(request_.parameters, 12, dataChecksum(board_.flash.contents().subspan(offset_, kUnit)));
            return kOk;
        }
        if (command_ == 0x23) {
            if (dataChecksum(buffer) != request_.checksum) return refuse(why, "checksum", kBadChecksum);
            if (bios_.config.writeNeedsErase && !erased(board_.flash.contents().subspan(offset_, kUnit)))
                return refuse(why, "not-erased", kFlashFailed);
            if (!board_.flash.program(offset_, buffer)) return refuse(why, "flash", kFlashFailed);
            return kOk;
        }
        return refuse(why, "command", kRefused);
    }

    static bool erased(std::span<const std::uint8_t> cells) {
        return std::all_of(cells.begin(), cells.end(), [](std::uint8_t cell) { return cell == 0xFF; });
    }

    /// Takes the request's offset in the part; false when the range leaves the part.
    bool inPart(std::string& why) {
        const std::uint32_t size = board_.flash.size();
        const std::uint32_t base = bios_.flashBase;
        const bool outside = request_.address < base || request_.address - base > size ||
                             request_.length > size - (request_.address - base);
        if (outside) {
            why = "outside-part";
            return false;
        }
        offset_ = request_.address - base;
        return true;
    }

    /// Erases whole chip blocks: the range must start and end on block boundaries.
    std::uint8_t erase(std::string& why) {
        const FlashChip& chip = board_.flash;
        const std::uint64_t end = std::uint64_t{offset_} + request_.length;
        std::size_t first = chip.blockAt(offset_);
        if (first == chip.blocks().size() || chip.blocks()[first].offset != offset_) return refuse(why, "alignment", kRefused);
        std::size_t last = first;
        while (last < chip.blocks().size() && chip.blocks()[last].offset + std::uint64_t{chip.blocks()[last].size} < end) ++last;
        if (last == chip.blocks().size() || chip.blocks()[last].offset + std::uint64_t{chip.blocks()[last].size} != end)
            return refuse(why, "alignment", kRefused);
        for (std::size_t i = first; i <= last; ++i)
            if (!board_.flash.erase(chip.blocks()[i].offset)) return refuse(why, "flash", kFlashFailed);
        return kOk;
    }

    Board& board_;
    Bios& bios_;
    std::uint8_t command_;
    Request request_;
    std::uint32_t offset_ = 0;
};

}  // namespace

void attachFlashService(Board& board) {
    for (std::uint8_t command = 0x20; command <= 0x24; ++command)
        board.smi.attach(command, [command](Board& b, const SmiCall&) -> std::uint16_t {
            return FlashService(b, command).run();
        });
}

}  // namespace sim
