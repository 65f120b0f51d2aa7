// The simulated board's hardware: physical memory, byte I/O ports with the CMOS RAM, the SMI
// command port and its dispatcher, the flash chip, and the faults a test injects.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/flash_chip.h"

namespace sim {

/// The six driver requests, for refusing one.
enum class Request { MapPhysicalMemory, AllocContiguousBuffer, FreeContiguousBuffer, ReadPortByte, WritePortByte, RaiseSmi };

/// The names board.json uses for the requests: "map", "alloc", "free", "readPort", "writePort", "smi".
std::string_view requestName(Request request);
std::optional<Request> requestFromName(std::string_view name);

/// Faults of the hardware layer; the flash chip carries its own.
struct Faults {
    std::set<Request> refusedRequests;  // the driver answers these with a failure
    std::set<std::uint16_t> deadPorts;  // reads and writes of these ports fail
    bool smiIgnored = false;            // SMIs reach no handler: a BIOS that never answers
    /// Writes of a port that fail: its call-th write of the run (from 1; 0: every write).
    std::multimap<std::uint16_t, std::uint32_t> failedPortWrites;
};

/// One SMI as the handler sees it: the command byte written to the SMI port and the
/// physical address of the request buffer the driver passed along (0 for a plain port write).
struct SmiCall {
    std::uint8_t command;
    std::uint32_t bufferPhysical;
};

class Board;
class Bios;
/// A BIOS service behind one SMI command byte; returns the 16-bit answer of the driver request.
using SmiHandler = std::function<std::uint16_t(Board& board, const SmiCall& call)>;

class SmiDispatcher {
public:
    void attach(std::uint8_t command, SmiHandler handler) { handlers_[command] = std::move(handler); }
    bool handles(std::uint8_t command) const { return handlers_.contains(command); }
    /// Runs the handler at once; a command nobody handles answers 0.
    std::uint16_t dispatch(Board& board, const SmiCall& call);
    std::vector<SmiCall> calls;  // every SMI that reached the dispatcher (since the last log write of a streaming board)

private:
    std::map<std::uint8_t, SmiHandler> handlers_;
};

struct MemoryRegion {
    std::string name;
    std::uint32_t base = 0;
    std::vector<std::uint8_t> bytes;
};

/// The physical address space: separate regions, each with stable storage.
class PhysicalMemory {
public:
    /// False when the region is empty, wraps past 4 GB or overlaps another.
    bool add(std::string name, std::uint32_t base, std::uint32_t size);
    bool remove(std::uint32_t base);
    /// The bytes at [address, address + length) when one region holds them all; else empty.
    std::span<std::uint8_t> range(std::uint32_t address, std::uint32_t length);
    /// The bytes from the address to the end of the region that holds it; else empty.
    std::span<std::uint8_t> rest(std::uint32_t address);
    /// A new page-aligned region from the pool base up that ends at or below highest;
    /// 0 when none fits.
    std::uint32_t allocate(std::string name, std::uint32_t length, std::uint32_t highest);
    const std::map<std::uint32_t, MemoryRegion>& regions() const { return regions_; }
    std::uint32_t poolBase = 0x00100000;

private:
    std::map<std::uint32_t, MemoryRegion> regions_;
};

/// A device behind one I/O port (later services attach theirs).
struct PortDevice {
    std::function<std::uint8_t()> read;
    std::function<void(std::uint8_t)> write;
};

class Board {
public:
    static constexpr std::uint32_t kFSegment = 0xF0000;
    static constexpr std::uint32_t kFSegmentSize = 0x10000;
    static constexpr std::uint16_t kCmosIndexPort = 0x70;
    static constexpr std::uint16_t kCmosDataPort = 0x71;
    static constexpr std::size_t kCmosSize = 128;

    /// The description orbsim writes when told nothing else.
    static nlohmann::json defaultDescription();
    /// Builds a board (erased flash, zero CMOS) with the BIOS its description asks for,
    /// powered on; on a description it cannot build, nullptr and the reason in error. The
    /// board's hardware does not know the BIOS: this is put together above both
    /// (board_assembly.cpp).
    static std::unique_ptr<Board> fromDescription(const nlohmann::json& description, std::string& error);
    /// The hardware alone: no BIOS attached, nothing shadowed.
    static std::unique_ptr<Board> hardwareFromDescription(const nlohmann::json& description, std::string& error);

