// Block selection for the passes of block programming.
#include "update/block_selection.h"

#include <algorithm>

#include "core/output.h"
#include "update/session.h"
#include "options/slots.h"
#include "update/flash_records.h"

namespace update {
namespace {

namespace slot = options::slot;

// Decides for one flash block at a time whether a programming pass touches it, and which part of
// it. SelectBlock loads the table entry into session.update.current, sorts the block by address
// and index, and then applies the options given. Two helpers may narrow that range or mark a split
// in session.update, so a caller has to take the range from there after a true result. A separate
// path looks for stretches of the part that no table entry covers and warns about them.
bool given(const Session& session, int option) { return session.options.table.isGiven(option); }

bool isNvramBlock(const Session& session, std::uint32_t address) {
    const auto& blocks = session.flash.nvramBlocks;
    return std::any_of(blocks.begin(), blocks.end(), [&](const platform::FlashBlock& b) { return b.address == address; });
}

// The boot block is the last bootBlockBlocks entries of the table: with 16 blocks and a count of
// 2, indexes 14 and 15. A count larger than the table is cut down, so the subtraction cannot wrap
// and every block counts as boot block.
bool isBootBlockBlock(const Session& session, std::uint16_t index) {
    const std::size_t count = session.flash.blocks.size();
    const std::size_t bootBlocks = std::min<std::size_t>(session.flash.bootBlockBlocks, count);
    return index >= count - bootBlocks;
}

/// [start, end) in 64 bits, so that no sum of BIOS-given values wraps.
struct Span64 {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool contains(std::uint64_t address) const { return address >= start && address < end; }
};

std::optional<Span64> ecRegion(const Session& session, const platform::EcRecord& ec) {
    const std::uint64_t start = std::uint64_t{session.flash.flashBase} + ec.regionOffset;
    return Span64{start, start + ec.regionSize};
}

Span64 reservedArea(const Session& session, const platform::EcRecord& ec) {
    const std::uint64_t start = std::uint64_t{session.flash.flashBase} + ec.regionOffset + ec.reservedSplit;
    return Span64{start, start + ec.reservedSize};
}

/// The reserved-area rule: the part of the EC block that leaves the reserved area alone.
/// The area is placed by its own address, so a reserved area in any block of the EC region
/// is kept, whether it covers the block's start, its end, the whole block or its middle.
bool applyReservedArea(SelectedBlock& block, const Span64& reserved) {
    const std::uint64_t start = block.address;
    const std::uint64_t end = start + block.size;
    if (reserved.end <= start || reserved.start >= end || reserved.start == reserved.end) return true;
    if (reserved.start <= start && reserved.end >= end) return false;
    if (reserved.start <= start) {
        block.address = static_cast<std::uint32_t>(reserved.end);
        block.size = static_cast<std::uint32_t>(end - reserved.end);
        return true;
    }
    if (reserved.end >= end) {
        block.size = static_cast<std::uint32_t>(reserved.start - start);
        return true;
    }
    block.split = BlockSplit{static_cast<std::uint32_t>(reserved.start - start),
                             static_cast<std::uint32_t>(reserved.end - start)};
    return true;
}

}  // namespace

// The position in this list is the block's number: SelectBlock uses it as the bit index into the
// numbers given with the option.
std::vector<NcbRange> ncbList(const Session& session) {
    std::vector<NcbRange> list;
    if (!session.rom.model) return list;
    for (const rom::BlockEntry& block : session.rom.model->blocks)
        if (block.kind == rom::block_kind::kNcb) list.push_back({block.offset, block.length});
    return list;
}

int ncbIndexOf(const Session& session, std::uint32_t address) {
    // An address below the base would wrap in the subtraction.
    if (address < session.flash.flashBase) return -1;
    const std::uint64_t offset = address - session.flash.flashBase;
    const std::vector<NcbRange> list = ncbList(session);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].offset <= offset && offset < std::uint64_t{list[i].offset} + list[i].size) return static_cast<int>(i);
    return -1;
}

// Sweeps the blocks in address order and reports each stretch that no block reaches: in a
// 0x10000-byte part with blocks at 0-0x3FFF and 0x8000-0xFFFF, the gap is offset 0x4000, size
// 0x4000.
std::vector<PartRange> uncoveredRanges(const Session& session) {
    const platform::FlashState& flash = session.flash;
    // discovery keeps only entries inside the part that do not overlap
    std::vector<platform::FlashBlock> blocks = flash.blocks;
    // Sorts a copy, because isBootBlockBlock depends on the table's own order.
    std::sort(blocks.begin(), blocks.end(),
              [](const platform::FlashBlock& a, const platform::FlashBlock& b) { return a.address < b.address; });
    std::vector<PartRange> gaps;
    std::uint64_t covered = 0;  // offsets below this are covered or reported
    for (const platform::FlashBlock& block : blocks) {
        if (block.size == 0 || block.address < flash.flashBase) continue;
        const std::uint64_t start = block.address - flash.flashBase;
        if (start > covered)
            gaps.push_back({static_cast<std::uint32_t>(covered), static_cast<std::uint32_t>(start - covered)});
        covered = std::max(covered, start + block.size);
    }
    if (covered < flash.flashSize)
        gaps.push_back({static_cast<std::uint32_t>(covered), static_cast<std::uint32_t>(flash.flashSize - covered)});
    return gaps;
}

