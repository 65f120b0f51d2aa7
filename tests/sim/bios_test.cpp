// The simulated BIOS: its flash service refuses what a strict BIOS refuses, applies the faults
// of the description, logs every call, and dispatches request frames to item handlers.
#include "sim/bios.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/scratch_directory.h"

#include "platform/flash_calls.h"
#include "platform/flash_interface.h"
#include "platform/rom_verification.h"
#include "sim/board_directory.h"
#include "support/flash_checks.h"
#include "support/run_fixture.h"

namespace sim {
namespace {

using nlohmann::json;
using testing_support::Range;
using testing_support::RunFixture;

// Brings up a board with the patched description and a session whose flash service is open. Both
// logs are emptied at the end, so a test sees only the calls it makes itself.
struct BiosFixture : RunFixture {
    explicit BiosFixture(const json& patch = json::object()) {
        useBoard(testing_support::makeBoard(patch));
        EXPECT_EQ(platform::discoverFlashInterface(session), 0) << system.console;
        board->serviceLog.clear();
        board->flash.log.clear();
    }
    /// One block call with the parameter block filled by hand.
    std::uint8_t call(std::uint8_t command, std::uint32_t address, std::uint32_t length, std::uint32_t checksum) {
        // Address, length and checksum go to bytes 4, 8 and 12, low byte first, and the BIOS
        // leaves its status in byte 16. Filling the block directly lets a test send lengths and
        // checksums that do not belong together.
        std::uint8_t* parameters = session.flash.segmentF000.base + session.flash.parameterOffset;
        auto put = [&](std::size_t at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i) parameters[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        };
        put(4, address);
        put(8, length);
        put(12, checksum);
        (void)platform::callService(session, command, true);
        // The return value of callService is dropped above because the tests are about the status
        // the BIOS itself writes.
        return parameters[16];
    }
    // One kilobyte, the length of the write that the strict BIOS accepts below.
    std::span<std::uint8_t> buffer() { return {session.flash.smiBuffer.user, 1024}; }
    std::uint32_t base() const { return session.flash.flashBase; }
};

TEST(FlashService, StrictRefusals) {
    struct Case {
        const char* name;
        std::uint8_t command;
        std::uint32_t offset;  // from the flash base
        std::uint32_t length;
        bool goodChecksum;
        std::uint8_t status;
        const char* logged;
    };
    // The erase cases turn on 64 KB blocks. 0x10400 + 0xFC00 ends on a boundary at 0x20000 but
    // starts inside a block; 0x10000 + 0x18000 starts on one and ends inside. 0x70000 + 0x20000 is
    // aligned at both ends but reaches 0x90000, past the 0x80000 bytes of the part.
    const Case cases[] = {
        {"write with a wrong checksum", 0x23, 0x10000, 0x400, false, 3, " refused checksum"},
        {"write with the right checksum", 0x23, 0x10000, 0x400, true, 0, " ok"},
        {"write of half a kilobyte", 0x23, 0x10000, 0x200, true, 1, " refused length"},
        {"write of two kilobytes", 0x23, 0x10000, 0x800, true, 1, " refused length"},
        {"read past the part", 0x21, 0x80000, 0x400, true, 1, " refused outside-part"},
        {"read of 1.5 KB", 0x21, 0, 0x600, true, 1, " refused length"},
        {"erase of a block and a half", 0x22, 0x10000, 0x18000, true, 1, " refused alignment"},
        {"erase inside a block", 0x22, 0x10400, 0xFC00, true, 1, " refused alignment"},
        {"erase of two blocks", 0x22, 0x10000, 0x20000, true, 0, " ok"},
        {"erase past the part", 0x22, 0x70000, 0x20000, true, 1, " refused outside-part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each case, so the log holds exactly one entry and the flash is in its
        // first state.
        BiosFixture f;
        // Copied because contents() shows the live flash, which the call may change.
        const std::vector<std::uint8_t> before(f.board->flash.contents().begin(), f.board->flash.contents().end());
        std::fill(f.buffer().begin(), f.buffer().end(), std::uint8_t{0x0F});
        const std::uint32_t sum = platform::unitChecksum(f.buffer());
        // One more than the right sum is enough to be wrong.
        EXPECT_EQ(f.call(c.command, f.base() + c.offset, c.length, c.goodChecksum ? sum : sum + 1), c.status);
        ASSERT_EQ(f.board->serviceLog.size(), 1u);
        EXPECT_TRUE(f.board->serviceLog[0].text.ends_with(c.logged)) << f.board->serviceLog[0].text;
        const bool written = c.command == 0x23 && c.status == 0;
        // The byte is 0xFF before the call as well, so a successful erase looks the same here. The
        // comparison of the whole flash below covers the rest.
        EXPECT_EQ(f.board->flash.contents()[0x10000], written ? 0x0F : 0xFF);
        // a call the BIOS refuses touches nothing; one it serves, its own range only
        std::vector<std::uint8_t> expected = before;
        std::vector<Range> touched;
        // A read that is served changes nothing, so only writes and erases add a touched range.
        if (c.status == 0 && c.command != 0x21) {
            touched.push_back({c.offset, c.length});
            std::fill_n(expected.begin() + c.offset, c.length, written ? std::uint8_t{0x0F} : std::uint8_t{0xFF});
        }
        testing_support::expectFlashProgrammed(f.board->flash, before, expected, touched);
    }
    // below the flash base of a 512 KB part there is nothing
    BiosFixture f;
    EXPECT_EQ(f.call(0x21, f.base() - 0x400, 0x400, 0), 1);
}

TEST(FlashService, NothingButOpenWithoutASession) {
    // The fixture's discovery has opened the service, so it is closed first to reach the state
    // without a session.
    BiosFixture f;
    platform::closeFlashService(f.session);
    EXPECT_EQ(f.call(0x21, f.base(), 0x400, 0), 1);
    EXPECT_EQ(f.board->serviceLog.back().text, "bios read 0x00080000 0x00000400 refused no-session");
    EXPECT_EQ(platform::openFlashService(f.session), 0);
    // The same read now succeeds with a checksum of 0: a read does not check the one passed in.
    EXPECT_EQ(f.call(0x21, f.base(), 0x400, 0), 0);
}

TEST(FlashService, FaultsOfTheDescription) {
    json faults = {{"faults",
                    {{"flash",
                      {{{"op", "erase"}, {"block", 2}, {"attempt", 1}},
                       {{"op", "program"}, {"block", 3}},
                       {{"op", "read"}, {"block", 1}, {"attempt", 2}}}}}}};
    BiosFixture f(faults);
    const std::vector<std::uint8_t> before(f.board->flash.contents().begin(), f.board->flash.contents().end());
    platform::FlashProgress* progress = nullptr;
    const std::uint32_t block2 = f.base() + 0x20000, block3 = f.base() + 0x30000;
    EXPECT_FALSE(platform::eraseFlash(f.session, block2, 0x10000, progress));  // the first attempt fails
    EXPECT_TRUE(platform::eraseFlash(f.session, block2, 0x10000, progress));
    std::vector<std::uint8_t> data(0x400, 0x12);
    EXPECT_TRUE(platform::writeFlash(f.session, block2, data, progress));
    EXPECT_FALSE(platform::writeFlash(f.session, block3, data, progress));  // every attempt fails
    EXPECT_EQ(f.board->flash.contents()[0x30000], 0xFF);
    std::vector<std::uint8_t> out(0x400, 0);
    EXPECT_TRUE(platform::readFlash(f.session, f.base() + 0x10000, out, progress));
    // the second read of block 1 arrives damaged: the checksum gives it away
    EXPECT_FALSE(platform::readFlash(f.session, f.base() + 0x10000, out, progress));
    EXPECT_TRUE(platform::verifyFlash(f.session, block2, data, progress));

    const std::vector<std::string> log = f.board->operationLog();
    const std::vector<std::string> firstLines(log.begin(), log.begin() + 4);
    EXPECT_EQ(firstLines, (std::vector<std::string>{"bios erase 0x000A0000 0x00010000 refused flash",
                                                    "erase 0x00020000 0x10000 failed",
                                                    "bios erase 0x000A0000 0x00010000 ok",
                                                    "erase 0x00020000 0x10000 ok"}));
    EXPECT_NE(std::find(log.begin(), log.end(), "read 0x00010000 0x400 ok bit-flipped"), log.end());
    // block 2 erased and its first kilobyte written; block 3, whose programs all failed, and
    // everything else as before
    std::vector<std::uint8_t> expected = before;
    std::fill_n(expected.begin() + 0x20000, 0x10000, std::uint8_t{0xFF});
    std::copy(data.begin(), data.end(), expected.begin() + 0x20000);
    testing_support::expectFlashProgrammed(f.board->flash, before, expected, {{0x20000, 0x20000}});
}

TEST(FlashService, WriteProtectionRefusesTheOpen) {
    // The plain fixture is used because the constructor of BiosFixture expects the discovery to
    // succeed, while here the refused open makes it return 34.
    RunFixture f;
    f.useBoard(testing_support::makeBoard({{"faults", {{"writeProtected", true}}}}));
    EXPECT_EQ(platform::discoverFlashInterface(f.session), 34);
    EXPECT_EQ(f.board->serviceLog.back().text, "bios open refused write-protected");
}

TEST(FlashService, TheLogIsSavedWithTheBoard) {
    BiosFixture f;
    std::vector<std::uint8_t> out(0x400, 0);
    ASSERT_TRUE(platform::readFlash(f.session, f.base(), out, {}));
    const testing_support::ScratchDirectory scratch("orbwin-bios-log");
    const std::string directory = (scratch / "board").string();
    ASSERT_EQ(saveBoardDirectory(*f.board, directory), "");
    OpenedBoard again = openBoardDirectory(directory);
    ASSERT_TRUE(again.board) << again.error;
    EXPECT_EQ(readBoardLog(directory, "ops.log"),
              (std::vector<std::string>{"bios read 0x00080000 0x00000400 ok", "read 0x00000000 0x400 ok"}));
    // the reopened board's BIOS is powered on again: the header is back in its segment
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.board->memory.range(0xF1000, 4).data()), 4), "$ASF");
}