    /// An unread port reads 0xFF, as a floating bus does; a dead port fails.
    std::optional<std::uint8_t> readPort(std::uint16_t port);
    bool writePort(std::uint16_t port, std::uint8_t value);
    /// Writes the command to the port with the buffer address in the driver's hand-over
    /// register; the answer of the handler when the port is the SMI command port, else 0.
    std::uint16_t raiseSmi(std::uint16_t port, std::uint8_t command, std::uint32_t bufferPhysical);
    void attachPort(std::uint16_t port, PortDevice device) { ports_[port] = std::move(device); }

    /// Copies the top of the flash into the F0000h segment, as the chipset shadows it at boot,
    /// then runs the firmware's power-on step.
    void shadowBios();
    /// This run's lines of ops.log that the board holds: its flash and BIOS operations, each
    /// ended by a line feed, appended to the text; and the same as a list of lines. A board
    /// that streams its logs holds only the lines it has not written yet.
    void appendOperationLog(std::string& text) const;
    std::vector<std::string> operationLog() const;
    /// Notes a BIOS service call; it is listed before the flash operations from firstFlashOp on.
    void logService(std::size_t firstFlashOp, std::string text);
    /// This run's lines of smi.log that the board holds, one per write to the SMI command port:
    /// "smi port 0xB2 <- 0x21 buffer 0x00101000", or "smi port 0xB2 <- 0x2B" for a byte
    /// written without a request buffer (/OEMSMI:).
    void appendSmiPortLog(std::string& text) const;
    std::vector<std::string> smiPortLog() const;

    /// From now on the logs are appended to these files as the run goes: every logFlushLines
    /// lines, at a moment when no BIOS service is in the middle of a call (its line goes
    /// before the flash operations it made), the lines held go to the files and the board lets
    /// them go, with the SMIs the dispatcher saw. A run of any length then holds a bounded log;
    /// the files read as if the whole run's log had been written at its end. Without it (the
    /// native tests' boards) every line of the run stays in memory.
    void streamLogsTo(std::filesystem::path operationLogFile, std::filesystem::path smiLogFile);
    /// Appends the lines held now to the streamed files and lets them go (nothing without
    /// streamLogsTo); the first write that failed in this run ("cannot write ops.log"), else empty.
    std::string flushLogs();
    std::size_t logFlushLines = 4096;

    nlohmann::json description;  // kept whole: the BIOS services read their own fields
    PhysicalMemory memory;
    FlashChip flash;
    std::array<std::uint8_t, kCmosSize> cmos{};
    SmiDispatcher smi;
    Faults faults;
    std::uint16_t smiPort = 0xB2;
    std::uint32_t runtimeBase = 0xE0000;
    std::uint32_t runtimeSize = 0x10000;
    struct ServiceLine {
        std::size_t firstFlashOp;
        std::string text;
    };
    std::vector<ServiceLine> serviceLog;
    /// Every byte written to the SMI command port, whether a handler answered it or not.
    std::vector<SmiCall> smiPortWrites;
    std::shared_ptr<Bios> bios;  // the simulated BIOS; null when the description has none
    /// What the firmware does at power-on, after the shadow copy (the BIOS lays out its
    /// structures); none on a board without a BIOS.
    std::function<void(Board&)> powerOn;
    /// The EC's own memory (ec.bin), when the BIOS has an EC programming service; else empty.
    std::vector<std::uint8_t> ecMemory;
    /// The flash.bin the chip was read from or last saved to, whose bytes its unchanged blocks
    /// (those outside FlashChip::changedRanges) still hold; none for a board that has not met
    /// its file yet.
    std::optional<std::filesystem::path> flashFile;

private:
    /// Streams the logs when enough lines are held and no service is in a call.
    void flushLogsWhenDue();

    std::optional<std::filesystem::path> operationLogFile_, smiLogFile_;
    std::string logError_;
    std::size_t servicesInCall_ = 0;  // SMI handlers running now (a handler may write a port)
    std::uint8_t cmosIndex_ = 0;
    std::map<std::uint16_t, std::uint32_t> portWrites_;  // writes of each port in this run
    std::uint32_t smiBuffer_ = 0;
    std::uint16_t smiAnswer_ = 0;
    std::map<std::uint16_t, PortDevice> ports_;
};

/// A number from a description field: a JSON number or a text such as "0xB2" or "1M".
std::optional<std::uint64_t> parseSize(std::string_view text);

}  // namespace sim
