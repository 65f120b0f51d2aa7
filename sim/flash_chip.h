// The simulated board's flash chip: NOR semantics (erase sets a block to 0xFF, programming
// can only clear bits, reads return what is stored), an operation log and injected faults.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct FlashBlock {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

enum class FlashOp { Erase, Program, Read };

std::string_view flashOpName(FlashOp op);

/// One operation as the chip saw it.
struct FlashOperation {
    FlashOp op;
    std::uint32_t offset;
    std::uint32_t length;
    bool ok;
    /// Programming asked for a 1 where the chip held a 0 (NOR cannot set bits).
    bool bitsStuck = false;
    /// An injected read fault flipped a bit of what was returned.
    bool bitFlipped = false;
    std::string text() const;
};

/// Fails the operation on one block: on one attempt (counted from 1 per operation and
/// block), or on every attempt when attempt is 0. A failed read returns the stored bytes
/// with bit 0 of the first byte flipped.
struct FlashFault {
    FlashOp op;
    std::uint32_t block;
    std::uint32_t attempt = 0;
};

class FlashChip {
public:
    FlashChip() = default;
    /// An erased chip with these blocks, which must tile the chip from offset 0.
    explicit FlashChip(std::vector<FlashBlock> blocks);

    std::uint32_t size() const { return static_cast<std::uint32_t>(cells_.size()); }
    const std::vector<FlashBlock>& blocks() const { return blocks_; }
    /// The index of the block holding the offset; blocks().size() when out of range.
    std::size_t blockAt(std::uint32_t offset) const;

    /// Erases the block that starts at the offset; false for an offset that starts no block.
    bool erase(std::uint32_t offset);
    /// ANDs the data into the cells, within one block.
    bool program(std::uint32_t offset, std::span<const std::uint8_t> data);
    /// Reads within the chip.
    bool read(std::uint32_t offset, std::span<std::uint8_t> out);

    /// What is stored, without an operation (for persistence and inspection).
    std::span<const std::uint8_t> contents() const { return cells_; }
    /// Replaces the contents without an operation (a board image written by a programmer).
    bool load(std::span<const std::uint8_t> image);
    /// Counts every operation's attempts from 1 again, as on a chip nothing has touched yet:
    /// a test arms faults for one step after the reads that came before it.
    void restartAttempts();

    std::vector<FlashOperation> log;
    std::vector<FlashFault> faults;
    bool writeProtected = false;

private:
    bool faultHits(FlashOp op, std::size_t block);
    bool withinOneBlock(std::uint32_t offset, std::size_t length, std::size_t& block) const;

    std::vector<FlashBlock> blocks_;
    std::vector<std::uint8_t> cells_;
    std::vector<std::uint32_t> attempts_;  // per operation kind and block
};

}  // namespace sim
