// The driver's request checks as tables: every request with good, short and long buffers,
// addresses inside, on the edge of and outside the ranges it maps, allowed and refused ports,
// and buffers that are not the handle's own; each refusal touches nothing.
#include "driver/halix_policy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/driver.h"
#include "platform/halix_client.h"
#include "support/run_fixture.h"

namespace halix {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kSmiPort = 0xB2;
constexpr std::uint16_t kRuntimeSegment = 0xE000;  // physical 0xE0000
constexpr std::uint32_t kRuntimePhysical = 0xE0000;
constexpr std::uint32_t kBelow512M = 0x1FFFFFFF;

/// Records what the checks let through; answers with addresses of its choice.
struct FakeHardware final : Hardware {
    bool mapIntoCaller(std::uint32_t physical, std::uint32_t length, std::uint32_t& user) override {
        calls.push_back("map " + std::to_string(physical) + " " + std::to_string(length));
        user = nextUser;
        return mapWorks;
    }
    void unmapFromCaller(std::uint32_t user) override { calls.push_back("unmap " + std::to_string(user)); }
    bool allocateContiguous(std::uint32_t length, std::uint32_t highest, std::uint32_t& user,
                            std::uint32_t& physical) override {
        calls.push_back("alloc " + std::to_string(length) + " " + std::to_string(highest));
        user = bufferUser;
        physical = bufferPhysical;
        return allocWorks;
    }
    void freeContiguous(std::uint32_t user) override { calls.push_back("free " + std::to_string(user)); }
    std::uint8_t readPort(std::uint16_t port) override {
        calls.push_back("in " + std::to_string(port));
        return 0x5A;
    }
    void writePort(std::uint16_t port, std::uint8_t value) override {
        calls.push_back("out " + std::to_string(port) + " " + std::to_string(value));
    }
    std::uint16_t raiseSmi(std::uint16_t port, std::uint8_t value, std::uint32_t physical) override {
        calls.push_back("smi " + std::to_string(port) + " " + std::to_string(value) + " " + std::to_string(physical));
        return 0x1234;
    }

