// The six driver requests served from a simulated board, and refused on request.
#include "sim/simulated_hardware.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

// Drives SimulatedHardware through its request methods and checks the effects on the Board behind
// it, which both share: mapped memory, the contiguous buffer, ports and SMI handlers. Handlers are
// attached to board->smi by command byte and see the same memory as the caller. Refusals and dead
// ports are set in board->faults, and the tests change them while the hardware object already
// exists, so they must take effect at the next request.
std::unique_ptr<Board> makeBoard() {
    std::string error;
    return Board::fromDescription(Board::defaultDescription(), error);
}

TEST(SimulatedHardware, ServesTheRequestsFromTheBoard) {
    std::unique_ptr<Board> board = makeBoard();
    ASSERT_TRUE(board);
    SimulatedHardware hardware(*board);
    std::uint8_t* segment = hardware.mapPhysicalMemory(0xF0000, 0xFFFF);
    ASSERT_NE(segment, nullptr);
    segment[0x10] = 0x24;  // a mapping is the board's memory itself
    EXPECT_EQ(board->memory.range(0xF0010, 1)[0], 0x24);
    EXPECT_EQ(hardware.mapPhysicalMemory(0x300000, 0x10), nullptr);

    platform::ContiguousBuffer buffer;
    ASSERT_TRUE(hardware.allocContiguousBuffer(0x2000, buffer));
    EXPECT_NE(buffer.physical, 0u);
    EXPECT_LE(buffer.physical + buffer.length - 1, 0x1FFFFFFFu);
    EXPECT_EQ(buffer.user, board->memory.range(buffer.physical, 1).data());

    std::uint32_t seenBuffer = 0;
    board->smi.attach(0x26, [&](Board& b, const SmiCall& call) -> std::uint16_t {
        seenBuffer = call.bufferPhysical;
        b.memory.range(call.bufferPhysical, 1)[0] = 0x01;  // the BIOS answers in the buffer
        return 0x0026;
    });
    EXPECT_EQ(hardware.raiseSmi(0xB2, 0x26, buffer.physical), 0x0026);
    EXPECT_EQ(seenBuffer, buffer.physical);
    EXPECT_EQ(buffer.user[0], 0x01);

    EXPECT_TRUE(hardware.writePortByte(0x70, 0x10));
    EXPECT_TRUE(hardware.writePortByte(0x71, 0xC3));
    std::uint8_t value = 0;
    EXPECT_TRUE(hardware.writePortByte(0x70, 0x10));
    EXPECT_TRUE(hardware.readPortByte(0x71, value));
    EXPECT_EQ(value, 0xC3);

    EXPECT_TRUE(hardware.freeContiguousBuffer());
    EXPECT_FALSE(hardware.heldBuffer());
    EXPECT_TRUE(board->memory.range(buffer.physical, 1).empty());
    const std::uint64_t served = hardware.requestCount;
    EXPECT_GT(served, 0u);
    EXPECT_TRUE(hardware.freeContiguousBuffer());  // nothing held: nothing reaches the driver
    EXPECT_EQ(hardware.requestCount, served);
}

TEST(SimulatedHardware, RefusedRequestsFail) {
    const Request all[] = {Request::MapPhysicalMemory, Request::AllocContiguousBuffer, Request::FreeContiguousBuffer,
                           Request::ReadPortByte,      Request::WritePortByte,         Request::RaiseSmi};
    // A new board for each request keeps one refusal from carrying over into the next round.
    for (Request refused : all) {
        SCOPED_TRACE(std::string(requestName(refused)));
        std::unique_ptr<Board> board = makeBoard();
        SimulatedHardware hardware(*board);
        board->smi.attach(0x26, [](Board&, const SmiCall&) -> std::uint16_t { return 1; });
        board->faults.refusedRequests = {refused};
        platform::ContiguousBuffer buffer;
        // The buffer is requested first because the release at the end depends on whether one is
        // held.
        ASSERT_EQ(hardware.allocContiguousBuffer(0x1000, buffer), refused != Request::AllocContiguousBuffer);
        std::uint8_t value = 0;
        EXPECT_EQ(hardware.mapPhysicalMemory(0xF0000, 0xFFFF) != nullptr, refused != Request::MapPhysicalMemory);
        EXPECT_EQ(hardware.readPortByte(0x71, value), refused != Request::ReadPortByte);
        EXPECT_EQ(hardware.writePortByte(0x70, 0), refused != Request::WritePortByte);
        // A refused SMI gives 0, so the handler returns 1 to keep the two apart.
        EXPECT_EQ(hardware.raiseSmi(0xB2, 0x26, 0), refused == Request::RaiseSmi ? 0 : 1);
        bool held = refused != Request::AllocContiguousBuffer;
        // With the allocation refused nothing is held, and releasing nothing succeeds. With a
        // buffer held, the release fails only when it is itself the refused request.
        EXPECT_EQ(hardware.freeContiguousBuffer(), !held || refused != Request::FreeContiguousBuffer);
    }
}

