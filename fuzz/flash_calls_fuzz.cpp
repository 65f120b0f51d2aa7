// Fuzzes the request frames and the flash service's answers: frames of any version built
// from the input's items (nothing may be written past the 1024-byte work buffer), sent with
// the input's SMI answers, the version probe on its answer, and block reads and verifies on
// the service's answers (status, data and checksum).
//
// Input: the frame version, the number of items (up to 16) and each item's type and count,
// the read's length in KB (up to 64) plus a remainder byte count, its address, the first
// failing read and its status, flags (1 the failing read gives a wrong checksum), then the
// patches (flash contents from the base 0xF0000 and the SMI answers).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bios_fuzz_support.h"
#include "app/session.h"
#include "os/fake_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input in({data, size});
    const std::uint16_t version = in.u16();
    platform::Frame frame = platform::buildFrame(version, in.u32());
    const int items = in.u8() % 17;
    for (int i = 0; i < items; ++i) {
        const std::uint8_t type = in.u8();
        const std::uint8_t count = in.u8();
        platform::addItem(frame, type, count);
        platform::closeItem(frame, type, count);
        if (frame.bytes.size() != 1024 || frame.length > frame.bytes.size()) __builtin_trap();
        if ((frame.bytes[6] | (frame.bytes[7] << 8)) != static_cast<int>(frame.length)) __builtin_trap();
    }
    const std::uint32_t readLength = (in.u8() % 65) * platform::kUnit + in.u8();
    const std::uint32_t readAddress = in.u32();

    os::FakeSystem system;
    app::Session session(system, base::Language::English);
    platform::FlashState& s = session.flash;
    fuzzing::Machine machine;
    fuzzing::Hardware hardware(machine, s);
    session.hardware = &hardware;
    hardware.failingRead = in.u8();
    hardware.readStatus = in.u8();
    hardware.badChecksum = (in.u8() & 1) != 0;
    fuzzing::applyPatches(in, machine);

    std::vector<std::uint8_t> parameters(platform::parameter::kSize, 0);
    s.segmentF000 = {parameters.data(), static_cast<std::uint32_t>(parameters.size())};
    s.smiPort = 0xB2;
    s.flashSize = 0x10000;
    s.flashBase = 0xF0000;
    if (!hardware.allocContiguousBuffer(platform::kSmiBufferSize, s.smiBuffer)) return 0;

    try {
        if (platform::sendFrame(session, frame) && frame.bytes.size() != 1024) __builtin_trap();
        (void)frame.handled();
        s.frameVersion = platform::probeFrameVersion(session);
        std::vector<std::uint8_t> out(readLength, 0);
        if (platform::readFlash(session, readAddress, out, {})) {
            // what was read is the flash as the service gave it
            for (std::size_t i = 0; i < out.size() / platform::kUnit * platform::kUnit; ++i) {
                const std::uint64_t at = std::uint64_t{readAddress} + i - s.flashBase;
                const std::uint8_t expected = readAddress + i >= s.flashBase && at < machine.flash.size() ? machine.flash[at] : 0xFF;
                if (readAddress + std::uint64_t{i} <= 0xFFFFFFFFu && out[i] != expected) __builtin_trap();
            }
        }
        (void)platform::verifyFlash(session, readAddress, out, {});
    } catch (const os::ProcessExit&) {
    }
    (void)hardware.freeContiguousBuffer();
    return 0;
}