    std::vector<std::string> calls;
    bool mapWorks = true;
    bool allocWorks = true;
    std::uint32_t nextUser = 0x00400000;
    std::uint32_t bufferUser = 0x00500000;
    std::uint32_t bufferPhysical = 0x00100000;
};

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

Bytes mapRequest(std::uint32_t physical, std::uint32_t length) {
    Bytes b(kMapRequestSize, 0);
    put32(b, kMapLength, length);
    put32(b, kMapPhysical, physical);
    return b;
}
Bytes allocRecord(std::uint32_t length, std::uint32_t highest = kBelow512M) {
    Bytes b(kBufferRecordSize, 0);
    put32(b, kBufferLength, length);
    put32(b, kBufferHighest, highest);
    b[kBufferMarker] = kBufferMarkerValue;
    return b;
}
Bytes portRequest(std::uint32_t port, std::uint8_t value = 0) {
    Bytes b(kPortRequestSize, 0);
    put32(b, kPortNumber, port);
    put32(b, kPortWidth, kPortWidthByte);
    b[kPortValue] = value;
    return b;
}
Bytes smiRequest(std::uint32_t port, std::uint8_t value, std::uint32_t physical) {
    Bytes b(kSmiRequestSize, 0);
    put32(b, kPortNumber, port);
    put32(b, kPortWidth, kPortWidthByte);
    b[kPortValue] = value;
    put32(b, kSmiBuffer, physical);
    return b;
}

/// A segment F0000h with "$ASF" at the offset, naming the runtime segment and the SMI port.
Bytes segmentWithAsf(std::uint32_t at, std::uint16_t runtime = kRuntimeSegment, std::uint16_t port = kSmiPort) {
    Bytes s(kSegmentMapLength, 0);
    std::memcpy(s.data() + at, "$ASF", 4);
    if (at + 14 <= s.size()) {
        s[at + 10] = static_cast<std::uint8_t>(runtime);
        s[at + 11] = static_cast<std::uint8_t>(runtime >> 8);
        s[at + 12] = static_cast<std::uint8_t>(port);
        s[at + 13] = static_cast<std::uint8_t>(port >> 8);
    }
    return s;
}

/// One handle of a loaded driver on a BIOS whose "$ASF" names port 0xB2 and segment 0xE000.
struct Handle {
    Handle() {
        const Bytes segment = segmentWithAsf(0x100);
        facts = findBiosFacts(segment.data(), static_cast<std::uint32_t>(segment.size()));
    }
    Completion send(std::uint32_t code, Bytes& buffer, bool fromOwner = true) {
        const auto size = static_cast<std::uint32_t>(buffer.size());
        return dispatch(code, buffer.data(), size, size, fromOwner, facts, state, hardware);
    }
    void allocate(std::uint32_t length = 1024) {
        Bytes record = allocRecord(length);
        ASSERT_EQ(send(kCodeAllocContiguousBuffer, record).status, Status::kSuccess);
        hardware.calls.clear();
    }
    BiosFacts facts;
    HandleState state;
    FakeHardware hardware;
};

struct Case {
    const char* name;
    std::uint32_t code;
    Bytes buffer;
    Status status;
    const char* call;  // what the hardware was asked to do; "" for nothing
    bool withBuffer = false;  // the handle holds a 1024-byte buffer at 0x100000 before the request
};

Bytes resized(Bytes b, std::size_t size) {
    b.resize(size, 0);
    return b;
}
Bytes with(Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}
Bytes with32(Bytes b, std::size_t at, std::uint32_t value) {
    put32(b, at, value);
    return b;
}

std::vector<Case> cases() {
    const Bytes map = mapRequest(kSegmentF000, kSegmentMapLength);
    const Bytes alloc = allocRecord(1024);
    const Bytes in = portRequest(kCmosDataPort);
    const Bytes out = portRequest(kCmosIndexPort, 0x0E);
    const Bytes smi = smiRequest(kSmiPort, 0x26, 0x00100000);
    Bytes held = allocRecord(1024);
    put32(held, kBufferUser, 0x00500000);
    put32(held, kBufferPhysical, 0x00100000);
    const Status ok = Status::kSuccess, denied = Status::kAccessDenied, invalid = Status::kInvalidParameter;
    return {
        // MapPhysicalMemory: the two ranges whole, nothing beside, before, after or inside them
        {"map F0000h", kCodeMapPhysicalMemory, map, ok, "map 983040 65535"},
        {"map runtime segment", kCodeMapPhysicalMemory, mapRequest(kRuntimePhysical, 0xFFFF), ok, "map 917504 65535"},
        {"map short buffer", kCodeMapPhysicalMemory, resized(map, 19), invalid, ""},
        {"map long buffer", kCodeMapPhysicalMemory, resized(map, 21), invalid, ""},
        {"map reserved u64 not 0", kCodeMapPhysicalMemory, with(map, 7, 1), invalid, ""},
        {"map one byte more", kCodeMapPhysicalMemory, mapRequest(kSegmentF000, 0x10000), denied, ""},
        {"map one byte less", kCodeMapPhysicalMemory, mapRequest(kSegmentF000, 0xFFFE), denied, ""},
        {"map one byte before F0000h", kCodeMapPhysicalMemory, mapRequest(0xEFFFF, 0xFFFF), denied, ""},
        {"map one byte into F0000h", kCodeMapPhysicalMemory, mapRequest(0xF0001, 0xFFFF), denied, ""},
        {"map one byte into runtime", kCodeMapPhysicalMemory, mapRequest(kRuntimePhysical + 1, 0xFFFF), denied, ""},
        {"map one byte before runtime", kCodeMapPhysicalMemory, mapRequest(kRuntimePhysical - 1, 0xFFFF), denied, ""},
        {"map physical 0", kCodeMapPhysicalMemory, mapRequest(0, 0xFFFF), denied, ""},
        {"map the flash part", kCodeMapPhysicalMemory, mapRequest(0xFFF00000, 0xFFFF), denied, ""},
        {"map length 0", kCodeMapPhysicalMemory, mapRequest(kSegmentF000, 0), denied, ""},
        {"map all memory", kCodeMapPhysicalMemory, mapRequest(0, 0xFFFFFFFF), denied, ""},

        // AllocContiguousBuffer: one buffer, no larger than the largest SMI buffer
        {"alloc 1 KB", kCodeAllocContiguousBuffer, alloc, ok, "alloc 1024 536870911"},
        {"alloc the EC transfer", kCodeAllocContiguousBuffer, allocRecord(5120), ok, "alloc 5120 536870911"},
        {"alloc the bound", kCodeAllocContiguousBuffer, allocRecord(kMaxContiguousBuffer), ok,
         "alloc 67173375 536870911"},
        {"alloc one byte above the bound", kCodeAllocContiguousBuffer, allocRecord(kMaxContiguousBuffer + 1), denied, ""},
        {"alloc 4 GB", kCodeAllocContiguousBuffer, allocRecord(0xFFFFFFFF), denied, ""},
        {"alloc length 0", kCodeAllocContiguousBuffer, allocRecord(0), invalid, ""},
        {"alloc highest address 0", kCodeAllocContiguousBuffer, allocRecord(1024, 0), invalid, ""},
        {"alloc short buffer", kCodeAllocContiguousBuffer, resized(alloc, 24), invalid, ""},
        {"alloc long buffer", kCodeAllocContiguousBuffer, resized(alloc, 26), invalid, ""},
        {"alloc marker not 1", kCodeAllocContiguousBuffer, with(alloc, kBufferMarker, 0), invalid, ""},
        {"alloc reserved not 0", kCodeAllocContiguousBuffer, with(alloc, 19, 1), invalid, ""},
        {"alloc a second buffer", kCodeAllocContiguousBuffer, alloc, denied, "", true},

        // FreeContiguousBuffer: only the record of the handle's own buffer
        {"free own buffer", kCodeFreeContiguousBuffer, held, ok, "free 5242880", true},
        {"free with none held", kCodeFreeContiguousBuffer, held, denied, ""},
        {"free foreign physical", kCodeFreeContiguousBuffer, with32(held, kBufferPhysical, 0x00101000), denied, "", true},
        {"free foreign user", kCodeFreeContiguousBuffer, with32(held, kBufferUser, 0x00501000), denied, "", true},
        {"free other length", kCodeFreeContiguousBuffer, with32(held, kBufferLength, 1025), denied, "", true},
        {"free short buffer", kCodeFreeContiguousBuffer, resized(held, 24), invalid, "", true},
        {"free long buffer", kCodeFreeContiguousBuffer, resized(held, 26), invalid, "", true},

        // ReadPortByte: the CMOS ports only
        {"read 0x71", kCodeReadPortByte, in, ok, "in 113"},
        {"read 0x70", kCodeReadPortByte, portRequest(kCmosIndexPort), ok, "in 112"},
        {"read 0x72", kCodeReadPortByte, portRequest(0x72), denied, ""},
        {"read 0x6F", kCodeReadPortByte, portRequest(0x6F), denied, ""},
        {"read the SMI port", kCodeReadPortByte, portRequest(kSmiPort), denied, ""},
        {"read 0xCF8", kCodeReadPortByte, portRequest(0xCF8), denied, ""},
        {"read port 0x10071", kCodeReadPortByte, portRequest(0x10071), denied, ""},
        {"read width 2", kCodeReadPortByte, with32(in, kPortWidth, 2), invalid, ""},
        {"read width 0", kCodeReadPortByte, with32(in, kPortWidth, 0), invalid, ""},
        {"read reserved not 0", kCodeReadPortByte, with32(in, kPortReserved, 1), invalid, ""},
        {"read short buffer", kCodeReadPortByte, resized(in, 15), invalid, ""},
        {"read long buffer", kCodeReadPortByte, resized(in, 17), invalid, ""},

        // WritePortByte: the CMOS ports and the SMI command port "$ASF" names
        {"write 0x70", kCodeWritePortByte, out, ok, "out 112 14"},
        {"write 0x71", kCodeWritePortByte, portRequest(kCmosDataPort, 0xFF), ok, "out 113 255"},
        {"write the SMI port", kCodeWritePortByte, portRequest(kSmiPort, 0x24), ok, "out 178 36"},
        {"write next to the SMI port", kCodeWritePortByte, portRequest(kSmiPort + 1, 0x24), denied, ""},
        {"write below the SMI port", kCodeWritePortByte, portRequest(kSmiPort - 1, 0x24), denied, ""},
        {"write 0xCF9", kCodeWritePortByte, portRequest(0xCF9, 0x06), denied, ""},
        {"write 0x64", kCodeWritePortByte, portRequest(0x64, 0xFE), denied, ""},
        {"write 0x72", kCodeWritePortByte, portRequest(0x72, 0), denied, ""},
        {"write port 0x100B2", kCodeWritePortByte, portRequest(0x100B2, 0x24), denied, ""},
        {"write width 4", kCodeWritePortByte, with32(out, kPortWidth, 4), invalid, ""},
        {"write reserved not 0", kCodeWritePortByte, with32(out, kPortReserved, 0x80), invalid, ""},
        {"write short buffer", kCodeWritePortByte, resized(out, 13), invalid, ""},
        {"write long buffer", kCodeWritePortByte, resized(out, 32), invalid, ""},

        // RaiseSmi: the SMI command port, with the handle's own buffer only
        {"smi own buffer", kCodeRaiseSmi, smi, ok, "smi 178 38 1048576", true},
        {"smi CMOS defaults", kCodeRaiseSmi, smiRequest(kSmiPort, 0x60, 0x00100000), ok, "smi 178 96 1048576", true},
        {"smi no buffer held", kCodeRaiseSmi, smi, denied, ""},
        {"smi foreign buffer", kCodeRaiseSmi, smiRequest(kSmiPort, 0x26, 0x00200000), denied, "", true},
        {"smi inside own buffer", kCodeRaiseSmi, smiRequest(kSmiPort, 0x26, 0x00100006), denied, "", true},
        {"smi buffer one page before", kCodeRaiseSmi, smiRequest(kSmiPort, 0x26, 0x000FF000), denied, "", true},
        {"smi buffer 0", kCodeRaiseSmi, smiRequest(kSmiPort, 0x26, 0), denied, "", true},
        {"smi other port", kCodeRaiseSmi, smiRequest(0xB3, 0x26, 0x00100000), denied, "", true},
        {"smi CMOS port", kCodeRaiseSmi, smiRequest(kCmosIndexPort, 0x26, 0x00100000), denied, "", true},
        {"smi width 2", kCodeRaiseSmi, with32(smi, kPortWidth, 2), invalid, "", true},
        {"smi reserved not 0", kCodeRaiseSmi, with32(smi, kPortReserved, 1), invalid, "", true},
        {"smi short buffer", kCodeRaiseSmi, resized(smi, 29), invalid, "", true},
        {"smi long buffer", kCodeRaiseSmi, resized(smi, 31), invalid, "", true},
        {"smi as long as a map", kCodeRaiseSmi, resized(smi, 20), invalid, "", true},

        // codes the driver does not serve, next to its own
        {"code 0", 0, Bytes(16, 0), Status::kInvalidDeviceRequest, ""},
        {"code below the first", kCodeAllocContiguousBuffer - 4, alloc, Status::kInvalidDeviceRequest, ""},
        {"code between two", kCodeReadPortByte - 4, in, Status::kInvalidDeviceRequest, ""},
        {"code after the last", kCodeRaiseSmi + 4, smi, Status::kInvalidDeviceRequest, "", true},
        {"code of another method", kCodeReadPortByte | 3, in, Status::kInvalidDeviceRequest, ""},
        {"9x code", 7, in, Status::kInvalidDeviceRequest, ""},
    };
}

TEST(HalixPolicy, EveryRequestWithGoodAndMalformedBuffersAndAddresses) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Handle h;
        if (c.withBuffer) h.allocate();
        Bytes buffer = c.buffer;
        const Completion done = h.send(c.code, buffer);
        EXPECT_EQ(done.status, c.status);
        if (done.status == Status::kSuccess) {
            EXPECT_EQ(done.bytesReturned, c.buffer.size());
            ASSERT_EQ(h.hardware.calls.size(), 1u);
            EXPECT_EQ(h.hardware.calls[0], c.call);
        } else {
            // a refusal touches nothing and hands back no byte
            EXPECT_EQ(done.bytesReturned, 0u);
            EXPECT_TRUE(h.hardware.calls.empty()) << h.hardware.calls[0];
            EXPECT_EQ(buffer, c.buffer);
        }
    }
}