TEST(SimulatedHardware, DeadPortFailsItsRequests) {
    std::unique_ptr<Board> board = makeBoard();
    board->faults.deadPorts = {0xB2};
    SimulatedHardware hardware(*board);
    int handled = 0;
    // The handler would return 1 on its first call, so both the 0 from raiseSmi and the untouched
    // counter show that it was not reached.
    board->smi.attach(0x26, [&](Board&, const SmiCall&) -> std::uint16_t { return static_cast<std::uint16_t>(++handled); });
    std::uint8_t value = 0;
    EXPECT_FALSE(hardware.readPortByte(0xB2, value));
    EXPECT_FALSE(hardware.writePortByte(0xB2, 0x26));
    EXPECT_EQ(hardware.raiseSmi(0xB2, 0x26, 0x100000), 0);
    EXPECT_EQ(handled, 0);
}

TEST(SimulatedHardware, SmiPortLogHoldsEveryByteWrittenToTheSmiPort) {
    std::unique_ptr<Board> board = makeBoard();
    ASSERT_TRUE(board);
    SimulatedHardware hardware(*board);
    int handled = 0;
    board->smi.attach(0x26, [&](Board&, const SmiCall&) -> std::uint16_t { return static_cast<std::uint16_t>(++handled); });
    EXPECT_TRUE(hardware.writePortByte(0xB2, 0x2B));           // a plain port write, no handler
    EXPECT_EQ(hardware.raiseSmi(0xB2, 0x26, 0x00101000), 1);   // a driver SMI with its buffer
    EXPECT_TRUE(hardware.writePortByte(0x70, 0x0E));           // the CMOS index port
    EXPECT_TRUE(hardware.writePortByte(0x80, 0x55));           // a port nobody serves
    EXPECT_EQ(hardware.raiseSmi(0x84, 0x26, 0x00102000), 0);   // an SMI raised on another port
    board->faults.smiIgnored = true;                           // a BIOS that never answers
    // An ignored SMI still reaches the port and is logged with its buffer, but no handler runs, so
    // the result is 0.
    EXPECT_EQ(hardware.raiseSmi(0xB2, 0x26, 0x00103000), 0);
    EXPECT_TRUE(hardware.writePortByte(0xB2, 0x00));
    board->faults.deadPorts = {0xB2};
    EXPECT_FALSE(hardware.writePortByte(0xB2, 0x21));          // never reaches the port
    // Of the three SMIs raised, just the first ran the handler: the second went to port 0x84 and
    // the third was ignored.
    EXPECT_EQ(handled, 1);
    // The log keeps the order of the writes and leaves out ports 0x70, 0x80 and 0x84 and the dead
    // port; a buffer is named only for an SMI raised with one.
    EXPECT_EQ(board->smiPortLog(), (std::vector<std::string>{"smi port 0xB2 <- 0x2B",
                                                            "smi port 0xB2 <- 0x26 buffer 0x00101000",
                                                            "smi port 0xB2 <- 0x26 buffer 0x00103000",
                                                            "smi port 0xB2 <- 0x00"}));
}

}  // namespace
}  // namespace sim
