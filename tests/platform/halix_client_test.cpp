// The HALIX client: the request buffers byte for byte, the codes of both driver kinds, the
// contiguous-buffer record and the failures.
#include "platform/halix_client.h"

#include <gtest/gtest.h>

#include "platform/driver.h"
#include "support/run_fixture.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::RunFixture;

/// A session whose driver is loaded on the fake Windows, of the NT or the 9x line.
struct LoadedDriver : RunFixture {
    explicit LoadedDriver(bool nt) {
        useBoard(nullptr);  // the driver under test serves the hardware, not a simulated board
        if (!nt) system.version.platformId = 1;
        EXPECT_TRUE(openHardwareBackend(session));
        client = session.driver.halix.get();
        system.ioControls.clear();
    }
    /// The driver fills in the answer bytes at the offset and returns the byte count.
    void answer(std::size_t offset, Bytes bytes, std::uint32_t returned = 1) {
        system.driver = [=](std::uint32_t, std::span<std::uint8_t> buffer) -> std::optional<std::uint32_t> {
            std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
            return returned;
        };
    }
    HalixClient* client = nullptr;
};

TEST(HalixClient, RequestBuffersAndCodesOfBothDriverKinds) {
    for (bool nt : {true, false}) {
        SCOPED_TRACE(nt ? "NT" : "9x");
        const HalixCodes& codes = nt ? kHalixNtCodes : kHalix9xCodes;
        LoadedDriver d(nt);
        ASSERT_NE(d.client, nullptr);
        EXPECT_EQ(d.session.hardware, d.client);

        d.answer(16, {0x00, 0x10, 0x00, 0x7F}, 20);
        EXPECT_EQ(d.client->mapPhysicalMemory(0xF0000, 0xFFFF), reinterpret_cast<std::uint8_t*>(0x7F001000));
        d.answer(12, {0x5A, 0xEE});
        std::uint8_t value = 0;
        EXPECT_TRUE(d.client->readPortByte(0x71, value));
        EXPECT_EQ(value, 0x5A);  // only the low byte at 12 counts
        d.system.driver = nullptr;
        EXPECT_TRUE(d.client->writePortByte(0x70, 0x8F));
        d.answer(20, {0x34, 0x12});
        EXPECT_EQ(d.client->raiseSmi(0xB2, 0x26, 0x00123000), 0x1234);

        const std::vector<os::FakeSystem::IoControl>& sent = d.system.ioControls;
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[0].code, codes.mapPhysicalMemory);
        EXPECT_EQ(sent[0].input, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x00, 0x00, 0x0F, 0x00, 0, 0, 0, 0}));
        EXPECT_EQ(sent[1].code, codes.readPortByte);
        EXPECT_EQ(sent[1].input, (Bytes{0x71, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(sent[2].code, codes.writePortByte);
        EXPECT_EQ(sent[2].input, (Bytes{0x70, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x8F, 0, 0, 0}));
        EXPECT_EQ(sent[3].code, codes.raiseSmi);
        EXPECT_EQ(sent[3].input, (Bytes{0xB2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x26, 0, 0, 0, 0x00, 0x30, 0x12, 0x00,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST(HalixClient, MappingAddressIsSignExtended) {
    EXPECT_EQ(userAddressFromDriver(0x7FFF0000), reinterpret_cast<std::uint8_t*>(std::intptr_t{0x7FFF0000}));
    // a 64-bit process sees 0x80001000 as 0xFFFFFFFF80001000; a 32-bit one as it is
    auto expected = static_cast<std::intptr_t>(std::int32_t{-0x7FFFF000});
    EXPECT_EQ(userAddressFromDriver(0x80001000), reinterpret_cast<std::uint8_t*>(expected));
    LoadedDriver d(true);
    d.answer(16, {0x00, 0x10, 0x00, 0x80}, 20);
    EXPECT_EQ(d.client->mapPhysicalMemory(0xE0000, 0x10000), reinterpret_cast<std::uint8_t*>(expected));
}

TEST(HalixClient, ContiguousBufferRecordIsSentBackToFreeIt) {
    LoadedDriver d(true);
    d.answer(4, {0x00, 0x20, 0x40, 0x00, 0x00, 0x30, 0x12, 0x00});  // user 0x402000, physical 0x123000
    ContiguousBuffer buffer;
    ASSERT_TRUE(d.client->allocContiguousBuffer(0x1000, buffer));
    EXPECT_EQ(buffer.physical, 0x123000u);
    EXPECT_EQ(buffer.length, 0x1000u);
    EXPECT_EQ(buffer.user, reinterpret_cast<std::uint8_t*>(std::intptr_t{0x402000}));
    const Bytes request{0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x1F, 1};
    Bytes record = request;
    std::copy_n(Bytes{0x00, 0x20, 0x40, 0x00, 0x00, 0x30, 0x12, 0x00}.begin(), 8, record.begin() + 4);
    EXPECT_TRUE(d.client->freeContiguousBuffer());
    EXPECT_TRUE(d.client->freeContiguousBuffer());  // nothing held: nothing sent
    ASSERT_EQ(d.system.ioControls.size(), 2u);
    EXPECT_EQ(d.system.ioControls[0].code, kHalixNtCodes.allocContiguousBuffer);
    EXPECT_EQ(d.system.ioControls[0].input, request);
    EXPECT_EQ(d.system.ioControls[1].code, kHalixNtCodes.freeContiguousBuffer);
    EXPECT_EQ(d.system.ioControls[1].input, record);
}

TEST(HalixClient, FailuresAreFalseOrZero) {
    struct Case {
        const char* name;
        std::function<void(os::FakeSystem&)> script;
    };
    const Case cases[] = {
        {"DeviceIoControl fails", [](os::FakeSystem& s) { s.failing.insert("DeviceIoControl"); }},
        // success without bytes or without a physical address does not count for those requests
        {"nothing returned", [](os::FakeSystem& s) {
             s.driver = [](std::uint32_t, std::span<std::uint8_t>) -> std::optional<std::uint32_t> { return 0; };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedDriver d(true);
        c.script(d.system);
        bool deviceFails = d.system.failing.contains("DeviceIoControl");
        EXPECT_EQ(d.client->mapPhysicalMemory(0xF0000, 0xFFFF), nullptr);
        ContiguousBuffer buffer;
        EXPECT_FALSE(d.client->allocContiguousBuffer(0x1000, buffer));
        EXPECT_FALSE(d.client->bufferHeld());
        std::size_t sent = d.system.ioControls.size();
        EXPECT_TRUE(d.client->freeContiguousBuffer());  // the failed allocation holds nothing
        EXPECT_EQ(d.system.ioControls.size(), sent);
        std::uint8_t value = 0x77;
        EXPECT_EQ(d.client->readPortByte(0x71, value), !deviceFails);
        EXPECT_EQ(d.client->writePortByte(0x70, 1), !deviceFails);
        EXPECT_EQ(d.client->raiseSmi(0xB2, 0x26, 0x1000), 0);
        EXPECT_EQ(d.system.console,
                  deviceFails ? "Driver \"HALIX\" status: Unable to access port\n" : "");
    }
}

}  // namespace
}  // namespace platform