void warnUncoveredRanges(Session& session) {
    // the regions a pass programs from the image; the event log's pass rewrites the system's
    // own NVRAM, and a run that only verifies (/D) has none of them
    const bool fromImage = given(session, slot::kMainBios) || given(session, slot::kBootBlock) ||
                           given(session, slot::kNvram) || given(session, slot::kAllNcb) ||
                           given(session, slot::kNcbNumbers) || given(session, slot::kEcBlock) ||
                           given(session, slot::kEcUpdateNewer);
    if (!fromImage) return;
    const std::vector<PartRange> gaps = uncoveredRanges(session);
    if (gaps.empty()) return;
    for (const PartRange& gap : gaps) {
        const auto first = static_cast<unsigned>(gap.offset);
        const auto last = static_cast<unsigned>(std::uint64_t{gap.offset} + gap.size - 1);
        core::print(session, "- Warning: BIOS block table leaves %08X-%08X unprogrammed.\n", first, last);
    }
    core::raiseWarning(session, warn::kBlockTableGap);
}

bool TrimFlashDescriptor(const Session& session, SelectedBlock& block) {
    const auto& record = descriptorRecord(session);
    if (!record) return false;
    const std::uint64_t dStart = std::uint64_t{session.flash.flashBase} + record->descriptorOffset;
    const std::uint64_t dEnd = dStart + record->descriptorSize;
    const std::uint64_t bStart = block.address;
    const std::uint64_t bEnd = bStart + block.size;
    const bool keepWhole = given(session, slot::kUncheckFlashDescriptor) && !session.update.descriptorVerify;
    // the part of the block beyond the descriptor
    auto trim = [&] {
        block.address = static_cast<std::uint32_t>(dEnd);
        block.size = static_cast<std::uint32_t>(bEnd - dEnd);
    };
    if (bStart == dStart && dEnd <= bEnd) {
        if (bEnd == dEnd) return true;
        if (keepWhole) return true;
        trim();
        return false;
    }
    if (bStart >= dStart && bStart < dEnd) {
        if (dEnd >= bEnd) return true;
        if (keepWhole) return true;
        trim();
        return false;
    }
    return false;
}

// The hole must cover the block and start a whole number of block sizes before it; one that starts
// with the block must also be a multiple of its size. A hole of 0x20000 bytes can thus take two
// blocks of 0x10000, while one smaller than the block takes none.
bool IsPreservedHoleBlock(const Session& session, std::uint32_t address, std::uint32_t size) {
    if (!romHolesSupported(session) || size == 0) return false;
    for (const PreservedHole& hole : session.update.preservedHoles) {
        if (hole.size == 0) continue;
        const std::uint64_t holeEnd = std::uint64_t{hole.address} + hole.size;
        if (hole.address == address && hole.size % size == 0) return true;
        if (hole.address < address && holeEnd >= std::uint64_t{address} + size && (address - hole.address) % size == 0)
            return true;
    }
    return false;
}

std::optional<SelectedBlock> SelectBlock(const Session& session, std::uint16_t index, RegionKind kind) {
    if (index >= session.flash.blocks.size()) return std::nullopt;
    const platform::FlashBlock& entry = session.flash.blocks[index];
    SelectedBlock block{index, entry.address, entry.size, std::nullopt};

    const std::uint32_t address = entry.address;
    const auto& ec = ecBlockRecord(session);
    const bool inEc = ec && ecRegion(session, *ec)->contains(address);
    const int ncb = ncbIndexOf(session, address);
    const bool nvram = isNvramBlock(session, address);
    const bool bootBlock = isBootBlockBlock(session, index);
    const bool preservedHole = IsPreservedHoleBlock(session, address, entry.size);
    const bool descriptor = TrimFlashDescriptor(session, block);
    const bool taken = [&] {
        switch (kind) {
        case RegionKind::Ncb:
            if (ncb < 0) return false;
            if (given(session, slot::kAllNcb)) return true;
            return given(session, slot::kNcbNumbers) && ncb < 32 &&
                   (session.options.table.numbers(slot::kNcbNumbers) & (1u << ncb)) != 0;
        case RegionKind::Nvram:
            return nvram && (given(session, slot::kNvram) || given(session, slot::kClearEventLog));
        case RegionKind::MainBios: {
            if (inEc || nvram || ncb >= 0 || bootBlock || !given(session, slot::kMainBios) || preservedHole) return false;
            if (!descriptor) return true;
            const auto& record = descriptorRecord(session);
            block.alwaysProgrammed = record && record->flags != 0;
            return block.alwaysProgrammed ||
                   (given(session, slot::kUncheckFlashDescriptor) && !session.update.descriptorVerify);
        }
        case RegionKind::BootBlock:
            return bootBlock && given(session, slot::kBootBlock);
        case RegionKind::Ec: {
            if (!inEc) return false;
            const bool byVersion = given(session, slot::kEcUpdateNewer) && session.update.ecNewer && (ec->flags & 0x01);
            if (!given(session, slot::kEcBlock) && !byVersion) return false;
            if (!(ec->flags & 0x04)) return true;
            return applyReservedArea(block, reservedArea(session, *ec));
        }
        }
        return false;
    }();
    if (!taken) return std::nullopt;
    return block;
}

}  // namespace update
