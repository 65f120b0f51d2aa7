// The simulated flash chip.
#include "sim/flash_chip.h"

#include <algorithm>
#include <cstdio>

namespace sim {

std::string_view flashOpName(FlashOp op) {
    switch (op) {
    case FlashOp::Erase: return "erase";
    case FlashOp::Program: return "program";
    case FlashOp::Read: return "read";
    }
    return "?";
}

std::string FlashOperation::text() const {
    std::string text;
    appendText(text);
    return text;
}

void FlashOperation::appendText(std::string& into) const {
    char line[128];
    int used = std::snprintf(line, sizeof line, "%s 0x%08X 0x%X %s%s%s%s", flashOpName(op).data(),
                             static_cast<unsigned>(offset), static_cast<unsigned>(length), ok ? "ok" : "failed",
                             bitsStuck ? " bits-stuck" : "", bitFlipped ? " bit-flipped" : "", powerCut ? " power-cut" : "");
    if (used > 0 && microseconds != 0)
        used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), " %lluus",
                              static_cast<unsigned long long>(microseconds));
    if (used > 0) into.append(line, std::min(static_cast<std::size_t>(used), sizeof line - 1));
}

std::uint64_t FlashTiming::cost(FlashOp op, std::uint32_t length) const {
    switch (op) {
    // The length is widened to 64 bits before rounding up, so a length near 4 GB cannot wrap. With
    // spiNorTiming a 64 KB block is 16 sectors, 16 * 45000 = 720000 us.
    case FlashOp::Erase: return eraseBlockUs + eraseSectorUs * ((std::uint64_t{length} + 0xFFF) / 0x1000);
    case FlashOp::Program:
        // Pages are rounded up from the length: 257 bytes charge two pages, 1400 us at 700 us
        // each. The per-KB share multiplies before it divides, which keeps the part below a whole
        // KB.
        return programPageUs * ((std::uint64_t{length} + 0xFF) / 0x100) + programKbUs * length / 1024;
    // Very short reads can round down to nothing: at 160 us per KB, 512 bytes cost 80 us but 4
    // bytes cost 0, and finish then charges no time.
    case FlashOp::Read: return readKbUs * length / 1024;
    }
    return 0;
}

FlashTiming spiNorTiming() {
    FlashTiming timing;
    timing.eraseSectorUs = 45000;
    timing.programPageUs = 700;
    timing.readKbUs = 160;
    return timing;
}

// Failed and refused operations come through here too, so they are logged and charged like the
// others. The entry and the total are updated before pace is called, so a callback that looks at
// the chip finds this operation already counted.
void FlashChip::finish(FlashOperation operation) {
    operation.microseconds = timing.cost(operation.op, operation.length);
    log.push_back(operation);
    if (operation.microseconds == 0) return;
    chargedMicroseconds += operation.microseconds;
    if (pace) pace(operation.microseconds);
}

FlashChip::FlashChip(std::vector<FlashBlock> blocks) : blocks_(std::move(blocks)) {
    std::size_t total = 0;
    for (const FlashBlock& block : blocks_) total += block.size;
    cells_.assign(total, 0xFF);
    attempts_.assign(blocks_.size() * 3, 0);
    changed_.assign(blocks_.size(), true);
}

std::size_t FlashChip::blockAt(std::uint32_t offset) const {
    // The offset is compared first and then subtracted, so a block that ends at the 4 GB limit
    // does not overflow a 32-bit sum.
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        if (offset >= blocks_[i].offset && offset - blocks_[i].offset < blocks_[i].size) return i;
    return blocks_.size();
}

bool FlashChip::withinOneBlock(std::uint32_t offset, std::size_t length, std::size_t& block) const {
    block = blockAt(offset);
    if (block == blocks_.size() || length == 0) return false;
    const FlashBlock& b = blocks_[block];
    // The length is checked first so that b.size - length cannot wrap. In a 0x1000 block, position
    // 0xFF0 takes 0x10 bytes (0xFF0 <= 0xFF0) but not 0x11 (0xFF0 > 0xFEF).
    return length <= b.size && offset - b.offset <= b.size - length;
}

// Needs a valid block index. Each call counts one attempt even when no fault is armed, so an
// operation must ask once, and only after its other checks have passed; otherwise a fault set for
// attempt 2 would hit the wrong operation.
bool FlashChip::faultHits(FlashOp op, std::size_t block) {
    std::uint32_t& attempt = attempts_[static_cast<std::size_t>(op) * blocks_.size() + block];
    ++attempt;
    return std::any_of(faults.begin(), faults.end(), [&](const FlashFault& f) {
        return f.op == op && f.block == block && (f.attempt == 0 || f.attempt == attempt);
    });
}

