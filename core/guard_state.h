// What the flash-time guards keep: the facts read at start-up and the settings they changed,
// so that every way out restores them: the exit path, or the console's close handler.
#pragma once

#include <cstdint>
#include <mutex>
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
    /// Input is blocked and the screen saver flagged as running.
    bool inputBlocked = false;

    // Two threads end a run: the main thread through the exit path, and the console control
    // handler, which Windows runs on a thread of its own when the console window is closed.
    // Whichever comes first restores the settings; the other finds nothing left to do.
    /// Held by every guard step, on either thread.
    std::mutex mutex;
    /// The code the exit path is ending the run with, once it has begun.
    std::optional<int> exitCode;
    /// The exit path restored the settings and wrote its record.
    bool exitRestored = false;
    /// The console window was closed and its handler restored the settings: the process is
    /// ending, and no guard changes anything any more.
    bool consoleClosed = false;
};

}  // namespace core
