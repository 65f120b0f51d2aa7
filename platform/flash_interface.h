// The BIOS flash interface: discovery in the F0000h segment, the flash session, and the
// CMOS-defaults and EC permission probes of stage 4.
#pragma once

#include <cstdint>
#include <string_view>

namespace core {
struct Session;
}

namespace platform {

/// How the EC permission check shows the BIOS's message; nullptr lets the check print it.
using MessageRoutine = void (*)(core::Session& session, std::string_view message);

int discoverFlashInterface(core::Session& session);
/// False when the BIOS lacks CMOS-default support.
bool probeCmosDefaults(core::Session& session);
/// Forgets the CMOS-defaults arguments so that no further request can be sent.
void clearCmosDefaultsProbe(core::Session& session);
/// False when the EC does not permit the BIOS update.
bool checkEcPermission(core::Session& session, MessageRoutine showMessage);
/// Releases the mapped segments, closes the flash session and frees the SMI buffer.
int closeBiosMapping(core::Session& session);
/// Opens the flash service (command 0x20); 0 or 34.
int openFlashSession(core::Session& session);
/// Sends the close command without waiting when a session is open.
void closeFlashSession(core::Session& session);
/// The request-frame version the BIOS answered during discovery; 0 when none.
std::uint32_t frameVersion(const core::Session& session);
/// Writes one byte to the flash interface's SMI command port.
void writeSmiCommandPort(core::Session& session, std::uint8_t value);

}  // namespace platform
