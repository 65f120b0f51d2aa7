// Block calls and request frames against a simulated board's BIOS: whole kilobytes, progress
// calls, checksums, a BIOS that stops answering, the session and the frame version probe.
#include "platform/flash_calls.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "platform/flash_interface.h"
#include "support/flash_checks.h"
#include "support/pseudo_random.h"
#include "support/recorded_progress.h"
#include "support/run_fixture.h"

namespace platform {
namespace {

using nlohmann::json;
using testing_support::RunFixture;

/// A session that discovered the interface of a 64 KB part in 4 KB blocks (all of it the boot
/// block), with the patch merged into the board's description.
struct FlashFixture : RunFixture {
    explicit FlashFixture(const json& patch = json::object()) {
        json description = {{"flash", {{"size", "0x10000"}, {"blockSize", "0x1000"}}}};
        description.merge_patch(patch);
        useBoard(testing_support::makeBoard(description));
        EXPECT_EQ(discoverFlashInterface(session), 0) << system.console;
        mark = board->serviceLog.size();
    }
    std::uint32_t base() const { return session.flash.flashBase; }
    std::span<std::uint8_t> parameters() const {
        return session.flash.segmentF000.bytes().subspan(session.flash.parameterOffset, parameter::kSize);
    }
    /// The BIOS's calls since the discovery ("bios read 0x... ok", ...).
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (std::size_t i = mark; i < board->serviceLog.size(); ++i) out.push_back(board->serviceLog[i].text);
        return out;
    }
    std::size_t callsOf(const std::string& prefix) const {
        const std::vector<std::string> all = calls();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
    }
    std::size_t mark = 0;
};

TEST(FlashCalls, ReadWholeKilobytesOnlyWithAProgressCallEach) {
    struct Case {
        std::uint32_t offset;  // from the flash base
        std::uint32_t length;
    };
    for (const Case& c : {Case{0x1000, 0x3400}, Case{0x1000, 0x3500}, Case{0, 0x3400}, Case{0, 0x3500}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        FlashFixture f;
        std::vector<std::uint8_t> pattern(0x10000);
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
        ASSERT_TRUE(f.board->flash.load(pattern));
        std::vector<std::uint8_t> out(c.length, 0xEE);
        std::vector<std::uint32_t> positions;
        testing_support::RecordedProgress progress([&](std::uint32_t position, std::uint32_t total, std::uint32_t whole) {
            positions.push_back(position);
            EXPECT_EQ(total, 0x10000u);
            EXPECT_EQ(whole, c.length);
        });
        EXPECT_TRUE(readFlash(f.session, f.base() + c.offset, out, &progress));
        // 13 unit reads and nothing else
        EXPECT_EQ(f.calls().size(), 13u);
        EXPECT_EQ(f.callsOf("bios read"), 13u);
        ASSERT_EQ(positions.size(), 13u);
        EXPECT_EQ(positions.back(), f.base() + c.offset + 12 * 1024);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 0x3400, pattern.begin() + c.offset));
        if (c.length > 0x3400) {
            EXPECT_EQ(out[0x3400], 0xEE);  // the remainder is not read
        }
    }
}

TEST(FlashCalls, EraseWriteVerifyRoundTrip) {
    FlashFixture f;
    const std::vector<std::uint8_t> before = testing_support::pseudoRandom(0x10000, 21);
    ASSERT_TRUE(f.board->flash.load(before));
    const std::size_t logFrom = f.board->flash.log.size();
    std::vector<std::uint8_t> data(0x800);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    EXPECT_TRUE(eraseFlash(f.session, f.base() + 0x2000, 0x1000, nullptr));
    EXPECT_TRUE(writeFlash(f.session, f.base() + 0x2000, data, nullptr));
    EXPECT_TRUE(verifyFlash(f.session, f.base() + 0x2000, data, nullptr));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), f.board->flash.contents().begin() + 0x2000));
    // the erased block holds the data, then erased flash; nothing else was touched
    std::vector<std::uint8_t> expected = before;
    std::fill_n(expected.begin() + 0x2000, 0x1000, 0xFF);
    std::copy(data.begin(), data.end(), expected.begin() + 0x2000);
    testing_support::expectFlashProgrammed(f.board->flash, before, expected, {{0x2000, 0x1000}}, logFrom);
    data[0x401] ^= 0xFF;
    EXPECT_FALSE(verifyFlash(f.session, f.base() + 0x2000, data, nullptr));
    // one erase, two writes, two reads for the first verify and two for the second (its
    // second unit differs)
    std::vector<std::string> kinds;
    for (const std::string& call : f.calls()) kinds.push_back(call.substr(0, call.find(' ', 5)));
    EXPECT_EQ(kinds, (std::vector<std::string>{"bios erase", "bios write", "bios write", "bios read", "bios read",
                                               "bios read", "bios read"}));
}

