// The BIOS flash interface: discovery in the F0000h segment, the flash service, and the
// CMOS-defaults and EC permission probes that follow it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace platform {

struct Session;

/// How the EC permission check shows the BIOS's message; an empty routine lets the check
/// print it. The dialog keeps the message for later.
using MessageRoutine = std::function<void(Session& session, std::string_view message)>;

/// Maps segment F0000h, finds "$ASF" and the optional records, opens the service and reads
/// the flash description, the boot block and the NVRAM; an error code.
[[nodiscard]] int discoverFlashInterface(Session& session);
/// False when the BIOS lacks CMOS-default support.
bool probeCmosDefaults(Session& session);
/// Frees the SMI buffer and takes a zeroed one of the length, whose physical address goes into
/// the parameter block the BIOS reads; 0, 25 (freeing failed) or 24 (allocating failed).
[[nodiscard]] int replaceSmiBuffer(Session& session, std::uint32_t length);
/// Forgets the CMOS-defaults arguments so that no further request can be sent.
void clearCmosDefaultsProbe(Session& session);
/// False when the EC does not permit the BIOS update.
bool checkEcPermission(Session& session, MessageRoutine showMessage);
/// /E with an EC record whose region can hold the whole ROM file: the file is EC firmware
/// (ecOnly). 0, or 30 or 67 when the ROM file cannot be opened.
[[nodiscard]] int checkEcOnlyFile(Session& session, bool& ecOnly);
/// The "$IIM" analysis on one memory area; true when the BIOS supports ROM holes.
bool readBiosLayoutInfo(Session& session, std::span<const std::uint8_t> data);
/// Releases the mapped segments, closes the flash service and frees the SMI buffer; 0 or 25.
int closeBiosMapping(Session& session);
/// Opens the flash service (command 0x20); 0 or 34.
int openFlashService(Session& session);
/// Sends the close command without waiting when a session is open.
void closeFlashService(Session& session);
/// The request-frame version the BIOS answered during discovery; 0 when none.
std::uint32_t frameVersion(const Session& session);
/// Writes one byte to the flash interface's SMI command port.
void writeSmiCommandPort(Session& session, std::uint8_t value);

/// Physical memory that discovery maps.
inline constexpr std::uint32_t kFSegmentAddress = 0xF0000;
inline constexpr std::uint32_t kSegmentMapLength = 0xFFFF;
inline constexpr std::uint32_t kSmiBufferSize = 1024;
inline constexpr std::uint8_t kCmosDefaultsSmiValue = 0x60;

}  // namespace platform
