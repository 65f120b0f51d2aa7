// Installing, starting and opening the hardware access driver, and removing it at exit.
#pragma once

namespace core {
struct Session;
}

namespace platform {

bool loadDriver(core::Session& session);
bool unloadDriver(core::Session& session);

}  // namespace platform
