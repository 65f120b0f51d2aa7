// Block calls and request frames against a small stand-in for the BIOS's flash service.
#include "platform/flash_calls.h"

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "platform/flash_interface.h"
#include "support/run_fixture.h"

namespace platform {
namespace {

using testing_support::RunFixture;

constexpr std::uint16_t kPort = 0xB2;
constexpr std::uint32_t kParameters = 0x100;

/// Serves the parameter block and the SMI buffer like a BIOS would, over a 64 KB flash.
class StandInBios : public HardwareAccess {
public:
    std::vector<std::uint8_t> segment = std::vector<std::uint8_t>(0x10000, 0);
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1024, 0);
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(0x10000, 0xFF);
    std::vector<std::uint8_t> commands;
    bool stuck = false;        // never changes the status byte
    bool corruptReads = false; // answers a read with a wrong checksum
    std::uint16_t frameVersion = 0x200;
    std::vector<std::uint8_t> lastFrame;

    std::uint8_t* mapPhysicalMemory(std::uint32_t, std::uint32_t) override { return segment.data(); }
    bool allocContiguousBuffer(std::uint32_t, ContiguousBuffer&) override { return false; }
    bool freeContiguousBuffer() override { return true; }
    bool readPortByte(std::uint16_t, std::uint8_t& value) override {
        value = 0;
        return true;
    }
    bool writePortByte(std::uint16_t port, std::uint8_t value) override {
        if (port != kPort) return false;
        commands.push_back(value);
        if (stuck) return true;
        std::uint8_t* block = segment.data() + kParameters;
        base::ByteReader r({block, parameter::kSize});
        r.u32le();
        std::uint32_t address = r.u32le();
        std::uint32_t length = r.u32le();
        std::uint8_t status = 0;
        if (value == command::kRead && address + 1024 <= flash.size()) {
            std::copy_n(flash.begin() + address, 1024, buffer.begin());
            std::uint32_t sum = unitChecksum(buffer) ^ (corruptReads ? 1u : 0u);
            for (int i = 0; i < 4; ++i) block[parameter::kChecksum + i] = static_cast<std::uint8_t>(sum >> (8 * i));
        } else if (value == command::kWrite && address + 1024 <= flash.size()) {
            for (std::size_t i = 0; i < 1024; ++i) flash[address + i] &= buffer[i];  // NOR: only clears bits
        } else if (value == command::kErase && address + length <= flash.size()) {
            std::fill_n(flash.begin() + address, length, 0xFF);
        } else if (value != command::kOpen && value != command::kClose) {
            status = 1;
        }
        block[parameter::kStatus] = status;
        return true;
    }
    std::uint16_t raiseSmi(std::uint16_t port, std::uint8_t value, std::uint32_t) override {
        if (port != kPort || value != kFrameSmiValue) return 0;
        lastFrame.assign(buffer.begin(), buffer.end());
        if (frameVersion != 0) {
            buffer[4] = static_cast<std::uint8_t>(frameVersion);
            buffer[5] = static_cast<std::uint8_t>(frameVersion >> 8);
            buffer[12] |= 1;
        }
        return 1;
    }
};

struct FlashFixture : RunFixture {
    FlashFixture() {
        session.hardware = &bios;
        FlashState& s = session.flash;
        s.segmentF000 = {bios.segment.data(), 0xFFFF};
        s.parameterOffset = kParameters;
        s.smiPort = kPort;
        s.smiBuffer = {bios.buffer.data(), 0x1234000, 1024};
        s.flashSize = 0x10000;
    }
    StandInBios bios;
};

TEST(FlashCalls, ReadWholeKilobytesOnlyWithAProgressCallEach) {
    for (std::uint32_t length : {0x3400u, 0x3500u}) {
        SCOPED_TRACE(length);
        FlashFixture f;
        for (std::size_t i = 0; i < f.bios.flash.size(); ++i) f.bios.flash[i] = static_cast<std::uint8_t>(i * 7);
        std::vector<std::uint8_t> out(length, 0xEE);
        std::vector<std::uint32_t> positions;
        EXPECT_TRUE(readFlash(f.session, 0x1000, out, [&](std::uint32_t position, std::uint32_t total, std::uint32_t whole) {
            positions.push_back(position);
            EXPECT_EQ(total, 0x10000u);
            EXPECT_EQ(whole, length);
        }));
        EXPECT_EQ(f.bios.commands, std::vector<std::uint8_t>(13, command::kRead));
        ASSERT_EQ(positions.size(), 13u);
        EXPECT_EQ(positions.back(), 0x1000u + 12 * 1024);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 0x3400, f.bios.flash.begin() + 0x1000));
        if (length > 0x3400) {
            EXPECT_EQ(out[0x3400], 0xEE);  // the remainder is not read
        }
    }
}

TEST(FlashCalls, EraseWriteVerifyRoundTrip) {
    FlashFixture f;
    std::vector<std::uint8_t> data(0x800);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    std::fill(f.bios.flash.begin(), f.bios.flash.end(), 0);
    EXPECT_TRUE(eraseFlash(f.session, 0x2000, 0x1000, nullptr));
    EXPECT_TRUE(writeFlash(f.session, 0x2000, data, nullptr));
    EXPECT_TRUE(verifyFlash(f.session, 0x2000, data, nullptr));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), f.bios.flash.begin() + 0x2000));
    data[0x401] ^= 0xFF;
    EXPECT_FALSE(verifyFlash(f.session, 0x2000, data, nullptr));
    EXPECT_EQ(f.bios.commands, (std::vector<std::uint8_t>{0x22, 0x23, 0x23, 0x21, 0x21, 0x21, 0x21}));
}