TEST(HalixPolicy, ARequestFromAnotherProcessIsRefusedBeforeItsBufferIsRead) {
    for (const Case& c : cases()) {
        if (c.status != Status::kSuccess) continue;
        SCOPED_TRACE(c.name);
        Handle h;
        if (c.withBuffer) h.allocate();
        Bytes buffer = c.buffer;
        EXPECT_EQ(h.send(c.code, buffer, false).status, Status::kAccessDenied);
        EXPECT_TRUE(h.hardware.calls.empty());
    }
}

TEST(HalixPolicy, AnswersComeBackAtTheirOffsets) {
    Handle h;
    Bytes map = mapRequest(kSegmentF000, kSegmentMapLength);
    ASSERT_EQ(h.send(kCodeMapPhysicalMemory, map).status, Status::kSuccess);
    EXPECT_EQ(get32(map, kMapUser), 0x00400000u);

    Bytes record = allocRecord(1024);
    ASSERT_EQ(h.send(kCodeAllocContiguousBuffer, record).status, Status::kSuccess);
    EXPECT_EQ(get32(record, kBufferUser), 0x00500000u);
    EXPECT_EQ(get32(record, kBufferPhysical), 0x00100000u);

    Bytes in = portRequest(kCmosDataPort);
    put32(in, kPortValue, 0xFFFFFFFF);
    ASSERT_EQ(h.send(kCodeReadPortByte, in).status, Status::kSuccess);
    EXPECT_EQ(get32(in, kPortValue), 0x5Au);  // the byte read, the rest cleared

    Bytes smi = smiRequest(kSmiPort, 0x60, 0x00100000);
    ASSERT_EQ(h.send(kCodeRaiseSmi, smi).status, Status::kSuccess);
    EXPECT_EQ(smi[kSmiAnswer] | (smi[kSmiAnswer + 1] << 8), 0x1234);
}

