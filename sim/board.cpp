// The simulated board's hardware layer and its description.
#include "sim/board.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>

namespace sim {
namespace {

using nlohmann::json;

// Upper bound for the flash size, the block size, each listed block's offset and size, and the end
// of the whole list. At 64 MB it fits 32 bits, so the casts to std::uint32_t below lose nothing.
constexpr std::uint64_t kMaxFlashSize = 64u << 20;
constexpr std::uint32_t kPage = 0x1000;

// Read in both directions, by requestName and requestFromName. A request without an entry here
// prints as "?" and cannot be named in faults.refuse.
constexpr std::pair<Request, std::string_view> kRequestNames[] = {
    {Request::MapPhysicalMemory, "map"},   {Request::AllocContiguousBuffer, "alloc"},
    {Request::FreeContiguousBuffer, "free"}, {Request::ReadPortByte, "readPort"},
    {Request::WritePortByte, "writePort"}, {Request::RaiseSmi, "smi"},
};

/// Reads description fields into values, keeping the first error.
class FieldReader {
public:
    // The string doubles as the reader's state: ok() means it is empty, so it must be empty when
    // reading starts.
    explicit FieldReader(std::string& error) : error_(error) {}

    void fail(const std::string& message) {
        if (error_.empty()) error_ = message;
    }
    bool ok() const { return error_.empty(); }

    /// Leaves value as it is when the field is absent.
    template <typename T>
    void number(const json& object, const char* key, T& value, std::string_view where, std::uint64_t max) {
        // An object that is not an object at all counts as one without the field, so the caller's
        // default stands.
        if (!object.is_object() || !object.contains(key)) return;
        const json& field = object[key];
        std::optional<std::uint64_t> parsed;
        // The JSON library keeps unsigned and signed integers apart, and a value built in code
        // from an int is signed. Both are taken as long as they are not negative; a negative one
        // leaves parsed empty and is reported as not a number.
        if (field.is_number_unsigned()) parsed = field.get<std::uint64_t>();
        else if (field.is_number_integer() && field.get<std::int64_t>() >= 0)
            parsed = static_cast<std::uint64_t>(field.get<std::int64_t>());
        else if (field.is_string()) parsed = parseSize(field.get_ref<const std::string&>());
        std::string name = std::string(where) + key;
        if (!parsed) return fail(name + " is not a number");
        if (*parsed > max) return fail(name + " is out of range");
        // The cast does not check again: max must not exceed what T can hold, as 0xFFFF for a
        // 16-bit port.
        value = static_cast<T>(*parsed);
    }

private:
    std::string& error_;
};

// Builds the block list either from "blocks" or by cutting "size" into equal blocks. With a list,
// size and blockSize play no part in the result but must still be readable numbers. With neither
// given, 0x100000 / 0x10000 yields 16 blocks of 64 KB. After a failure the result means nothing;
// the caller checks reader.ok().
std::vector<FlashBlock> readFlashBlocks(const json& flash, FieldReader& reader) {
    std::uint64_t size = 0x100000, blockSize = 0x10000;
    reader.number(flash, "size", size, "flash.", kMaxFlashSize);
    reader.number(flash, "blockSize", blockSize, "flash.", kMaxFlashSize);
    std::vector<FlashBlock> blocks;
    if (!reader.ok()) return blocks;
    if (flash.is_object() && flash.contains("blocks")) {
        const json& list = flash["blocks"];
        std::uint64_t next = 0;
        for (std::size_t i = 0; list.is_array() && i < list.size(); ++i) {
            FlashBlock block;
            std::string where = "flash.blocks[" + std::to_string(i) + "].";
            // The offset may be left out: it defaults to the end of the block before. Sizes
            // 0x10000 and 0x8000 give offsets 0 and 0x10000, and next ends at 0x18000.
            block.offset = static_cast<std::uint32_t>(next);
            reader.number(list[i], "offset", block.offset, where, kMaxFlashSize);
            reader.number(list[i], "size", block.size, where, kMaxFlashSize);
            if (!reader.ok()) return {};
            // An explicit offset only confirms the running one, so the list has neither gaps nor
            // overlaps, starts at 0 and holds no empty block.
            if (block.offset != next || block.size == 0) {
                reader.fail(where + " does not continue the blocks before it");
                return {};
            }
            next += block.size;
            blocks.push_back(block);
        }
        // A value that is no array skips the loop and is reported here. The total needs its own
        // check because the limit above holds for each block alone: two blocks of 40 MB pass it
        // but end at 80 MB.
        if (!list.is_array() || blocks.empty() || next > kMaxFlashSize) reader.fail("flash.blocks is not a list of blocks");
        return blocks;
    }
    // The zero test of blockSize must come before the remainder, which would divide by zero.
    if (size == 0 || blockSize == 0 || size % blockSize != 0) {
        reader.fail("flash.size must be a nonzero multiple of flash.blockSize");
        return {};
    }
    for (std::uint64_t offset = 0; offset < size; offset += blockSize)
        blocks.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(blockSize)});
    return blocks;
}

