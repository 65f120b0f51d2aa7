// The run's Session as the update operations see it: everything below, and the update's own
// state (the current block, the block buffer, what the checks leave behind).
#pragma once

#include "platform/session.h"
#include "update/update_state.h"

namespace update {

struct Session : platform::Session {
    using platform::Session::Session;

    UpdateState update;
};

}  // namespace update