TEST(FlashCalls, AReadWithAWrongChecksumFails) {
    FlashFixture f;
    f.bios.corruptReads = true;
    std::vector<std::uint8_t> out(1024);
    EXPECT_FALSE(readFlash(f.session, 0, out, nullptr));
}

TEST(FlashCalls, AStuckBiosFailsEachCallAfterOneSecond) {
    FlashFixture f;
    f.bios.stuck = true;
    const std::uint32_t before = f.system.tickCount();
    EXPECT_FALSE(callService(f.session, command::kErase, true));
    EXPECT_GE(f.system.tickCount() - before, 1000u);
    EXPECT_LT(f.system.tickCount() - before, 1010u);
    EXPECT_EQ(f.session.flash.segmentF000.base[kParameters + parameter::kStatus], 0xAA);
    EXPECT_EQ(openFlashService(f.session), 34);
    EXPECT_FALSE(f.session.flash.serviceOpen);
}

TEST(FlashCalls, SessionOpenWritesTheBufferAddressAndCloseDoesNotWait) {
    FlashFixture f;
    EXPECT_EQ(openFlashService(f.session), 0);
    EXPECT_TRUE(f.session.flash.serviceOpen);
    base::ByteReader r({f.bios.segment.data() + kParameters, 4});
    EXPECT_EQ(r.u32le(), 0x1234000u);
    f.bios.stuck = true;  // the close command is sent without waiting
    closeFlashService(f.session);
    closeFlashService(f.session);  // a second close sends nothing
    EXPECT_EQ(f.bios.commands, (std::vector<std::uint8_t>{command::kOpen, command::kClose}));
    EXPECT_FALSE(f.session.flash.serviceOpen);
}

TEST(FlashCalls, CallsFailWhenThereIsNoParameterBlockInsideTheSegment) {
    FlashFixture f;
    f.session.flash.parameterOffset = 0xFFF0;  // 17 bytes do not fit before 0xFFFF
    EXPECT_FALSE(callService(f.session, command::kOpen, true));
    std::vector<std::uint8_t> out(1024);
    EXPECT_FALSE(readFlash(f.session, 0, out, nullptr));
    EXPECT_TRUE(f.bios.commands.empty());
}

TEST(Frames, LayoutOfBothVersions) {
    Frame v2 = buildFrame(0x200, 0x04000000);
    addItem(v2, 0x55, 1);
    EXPECT_EQ(v2.length, 22u);
    closeItem(v2, 0x55, 1);
    EXPECT_EQ(v2.length, 64u);
    base::ByteReader r(v2.bytes);
    EXPECT_EQ(r.u32le(), 0x4442464Fu);
    EXPECT_EQ(r.u16le(), 0x200);
    EXPECT_EQ(r.u16le(), 64);
    EXPECT_EQ(r.u32le(), 0x04000000u);
    EXPECT_EQ(r.u16le(), 0);
    EXPECT_EQ(r.u16le(), 18);
    EXPECT_EQ(r.u16le(), 2);
    EXPECT_EQ(r.u8(), 0x55);
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.u16le(), 38);
    r.seek(60);
    EXPECT_EQ(r.u32le(), kFrameMarker);

    Frame v1 = buildFrame(0x100, 0x80000000);
    addItem(v1, 0x50, 2);
    EXPECT_EQ(v1.length, 16u);
    EXPECT_EQ(v1.bytes[14], 0x50);
    EXPECT_EQ(v1.bytes[15], 2);
    closeItem(v1, 0x50, 2);
    EXPECT_EQ(v1.length, 38u);
    base::ByteReader marker(std::span<const std::uint8_t>(v1.bytes).subspan(34, 4));
    EXPECT_EQ(marker.u32le(), kFrameMarker);

    Frame other = buildFrame(0x100, 0);
    addItem(other, 0x7E, 3);  // a type outside the list: the marker follows the header
    closeItem(other, 0x7E, 3);
    EXPECT_EQ(other.length, 20u);
}

TEST(Frames, ItemsNeverRunPastTheWorkBuffer) {
    Frame frame = buildFrame(0x200, 0);
    for (int i = 0; i < 40; ++i) {
        addItem(frame, 0x55, 255);
        closeItem(frame, 0x55, 255);
    }
    EXPECT_LE(frame.length, 1024u);
    EXPECT_EQ(frame.bytes.size(), 1024u);
}

TEST(Frames, VersionProbe) {
    for (std::uint16_t answer : {std::uint16_t{0x100}, std::uint16_t{0x200}, std::uint16_t{0}}) {
        SCOPED_TRACE(answer);
        FlashFixture f;
        f.bios.frameVersion = answer;
        const std::uint64_t slept = f.system.sleptMs;
        EXPECT_EQ(probeFrameVersion(f.session), answer);
        EXPECT_EQ(f.system.sleptMs - slept, 100u);
        base::ByteReader r(f.bios.lastFrame);
        EXPECT_EQ(r.u32le(), 0x4442464Fu);
        EXPECT_EQ(r.u16le(), 0);   // version 0 in the probe itself
        EXPECT_EQ(r.u16le(), 18);  // 14 and the marker
        r.seek(14);
        EXPECT_EQ(r.u32le(), kFrameMarker);
    }
}

}  // namespace
}  // namespace platform