/// flash.timing: "none" (the default), "spi-nor", or an object of microsecond fields.
void readTiming(const json& flash, FlashTiming& timing, FieldReader& reader) {
    if (!flash.is_object() || !flash.contains("timing")) return;
    const json& field = flash["timing"];
    if (field.is_string()) {
        const std::string& name = field.get_ref<const std::string&>();
        // A preset replaces all timing fields at once, while an object, read further down, changes
        // only the fields it names.
        if (name == "spi-nor") timing = spiNorTiming();
        else if (name != "none") reader.fail("flash.timing names an unknown preset");
        return;
    }
    if (!field.is_object()) return reader.fail("flash.timing is not a preset name or an object");
    constexpr std::uint64_t kMax = 60'000'000;  // a minute per unit is no flash part
    reader.number(field, "eraseBlockUs", timing.eraseBlockUs, "flash.timing.", kMax);
    reader.number(field, "eraseSectorUs", timing.eraseSectorUs, "flash.timing.", kMax);
    reader.number(field, "programPageUs", timing.programPageUs, "flash.timing.", kMax);
    reader.number(field, "programKbUs", timing.programKbUs, "flash.timing.", kMax);
    reader.number(field, "readKbUs", timing.readKbUs, "flash.timing.", kMax);
}

// Fills both the board's faults and those of its flash chip. The chip must already have its
// blocks, since a flash fault is checked against them. A failure can leave some faults set, so the
// caller has to drop the board when the reader is not ok.
void readFaults(const json& faults, Board& board, FieldReader& reader) {
    if (!faults.is_object()) return;
    if (faults.contains("refuse")) {
        if (!faults["refuse"].is_array()) return reader.fail("faults.refuse is not a list of requests");
        for (const json& name : faults["refuse"]) {
            std::optional<Request> request = name.is_string() ? requestFromName(name.get_ref<const std::string&>())
                                                              : std::nullopt;
            if (!request) return reader.fail("faults.refuse names an unknown request");
            board.faults.refusedRequests.insert(*request);
        }
    }
    if (faults.contains("deadPorts")) {
        if (!faults["deadPorts"].is_array()) return reader.fail("faults.deadPorts is not a list of ports");
        for (std::size_t i = 0; i < faults["deadPorts"].size(); ++i) {
            std::uint16_t port = 0;
            // The bare list element is wrapped in an object so that number() can read it, which
            // allows the same forms as elsewhere, such as 178 or "0xB2".
            json holder = {{"port", faults["deadPorts"][i]}};
            reader.number(holder, "port", port, "faults.deadPorts.", 0xFFFF);
            board.faults.deadPorts.insert(port);
        }
    }
    if (faults.contains("failedPortWrites")) {
        if (!faults["failedPortWrites"].is_array()) return reader.fail("faults.failedPortWrites is not a list of {port, call}");
        for (const json& entry : faults["failedPortWrites"]) {
            if (!entry.is_object() || !entry.contains("port"))
                return reader.fail("faults.failedPortWrites holds an entry without its port");
            std::uint16_t port = 0;
            // Stays 0 when the entry names no call, and writePort takes 0 as every write to the
            // port. Other values count writes from 1.
            std::uint32_t call = 0;
            reader.number(entry, "port", port, "faults.failedPortWrites.", 0xFFFF);
            reader.number(entry, "call", call, "faults.failedPortWrites.", 0xFFFFFFFF);
            board.faults.failedPortWrites.emplace(port, call);
        }
    }
    // The mere presence of the key arms the power cut, even with the value 0; this is why the key
    // is tested here rather than left to number().
    if (faults.contains("powerCutAfter")) {
        std::uint32_t after = 0;
        reader.number(faults, "powerCutAfter", after, "faults.", 0xFFFFFFFF);
        board.flash.powerCutAfter = after;
    }
    // Anything but a JSON true turns the fault off, without an error.
    if (faults.contains("smiIgnored")) board.faults.smiIgnored = faults["smiIgnored"].is_boolean() && faults["smiIgnored"].get<bool>();
    if (faults.contains("writeProtected"))
        board.flash.writeProtected = faults["writeProtected"].is_boolean() && faults["writeProtected"].get<bool>();
    if (faults.contains("flash")) {
        const json& list = faults["flash"];
        for (std::size_t i = 0; list.is_array() && i < list.size(); ++i) {
            std::string where = "faults.flash[" + std::to_string(i) + "].";
            const json& entry = list[i];
            std::string op = entry.is_object() && entry.contains("op") && entry["op"].is_string()
                                 ? entry["op"].get<std::string>() : "";
            FlashFault fault{FlashOp::Erase, 0, 0};
            if (op == "program") fault.op = FlashOp::Program;
            else if (op == "read") fault.op = FlashOp::Read;
            else if (op != "erase") return reader.fail(where + "op must be erase, program or read");
            reader.number(entry, "block", fault.block, where, 0xFFFFFFFF);
            reader.number(entry, "attempt", fault.attempt, where, 0xFFFFFFFF);
            if (fault.block >= board.flash.blocks().size()) return reader.fail(where + "block is not a flash block");
            board.flash.faults.push_back(fault);
        }
    }
}

}  // namespace

