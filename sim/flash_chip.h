// The simulated board's flash chip: NOR semantics (erase sets a block to 0xFF, programming
// can only clear bits, reads return what is stored), an operation log and injected faults.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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
    /// The power went while the chip did it: it is half done.
    bool powerCut = false;
    /// What the part's timing charged for it; 0 on a part that takes no time.
    std::uint64_t microseconds = 0;
    std::string text() const;
    /// text() appended to the string.
    void appendText(std::string& into) const;
};

/// How long the part takes, in microseconds; all zero (the default) is a part that takes no
/// time. Each field adds to its operation's time.
struct FlashTiming {
    std::uint64_t eraseBlockUs = 0;   // per block erase
    std::uint64_t eraseSectorUs = 0;  // per 4 KB sector of the erased block
    std::uint64_t programPageUs = 0;  // per 256-byte page begun
    std::uint64_t programKbUs = 0;    // per KB (pro rata)
    std::uint64_t readKbUs = 0;       // per KB (pro rata)

    std::uint64_t cost(FlashOp op, std::uint32_t length) const;
    bool zero() const { return !eraseBlockUs && !eraseSectorUs && !programPageUs && !programKbUs && !readKbUs; }
};

/// A typical SPI NOR part at 50 MHz: 45 ms per 4 KB sector erased, 0.7 ms per 256-byte page
/// programmed, 0.16 ms per KB read.
FlashTiming spiNorTiming();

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
    /// The cells to fill in place with such an image, as a file is read straight into them.
    std::span<std::uint8_t> cellsToLoad();

    /// The blocks whose cells may differ from the copy the chip last matched (markSaved), as
    /// ranges of the chip, neighbours joined, in order: those an erase or program reached since,
    /// the half-done one of a power cut included, and every block after a load. A new chip
    /// matches no copy: all its blocks count as changed.
    std::vector<FlashBlock> changedRanges() const;
    /// The cells match a copy now (the file the board was read from or saved to).
    void markSaved();
    /// Counts every operation's attempts from 1 again, as on a chip nothing has touched yet:
    /// a test arms faults for one step after the reads that came before it.
    void restartAttempts();

    std::vector<FlashOperation> log;
    std::vector<FlashFault> faults;
    bool writeProtected = false;
    FlashTiming timing;
    /// Takes the time of each operation the timing charges (the real or the virtual clock);
    /// none: the operation takes no time.
    std::function<void(std::uint64_t microseconds)> pace;
    std::uint64_t chargedMicroseconds = 0;  // the part's own time of this run
    /// The board loses its power during the erase or program that follows this many erases
    /// and programs of the run: that one is left half done (the first half of the block
    /// erased, the first half of the data programmed) and the chip accepts nothing after it.
    std::optional<std::uint32_t> powerCutAfter;
    /// The power is gone: every operation fails without reaching the cells (and is not logged).
    bool powerLost() const { return powerLost_; }
    /// Erases and programs this run, the one the power cut included.
    std::uint32_t changes() const { return changes_; }

private:
    bool faultHits(FlashOp op, std::size_t block);
    /// Logs the operation with the time the part takes for it, and takes that time.
    void finish(FlashOperation operation);
    bool withinOneBlock(std::uint32_t offset, std::size_t length, std::size_t& block) const;
    /// Counts an erase or program; true when the power goes during it.
    bool cutNow();

    std::vector<FlashBlock> blocks_;
    std::vector<std::uint8_t> cells_;
    std::vector<std::uint32_t> attempts_;  // per operation kind and block
    std::vector<bool> changed_;            // per block, since markSaved
    std::uint32_t changes_ = 0;
    bool powerLost_ = false;
};

}  // namespace sim