// The frame version decides where the elements start, 16 or 22 bytes in, and how long they are.
// The end follows from it: 16 + 2 * 9 = 34 for the second case and 22 + 2 * 14 = 50 for the third.
TEST(Frames, ItemsReachTheirHandlersAtTheirOffsets) {
    struct Case {
        std::uint16_t version;
        std::uint8_t type;
        std::uint8_t count;
        std::size_t elementsAt;
        std::uint32_t elementSize;
    };
    const Case cases[] = {{0x200, 0x55, 1, 22, 38}, {0x100, 0x50, 2, 16, 9}, {0x200, 0x50, 2, 22, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        BiosFixture f(json{{"bios", {{"frameVersion", c.version}}}});
        FrameItem seen;
        f.board->bios->handleItem(c.type, [&](Board&, FrameItem& item) -> std::uint16_t {
            // Copies the views and not the bytes, so seen still refers to the buffer of the call
            // after the handler has returned.
            seen = item;
            item.elements[0] = 1;  // the BIOS answers in the element
            // The returned word becomes the status of the frame, and bit 0 in it is what handled()
            // reports.
            return 1;
        });
        platform::Frame frame = platform::buildFrame(c.version, 0x04000000);
        platform::addItem(frame, c.type, c.count);
        // Until the item is closed, frame.length is the offset of its first element. This is
        // therefore byte 1 of that element, which the handler must see as elements[1].
        frame.bytes[frame.length + 1] = 0x03;  // a sub-function
        platform::closeItem(frame, c.type, c.count);
        ASSERT_TRUE(platform::sendFrame(f.session, frame));
        EXPECT_TRUE(frame.handled());
        EXPECT_EQ(seen.type, c.type);
        EXPECT_EQ(seen.count, c.count);
        EXPECT_EQ(seen.requestWord, 0x04000000u);
        EXPECT_EQ(seen.elementSize, c.elementSize);
        EXPECT_EQ(seen.elements.data() - seen.buffer.data(), static_cast<std::ptrdiff_t>(c.elementsAt));
        EXPECT_EQ(seen.elements[1], 0x03);
        // The handler's answer was written into the buffer of the call and has to be copied back
        // into the caller's frame.
        EXPECT_EQ(frame.bytes[c.elementsAt], 1);
        EXPECT_EQ(seen.afterElements, c.elementsAt + c.count * c.elementSize);
    }
}

// A successful sendFrame says only that the frame was delivered. Whether anyone answered is told
// by handled(), so a caller has to check both.
TEST(Frames, UnhandledFramesKeepStatusBitZeroClear) {
    BiosFixture f(json{{"bios", {{"frameVersion", "0x100"}}}});
    platform::Frame noHandler = platform::buildFrame(0x100, 0x20000000);
    platform::addItem(noHandler, 0x52, 1);
    platform::closeItem(noHandler, 0x52, 1);
    ASSERT_TRUE(platform::sendFrame(f.session, noHandler));
    EXPECT_FALSE(noHandler.handled());
    // With a handler in place for the type, the version alone can be the reason why the next frame
    // is not handled.
    f.board->bios->handleItem(0x52, [](Board&, FrameItem&) -> std::uint16_t { return 1; });
    platform::Frame otherVersion = platform::buildFrame(0x200, 0x20000000);
    platform::addItem(otherVersion, 0x52, 1);
    platform::closeItem(otherVersion, 0x52, 1);
    ASSERT_TRUE(platform::sendFrame(f.session, otherVersion));
    EXPECT_FALSE(otherVersion.handled());
    EXPECT_EQ(f.board->serviceLog.back().text, "bios frame refused version 0x200");
}

TEST(BiosDescription, MalformedFieldsAreRefused) {
    struct Case {
        json patch;
        const char* error;
    };
    // The two sizes in the nvramRecords errors are the bytes for log entries plus 48: 64 + 48 =
    // 112 for plain true, and 0x1000 + 48 = 4144 for the stated log.
    const Case cases[] = {
        {{{"bios", {{"frameVersion", "0x300"}}}}, "bios.frameVersion must be 0, 0x100 or 0x200"},
        {{{"bios", {{"romId", "SHORT"}}}}, "bios.ROM IDs have 8 characters"},
        {{{"bios", {{"nvram", {{"offset", "0xF0000"}, {"size", "0x20000"}}}}}}, "bios.nvram lies outside the flash"},
        {{{"bios", {{"layout", {{"offset", 4}}}}}}, "bios.layout.offset leaves no room for the information in the flash"},
        {{{"bios", "yes"}}, "bios is not an object"},
        {{{"bios", {{"romCheck", true}}}}, "bios.romCheck is not an object"},
        {{{"bios", {{"nvramRecords", "yes"}}}}, "bios.nvramRecords is not true, false or an object"},
        {{{"bios", {{"nvram", false}, {"nvramRecords", true}}}},
         "bios.nvramRecords needs an NVRAM record area of 112 bytes in the flash"},
        {{{"bios", {{"nvramRecords", {{"eventLog", 0x1000}}}}}},
         "bios.nvramRecords needs an NVRAM record area of 4144 bytes in the flash"},
        {{{"runtimeSegment", {{"base", "0x200000"}}}}, "the BIOS needs a 64 KB runtimeSegment at a real-mode segment"},
        {{{"bios", {{"romHoles", {{"answer", "maybe"}}}}}}, "bios.romHoles.answer must be preserve, stop, protect or none"},
        {{{"bios", {{"romHoles", {{"text", 5}}}}}}, "bios.romHoles.text is not a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        json description = Board::defaultDescription();
        // Merging changes only the members named in the patch, so the rest of the description
        // stays valid and the error can come only from them.
        description.merge_patch(c.patch);
        std::string error;
        EXPECT_EQ(Board::fromDescription(description, error), nullptr);
        EXPECT_EQ(error, c.error);
    }
}

TEST(FactoryData, RomIdDateAndLayoutLandInTheFlash) {
    std::unique_ptr<Board> board = testing_support::makeBoard();
    auto flash = board->flash.contents();
    // The flash ends at the top of the first megabyte, so offsets are counted from its end. In a
    // 512 KB part the ID lies at 0x7FF00 and the date at 0x7FFF5, which is F000:FFF5, the usual
    // place of the BIOS date.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(flash.data()) + flash.size() - 0x100, 12), "$BTSBRDX1000");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(flash.data()) + flash.size() - 11, 10), "12/21/2026");
    // the runtime tag repeats the boot block's ID
    auto segment = board->memory.range(Board::kFSegment, Board::kFSegmentSize);
    // The end is moved back by one to leave out the terminating zero of the literal, which does
    // not follow the tag in memory.
    auto tag = std::search(segment.begin(), segment.end(), std::begin("_TG_"), std::end("_TG_") - 1);
    ASSERT_NE(tag, segment.end());
    EXPECT_EQ(std::string(tag + 4, tag + 12), "BRDX1000");
}

// Two different refusals must be kept apart: without romCheck nobody handles the item, while a
// BIOS that does not offer the check does handle it and answers with mode 0.
TEST(Frames, TheRomCheckIsAnsweredAsTheDescriptionSays) {
    struct Case {
        const char* name;
        json patch;
        bool handled;
        std::uint8_t mode;
    };
    const Case cases[] = {
        {"no romCheck: nobody handles the item", {{"bios", {{"frameVersion", "0x200"}}}}, false, 0},
        {"offered", {{"bios", {{"frameVersion", "0x200"}, {"romCheck", {{"status", 0}}}}}}, true, 3},
        {"not offered", {{"bios", {{"frameVersion", "0x200"}, {"romCheck", {{"offered", false}}}}}}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BiosFixture f(c.patch);
        platform::Frame query = platform::buildFrame(0x200, 0x10000000);
        platform::addItem(query, 0x53, 1);
        // Taken before the item is closed, because closing it moves length past the elements and
        // the answer could no longer be located by it.
        const std::size_t body = query.length;
        query.bytes[body] = 1;  // the query
        platform::closeItem(query, 0x53, 1);
        ASSERT_TRUE(platform::sendFrame(f.session, query));
        EXPECT_EQ(query.handled(), c.handled);
        EXPECT_EQ(query.bytes[body + 1], c.mode);
        if (c.mode == 3) {
            // the BIOS wants to see the whole flash from its base
            EXPECT_EQ(query.bytes[body + 2] | query.bytes[body + 3] << 8 | query.bytes[body + 4] << 16, 0x80000);
            EXPECT_EQ(query.bytes[body + 10] | query.bytes[body + 11] << 8 | query.bytes[body + 12] << 16, 0x80000);
        }
    }
}

TEST(Frames, TheRomCheckSeesTheFrameTheImageRangeAndZerosWhateverTheBufferHeldBefore) {
    BiosFixture f(json{{"bios", {{"frameVersion", "0x200"}, {"romCheck", {{"status", 0}}}}}});
    // the validation asks for the whole flash: a buffer larger than that, full of old bytes
    ASSERT_TRUE(platform::ensureSmiBuffer(f.session, 0x90000));
    std::fill_n(f.session.flash.smiBuffer.user, f.session.flash.smiBuffer.length, std::uint8_t{0xA5});
    std::vector<std::uint8_t> image(0x80000);
    // i * 7 alone would repeat every 256 bytes. Adding i >> 9 changes the pattern every 512 bytes,
    // so data copied from or to a wrong offset is noticed: byte 0 is 1 and byte 512 is 2.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9) + 1);
    std::vector<std::uint8_t> seen;
    std::size_t afterElements = 0;  // where the item's elements end
    // The handler made from the description is copied before it is replaced, so the wrapper can
    // look at the buffer and still give the described answer. Looking it up inside the wrapper
    // would find the wrapper itself.
    const auto serve = f.board->bios->itemHandlers.at(0x53);
    f.board->bios->handleItem(0x53, [&](Board& board, FrameItem& item) {
        // The item arrives more than once: sub-function 1 is the query, and 2 is the validation
        // that comes with the image.
        if (item.elements[0] == 2) {
            // The bytes are copied here, as the buffer is not bound to keep its contents after the
            // call.
            seen.assign(item.buffer.begin(), item.buffer.end());
            afterElements = item.afterElements;
        }
        return serve(board, item);
    });
    ASSERT_EQ(platform::VerifyRomWithBios(f.session, image), std::optional<std::uint16_t>(0));
    ASSERT_GE(seen.size(), 0x90000u);
    // Bytes 6 and 7 of the frame tell, low byte first, where the image starts in the buffer.
    const std::size_t dataAt = seen[6] | seen[7] << 8;
    // the frame the program builds, closed: zeros follow it up to the data
    platform::Frame frame = platform::buildFrame(0x200, platform::kRomCheckRequest);
    platform::addItem(frame, 0x53, 1);
    platform::closeItem(frame, 0x53, 1);
    // These conditions put the end of the elements, the end of the frame and the image in order
    // within the buffer. The iterator ranges below would be invalid without them.
    ASSERT_GE(frame.length, afterElements);
    ASSERT_GE(dataAt, frame.length);
    ASSERT_LE(dataAt + image.size(), seen.size());
    EXPECT_TRUE(std::all_of(seen.begin() + static_cast<std::ptrdiff_t>(frame.length),
                            seen.begin() + static_cast<std::ptrdiff_t>(dataAt), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), seen.begin() + static_cast<std::ptrdiff_t>(dataAt)));
    // The tail behind the image must be cleared too; a buffer that was only partly overwritten
    // would still show 0xA5 here.
    EXPECT_TRUE(std::all_of(seen.begin() + static_cast<std::ptrdiff_t>(dataAt + image.size()), seen.end(),
                            [](std::uint8_t b) { return b == 0; }));
}

TEST(FactoryData, NvramRecordsAsTheDescriptionSays) {
    struct Case {
        const char* name;
        json records;
        std::uint16_t logSize;  // 0: no records, the NVRAM stays erased
    };
    const Case cases[] = {
        {"none", nullptr, 0},
        {"false", false, 0},
        {"true: 64 bytes of entries", true, 0x50},
        {"a log of 256 bytes", {{"eventLog", 256}}, 0x110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json patch = {{"bios", {{"nvram", {{"offset", "0x60000"}, {"size", "0x10000"}, {"recordAddress", "0x61000"}}}}}};
        if (!c.records.is_null()) patch["bios"]["nvramRecords"] = c.records;
        std::unique_ptr<Board> board = testing_support::makeBoard(patch);
        ASSERT_TRUE(board);
        auto flash = board->flash.contents();
        auto at = [&](std::size_t offset) { return flash[0x61000 + offset] | flash[0x61000 + offset + 1] << 8; };
        if (c.logSize == 0) {
            EXPECT_TRUE(std::all_of(flash.begin() + 0x60000, flash.begin() + 0x70000, [](std::uint8_t b) { return b == 0xFF; }));
            continue;
        }
        // the event log: type 1, its size and used length, running offset 0; then an empty SMBIOS record
        EXPECT_EQ(at(0), 1);
        EXPECT_EQ(at(4), c.logSize);
        EXPECT_EQ(at(6), 0);
        EXPECT_EQ(at(8), c.logSize);
        EXPECT_EQ(at(c.logSize), 5);
        EXPECT_EQ(at(c.logSize + 6), c.logSize);
        EXPECT_EQ(at(c.logSize + 8), 16);
        // the rest of the NVRAM is as the flash held it
        EXPECT_TRUE(std::all_of(flash.begin() + 0x60000, flash.begin() + 0x61000, [](std::uint8_t b) { return b == 0xFF; }));
        // the records survive the board directory: written once, at the factory
        const testing_support::ScratchDirectory scratch("orbwin-nvram-records");
        const std::filesystem::path directory = scratch / "board";
        ASSERT_EQ(saveBoardDirectory(*board, directory), "");
        OpenedBoard opened = openBoardDirectory(directory);
        ASSERT_TRUE(opened.board) << opened.error;
        EXPECT_TRUE(std::equal(flash.begin(), flash.end(), opened.board->flash.contents().begin()));
    }
}

}  // namespace
}  // namespace sim