TEST(HalixPolicy, MappingsBelongToTheHandleAndGoAtItsCleanup) {
    Handle h;
    Bytes f000 = mapRequest(kSegmentF000, kSegmentMapLength);
    ASSERT_EQ(h.send(kCodeMapPhysicalMemory, f000).status, Status::kSuccess);
    // the same range again gives the same view, no second mapping
    Bytes again = mapRequest(kSegmentF000, kSegmentMapLength);
    ASSERT_EQ(h.send(kCodeMapPhysicalMemory, again).status, Status::kSuccess);
    EXPECT_EQ(get32(again, kMapUser), 0x00400000u);
    h.hardware.nextUser = 0x00410000;
    Bytes runtime = mapRequest(kRuntimePhysical, kSegmentMapLength);
    ASSERT_EQ(h.send(kCodeMapPhysicalMemory, runtime).status, Status::kSuccess);
    EXPECT_EQ(get32(runtime, kMapUser), 0x00410000u);
    h.allocate();
    releaseHandle(h.state, h.hardware);
    EXPECT_EQ(h.hardware.calls, (std::vector<std::string>{"unmap 4194304", "unmap 4259840", "free 5242880"}));
    // the handle holds nothing any more: its buffer cannot be used for an SMI
    Bytes smi = smiRequest(kSmiPort, 0x26, 0x00100000);
    EXPECT_EQ(h.send(kCodeRaiseSmi, smi).status, Status::kAccessDenied);
}

