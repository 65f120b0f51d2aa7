// The CMOS options: the checksum through the CMOS index and data ports, the defaults through
// the BIOS's CMOS-defaults interface (SMI value 0x60 with a request in the SMI buffer), and the
// layout check with its question.
#include "update/cmos.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "core/flash_guards.h"
#include "core/output.h"
#include "options/slots.h"
#include "platform/flash_interface.h"
#include "platform/hardware_access.h"
#include "rom/setup_data.h"
#include "update/ma_information.h"
#include "update/session.h"

namespace update {
namespace {

namespace slot = options::slot;

constexpr std::uint16_t kCmosIndexPort = 0x70;
constexpr std::uint16_t kCmosDataPort = 0x71;

// the functions of the CMOS-defaults interface
constexpr std::uint16_t kGetSize = 0;
constexpr std::uint16_t kReadCmos = 1;
constexpr std::uint16_t kWriteCmos = 2;
constexpr std::uint16_t kGetDefaults = 4;
constexpr std::uint16_t kLoadDefaults = 9;
// where the data lies in the SMI buffer, behind the request's header
constexpr std::uint32_t kShortHeader = 6;  // u16 function, u32 data pointer
constexpr std::uint32_t kLongHeader = 8;   // u16 function, u16 selector or length, u32 data pointer

// the /Ln masks: /L0 gives 1, /L1 2, /L2 4, /L3 8
constexpr std::uint32_t kSystemOptimal = 1;
constexpr std::uint32_t kSystemFailsafe = 2;
constexpr std::uint32_t kFileOptimal = 4;
constexpr std::uint32_t kFileFailsafe = 8;

bool given(const Session& session, int option) { return session.options.table.isGiven(option); }

std::optional<std::uint8_t> readCmos(Session& session, std::uint8_t reg) {
    platform::HardwareAccess* hardware = session.hardware;
    std::uint8_t value = 0;
    if (!hardware || !hardware->writePortByte(kCmosIndexPort, reg) || !hardware->readPortByte(kCmosDataPort, value))
        return std::nullopt;
    return value;
}

/// A register read for a change: 0, 53 when the driver's write of the index fails, 52 when its
/// read of the data port does.
int readRegister(Session& session, std::uint8_t reg, std::uint8_t& value) {
    platform::HardwareAccess* hardware = session.hardware;
    if (!hardware || !hardware->writePortByte(kCmosIndexPort, reg)) return err::kWriteCmos;
    if (!hardware->readPortByte(kCmosDataPort, value)) return err::kReadCmos;
    return 0;
}

/// 0, or 53 when the driver's write of the index or of the value fails.
int writeRegister(Session& session, std::uint8_t reg, std::uint8_t value) {
    platform::HardwareAccess* hardware = session.hardware;
    if (!hardware || !hardware->writePortByte(kCmosIndexPort, reg) || !hardware->writePortByte(kCmosDataPort, value))
        return err::kWriteCmos;
    return 0;
}

/// The SMI buffer as the CMOS-defaults requests use it; empty when the probe found no interface
/// (or the cleanup forgot it) or there is no buffer to send a request in.
std::span<std::uint8_t> requestBuffer(Session& session) {
    const platform::ContiguousBuffer& buffer = session.flash.smiBuffer;
    if (!session.hardware || !session.flash.cmosDefaults.armed || !buffer.user || buffer.length < kLongHeader)
        return {};
    return {buffer.user, buffer.length};
}

/// Places the header (and the data behind it) at the start of the SMI buffer and raises the
/// SMI; true when the BIOS answered status 0. A board that lost its power answers nothing.
bool sendRequest(Session& session, std::span<const std::uint8_t> request) {
    std::span<std::uint8_t> buffer = requestBuffer(session);
    if (buffer.empty() || request.size() > buffer.size()) return false;
    std::copy(request.begin(), request.end(), buffer.begin());
    const platform::FlashState& s = session.flash;
    const std::uint16_t status =
        session.hardware->raiseSmi(s.smiPort, platform::kCmosDefaultsSmiValue, s.smiBuffer.physical);
    return status == 0 && !session.hardware->boardPowerLost();
}

/// /L0 and /L1: the BIOS's current optimal or failsafe defaults, read and written back
/// through the interface.
int loadSystemDefaults(Session& session, bool optimal) {
    std::span<std::uint8_t> buffer = requestBuffer(session);
    if (buffer.empty()) return err::kGetCmosSize;
    const std::uint32_t physical = session.flash.smiBuffer.physical;

    base::ByteWriter sizeRequest;
    sizeRequest.u16le(kGetSize).u32le(physical + kShortHeader).u16le(0);
    if (!sendRequest(session, sizeRequest.data())) return err::kGetCmosSize;
    // no size (also a buffer too short to hold one) is the BIOS giving none: refused
    const std::uint16_t size = base::load16le(buffer, kShortHeader).value_or(0);
    if (size == 0) return err::kGetCmosSize;
    // every function's data must fit behind its header in the SMI buffer
    if (size > buffer.size() - kLongHeader) return err::kLoadCmosDefaults;
    std::vector<std::uint8_t> image(size);

    base::ByteWriter readRequest;
    readRequest.u16le(kReadCmos).u32le(physical + kShortHeader);
    if (!sendRequest(session, readRequest.data())) return err::kReadCmos;
    std::copy_n(buffer.begin() + kShortHeader, size, image.begin());

    base::ByteWriter defaultsRequest;
    defaultsRequest.u16le(kGetDefaults).u16le(optimal ? 1 : 0).u32le(physical + kLongHeader);
    if (!sendRequest(session, defaultsRequest.data()))
        return optimal ? err::kLoadOptimalDefault : err::kLoadFailsafeDefault;
    std::copy_n(buffer.begin() + kLongHeader, size, image.begin());

    base::ByteWriter writeRequest;
    writeRequest.u16le(kWriteCmos).u32le(physical + kShortHeader).bytes(image);
    if (!sendRequest(session, writeRequest.data())) return err::kWriteCmos;

    core::print(session, optimal ? "- System Optimal CMOS defaults were loaded.\n"
                                 : "- System Failsafe CMOS defaults were loaded.\n");
    return 0;
}

/// /L2 and /L3: the optimal or failsafe image built from the ROM file's setup data.
int loadFileDefaults(Session& session, bool optimal) {
    if (session.rom.image.meOnly) {
        core::print(session, "- Warning: Can't use the load CMOS defaults when using ME firmware single file. "
                             "Load CMOS canceled.\n");
        return 0;
    }
    // without a ROM file there are no file defaults to send
    if (!session.rom.model) return err::kLoadCmosDefaults;
    const rom::RomSetupDefaults setup = rom::ReadRomSetupDefaults(*session.rom.model);
    if (setup.code != 0) return setup.code;
    const std::vector<std::uint8_t>& image = optimal ? setup.defaults.optimal : setup.defaults.failsafe;
    // the BIOS takes the registers up to the end of the second checksum range, never more than
    // the image holds
    const std::size_t length = std::min<std::size_t>(std::size_t{setup.defaults.checksumEnd} + 1, image.size());
    std::span<std::uint8_t> buffer = requestBuffer(session);
    if (buffer.empty() || length > buffer.size() - kLongHeader) return err::kLoadCmosDefaults;

    base::ByteWriter request;
    request.u16le(kLoadDefaults)
        .u16le(static_cast<std::uint16_t>(length))
        .u32le(session.flash.smiBuffer.physical + kLongHeader)
        .bytes(std::span(image).first(length));
    if (!sendRequest(session, request.data())) return err::kLoadCmosDefaults;

    core::print(session, optimal ? "- ROM file Optimal CMOS defaults were loaded.\n"
                                 : "- ROM file Failsafe CMOS defaults were loaded.\n");
    return 0;
}

}  // namespace

int DestroyCmosChecksum(Session& session) {
    std::uint8_t status = 0, high = 0;
    int code = readRegister(session, kCmosStatusRegister, status);
    if (code == 0) code = writeRegister(session, kCmosStatusRegister, static_cast<std::uint8_t>(status | kCmosBadChecksum));
    const bool statusWritten = code == 0;
    if (code == 0) code = readRegister(session, kCmosChecksumHigh, high);
    if (code == 0) code = writeRegister(session, kCmosChecksumHigh, static_cast<std::uint8_t>(~high));
    if (code == 0) {
        core::print(session, "- CMOS checksum destroyed\n");
        return 0;
    }
    // the checksum's high byte is written last: when anything failed it holds what it held, and
    // the status register gets its own value back
    if (statusWritten) (void)writeRegister(session, kCmosStatusRegister, status);
    core::print(session, "- CMOS checksum not changed\n");
    return code;
}

int LoadCmosDefaults(Session& session) {
    switch (session.options.table.numbers(slot::kLoadCmos)) {
    case kSystemOptimal: return loadSystemDefaults(session, true);
    case kSystemFailsafe: return loadSystemDefaults(session, false);
    case kFileOptimal: return loadFileDefaults(session, true);
    case kFileFailsafe: return loadFileDefaults(session, false);
    default: return err::kInvalidLoadCmos;  // none, or several /L together
    }
}

int CheckCmosLayout(Session& session, bool guiMode) {
    // /MAI programs nothing: the MA step after this one takes back /P, and an answer that gave
    // /C would write the CMOS in a run that asked for no password
    if (showsMaInformation(session)) return 0;
    if (given(session, slot::kSanta) || given(session, slot::kIgnoreCmosLayout) || given(session, slot::kQuiet) ||
        !given(session, slot::kMainBios) || !session.rom.image.exists() || !session.rom.model ||
        (given(session, slot::kBootBlock) && given(session, slot::kDestroyCmos)))
        return 0;
    const rom::LayoutChecksum file = rom::GetLayoutChecksum(*session.rom.model);
    if (!file.ok()) return 0;
    // a register that cannot be read does not show that the layouts agree
    if (readCmos(session, kCmosLayoutRegister) == file.checksum) return 0;

    // the flash service stays closed while the user is asked, so that the EC is not held waiting
    bool reopen = false;
    if (!guiMode && session.flash.ecPresent && session.flash.serviceOpen) {
        platform::closeFlashService(session);
        reopen = true;
    }
    core::blockUserInput(session, false);
    const bool bootBlockGiven = given(session, slot::kBootBlock);
    core::FrontEnd& asker = guiMode ? *session.frontEnds.gui : session.frontEnds.console;
    const core::CmosLayoutAnswer answer = asker.askCmosLayoutChange(session, bootBlockGiven);
    if (answer == core::CmosLayoutAnswer::Quit) return err::kUpdateCancel;
    if (answer == core::CmosLayoutAnswer::Accept) {
        // the boot block is programmed with the rest, no defaults are loaded, and the stage
        // after programming destroys the CMOS checksum
        options::OptionTable& table = session.options.table;
        table.giveByRun(slot::kBootBlock);
        table.withdraw(slot::kLoadCmos);
        table.giveByRun(slot::kDestroyCmos);
    }
    core::blockUserInput(session, true);
    if (reopen) {
        if (int code = platform::openFlashService(session); code != 0) return code;
    }
    core::print(session, "\n");
    return 0;
}

}  // namespace update