TEST(FlashCalls, AReadWithAWrongChecksumFails) {
    FlashFixture f;
    // the chip flips a bit of what the first read of block 0 returns; the BIOS's checksum is
    // the stored data's
    f.board->flash.restartAttempts();
    f.board->flash.faults.push_back({sim::FlashOp::Read, 0, 1});
    std::vector<std::uint8_t> out(1024);
    EXPECT_FALSE(readFlash(f.session, f.base(), out, nullptr));
    EXPECT_TRUE(f.board->flash.log.back().bitFlipped);
    EXPECT_TRUE(readFlash(f.session, f.base(), out, nullptr));  // the second read arrives whole
}

TEST(FlashCalls, AStuckBiosFailsEachCallAfterOneSecond) {
    FlashFixture f;
    closeFlashService(f.session);
    f.board->bios->config.statusStuck = true;  // never changes the status byte
    std::vector<std::uint8_t> out(0x800, 0);
    struct Call {
        const char* name;
        std::function<bool()> fails;
    };
    const Call calls[] = {
        {"erase", [&] { return !callService(f.session, command::kErase, true); }},
        {"read", [&] { return !readFlash(f.session, f.base(), out, {}); }},
        {"read again", [&] { return !readFlash(f.session, f.base(), out, {}); }},
        {"open", [&] { return openFlashService(f.session) == 34; }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        const std::uint32_t before = f.system.tickCount();
        EXPECT_TRUE(call.fails());
        EXPECT_GE(f.system.tickCount() - before, kCallTimeoutMs);
        EXPECT_LT(f.system.tickCount() - before, kCallTimeoutMs + 10);
        EXPECT_EQ(f.parameters()[parameter::kStatus], 0xAA);
    }
    EXPECT_FALSE(f.session.flash.serviceOpen);
    EXPECT_EQ(f.callsOf("bios read"), 2u);  // the first unit of each read, then the limit
}

TEST(FlashCalls, SessionOpenWritesTheBufferAddressAndCloseDoesNotWait) {
    FlashFixture f;
    closeFlashService(f.session);
    ASSERT_TRUE(base::store32le(f.parameters(), parameter::kBufferPhysical, 0));
    const std::size_t closed = f.calls().size();
    EXPECT_EQ(openFlashService(f.session), 0);
    EXPECT_TRUE(f.session.flash.serviceOpen);
    EXPECT_TRUE(f.board->bios->sessionOpen);
    base::ByteReader r(f.parameters());
    ASSERT_TRUE(f.hardware->heldBuffer());
    EXPECT_EQ(r.u32le(), f.hardware->heldBuffer()->physical);
    EXPECT_EQ(f.session.flash.smiBuffer.physical, f.hardware->heldBuffer()->physical);
    f.board->bios->config.statusStuck = true;  // the close command is sent without waiting
    const std::uint32_t before = f.system.tickCount();
    closeFlashService(f.session);
    closeFlashService(f.session);  // a second close sends nothing
    EXPECT_LT(f.system.tickCount() - before, 10u);
    const std::vector<std::string> all = f.calls();
    const std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(closed), all.end());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "bios open ok");
    EXPECT_EQ(sent[1], "bios close no-answer");
    EXPECT_FALSE(f.session.flash.serviceOpen);
}

TEST(FlashCalls, CallsFailWhenThereIsNoParameterBlockInsideTheSegment) {
    FlashFixture f;
    const std::size_t smis = f.board->smi.calls.size();
    f.session.flash.parameterOffset = 0xFFF0;  // 17 bytes do not fit before the segment's end
    EXPECT_FALSE(callService(f.session, command::kOpen, true));
    std::vector<std::uint8_t> out(1024);
    EXPECT_FALSE(readFlash(f.session, f.base(), out, nullptr));
    EXPECT_TRUE(f.calls().empty());
    EXPECT_EQ(f.board->smi.calls.size(), smis);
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
        FlashFixture f(json{{"bios", {{"frameVersion", answer}}}});
        // the discovery probed the version once and keeps the answer
        EXPECT_EQ(frameVersion(f.session), answer);
        const std::uint64_t slept = f.system.sleptMs;
        EXPECT_EQ(probeFrameVersion(f.session), answer);
        EXPECT_EQ(f.system.sleptMs - slept, 100u);
        // the BIOS takes a frame of version 0 for the probe and answers in its version field
        char answered[64];
        std::snprintf(answered, sizeof answered, "bios frame probe answered 0x%X", unsigned{answer});
        EXPECT_EQ(f.calls(), std::vector<std::string>{answered});
        base::ByteReader r(std::span<const std::uint8_t>(f.session.flash.smiBuffer.user, 1024));
        EXPECT_EQ(r.u32le(), 0x4442464Fu);
        EXPECT_EQ(r.u16le(), answer);
        EXPECT_EQ(r.u16le(), 18);  // 14 and the marker
        r.seek(14);
        EXPECT_EQ(r.u32le(), kFrameMarker);
    }
}

}  // namespace
}  // namespace platform
