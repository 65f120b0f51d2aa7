// The board simulator in the driver's place.
#include "sim/simulator_backend.h"

#include <fstream>
#include <new>
#include <optional>

#include "base/file_io.h"
#include "core/output.h"
#include "platform/session.h"
#include "sim/board_directory.h"

namespace sim {
namespace {

/// The simulated hardware, whose request that makes the chip's erase or program number after + 1
/// throws std::bad_alloc when it has been served, once.
class OutOfMemoryAfter : public platform::HardwareAccess {
public:
    OutOfMemoryAfter(platform::HardwareAccess& inner, const FlashChip& chip, std::uint32_t after)
        : inner_(inner), chip_(chip), after_(after) {}

    std::uint8_t* mapPhysicalMemory(std::uint32_t address, std::uint32_t length) override {
        return inner_.mapPhysicalMemory(address, length);
    }
    bool allocContiguousBuffer(std::uint32_t length, platform::ContiguousBuffer& out) override {
        return inner_.allocContiguousBuffer(length, out);
    }
    bool freeContiguousBuffer() override { return inner_.freeContiguousBuffer(); }
    bool readPortByte(std::uint16_t port, std::uint8_t& value) override { return inner_.readPortByte(port, value); }
    // a byte written to the SMI port runs the BIOS at once, as raiseSmi does
    bool writePortByte(std::uint16_t port, std::uint8_t value) override {
        const bool written = inner_.writePortByte(port, value);
        throwWhenDue();
        return written;
    }
    std::uint16_t raiseSmi(std::uint16_t port, std::uint8_t value, std::uint32_t bufferPhysical) override {
        const std::uint16_t answer = inner_.raiseSmi(port, value, bufferPhysical);
        throwWhenDue();
        return answer;
    }
    bool boardPowerLost() const override { return inner_.boardPowerLost(); }

private:
    void throwWhenDue() {
        if (thrown_ || chip_.changes() <= after_) return;
        thrown_ = true;
        throw std::bad_alloc();
    }

    platform::HardwareAccess& inner_;  // not owned
    const FlashChip& chip_;            // not owned
    std::uint32_t after_;
    bool thrown_ = false;
};

/// The count of ORBWIN_SIMULATE_BAD_ALLOC_AFTER: decimal digits, else none.
std::optional<std::uint32_t> badAllocAfter(os::System& system) {
    const std::string text = system.environmentVariable(kBadAllocAfterVariable).value_or("");
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::uint32_t count = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return count;
}

}  // namespace

platform::HardwareAccess* SimulatorBackend::open(platform::Session& session) {
    OpenedBoard opened = openBoardDirectory(base::pathFromUtf8(directory_));
    if (!opened.board) {
        core::print(session, "- Simulated board \"%s\": %s\n", directory_.c_str(), opened.error.c_str());
        return nullptr;
    }
    board_ = std::move(opened.board);
    // the logs go to the directory as the run goes: however long it runs, it holds a few lines
    const std::filesystem::path directory = base::pathFromUtf8(directory_);
    board_->streamLogsTo(directory / "ops.log", directory / "smi.log");
    // a timed part takes its time on the run's clock
    pacer_ = std::make_shared<Pacer>(session.system);
    board_->flash.pace = [pacer = pacer_](std::uint64_t microseconds) { pacer->take(microseconds); };
    // a refused SMI prints what the driver client prints
    hardware_ = std::make_unique<SimulatedHardware>(*board_,
                                                    [&session](std::string_view line) { core::printText(session, line); });
    if (const std::optional<std::uint32_t> after = badAllocAfter(session.system)) {
        outOfMemory_ = std::make_unique<OutOfMemoryAfter>(*hardware_, board_->flash, *after);
        return outOfMemory_.get();
    }
    return hardware_.get();
}

std::int64_t SimulatorBackend::Pacer::now() {
    // the millisecond clock wraps after 49 days: count its steps instead
    const std::uint32_t tick = system_.tickCount();
    if (started_) elapsed_ += static_cast<std::int64_t>(static_cast<std::uint32_t>(tick - lastTick_)) * 1000;
    lastTick_ = tick;
    return elapsed_;
}

void SimulatorBackend::Pacer::take(std::uint64_t microseconds) {
    const std::int64_t now = this->now();
    // a part left idle (the program worked or waited on its own for a while) starts its
    // operation now; up to two steps of the clock past the end of the last one are what the
    // clock and a sleep overshot
    if (!started_ || now > busyUntil_ + kIdleMicroseconds) busyUntil_ = now;
    started_ = true;
    busyUntil_ += static_cast<std::int64_t>(microseconds);
    if (busyUntil_ - now >= kBatchMicroseconds) settle();
}

void SimulatorBackend::Pacer::settle() {
    if (!started_) return;
    const std::int64_t now = this->now();
    if (busyUntil_ - now >= 1000) system_.sleep(static_cast<std::uint32_t>((busyUntil_ - now) / 1000));
}

bool SimulatorBackend::close(platform::Session& session) {
    if (!board_) return true;
    if (pacer_) pacer_->settle();  // the part finishes what it was doing
    std::string error = board_->flushLogs();
    const std::string saved = saveBoardDirectory(*board_, base::pathFromUtf8(directory_));
    if (error.empty()) error = saved;
    outOfMemory_.reset();
    hardware_.reset();
    board_.reset();
    if (!error.empty()) {
        core::print(session, "- Simulated board \"%s\": %s\n", directory_.c_str(), error.c_str());
        return false;
    }
    return true;
}

void SimulatorBackend::take(core::Session& session, core::PowerRequest request) {
    const std::string line(core::powerRequestText(request));
    bool logged = true;
    if (board_) {
        board_->logService(board_->flash.log.size(), line);
    } else {
        // appended: a long run's log is not read back into memory
        const std::filesystem::path log = base::pathFromUtf8(directory_) / "ops.log";
        bool endsInLineFeed = true;
        if (std::ifstream in(log, std::ios::binary | std::ios::ate); in && in.tellg() > 0) {
            in.seekg(-1, std::ios::end);
            endsInLineFeed = in.get() == '\n';
        }
        std::ofstream out(log, std::ios::binary | std::ios::app);
        if (!endsInLineFeed) out.put('\n');
        out << line << '\n';
        out.close();
        logged = static_cast<bool>(out);
    }
    core::print(session, "- Simulated board \"%s\": %s%s; this machine keeps running\n", directory_.c_str(), line.c_str(),
                logged ? "" : " (cannot write ops.log)");
}

std::unique_ptr<SimulatorBackend> chooseBackend(platform::Session& session) {
    std::string directory = session.system.environmentVariable(kSimulateVariable).value_or("");
    if (directory.empty()) return nullptr;
    auto backend = std::make_unique<SimulatorBackend>(std::move(directory));
    session.driver.standIn = backend.get();
    session.powerStandIn = backend.get();
    return backend;
}

std::unique_ptr<platform::DriverStandIn> standInFromEnvironment(os::System& system) {
    std::string directory = system.environmentVariable(kSimulateVariable).value_or("");
    if (directory.empty()) return nullptr;
    return std::make_unique<SimulatorBackend>(std::move(directory));
}

}  // namespace sim
