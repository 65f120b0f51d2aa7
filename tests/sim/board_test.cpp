// The simulated board's hardware layer: NOR flash semantics and faults, memory, ports, CMOS
// and the SMI dispatcher, and the board description.
#include <algorithm>

#include "sim/board.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A fatal ASSERT cannot be used in a function that returns a value, so a bad description is
// recorded as a failure and null is returned. Callers must check the pointer before using it.
std::unique_ptr<Board> makeBoard(nlohmann::json description = Board::defaultDescription()) {
    std::string error;
    std::unique_ptr<Board> board = Board::fromDescription(description, error);
    EXPECT_TRUE(board) << error;
    return board;
}

TEST(FlashChip, NorSemantics) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, Bytes>> programs;  // in order, at offsets of block 0
        bool eraseAtEnd;
        Bytes expected;  // the first four bytes afterwards
        // Whether the last program asked for a 1 in a cell that already held 0. It is compared
        // with the log entry, because program itself still returns true in that case.
        bool lastStuck;
    };
    // Programming ANDs the data into the cells. 0x0F over 0xF0 leaves 0x00, which differs from the
    // requested 0x0F, so bits are stuck. 0x30 over 0xF0 leaves 0x30, exactly what was asked, so
    // none are.
    const Case cases[] = {
        {"erased chip reads 0xFF", {}, false, {0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"programming clears bits", {{0, {0x12, 0x34}}}, false, {0x12, 0x34, 0xFF, 0xFF}, false},
        {"a second program cannot set bits again", {{0, {0xF0}}, {0, {0x0F}}}, false, {0x00, 0xFF, 0xFF, 0xFF}, true},
        {"clearing more bits over a program is fine", {{1, {0xF0}}, {1, {0x30}}}, false, {0xFF, 0x30, 0xFF, 0xFF}, false},
        {"erase sets the block back to 0xFF", {{0, {0, 0, 0, 0}}}, true, {0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashChip chip({{0, 0x1000}, {0x1000, 0x1000}});
        for (const auto& [offset, data] : c.programs) EXPECT_TRUE(chip.program(offset, data));
        if (c.eraseAtEnd) {
            EXPECT_TRUE(chip.erase(0));
        }
        Bytes out(4);
        EXPECT_TRUE(chip.read(0, out));
        EXPECT_EQ(out, c.expected);
        // On a fresh chip the programs fill the first log entries and the erase and read come
        // after them, so size - 1 is the last program. With no programs that index would wrap
        // around.
        if (!c.programs.empty()) {
            EXPECT_EQ(chip.log[c.programs.size() - 1].bitsStuck, c.lastStuck);
        }
    }
}

TEST(FlashChip, APowerCutLeavesTheOperationInProgressHalfDoneAndTakesNothingMore) {
    struct Case {
        const char* name;
        // The number of counted operations that finish before the cut. 0 cuts the first one, 2
        // lets two finish and cuts the third.
        std::uint32_t after;
        Bytes expected;  // block 0's first eight bytes afterwards
    };
    // the run: a refused program outside the chip (never reaches the cells, not counted), then
    // program 8 bytes, erase block 0, program 4 bytes
    const Case cases[] = {
        {"during the first program: its first 4 bytes", 0, {0x00, 0x01, 0x00, 0x01, 0xA5, 0xA5, 0xA5, 0xA5}},
        {"during the erase: the first half of the block", 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"during the last program: its first 2 bytes", 2, {0x10, 0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashChip chip({{0, 0x20}, {0x20, 0x20}});
        // Old data of 0xA5 makes untouched cells recognisable and shows the AND: programming 0, 1,
        // 2, 3 over it leaves 0x00, 0x01, 0x00, 0x01.
        Bytes old(0x40, 0xA5);
        ASSERT_TRUE(chip.load(old));
        chip.powerCutAfter = c.after;
        // Offset 0x40 is the first byte past the two blocks of 0x20. If this refused call were
        // counted, the cut would come one operation too early in each case.
        EXPECT_FALSE(chip.program(0x40, Bytes{0}));
        // The elements of a braced list are evaluated left to right, so the three operations are
        // sure to run in this order. The same calls as function arguments would have no such
        // guarantee.
        const bool ok[] = {chip.program(0, Bytes{0, 1, 2, 3, 4, 5, 6, 7}), chip.erase(0), chip.program(0, Bytes{0x10, 0x11, 0x12, 0x13})};
        // With after = 1 the results are true, false, false: the erase is cut, and the last
        // program finds the power already gone.
        for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ok[i], i < c.after) << i;
        EXPECT_TRUE(chip.powerLost());
        EXPECT_EQ(Bytes(chip.contents().begin(), chip.contents().begin() + 8), c.expected);
        // the erase's half was 16 bytes: the rest of the block is the old data, block 1 too
        if (c.after == 1) {
            EXPECT_TRUE(std::all_of(chip.contents().begin() + 0x10, chip.contents().end(), [](std::uint8_t b) { return b == 0xA5; }));
        }
        // For after = 2 that makes four entries: the refused program, the whole program, the whole
        // erase and the cut program.
        EXPECT_EQ(chip.log.size(), 2u + c.after);  // the refused one, the whole ones, the cut one; nothing after
        EXPECT_TRUE(chip.log.back().powerCut);
        EXPECT_NE(chip.log.back().text().find(" failed power-cut"), std::string::npos) << chip.log.back().text();
        Bytes out(4);
        // Once power is lost, reads and erases are refused without a log entry, so the size
        // checked below stays the same. contents() still shows the cells to the test.
        EXPECT_FALSE(chip.read(0, out));
        EXPECT_FALSE(chip.erase(0x20));
        EXPECT_EQ(chip.log.size(), 2u + c.after);
    }
}

TEST(FlashChip, OperationsOutsideABlockFailAndAreLogged) {
    FlashChip chip({{0, 0x1000}, {0x1000, 0x1000}});
    EXPECT_FALSE(chip.erase(0x800));                      // not the start of a block
    EXPECT_FALSE(chip.erase(0x2000));                     // beyond the chip
    EXPECT_FALSE(chip.program(0xFFF, Bytes{0, 0}));       // across two blocks
    EXPECT_FALSE(chip.program(0x1FFF, Bytes{}));          // nothing to program
    // The two-byte buffer sets the read length. From 0x1FFF it would end at 0x2001, one past the
    // chip, while from 0x1FFE it ends exactly at 0x2000 and is allowed.
    Bytes out(2);
    EXPECT_FALSE(chip.read(0x1FFF, out));                 // past the end
    EXPECT_TRUE(chip.read(0x1FFE, out));
    // Refused operations are logged like successful ones: five failures and one good read.
    ASSERT_EQ(chip.log.size(), 6u);
    EXPECT_EQ(chip.log[0].text(), "erase 0x00000800 0x1000 failed");
    EXPECT_EQ(chip.log[5].text(), "read 0x00001FFE 0x2 ok");
    EXPECT_EQ(Bytes(chip.contents().begin(), chip.contents().end()), Bytes(0x2000, 0xFF));
}

TEST(FlashChip, AnOperationsLogLineCarriesItsMarksAndItsTime) {
    struct Case {
        FlashOperation op;
        const char* line;
    };
    const Case cases[] = {
        {{FlashOp::Program, 0x10, 0x400, true}, "program 0x00000010 0x400 ok"},
        {{FlashOp::Program, 0xFFFFFC00, 0x400, false, true, false, true, 2800},
         "program 0xFFFFFC00 0x400 failed bits-stuck power-cut 2800us"},
        {{FlashOp::Read, 0, 0x400, true, false, true, false, 160}, "read 0x00000000 0x400 ok bit-flipped 160us"},
        {{FlashOp::Erase, 0x10000, 0x10000, false, true, true, true, 18446744073709551615ull},
         "erase 0x00010000 0x10000 failed bits-stuck bit-flipped power-cut 18446744073709551615us"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.op.text(), c.line);
        std::string log = "before\n";
        c.op.appendText(log);
        EXPECT_EQ(log, std::string("before\n") + c.line);
    }
}

TEST(FlashChip, InjectedFaultsHitTheirBlockAndAttempt) {
    FlashChip chip({{0, 0x100}, {0x100, 0x100}});
    // Each fault names an operation, a block index and an attempt. Attempts count from 1, and 0
    // hits every attempt: the entries here are the second erase of block 1, all programs of block
    // 0 and the first read of block 1.
    chip.faults = {{FlashOp::Erase, 1, 2}, {FlashOp::Program, 0, 0}, {FlashOp::Read, 1, 1}};
    EXPECT_TRUE(chip.erase(0x100));
    EXPECT_FALSE(chip.erase(0x100));  // the second attempt on block 1
    EXPECT_TRUE(chip.erase(0x100));
    EXPECT_TRUE(chip.erase(0));
    EXPECT_FALSE(chip.program(0, Bytes{0}));  // every attempt on block 0
    EXPECT_FALSE(chip.program(0x10, Bytes{0}));
    EXPECT_EQ(chip.contents()[0], 0xFF);      // a failed program changes nothing
    // The program fault is bound to block 0, so block 1 still takes data. The value 0x80 has bit 0
    // clear, which makes the flip in the next read visible as 0x81.
    EXPECT_TRUE(chip.program(0x100, Bytes{0x80}));
    Bytes out(1);
    EXPECT_TRUE(chip.read(0x100, out));
    EXPECT_EQ(out[0], 0x81);  // the first read of block 1 flips bit 0
    EXPECT_TRUE(chip.log.back().bitFlipped);
    // The second read returns 0x80 again, so the flip was in the data handed out and not in the
    // cell.
    EXPECT_TRUE(chip.read(0x100, out));
    EXPECT_EQ(out[0], 0x80);

    // No armed fault matches the erase and program below: the erase is the fourth on block 1 and
    // the program fault is for block 0. Their failure therefore comes from the write protection,
    // which leaves reads working.
    chip.writeProtected = true;
    EXPECT_FALSE(chip.erase(0x100));
    EXPECT_FALSE(chip.program(0x101, Bytes{0}));
    EXPECT_TRUE(chip.read(0x100, out));
}

TEST(FlashChip, RestartedAttemptsCountFromOneAgain) {
    FlashChip chip({{0, 0x100}, {0x100, 0x100}});
    Bytes out(1);
    EXPECT_TRUE(chip.read(0x100, out));
    EXPECT_TRUE(chip.read(0x100, out));  // attempt 2 of block 1, before any fault is armed
    EXPECT_TRUE(chip.erase(0));
    EXPECT_TRUE(chip.program(0x100, Bytes{0x80}));
    // Block 1 has been read twice and block 0 erased once, so the next attempts are read 3 and
    // erase 2. Neither matches, because operations are counted even while no fault is armed.
    chip.faults = {{FlashOp::Read, 1, 2}, {FlashOp::Erase, 0, 1}};
    // the counts go on: the armed attempts are already past
    EXPECT_TRUE(chip.read(0x100, out));
    EXPECT_FALSE(chip.log.back().bitFlipped);
    EXPECT_TRUE(chip.erase(0));
    // Programming 0x80 over 0x80 clears no further bits, so the cell keeps the value checked after
    // the restart.
    EXPECT_TRUE(chip.program(0x100, Bytes{0x80}));
    const std::size_t logged = chip.log.size();
    // Only the attempt counts go back. The faults stay armed, which is why read 2 of block 1 and
    // erase 1 of block 0 are hit below.
    chip.restartAttempts();
    EXPECT_EQ(chip.log.size(), logged);  // no operation, the contents kept
    EXPECT_EQ(chip.contents()[0x100], 0x80);
    EXPECT_TRUE(chip.read(0x100, out));  // attempt 1 again
    EXPECT_EQ(out[0], 0x80);
    EXPECT_TRUE(chip.read(0x100, out));  // attempt 2 flips bit 0
    EXPECT_EQ(out[0], 0x81);
    EXPECT_TRUE(chip.log.back().bitFlipped);
    EXPECT_FALSE(chip.erase(0));         // attempt 1 of block 0
    EXPECT_TRUE(chip.erase(0));
}

TEST(Board, MemoryMapSegmentsAndBuffers) {
    nlohmann::json description = Board::defaultDescription();
    description["flash"] = {{"size", "128K"}, {"blockSize", "64K"}};
    std::unique_ptr<Board> board = makeBoard(description);
    ASSERT_TRUE(board);
    // the F0000h segment shadows the top 64 KB of the flash at power-on
    Bytes image(0x20000, 0);
    // The top 64 KB starts at 0x10000 in this 128 KB flash, so this byte belongs at offset 0xFFF0
    // of the segment.
    image[0x1FFF0] = 0xEA;
    ASSERT_TRUE(board->flash.load(image));
    // The image was loaded after the board was built, so it has to be copied into the segment
    // before the segment is checked.
    board->shadowBios();
    std::span<std::uint8_t> segment = board->memory.range(Board::kFSegment, 0xFFFF);
    ASSERT_EQ(segment.size(), 0xFFFFu);
    EXPECT_EQ(segment[0xFFF0], 0xEA);
    EXPECT_EQ(board->memory.range(0xE0000, 0x10000).size(), 0x10000u);  // the runtime data segment
    // The two bytes are 0xEFFFF and 0xF0000. Both addresses are mapped, but a range must lie
    // within one region, and an empty span is the refusal.
    EXPECT_TRUE(board->memory.range(0xEFFFF, 2).empty());               // across two regions
    EXPECT_TRUE(board->memory.range(0x200000, 1).empty());              // nothing there
    EXPECT_TRUE(board->memory.range(0xF0000, 0).empty());

    std::uint32_t first = board->memory.allocate("a", 0x1800, 0x1FFFFFFF);
    // The first buffer ends at 0x1017FF, so the next page boundary is 0x102000.
    std::uint32_t second = board->memory.allocate("b", 0x1000, 0x1FFFFFFF);
    EXPECT_EQ(first, 0x100000u);
    EXPECT_EQ(second, 0x102000u);  // page aligned after the first
    // The limit is the highest address the buffer may reach. The one page that ends at 0x100FFF
    // belongs to "a", so the result is 0, which stands for failure, as it does for the zero size
    // below.
    EXPECT_EQ(board->memory.allocate("c", 0x1000, 0x100FFF), 0u);  // no room below that limit
    EXPECT_EQ(board->memory.allocate("d", 0, 0x1FFFFFFF), 0u);
    EXPECT_TRUE(board->memory.remove(first));
    // Removing the first buffer frees the space up to 0x102000, and the new one is placed there,
    // not after "b".
    EXPECT_EQ(board->memory.allocate("e", 0x1000, 0x1FFFFFFF), 0x100000u);
    EXPECT_FALSE(board->memory.add("overlap", 0xF8000, 0x10000));
    // 0xFFFFF000 + 0x2000 passes the end of the 32-bit address space. An end computed in 32 bits
    // would come out as 0x1000, below the start.
    EXPECT_FALSE(board->memory.add("wraps", 0xFFFFF000, 0x2000));
}

TEST(Board, CmosPortsAndOtherPorts) {
    std::unique_ptr<Board> board = makeBoard();
    ASSERT_TRUE(board);
    // 0x8E without bit 7 is 0x0E, the index the data port then uses. Selecting 0x0E directly below
    // must reach the same byte.
    EXPECT_TRUE(board->writePort(0x70, 0x8E));  // bit 7 masks the NMI and is not part of the index
    EXPECT_TRUE(board->writePort(0x71, 0x5A));
    EXPECT_EQ(board->cmos[0x0E], 0x5A);
    EXPECT_TRUE(board->writePort(0x70, 0x0E));
    EXPECT_EQ(board->readPort(0x71), 0x5A);
    EXPECT_EQ(board->readPort(0x80), 0xFF);  // nothing answers: a floating bus
    std::vector<std::uint8_t> written;
    // The pair is the read handler and the write handler. The second one holds a reference to the
    // local vector, so the vector must outlive the accesses to this port.
    board->attachPort(0x62, {[] { return std::uint8_t{0x42}; }, [&](std::uint8_t v) { written.push_back(v); }});
    EXPECT_EQ(board->readPort(0x62), 0x42);
    EXPECT_TRUE(board->writePort(0x62, 7));
    EXPECT_EQ(written, Bytes{7});
    // A dead port makes the access itself fail, even on a CMOS port that worked before. That
    // differs from an unanswered port, whose read succeeds with 0xFF.
    board->faults.deadPorts = {0x71};
    EXPECT_FALSE(board->readPort(0x71));
    EXPECT_FALSE(board->writePort(0x71, 1));
}

TEST(Board, FailedPortWritesCountEachPortsWrites) {
    std::unique_ptr<Board> board = makeBoard();
    ASSERT_TRUE(board);
    board->faults.failedPortWrites = {{0x71, 2}, {0x71, 4}, {0x80, 0}};
    EXPECT_TRUE(board->writePort(0x70, 0x20));
    EXPECT_TRUE(board->writePort(0x71, 0x11));
    EXPECT_TRUE(board->writePort(0x70, 0x21));  // the index port counts its own writes
    EXPECT_FALSE(board->writePort(0x71, 0x22));
    EXPECT_TRUE(board->writePort(0x71, 0x33));
    EXPECT_FALSE(board->writePort(0x71, 0x44));
    EXPECT_TRUE(board->writePort(0x71, 0x55));
    EXPECT_FALSE(board->writePort(0x80, 1));
    EXPECT_FALSE(board->writePort(0x80, 2));
    EXPECT_EQ(board->cmos[0x20], 0x11);
    EXPECT_EQ(board->cmos[0x21], 0x55);  // what the failed writes carried never arrived
    EXPECT_EQ(board->readPort(0x71), 0x55) << "reads are not faulted";
}

TEST(Board, SmiPortRunsTheDispatcherAtOnce) {
    std::unique_ptr<Board> board = makeBoard();
    ASSERT_TRUE(board);
    std::vector<SmiCall> seen;
    board->smi.attach(0x26, [&](Board& b, const SmiCall& call) -> std::uint16_t {
        seen.push_back(call);
        b.cmos[0] = 0x99;  // the handler's work is done before the request returns
        return 0x1234;
    });
    EXPECT_EQ(board->raiseSmi(0xB2, 0x26, 0x100000), 0x1234);
    EXPECT_EQ(board->cmos[0], 0x99);
    // The port write reaches the same handler as raiseSmi, but it reports just success, not the
    // handler's 0x1234.
    EXPECT_TRUE(board->writePort(0xB2, 0x26));  // a plain port write carries no buffer
    EXPECT_EQ(board->raiseSmi(0xB2, 0x60, 0x100000), 0);  // nobody handles 0x60
    EXPECT_EQ(board->raiseSmi(0xB3, 0x26, 0x100000), 0);  // not the SMI port
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].bufferPhysical, 0x100000u);
    EXPECT_EQ(seen[1].bufferPhysical, 0u);
    // The dispatcher records both 0x26 requests and the unhandled 0x60, but not the one to port
    // 0xB3, which never reached it.
    EXPECT_EQ(board->smi.calls.size(), 3u);
    board->faults.smiIgnored = true;  // a BIOS that never answers
    EXPECT_EQ(board->raiseSmi(0xB2, 0x26, 0x100000), 0);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Board, DescriptionFieldsAndTheirErrors) {
    struct Case {
        const char* name;
        nlohmann::json patch;
        const char* error;  // empty: the board builds
    };
    const Case cases[] = {
        {"defaults", nlohmann::json::object(), ""},
        {"numbers as numbers", {{"smiPort", 0xB0}, {"flash", {{"size", 0x80000}, {"blockSize", 4096}}}}, ""},
        {"explicit blocks", {{"flash", {{"blocks", {{{"size", "0x8000"}}, {{"offset", "0x8000"}, {"size", "0x8000"}}}}}}},
         ""},
        {"gap between blocks", {{"flash", {{"blocks", {{{"size", "0x8000"}}, {{"offset", "0x9000"}, {"size", "1"}}}}}}},
         "flash.blocks[1]. does not continue the blocks before it"},
        {"size not a multiple", {{"flash", {{"size", "100K"}, {"blockSize", "64K"}}}},
         "flash.size must be a nonzero multiple of flash.blockSize"},
        {"text that is no number", {{"smiPort", "B2"}}, "smiPort is not a number"},
        {"port out of range", {{"smiPort", 0x10000}}, "smiPort is out of range"},
        {"SMI port on CMOS", {{"smiPort", "0x70"}}, "smiPort must not be a CMOS port"},
        {"runtime over the F segment", {{"runtimeSegment", {{"base", "0xF8000"}}}},
         "runtimeSegment overlaps the F0000h segment or is empty"},
        {"unknown refused request", {{"faults", {{"refuse", {"mapp"}}}}}, "faults.refuse names an unknown request"},
        {"a failed port write without its port", {{"faults", {{"failedPortWrites", {{{"call", 1}}}}}}},
         "faults.failedPortWrites holds an entry without its port"},
        {"a failed port write of no port", {{"faults", {{"failedPortWrites", {{{"port", 0x10000}}}}}}},
         "faults.failedPortWrites.port is out of range"},
        {"flash fault on a missing block", {{"faults", {{"flash", {{{"op", "erase"}, {"block", 16}}}}}}},
         "faults.flash[0].block is not a flash block"},
        {"a power cut after no number", {{"faults", {{"powerCutAfter", "soon"}}}}, "faults.powerCutAfter is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json description = Board::defaultDescription();
        description.merge_patch(c.patch);
        std::string error;
        std::unique_ptr<Board> board = Board::fromDescription(description, error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(board != nullptr, error.empty());
    }
    nlohmann::json faults = Board::defaultDescription();
    faults["faults"] = {{"refuse", {"smi", "free"}}, {"deadPorts", {"0x71", 0x80}}, {"smiIgnored", true},
                        {"writeProtected", true}, {"flash", {{{"op", "read"}, {"block", 3}, {"attempt", 2}}}},
                        {"failedPortWrites", {{{"port", "0x71"}, {"call", 2}}, {{"port", 0x70}}}}};
    std::unique_ptr<Board> board = makeBoard(faults);
    ASSERT_TRUE(board);
    EXPECT_EQ(board->faults.refusedRequests, (std::set<Request>{Request::RaiseSmi, Request::FreeContiguousBuffer}));
    EXPECT_EQ(board->faults.deadPorts, (std::set<std::uint16_t>{0x71, 0x80}));
    EXPECT_EQ(board->faults.failedPortWrites, (std::multimap<std::uint16_t, std::uint32_t>{{0x70, 0}, {0x71, 2}}));
    EXPECT_TRUE(board->faults.smiIgnored);
    EXPECT_TRUE(board->flash.writeProtected);
    ASSERT_EQ(board->flash.faults.size(), 1u);
    EXPECT_EQ(board->flash.faults[0].attempt, 2u);
    EXPECT_FALSE(board->flash.powerCutAfter);
    faults["faults"] = {{"powerCutAfter", "0x10"}};
    board = makeBoard(faults);
    ASSERT_TRUE(board);
    EXPECT_EQ(board->flash.powerCutAfter, 16u);
}

TEST(ParseSize, TextForms) {
    // K and M are binary multiples: 512K is 512 * 1024 = 0x80000. Text that is not entirely a
    // number gives no value, and neither does a negative one or one too large for 64 bits, so
    // nothing is cut short or wrapped.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"1048576", 1048576}, {"0x100000", 0x100000}, {"1M", 0x100000}, {"512K", 0x80000}, {"0xB2", 0xB2},
        {"", std::nullopt},   {"0x", std::nullopt},   {"12Q", std::nullopt}, {"-1", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseSize(text), value);
    }
}

}  // namespace
}  // namespace sim
