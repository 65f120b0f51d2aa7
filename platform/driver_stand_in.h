// A backend that serves the driver requests in place of the installed HALIX driver (the
// board simulator); stage 1 and the cleanup hand it the driver's load and unload.
#pragma once

namespace core {
struct Session;
}

namespace platform {

class DriverStandIn {
public:
    virtual ~DriverStandIn() = default;
    /// Takes the place of installing and opening the driver: sets session.hardware. False
    /// ends the run with "Error: Loading driver"; the stand-in prints what went wrong first.
    virtual bool load(core::Session& session) = 0;
    /// Takes the place of closing the device and removing the service.
    virtual bool unload(core::Session& session) = 0;
};

}  // namespace platform
