// The choice of hardware backend, and the board simulator standing in for the driver: with
// ORBWIN_SIMULATE naming a board directory, start-up opens that board instead of installing
// the driver, and the cleanup saves the board's state back to the directory.
#pragma once

#include <memory>
#include <string>

#include "platform/driver_stand_in.h"
#include "sim/board.h"
#include "sim/simulated_hardware.h"

namespace os {
class System;
}

namespace sim {

inline constexpr const char* kSimulateVariable = "ORBWIN_SIMULATE";

class SimulatorBackend : public platform::DriverStandIn {
public:
    /// The directory in UTF-8, as the environment gave it.
    explicit SimulatorBackend(std::string directory) : directory_(std::move(directory)) {}

    platform::HardwareAccess* open(platform::Session& session) override;
    bool close(platform::Session& session) override;

    const std::string& directory() const { return directory_; }
    /// The open board; nullptr before load and after a failed one.
    Board* board() { return board_.get(); }

private:
    std::string directory_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<SimulatedHardware> hardware_;
};

/// The stand-in the environment asks for: a SimulatorBackend when ORBWIN_SIMULATE is set and
/// not empty, else nullptr (the real driver is installed).
std::unique_ptr<platform::DriverStandIn> standInFromEnvironment(os::System& system);

}  // namespace sim