TEST(HalixPolicy, RuntimeSegmentThatIsF0000hItselfIsOneMapping) {
    const Bytes segment = segmentWithAsf(0x20, 0xF000);
    Handle h;
    h.facts = findBiosFacts(segment.data(), static_cast<std::uint32_t>(segment.size()));
    Bytes first = mapRequest(kSegmentF000, kSegmentMapLength), second = first;
    ASSERT_EQ(h.send(kCodeMapPhysicalMemory, first).status, Status::kSuccess);
    ASSERT_EQ(h.send(kCodeMapPhysicalMemory, second).status, Status::kSuccess);
    EXPECT_EQ(h.hardware.calls.size(), 1u);
}

TEST(HalixPolicy, WhatTheSystemRefusesOrPlacesWrongIsACleanError) {
    struct Failure {
        const char* name;
        bool mapWorks, allocWorks;
        std::uint32_t user, physical;
        std::uint32_t code;
        const char* undo;
    };
    const Failure failures[] = {
        {"mapping refused (Wine)", false, true, 0x400000, 0x100000, kCodeMapPhysicalMemory, ""},
        {"mapping at 2 GB", true, true, 0x80000000, 0x100000, kCodeMapPhysicalMemory, "unmap 2147483648"},
        {"mapping at 0", true, true, 0, 0x100000, kCodeMapPhysicalMemory, "unmap 0"},
        {"allocation refused (Wine)", true, false, 0x400000, 0x100000, kCodeAllocContiguousBuffer, ""},
        {"buffer mapped at 2 GB", true, true, 0x80000000, 0x100000, kCodeAllocContiguousBuffer, "free 2147483648"},
        {"buffer above the highest address", true, true, 0x400000, 0x1FFFFE00, kCodeAllocContiguousBuffer, "free 4194304"},
        {"buffer at physical 0", true, true, 0x400000, 0, kCodeAllocContiguousBuffer, "free 4194304"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        Handle h;
        h.hardware.mapWorks = f.mapWorks;
        h.hardware.allocWorks = f.allocWorks;
        h.hardware.nextUser = h.hardware.bufferUser = f.user;
        h.hardware.bufferPhysical = f.physical;
        Bytes request = f.code == kCodeMapPhysicalMemory ? mapRequest(kSegmentF000, kSegmentMapLength) : allocRecord(1024);
        const Bytes sent = request;
        EXPECT_EQ(h.send(f.code, request).status, Status::kUnsuccessful);
        ASSERT_GE(h.hardware.calls.size(), 1u);
        EXPECT_EQ(h.hardware.calls.size() == 2 ? h.hardware.calls[1] : "", f.undo);
        EXPECT_EQ(request, sent);  // no address handed back
        // the handle holds nothing: a retry is served again
        h.hardware.calls.clear();
        releaseHandle(h.state, h.hardware);
        EXPECT_TRUE(h.hardware.calls.empty());
    }
}

TEST(HalixPolicy, BiosFactsComeFromTheFirstAsfHeader) {
    struct FactsCase {
        const char* name;
        Bytes segment;
        bool found;
        std::uint16_t port;
        std::uint32_t runtime;
    };
    Bytes twice = segmentWithAsf(0x40, 0xE000, 0xB2);
    Bytes later = segmentWithAsf(0x80, 0xD000, 0x2E);
    std::copy(later.begin() + 0x80, later.begin() + 0x80 + 14, twice.begin() + 0x80);
    const FactsCase table[] = {
        {"at 0", segmentWithAsf(0), true, 0xB2, 0xE0000},
        {"the first of two", twice, true, 0xB2, 0xE0000},
        {"last position, header fits", segmentWithAsf(0xFFFF - 14), true, 0xB2, 0xE0000},
        {"last position the search looks at", segmentWithAsf(0xFFFA), false, 0, 0},
        {"none", Bytes(kSegmentMapLength, 0), false, 0, 0},
    };
    for (const FactsCase& c : table) {
        SCOPED_TRACE(c.name);
        const BiosFacts facts = findBiosFacts(c.segment.data(), static_cast<std::uint32_t>(c.segment.size()));
        EXPECT_EQ(facts.found, c.found);
        EXPECT_EQ(facts.smiPort, c.port);
        EXPECT_EQ(facts.runtimeSegmentPhysical, c.runtime);
    }
    // without "$ASF" only F0000h maps and only the CMOS ports answer
    Handle h;
    h.facts = findBiosFacts(nullptr, 0);
    Bytes runtime = mapRequest(0, kSegmentMapLength), smiOut = portRequest(0, 0x20), f000 = mapRequest(kSegmentF000, kSegmentMapLength);
    EXPECT_EQ(h.send(kCodeMapPhysicalMemory, runtime).status, Status::kAccessDenied);
    EXPECT_EQ(h.send(kCodeWritePortByte, smiOut).status, Status::kAccessDenied);
    EXPECT_EQ(h.send(kCodeMapPhysicalMemory, f000).status, Status::kSuccess);
}

/// The program's own requests, as its driver client packs them, pass the driver's checks.
TEST(HalixPolicy, TheProgramsRequestsPass) {
    testing_support::RunFixture f;
    f.useBoard(nullptr);
    Handle h;
    std::vector<Status> statuses;
    f.system.driver = [&](std::uint32_t code, std::span<std::uint8_t> buffer) -> std::optional<std::uint32_t> {
        const auto size = static_cast<std::uint32_t>(buffer.size());
        const Completion done = dispatch(code, buffer.data(), size, size, true, h.facts, h.state, h.hardware);
        statuses.push_back(done.status);
        if (done.status != Status::kSuccess) return std::nullopt;
        return done.bytesReturned;
    };
    ASSERT_TRUE(platform::openHardwareBackend(f.session));
    platform::HardwareAccess& access = *f.session.driver.halix;
    EXPECT_NE(access.mapPhysicalMemory(kSegmentF000, kSegmentMapLength), nullptr);
    EXPECT_NE(access.mapPhysicalMemory(kRuntimePhysical, kSegmentMapLength), nullptr);
    platform::ContiguousBuffer buffer;
    EXPECT_TRUE(access.allocContiguousBuffer(1024, buffer));
    std::uint8_t value = 0;
    EXPECT_TRUE(access.writePortByte(kCmosIndexPort, 0x0E));
    EXPECT_TRUE(access.readPortByte(kCmosDataPort, value));
    EXPECT_EQ(value, 0x5A);
    EXPECT_TRUE(access.writePortByte(kCmosDataPort, 0x40));
    EXPECT_TRUE(access.writePortByte(kSmiPort, 0x20));
    EXPECT_EQ(access.raiseSmi(kSmiPort, 0x26, buffer.physical), 0x1234);
    EXPECT_TRUE(access.freeContiguousBuffer());
    EXPECT_TRUE(access.allocContiguousBuffer(5120, buffer));
    EXPECT_TRUE(access.freeContiguousBuffer());
    for (Status s : statuses) EXPECT_EQ(s, Status::kSuccess);
    EXPECT_EQ(statuses.size(), 11u);
}

}  // namespace
}  // namespace halix