std::string_view requestName(Request request) {
    for (const auto& [r, name] : kRequestNames)
        if (r == request) return name;
    return "?";
}

std::optional<Request> requestFromName(std::string_view name) {
    for (const auto& [r, known] : kRequestNames)
        if (known == name) return r;
    return std::nullopt;
}

// Accepts decimal digits with an optional K or M, or hexadecimal after 0x without a suffix: "64K"
// gives 65536, "0x10" gives 16, and "0x10K" is refused. Signs and spaces are refused too.
std::optional<std::uint64_t> parseSize(std::string_view text) {
    int base = 10;
    // A lone "0x" is too short for this branch; it is then read as decimal, where parsing stops at
    // the x and the text is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t unit = 1;
    if (base == 10 && !text.empty()) {
        char last = text.back();
        if (last == 'K' || last == 'k') unit = 1024;
        if (last == 'M' || last == 'm') unit = 1024 * 1024;
        if (unit != 1) text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops quietly at the first character it cannot use, so the end must be compared
    // to catch "12abc". The empty case is what remains of a lone "K".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Tested before multiplying, since the unsigned product would wrap around instead of failing.
    if (value > UINT64_MAX / unit) return std::nullopt;
    return value * unit;
}

std::uint16_t SmiDispatcher::dispatch(Board& board, const SmiCall& call) {
    // Recorded before the lookup, so commands nobody handles are in the list as well. Those are
    // answered with 0.
    calls.push_back(call);
    auto it = handlers_.find(call.command);
    if (it == handlers_.end()) return 0;
    return it->second(board, call);
}

// Adds a zero-filled region, or changes nothing and returns false when it is empty, runs past the
// 32-bit address space or overlaps another. range() and rest() rely on regions never overlapping.
bool PhysicalMemory::add(std::string name, std::uint32_t base, std::uint32_t size) {
    // Compares the last byte, not the end, so a region may reach the very top: base 0xFFFFF000
    // with size 0x1000 passes. Its end, 0x100000000, is why the next line uses 64 bits.
    if (size == 0 || base > UINT32_MAX - (size - 1)) return false;
    std::uint64_t end = std::uint64_t{base} + size;
    for (const auto& [start, region] : regions_)
        if (base < start + region.bytes.size() && start < end) return false;
    regions_[base] = MemoryRegion{std::move(name), base, std::vector<std::uint8_t>(size, 0)};
    return true;
}

// The base must be the exact start of a region. Spans handed out for the region dangle afterwards.
bool PhysicalMemory::remove(std::uint32_t base) { return regions_.erase(base) == 1; }

// Returns the bytes only when the whole range lies in one region, otherwise an empty span. Two
// regions that touch are separate vectors, so a range across their border is refused.
std::span<std::uint8_t> PhysicalMemory::range(std::uint32_t address, std::uint32_t length) {
    // upper_bound finds the first region starting above the address; the one before it is the only
    // one that can contain it. With regions at 0xE0000 and 0xF0000, address 0xE0010 finds the
    // second and steps back to the first.
    auto it = regions_.upper_bound(address);
    if (it == regions_.begin() || length == 0) return {};
    --it;
    std::vector<std::uint8_t>& bytes = it->second.bytes;
    std::uint64_t offset = address - it->first;
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (length > bytes.size() || offset > bytes.size() - length) return {};
    return std::span<std::uint8_t>(bytes).subspan(static_cast<std::size_t>(offset), length);
}

std::span<std::uint8_t> PhysicalMemory::rest(std::uint32_t address) {
    auto it = regions_.upper_bound(address);
    if (it == regions_.begin()) return {};
    --it;
    std::vector<std::uint8_t>& bytes = it->second.bytes;
    std::uint64_t offset = address - it->first;
    if (offset >= bytes.size()) return {};
    return std::span<std::uint8_t>(bytes).subspan(static_cast<std::size_t>(offset));
}

// First-fit search upward from poolBase; highest is the largest address the last byte may have.
// Returns 0 on failure, which is why a candidate at address 0 is refused as well.
std::uint32_t PhysicalMemory::allocate(std::string name, std::uint32_t length, std::uint32_t highest) {
    if (length == 0) return 0;
    std::uint64_t candidate = poolBase;
    for (;;) {
        std::uint64_t end = candidate + length;  // one past the last byte
        if (candidate == 0 || end - 1 > highest) return 0;
        bool clash = false;
        for (const auto& [start, region] : regions_) {
            std::uint64_t regionEnd = start + region.bytes.size();
            if (candidate < regionEnd && start < end) {
                // Moves to the next page boundary after the clashing region and scans again from
                // the start: an end of 0x101234 gives 0x102000. The candidate grows with each
                // clash, so the loop ends at a free place or above highest.
                candidate = (regionEnd + kPage - 1) / kPage * kPage;
                clash = true;
                break;
            }
        }
        if (!clash) break;
    }
    auto base = static_cast<std::uint32_t>(candidate);
    return add(std::move(name), base, length) ? base : 0;
}

json Board::defaultDescription() {
    return json{
        {"flash", {{"size", "0x100000"}, {"blockSize", "0x10000"}}},
        {"smiPort", "0xB2"},
        {"runtimeSegment", {{"base", "0xE0000"}, {"size", "0x10000"}}},
        {"faults",
         {{"refuse", json::array()},
          {"deadPorts", json::array()},
          {"failedPortWrites", json::array()},
          {"smiIgnored", false},
          {"writeProtected", false},
          {"flash", json::array()}}},
    };
}

// Returns null with the reason in error, or the board with its hardware set up. The chip is built
// before timing and faults are read, because both are stored in it and assigning a new chip later
// would discard them.
std::unique_ptr<Board> Board::hardwareFromDescription(const json& description, std::string& error) {
    error.clear();
    FieldReader reader(error);
    if (!description.is_object()) {
        error = "board.json does not hold an object";
        return nullptr;
    }
    auto board = std::make_unique<Board>();
    board->description = description;
    std::vector<FlashBlock> blocks = readFlashBlocks(description.value("flash", json::object()), reader);
    if (!reader.ok()) return nullptr;
    board->flash = FlashChip(std::move(blocks));
    readTiming(description.value("flash", json::object()), board->flash.timing, reader);
    reader.number(description, "smiPort", board->smiPort, "", 0xFFFF);
    const json segment = description.value("runtimeSegment", json::object());
    reader.number(segment, "base", board->runtimeBase, "runtimeSegment.", 0xFFFFFFFF);
    reader.number(segment, "size", board->runtimeSize, "runtimeSegment.", 0x1000000);
    readFaults(description.value("faults", json::object()), *board, reader);
    if (!reader.ok()) return nullptr;
    // writePort tests the CMOS ports before the SMI port, so with a shared number no SMI would
    // ever be dispatched.
    if (board->smiPort == kCmosIndexPort || board->smiPort == kCmosDataPort) {
        error = "smiPort must not be a CMOS port";
        return nullptr;
    }
    if (!board->memory.add("F0000h segment", kFSegment, kFSegmentSize) ||
        !board->memory.add("runtime data", board->runtimeBase, board->runtimeSize)) {
        error = "runtimeSegment overlaps the F0000h segment or is empty";
        return nullptr;
    }
    return board;
}

void Board::shadowBios() {
    std::span<std::uint8_t> segment = memory.range(kFSegment, kFSegmentSize);
    std::span<const std::uint8_t> top = flash.contents();
    // The copy is aligned to the end of both: a larger chip gives its last bytes, a smaller one
    // fills only the end of the segment and leaves the start as it was.
    if (top.size() > segment.size()) top = top.subspan(top.size() - segment.size());
    std::copy(top.begin(), top.end(), segment.end() - static_cast<std::ptrdiff_t>(top.size()));
    // Runs after the copy, so what the hook writes into the segment stays on top of the flash
    // image.
    if (powerOn) powerOn(*this);
}

// No value means the access itself failed, on a dead port or after the power cut. A port without a
// reader is not a failure and reads 0xFF.
std::optional<std::uint8_t> Board::readPort(std::uint16_t port) {
    if (faults.deadPorts.contains(port) || flash.powerLost()) return std::nullopt;
    if (port == kCmosDataPort) return cmos[cmosIndex_];
    auto it = ports_.find(port);
    if (it != ports_.end() && it->second.read) return it->second.read();
    return 0xFF;
}

bool Board::writePort(std::uint16_t port, std::uint8_t value) {
    if (faults.deadPorts.contains(port) || flash.powerLost()) return false;
    // Counted before the comparison, so the first write is call 1. With call 3 configured, writes
    // one and two pass, the third returns false without any effect or log line, and the fourth
    // passes again. Writes to dead ports are not counted, failed ones are.
    const std::uint32_t call = ++portWrites_[port];
    const auto [first, last] = faults.failedPortWrites.equal_range(port);
    for (auto it = first; it != last; ++it)
        if (it->second == 0 || it->second == call) return false;
    if (port == kCmosIndexPort || port == kCmosDataPort) {
        // the log shows what a run did to the CMOS: "port 0x70 <- 0x0E", "port 0x71 <- 0x40"
        char line[32];
        std::snprintf(line, sizeof line, "port 0x%02X <- 0x%02X", static_cast<unsigned>(port), static_cast<unsigned>(value));
        logService(flash.log.size(), line);
    }
    if (port == kCmosIndexPort) {
        // An index of 0x8E therefore selects cell 0x0E, and the data port reads and writes that
        // cell until the next index write.
        cmosIndex_ = static_cast<std::uint8_t>(value & 0x7F);  // bit 7 masks the NMI
    } else if (port == kCmosDataPort) {
        cmos[cmosIndex_] = value;
    } else if (port == smiPort) {
        // Recorded before the SMI is delivered, so writes that smiIgnored swallows appear in the
        // SMI log too, though not in smi.calls.
        smiPortWrites.push_back(SmiCall{value, smiBuffer_});
        {
            // the service's line is logged after the operations it made, and goes before them
            struct InCall {
                std::size_t& count;
                explicit InCall(std::size_t& c) : count(c) { ++count; }
                ~InCall() { --count; }
            } inCall(servicesInCall_);
            // The guard's scope ends right after this, also when a handler throws. The count must
            // be back down before the flush below, which does nothing while a service is in
            // progress.
            smiAnswer_ = faults.smiIgnored ? 0 : smi.dispatch(*this, SmiCall{value, smiBuffer_});
        }
        if (flash.powerLost()) {
            // the request that was in progress when the power went does not come back
            char line[64];
            std::snprintf(line, sizeof line, "power cut after flash operation %u", static_cast<unsigned>(flash.changes() - 1));
            logService(flash.log.size(), line);
            return false;
        }
        // smiPortWrites has grown without passing through logService, so the threshold is checked
        // here as well.
        flushLogsWhenDue();
    } else if (auto it = ports_.find(port); it != ports_.end() && it->second.write) {
        it->second.write(value);
    }
    return true;
}

// Buffer address and answer travel through members because writePort has no room for them. The
// answer is cleared first so that a failed write cannot return the previous one, and the address
// afterwards so that a plain write to the SMI port carries none. A result of 0 can mean a failed
// write, another port, an ignored SMI or an unhandled command.
std::uint16_t Board::raiseSmi(std::uint16_t port, std::uint8_t command, std::uint32_t bufferPhysical) {
    smiBuffer_ = bufferPhysical;
    smiAnswer_ = 0;
    bool written = writePort(port, command);
    smiBuffer_ = 0;
    return written && port == smiPort ? smiAnswer_ : 0;
}

namespace {

/// The lines of a log text, each ended by a line feed.
std::vector<std::string> logLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

}  // namespace

void Board::appendSmiPortLog(std::string& text) const {
    // 40 characters is exactly a line with a buffer address and a two-digit port, line feed
    // included.
    text.reserve(text.size() + smiPortWrites.size() * 40);
    for (const SmiCall& write : smiPortWrites) {
        char line[64];
        const int used =
            write.bufferPhysical != 0
                ? std::snprintf(line, sizeof line, "smi port 0x%02X <- 0x%02X buffer 0x%08X\n", static_cast<unsigned>(smiPort),
                                static_cast<unsigned>(write.command), static_cast<unsigned>(write.bufferPhysical))
                : std::snprintf(line, sizeof line, "smi port 0x%02X <- 0x%02X\n", static_cast<unsigned>(smiPort),
                                static_cast<unsigned>(write.command));
        // snprintf returns the length the full text would need, which may exceed the buffer, hence
        // the cap.
        if (used > 0) text.append(line, std::min(static_cast<std::size_t>(used), sizeof line - 1));
    }
}

std::vector<std::string> Board::smiPortLog() const {
    std::string text;
    appendSmiPortLog(text);
    return logLines(text);
}

// Merges two lists: each service line goes before the flash operation whose index it carries. With
// three operations and a service line at index 1, the order is operation 0, the service line,
// operations 1 and 2.
void Board::appendOperationLog(std::string& text) const {
    text.reserve(text.size() + flash.log.size() * 32);
    std::size_t service = 0;
    // Runs one step past the last operation so that service lines logged after it are written too.
    for (std::size_t op = 0; op <= flash.log.size(); ++op) {
        for (; service < serviceLog.size() && serviceLog[service].firstFlashOp <= op; ++service)
            (text += serviceLog[service].text) += '\n';
        if (op < flash.log.size()) {
            flash.log[op].appendText(text);
            text += '\n';
        }
    }
}

std::vector<std::string> Board::operationLog() const {
    std::string text;
    appendOperationLog(text);
    return logLines(text);
}

// firstFlashOp is an index into flash.log as it stands now. A flush empties that log and restarts
// the indexes at 0, so an index taken before one must not be used after it; holding flushes back
// during a service keeps a handler's index valid.
void Board::logService(std::size_t firstFlashOp, std::string text) {
    serviceLog.push_back({firstFlashOp, std::move(text)});
    flushLogsWhenDue();
}

// Only stores the paths; flushes append to the files later. Both are set together, so flushLogs
// tests just the first. Without this call the logs stay in memory.
void Board::streamLogsTo(std::filesystem::path operationLogFile, std::filesystem::path smiLogFile) {
    operationLogFile_ = std::move(operationLogFile);
    smiLogFile_ = std::move(smiLogFile);
}

void Board::flushLogsWhenDue() {
    // The result can be dropped because logError_ keeps the first error for later calls.
    if (operationLogFile_ && servicesInCall_ == 0 &&
        flash.log.size() + serviceLog.size() + smiPortWrites.size() >= logFlushLines)
        (void)flushLogs();
}

// Appends the collected lines to both files and empties the lists. Automatic flushes leave lines
// below the threshold in memory, so a direct call is needed to write the rest. During a service
// nothing is written and only the earlier error, if any, comes back.
std::string Board::flushLogs() {
    if (!operationLogFile_ || servicesInCall_ != 0) return logError_;
    auto append = [this](const std::filesystem::path& path, const std::string& text, const char* error) {
        if (text.empty()) return;
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closed before the test, because buffered data may fail to reach the disk only at this
        // point.
        out.close();
        if (!out && logError_.empty()) logError_ = error;
    };
    std::string text;
    appendOperationLog(text);
    append(*operationLogFile_, text, "cannot write ops.log");
    text.clear();
    appendSmiPortLog(text);
    append(*smiLogFile_, text, "cannot write smi.log");
    // a log that cannot be written is lost rather than kept: the run must not run out of memory
    flash.log.clear();
    // Must be emptied together with flash.log, whose indexes its entries hold.
    serviceLog.clear();
    smiPortWrites.clear();
    // Not written to any file, but it grows with each dispatched SMI. Whoever inspects it sees
    // only the calls since the last flush.
    smi.calls.clear();
    return logError_;
}

}  // namespace sim