bool FlashChip::cutNow() {
    // The count is compared before it rises: with powerCutAfter at 2, changes 0 and 1 complete and
    // the third is cut. powerLost_ then stays set.
    if (powerCutAfter && changes_ == *powerCutAfter) powerLost_ = true;
    ++changes_;
    return powerLost_;
}

bool FlashChip::erase(std::uint32_t offset) {
    if (powerLost_) return false;
    std::size_t block = blockAt(offset);
    if (block < blocks_.size() && blocks_[block].offset == offset && !writeProtected && cutNow()) {
        std::fill_n(cells_.begin() + offset, blocks_[block].size / 2, std::uint8_t{0xFF});
        changed_[block] = true;
        FlashOperation cut{FlashOp::Erase, offset, blocks_[block].size, false};
        cut.powerCut = true;
        finish(cut);
        return false;
    }
    bool ok = block < blocks_.size() && blocks_[block].offset == offset && !writeProtected &&
              !faultHits(FlashOp::Erase, block);
    std::uint32_t length = block < blocks_.size() ? blocks_[block].size : 0;
    if (ok) {
        std::fill_n(cells_.begin() + offset, length, std::uint8_t{0xFF});
        changed_[block] = true;
    }
    finish({FlashOp::Erase, offset, length, ok});
    return ok;
}

bool FlashChip::program(std::uint32_t offset, std::span<const std::uint8_t> data) {
    if (powerLost_) return false;
    std::size_t block = 0;
    const bool reaches = withinOneBlock(offset, data.size(), block) && !writeProtected;
    if (reaches && cutNow()) {
        for (std::size_t i = 0; i < data.size() / 2; ++i) cells_[offset + i] = static_cast<std::uint8_t>(cells_[offset + i] & data[i]);
        changed_[block] = true;
        FlashOperation cut{FlashOp::Program, offset, static_cast<std::uint32_t>(data.size()), false};
        cut.powerCut = true;
        finish(cut);
        return false;
    }
    bool ok = reaches && !faultHits(FlashOp::Program, block);
    bool stuck = false;
    if (ok) {
        changed_[block] = true;
        for (std::size_t i = 0; i < data.size(); ++i) {
            std::uint8_t& cell = cells_[offset + i];
            if ((data[i] & ~cell) != 0) stuck = true;
            cell = static_cast<std::uint8_t>(cell & data[i]);
        }
    }
    finish({FlashOp::Program, offset, static_cast<std::uint32_t>(data.size()), ok, stuck});
    return ok;
}

bool FlashChip::read(std::uint32_t offset, std::span<std::uint8_t> out) {
    if (powerLost_) return false;
    bool flipped = false;
    // Unlike program, a read may cross blocks. The size is compared before the subtraction so that
    // it cannot wrap, and an empty read fails.
    bool ok = !out.empty() && out.size() <= cells_.size() && offset <= cells_.size() - out.size();
    if (ok) {
        std::copy_n(cells_.begin() + offset, out.size(), out.begin());
        // The fault is looked up for the block of the first byte only, even when the read runs
        // into the next one. The read still returns true, and the stored cell is not changed.
        if (faultHits(FlashOp::Read, blockAt(offset))) {
            out[0] = static_cast<std::uint8_t>(out[0] ^ 1);
            flipped = true;
        }
    }
    finish({FlashOp::Read, offset, static_cast<std::uint32_t>(out.size()), ok, false, flipped});
    return ok;
}

bool FlashChip::load(std::span<const std::uint8_t> image) {
    if (image.size() != cells_.size()) return false;
    std::copy(image.begin(), image.end(), cells_.begin());
    changed_.assign(blocks_.size(), true);
    return true;
}

std::span<std::uint8_t> FlashChip::cellsToLoad() {
    changed_.assign(blocks_.size(), true);
    return cells_;
}

std::vector<FlashBlock> FlashChip::changedRanges() const {
    std::vector<FlashBlock> ranges;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (!changed_[i]) continue;
        if (!ranges.empty() && ranges.back().offset + ranges.back().size == blocks_[i].offset)
            ranges.back().size += blocks_[i].size;
        else
            ranges.push_back(blocks_[i]);
    }
    return ranges;
}

void FlashChip::markSaved() { changed_.assign(blocks_.size(), false); }

// Leaves changes_ and powerLost_ alone, so a planned power cut keeps its count.
void FlashChip::restartAttempts() { std::fill(attempts_.begin(), attempts_.end(), 0u); }

}  // namespace sim
