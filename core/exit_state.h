// Flags the exit path reads: set by the Parts that print their own messages or open the
// flash session.
#pragma once

namespace core {

struct ExitState {
    bool messageAlreadyShown = false;  // the failing operation already printed its message
    bool flashSessionOpen = false;     // the BIOS flash session is open and must be closed
};

}  // namespace core
