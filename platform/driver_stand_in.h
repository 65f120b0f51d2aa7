// A backend that serves the driver requests in place of the installed HALIX driver (the
// board simulator); opening the hardware backend hands it the driver's installation and
// removal.
#pragma once

namespace platform {

struct Session;
class HardwareAccess;

class DriverStandIn {
public:
    virtual ~DriverStandIn() = default;
    /// Takes the place of installing and opening the driver: the backend that serves the
    /// requests, or nullptr (the run ends with "Error: Loading driver"; the stand-in prints
    /// what went wrong first).
    virtual HardwareAccess* open(Session& session) = 0;
    /// Takes the place of closing the device and removing the service.
    virtual bool close(Session& session) = 0;
};

}  // namespace platform
