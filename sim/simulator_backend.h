// The choice of hardware backend, and the board simulator standing in for the driver: with
// ORBWIN_SIMULATE naming a board directory, start-up opens that board instead of installing
// the driver, the cleanup saves the board's state back to the directory, and a restart or
// shutdown goes to the board instead of the machine the run is rehearsed on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/power.h"
#include "platform/driver_stand_in.h"
#include "sim/board.h"
#include "sim/simulated_hardware.h"

#include "os/system.h"

namespace sim {

inline constexpr const char* kSimulateVariable = "ORBWIN_SIMULATE";
/// A rehearsal of the simulator's memory running out: with this set to N, the request that
/// makes the run's erase or program number N + 1 throws std::bad_alloc once it is served (as
/// the simulator's own bookkeeping would when memory is short). Honoured only with
/// ORBWIN_SIMULATE, by the simulator.
inline constexpr const char* kBadAllocAfterVariable = "ORBWIN_SIMULATE_BAD_ALLOC_AFTER";

class SimulatorBackend : public platform::DriverStandIn, public core::PowerStandIn {
public:
    /// The directory in UTF-8, as the environment gave it.
    explicit SimulatorBackend(std::string directory) : directory_(std::move(directory)) {}

    platform::HardwareAccess* open(platform::Session& session) override;
    bool close(platform::Session& session) override;
    /// Logs the request in ops.log (the board's own log while it is open, else the saved
    /// file, as the cleanup has saved the board before the restart and shutdown stages) and
    /// prints what the machine would have done.
    void take(core::Session& session, core::PowerRequest request) override;

    const std::string& directory() const { return directory_; }
    /// The open board; nullptr before load and after a failed one.
    Board* board() { return board_.get(); }

private:
    /// Takes a timed part's time on the run's clock: the part is busy until the end of its
    /// last operation, and the run sleeps until then in sleeps of at least 50 ms. What a sleep
    /// overshoots shows on the clock and is taken off the next one. The clock moves in steps
    /// (GetTickCount: 15.6 ms on Windows; under Wine 16 ms, unless the program calls the Wine
    /// server in between, as console output does): it reads up to a step behind when a sleep is
    /// asked for, so the sleep can end a step late, and that shows in full at the next
    /// operation. Only a part left idle longer than two steps starts its next operation
    /// afresh; a shorter lateness is the clock's and the sleep's, and comes off the next sleep.
    class Pacer {
    public:
        explicit Pacer(os::System& system) : system_(system) {}
        void take(std::uint64_t microseconds);
        /// Sleeps until the part is done, to the millisecond.
        void settle();

    private:
        static constexpr std::int64_t kBatchMicroseconds = 50'000;
        static constexpr std::int64_t kClockStepMicroseconds = 16'000;
        static constexpr std::int64_t kIdleMicroseconds = 2 * kClockStepMicroseconds;
        /// Microseconds since the part's first operation, on the run's millisecond clock.
        std::int64_t now();

        os::System& system_;
        bool started_ = false;
        std::uint32_t lastTick_ = 0;
        std::int64_t elapsed_ = 0;
        std::int64_t busyUntil_ = 0;  // on the same count
    };

    std::string directory_;
    std::shared_ptr<Pacer> pacer_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<SimulatedHardware> hardware_;
    std::unique_ptr<platform::HardwareAccess> outOfMemory_;  // over hardware_, when rehearsed
};

/// The one place that decides whether a run is a rehearsal: with ORBWIN_SIMULATE set and not
/// empty, the board directory's backend serves the driver requests and takes the restart and
/// shutdown (the session's stand-ins point to it); else nothing changes: the driver is
/// installed and Windows restarts. The caller keeps the backend for the whole run.
std::unique_ptr<SimulatorBackend> chooseBackend(platform::Session& session);

/// The stand-in the environment asks for: a SimulatorBackend when ORBWIN_SIMULATE is set and
/// not empty, else nullptr (the real driver is installed).
std::unique_ptr<platform::DriverStandIn> standInFromEnvironment(os::System& system);

}  // namespace sim
