// What the flash-time guards keep: the facts read at start-up and the settings they changed,
// so that every way out can restore them.
#pragma once

#include <cstdint>
#include <optional>

#include "os/system.h"

namespace core {

struct GuardState {
    /// Another instance holds the single-instance mutex: the machine's settings and the registry
    /// record are that instance's, and this run's exit leaves them alone.
    bool anotherInstanceRuns = false;
    bool powerLibraryLoaded = false;
    std::optional<os::Guid> activeSchemeGuid;      // newer interfaces
    std::uint32_t savedAcAction = 255;             // 255: not saved
    std::uint32_t savedDcAction = 255;
    std::uint32_t savedSchemeId = 0;               // older interfaces
    std::optional<os::PowerPolicies> savedPolicies;
    bool powerButtonChanged = false;
    bool lockWorkstationChanged = false;
    std::uint32_t savedLockWorkstation = 0;
    bool detectorStarted = false;
};

}  // namespace core
