// Block programming: the regions, their three passes, the retries, the block buffer, and the
// old contents of the erased blocks, written back when an erase or write pass fails.
#include "update/program_blocks.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "base/buffers.h"
#include "base/error_codes.h"
#include "core/flash_guards.h"
#include "core/output.h"
#include "update/session.h"
#include "options/slots.h"
#include "platform/flash_interface.h"
#include "update/block_selection.h"
#include "update/event_log.h"
#include "update/flash_records.h"
#include "update/rom_checks.h"
#include "update/rom_holes.h"
#include "update/run_records.h"

namespace update {
namespace {

namespace slot = options::slot;

constexpr std::uint32_t kMinimumBlockBuffer = 4096;
/// No flash block of a real part comes near this; a table that names one is refused.
constexpr std::uint32_t kLargestBlockBuffer = 64u << 20;
constexpr std::uint16_t kRomHoleWriteProtected = 0x08;
/// A board that lost its power in the middle of a pass answers no SMI any more: the run ends
/// at once with this code, without retries and without writing anything back.
constexpr int kBoardPowerLost = err::kInvalidSmi;

bool given(const Session& session, int option) { return session.options.table.isGiven(option); }

struct Callbacks {
    Progress* erase;
    Progress* write;
    Progress* verify;
};

/// The block's bytes of the image in the block buffer. Bytes beyond the image's end (a short
/// file programmed under /SANTA) are taken as erased flash.
std::span<const std::uint8_t> loadBlock(Session& session, const SelectedBlock& block, std::span<const std::uint8_t> image) {
    std::span<std::uint8_t> data(session.update.blockBuffer.data(), block.size);
    std::fill(data.begin(), data.end(), 0xFF);
    if (block.address >= session.flash.flashBase) {
        const std::uint64_t offset = block.address - session.flash.flashBase;
        if (offset < image.size()) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size, image.size() - offset));
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), n, data.begin());
        }
    }
    return data;
}

/// A split block whose reserved area starts at its first byte is worked on whole.
bool isSplit(const SelectedBlock& block) { return block.split && block.split->start != 0; }

bool actOnBlock(Session& session, BlockAction action, const SelectedBlock& block, std::span<const std::uint8_t> data,
                Progress* progress) {
    if (isSplit(block)) return SplitBlockOperation(session, action, block, data, progress);
    switch (action) {
    case BlockAction::Erase: return platform::eraseFlash(session, block.address, block.size, progress);
    case BlockAction::Write: return platform::writeFlash(session, block.address, data, progress);
    case BlockAction::Verify: return platform::verifyFlash(session, block.address, data, progress);
    }
    return false;
}

/// Runs an action up to kRepairLimit times until it succeeds, without progress calls.
void repair(Session& session, BlockAction action, const SelectedBlock& block, std::span<const std::uint8_t> data) {
    for (unsigned i = 0; i < kRepairLimit && !session.flash.boardPowerLost; ++i)
        if (actOnBlock(session, action, block, data, nullptr)) return;
}

/// Reads what an erase of the block takes (the parts around an EC reserved area only), in
/// kilobytes, without progress calls.
bool readBlock(Session& session, const SelectedBlock& block, std::span<std::uint8_t> out) {
    const std::uint32_t address = block.address;
    const std::uint32_t size = block.size;
    if (!isSplit(block)) return platform::readFlash(session, address, out, nullptr);
    const std::uint32_t s = block.split->start;
    const std::uint32_t t = block.split->end;
    if (s > size || !platform::readFlash(session, address, out.subspan(0, s), nullptr)) return false;
    return size <= t || platform::readFlash(session, address + t, out.subspan(t, size - t), nullptr);
}

/// Calls part(offset, length) for the parts of the block its actions work on: the whole block,
/// or the parts before and after its reserved area; false when the split lies beyond the block.
template <class Part>
bool forEachPart(const SelectedBlock& block, Part part) {
    if (!isSplit(block)) {
        part(0, block.size);
        return true;
    }
    const std::uint32_t s = block.split->start;
    const std::uint32_t t = block.split->end;
    if (s > block.size) return false;
    part(0, s);
    if (block.size > t) part(t, block.size - t);
    return true;
}

/// What the block needs to go from the contents the erase pass read to its new ones: its
/// parts compared, the reserved area of a split block left out as its actions leave it.
BlockChange plannedChange(const KeptBlock& kept, std::span<const std::uint8_t> data) {
    const SelectedBlock& block = kept.block;
    if (!kept.kept || block.alwaysProgrammed || data.size() < block.size || kept.contents.size() < block.size)
        return BlockChange::NeedsErase;
    BlockChange change = BlockChange::Unchanged;
    const bool parts = forEachPart(block, [&](std::uint32_t offset, std::uint32_t length) {
        change = std::max(change, compareBlock(kept.contents.subspan(offset, length), data.subspan(offset, length)));
    });
    return parts ? change : BlockChange::NeedsErase;
}

/// The progress calls the action would have made on the block, without a request to the BIOS:
/// an erase makes one per part, a write one per kilobyte.
void skipSteps(Session& session, BlockAction action, const SelectedBlock& block, Progress* progress) {
    if (!progress) return;
    const std::uint32_t total = session.flash.flashSize;
    (void)forEachPart(block, [&](std::uint32_t offset, std::uint32_t length) {
        const std::uint32_t at = block.address + offset;
        if (action == BlockAction::Erase) {
            progress->skip(at, total, length);
            return;
        }
        for (std::uint32_t unit = 0; length >= platform::kUnit && unit <= length - platform::kUnit;
             unit += platform::kUnit)
            progress->skip(at + unit, total, length);
    });
}

/// Hands the steps on with the length of the whole part a kilobyte's write belongs to, as one
/// write of the part gives it. Borrowed.
class StepsOfPart final : public Progress {
public:
    StepsOfPart(Progress* inner, std::uint32_t length) : inner_(inner), length_(length) {}  // not owned
    Progress* get() { return inner_ ? this : nullptr; }

    void start(std::string_view region, std::uint32_t base) override { inner_->start(region, base); }
    void step(std::uint32_t position, std::uint32_t total, std::uint32_t) override {
        inner_->step(position, total, length_);
    }
    void skip(std::uint32_t position, std::uint32_t total, std::uint32_t) override {
        inner_->skip(position, total, length_);
    }
    void done(std::uint32_t total) override { inner_->done(total); }

private:
    Progress* inner_;
    std::uint32_t length_;
};

/// The write of a block whose new contents only clear bits: only the kilobytes that differ from
/// what it holds are written (writing the others changes no cell); the progress moves over every
/// kilobyte as one write of the block moves it. False at the first write that fails.
bool writeChangedUnits(Session& session, const KeptBlock& kept, std::span<const std::uint8_t> data, Progress* progress) {
    const SelectedBlock& block = kept.block;
    bool written = true;
    const bool parts = forEachPart(block, [&](std::uint32_t offset, std::uint32_t length) {
        StepsOfPart steps(progress, length);
        for (std::uint32_t unit = offset; written && length >= platform::kUnit && unit <= offset + length - platform::kUnit;
             unit += platform::kUnit) {
            const std::span<const std::uint8_t> now = kept.contents.subspan(unit, platform::kUnit);
            const std::span<const std::uint8_t> wanted = data.subspan(unit, platform::kUnit);
            if (std::equal(now.begin(), now.end(), wanted.begin())) {
                if (progress) steps.skip(block.address + unit, session.flash.flashSize, length);
                continue;
            }
            written = platform::writeFlash(session, block.address + unit, wanted, steps.get());
        }
    });
    return parts && written;
}

/// A block written without an erase that failed its write or its verify: one erase, write and
/// verify of its own, before the attempts the pass counts; only the write makes progress calls
/// (those its failed write did not make).
bool rewriteErased(Session& session, const SelectedBlock& block, std::span<const std::uint8_t> data,
                   Progress* writeProgress) {
    return actOnBlock(session, BlockAction::Erase, block, data, nullptr) &&
           actOnBlock(session, BlockAction::Write, block, data, writeProgress) &&
           actOnBlock(session, BlockAction::Verify, block, data, nullptr);
}

constexpr std::size_t kKeptPiece = 1u << 20;

/// Room for the contents of one block in the kept store; throws std::bad_alloc.
std::span<std::uint8_t> keptSpace(KeptBlocks& kept, std::size_t size) {
    if (kept.store.empty() || kept.store.back().size() - kept.storeUsed < size) {
        kept.store.reserve(kept.store.size() + 1);
        kept.store.emplace_back(std::max(kKeptPiece, size));
        kept.storeUsed = 0;
    }
    const std::span<std::uint8_t> space(kept.store.back().data() + kept.storeUsed, size);
    kept.storeUsed += size;
    return space;
}

/// Before the erase pass erases the current block: its contents, read with the pass's
/// attempts. A block that cannot be read or held is erased all the same, as it always was;
/// only a failure later in the region can miss its contents.
KeptBlock& keepBlock(Session& session, KeptBlocks& region, const SelectedBlock& block, unsigned retry) {
    KeptBlock& kept = region.blocks.emplace_back();
    kept.block = block;
    try {
        kept.contents = keptSpace(region, block.size);
    } catch (const std::bad_alloc&) {
        return kept;
    }
    std::fill(kept.contents.begin(), kept.contents.end(), std::uint8_t{0xFF});
    for (unsigned attempt = 0; attempt < std::max(retry, 1u) && !kept.kept; ++attempt)
        kept.kept = readBlock(session, block, kept.contents);
    if (!kept.kept) {
        // the last space taken goes back
        region.storeUsed -= kept.contents.size();
        kept.contents = {};
    }
    return kept;
}

/// A block that holds its new contents is never written back: its copy goes back to the store
/// (it was the last space taken).
void dropContents(KeptBlocks& region, KeptBlock& kept) {
    region.storeUsed -= kept.contents.size();
    kept.contents = {};
}

/// The erase pass's record of the block the write pass is at. The write pass selects the blocks
/// in the erase pass's order, so the search starts at the cursor, where the last one ended.
KeptBlock* findKept(KeptBlocks& kept, std::size_t& cursor, const SelectedBlock& block) {
    std::vector<KeptBlock>& list = kept.blocks;
    for (std::size_t n = 0; n < list.size(); ++n) {
        const std::size_t at = (cursor + n) % list.size();
        if (list[at].block.address == block.address && list[at].block.size == block.size) {
            cursor = at + 1;
            return &list[at];
        }
    }
    return nullptr;
}

/// Erases the kept block with up to the pass's attempts, without progress calls (a block with a
/// reserved area is erased around it, which needs the whole block's bytes beside it).
bool eraseWithAttempts(Session& session, const KeptBlock& kept, unsigned retry) {
    for (unsigned attempt = 0; attempt < std::max(retry, 1u) && !session.flash.boardPowerLost; ++attempt)
        if (actOnBlock(session, BlockAction::Erase, kept.block, kept.contents, nullptr)) return true;
    return false;
}

/// Writes the kept contents back into their block with the write pass's attempts; with
/// eraseBetween, each failed write is followed by the write pass's repair erases.
bool writeBack(Session& session, const KeptBlock& kept, unsigned retry, bool eraseBetween) {
    for (unsigned remaining = std::max(retry, 1u); remaining > 0; --remaining) {
        if (actOnBlock(session, BlockAction::Write, kept.block, kept.contents, nullptr)) return true;
        if (eraseBetween) repair(session, BlockAction::Erase, kept.block, kept.contents);
    }
    return false;
}

/// After the region's erase or write pass failed: the kept contents go back into
/// every block the passes erased and the write pass did not write, and into the block whose
/// erase failed when it no longer holds them (by writes alone: erasing it is what failed, and
/// its old contents written over what is left of them change nothing else). One line says
/// whether every such block has its old contents again; nothing is printed when no block needs
/// them. The run then ends with the pass's code all the same.
void restoreKeptBlocks(Session& session, Region region, unsigned retry, KeptBlocks& blocks) {
    if (session.flash.boardPowerLost) {
        // nothing reaches the board any more: what it holds is what the power cut left
        blocks.release();
        return;
    }
    bool needed = false;
    bool allBack = true;
    // the run's record of the write-backs holds the checks of the blocks that kept their
    // contents too
    // a block that held its new contents was never touched
    const auto untouched = [](const KeptBlock& kept) { return kept.written || kept.change == BlockChange::Unchanged; };
    const bool any = !std::all_of(blocks.blocks.begin(), blocks.blocks.end(), untouched);
    const std::size_t record = any ? beginPass(session, session.update.passRegion, "restore") : 0;
    for (KeptBlock& kept : blocks.blocks) {
        if (untouched(kept)) continue;
        core::blockUserInput(session, true);
        if (!kept.erased && !kept.writtenUnerased && kept.kept &&
            actOnBlock(session, BlockAction::Verify, kept.block, kept.contents, nullptr))
            continue;
        needed = true;
        const bool back = countRestore(session, [&] {
            if (!kept.kept) return false;
            // a write without an erase that did not take left bits of both contents: the old
            // ones go back onto an erased block, and are checked
            if (kept.writtenUnerased)
                return eraseWithAttempts(session, kept, retry) && writeBack(session, kept, retry, true) &&
                       actOnBlock(session, BlockAction::Verify, kept.block, kept.contents, nullptr);
            return writeBack(session, kept, retry, kept.erased);
        });
        if (!back) allBack = false;
    }
    if (any) (void)finishPass(session, record, allBack ? 0 : err::kWriteFlash);
    if (needed) {
        // padded like the progress line's "done", so that it covers the failed pass's last
        // position on the console
        const std::string_view prefix = restorePrefix(region);
        core::print(session, "%.*s%s\n", static_cast<int>(prefix.size()), prefix.data(),
                    allBack ? "done              " : "failed            ");
    }
    blocks.release();
}

/// kept: the region's kept blocks, which the erase pass fills and the write pass marks; for the
/// verify pass, what the write pass left of them (the blocks it wrote without an erase), or
/// nullptr.
int runBlocks(Session& session, BlockAction action, Progress* progress, std::span<const std::uint8_t> image,
              Region region, unsigned retry, KeptBlocks* kept, PassRecord& record) {
    UpdateState& state = session.update;
    const RegionKind kind = kindOf(region);
    session.frontEnd->pumpMessages(session);
    const auto& table = session.flash.blocks;
    if (progress) progress->start(regionName(region, session.language), table.empty() ? 0 : table.front().address);
    const int failure = action == BlockAction::Erase   ? err::kEraseFlash
                        : action == BlockAction::Write ? err::kWriteFlash
                                                       : err::kVerifyFlash;
    if (action == BlockAction::Erase && kept) {
        // a new region
        kept->release();
        kept->unerased.assign(table.size(), false);
    }
    std::size_t cursor = 0;  // where the write pass looks for its next kept block
    for (std::size_t index = 0; index < table.size() && index <= 0xFFFF; ++index) {
        core::blockUserInput(session, true);
        const std::optional<SelectedBlock> block = SelectBlock(session, static_cast<std::uint16_t>(index), kind);
        if (!block) continue;
        if (state.blockBuffer.size() < block->size) return err::kAllocateMemory;
        ++record.blocks;
        const std::span<const std::uint8_t> data = loadBlock(session, *block, image);
        KeptBlock* keptBlock = nullptr;
        if (kept && action == BlockAction::Erase) {
            keptBlock = &keepBlock(session, *kept, *block, retry);
            keptBlock->change = plannedChange(*keptBlock, data);
            if (keptBlock->change == BlockChange::Unchanged) dropContents(*kept, *keptBlock);
        } else if (kept && action == BlockAction::Write) {
            keptBlock = findKept(*kept, cursor, *block);
        }
        const BlockChange change = keptBlock ? keptBlock->change : BlockChange::NeedsErase;
        // a block that holds its new contents is neither erased nor written, one whose new
        // contents only clear bits is not erased
        if (action != BlockAction::Verify &&
            (change == BlockChange::Unchanged || (change == BlockChange::ClearsBits && action == BlockAction::Erase))) {
            skipSteps(session, action, *block, progress);
            ++(change == BlockChange::Unchanged ? record.skipped : record.writtenWithoutErase);
            if (action == BlockAction::Write) keptBlock->written = true;
            continue;
        }
        // a block written without an erase whose write or verify fails gets an erase, write
        // and verify of its own before the pass's attempts
        const bool unerased = action == BlockAction::Write ? change == BlockChange::ClearsBits
                              : action == BlockAction::Verify
                                  ? kept && block->index < kept->unerased.size() && kept->unerased[block->index]
                                  : false;
        if (unerased && action == BlockAction::Write) keptBlock->writtenUnerased = true;
        bool erasedFirst = action == BlockAction::Write && !unerased;
        unsigned remaining = std::max(retry, 1u);
        // retries make no progress calls; the write after a failed write without an erase makes
        // those the failed one did not
        core::StepsOnce once(unerased && action == BlockAction::Write ? progress : nullptr);
        Progress* callback = once.get() ? once.get() : progress;
        bool done = unerased && action == BlockAction::Write && keptBlock
                        ? writeChangedUnits(session, *keptBlock, data, callback)
                        : actOnBlock(session, action, *block, data, callback);
        if (!done && unerased) {
            if (session.flash.boardPowerLost) return kBoardPowerLost;
            if (keptBlock) keptBlock->erased = true;
            erasedFirst = true;
            done = rewriteErased(session, *block, data, once.get());
            callback = nullptr;
            if (done && action == BlockAction::Verify) continue;
        }
        while (!done) {
            if (session.flash.boardPowerLost) return kBoardPowerLost;
            callback = nullptr;
            if (action == BlockAction::Write) {
                repair(session, BlockAction::Erase, *block, data);
                erasedFirst = true;
                if (keptBlock) keptBlock->erased = true;
            }
            if (action == BlockAction::Verify) {
                repair(session, BlockAction::Erase, *block, data);
                repair(session, BlockAction::Write, *block, data);
            }
            if (session.flash.boardPowerLost) return kBoardPowerLost;
            if (--remaining == 0) return failure;
            ++record.retries;
            done = actOnBlock(session, action, *block, data, callback);
        }
        if (action == BlockAction::Erase) {
            if (keptBlock) keptBlock->erased = true;
            ++record.erased;
        }
        if (action == BlockAction::Write) {
            if (keptBlock) keptBlock->written = true;
            ++(erasedFirst ? record.erased : record.writtenWithoutErase);
            if (!erasedFirst && kept && block->index < kept->unerased.size()) kept->unerased[block->index] = true;
        }
    }
    if (progress) progress->done(session.flash.flashSize);
    return 0;
}

/// One pass, noted in the session's pass records with its figures.
int runPass(Session& session, BlockAction action, Progress* progress, std::span<const std::uint8_t> image,
            Region region, unsigned retry, KeptBlocks* kept) {
    PassRecord record;
    record.region = session.update.passRegion;
    record.pass = action == BlockAction::Erase ? "erase" : action == BlockAction::Write ? "write" : "verify";
    const platform::FlashCallCounts before = session.flash.calls;
    const std::uint32_t start = session.system.tickCount();
    record.result = runBlocks(session, action, progress, image, region, retry, kept, record);
    record.milliseconds = session.system.tickCount() - start;
    const platform::FlashCallCounts& after = session.flash.calls;
    record.erases = after.erases - before.erases;
    record.writes = after.writes - before.writes;
    record.reads = after.reads - before.reads;
    record.verifyReads = after.verifyReads - before.verifyReads;
    session.update.passes.push_back(std::move(record));
    return session.update.passes.back().result;
}

/// The region as the run report names it.
std::string_view reportName(Region region) {
    switch (region) {
    case Region::Ncb: return "NCB";
    case Region::MainBios: return "main BIOS";
    case Region::Nvram: return "NVRAM";
    case Region::EventLog: return "event log";
    case Region::BootBlock: return "boot block";
    case Region::Ec: return "EC";
    }
    return "";
}

void setTexts(Session& session, Region region, Pass pass) {
    session.update.passRegion = std::string(reportName(region));
    session.output.progressPrefix = std::string(progressPrefix(region, pass));
}

/// The three passes of one region; the code of the first pass that fails. A failed erase or
/// write pass leaves no block of the region erased where its old contents can go back.
[[nodiscard]] int programRegion(Session& session, Region region, std::span<const std::uint8_t> image,
                                const Callbacks& cb, unsigned retry) {
    KeptBlocks kept;
    setTexts(session, region, Pass::Erase);
    if (int code = EraseRegion(session, cb.erase, image, region, retry, kept); code != 0) {
        restoreKeptBlocks(session, region, retry, kept);
        return code;
    }
    setTexts(session, region, Pass::Write);
    if (int code = WriteRegion(session, cb.write, image, region, retry, kept); code != 0) {
        restoreKeptBlocks(session, region, retry, kept);
        return code;
    }
    kept.release();  // the verify pass repairs with the new image
    setTexts(session, region, Pass::Verify);
    return VerifyRegion(session, cb.verify, image, region, retry, &kept);
}

/// /CLNEVNLOG without /N: the NVRAM blocks from the current NVRAM with its event log cleared.
[[nodiscard]] int eventLogPass(Session& session, std::span<const std::uint8_t> image, const Callbacks& cb,
                               unsigned retry) {
    UpdateState& state = session.update;
    const bool passedTemporary =
        state.romImageIsEventLogImage && !state.eventLogImage.empty() && image.data() == state.eventLogImage.data();
    if (passedTemporary) {
        const int code = programRegion(session, Region::EventLog, image, cb, retry);
        if (code != 0) return code;
        // no later step reads the image made for the event log
        session.rom.image.bytes = {};
        state.eventLogImage.clear();
        state.romImageIsEventLogImage = false;
        return 0;
    }
    return programRegion(session, Region::EventLog, imageOfCurrentNvram(session.flash), cb, retry);
}

/// The highest NCB number /Kn asks for, when it asks for one.
std::optional<int> highestRequestedNcb(const Session& session) {
    const std::uint32_t mask = session.options.table.numbers(slot::kNcbNumbers);
    if (mask == 0) return std::nullopt;
    return 31 - std::countl_zero(mask);
}

/// The value of /RETRY: as a number of attempts, any value above the bound read as one past
/// it (the parser lets only decimal digits through, of any length); 0 when not given.
std::uint32_t requestedRetryCount(const Session& session) {
    if (!given(session, slot::kRetry)) return 0;
    const std::string text = session.options.table.valueText(slot::kRetry).value_or("");
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > kMaxRetryCount) return kMaxRetryCount + 1;
    }
    return value;
}

/// The run's retry count; a value above the bound says so in a warning.
unsigned retryCountOfRun(Session& session) {
    if (retryCountAboveBound(session)) {
        core::print(session, "- Warning: Retry count above %u. Each block gets at most %u attempts.\n", kMaxRetryCount,
                    kMaxRetryCount);
        core::raiseWarning(session, warn::kRetryCountBounded);
    }
    return retryCount(session);
}

}  // namespace

unsigned retryCount(const Session& session) {
    const std::uint32_t value = requestedRetryCount(session);
    if (value == 0) return kDefaultRetryCount;  // not given: the parser lets no 0 through
    return std::min<std::uint32_t>(value, kMaxRetryCount);
}

bool retryCountAboveBound(const Session& session) { return requestedRetryCount(session) > kMaxRetryCount; }

int AllocateBlockBuffer(Session& session) {
    std::uint32_t size = kMinimumBlockBuffer;
    for (const platform::FlashBlock& block : session.flash.blocks) size = std::max(size, block.size);
    if (size > kLargestBlockBuffer) return err::kAllocateMemory;
    return base::assignBytes(session.update.blockBuffer, size) ? 0 : err::kAllocateMemory;
}

void ReleaseBlockBuffer(Session& session) {
    session.update.blockBuffer.clear();
    session.update.blockBuffer.shrink_to_fit();
}

bool SplitBlockOperation(Session& session, BlockAction action, const SelectedBlock& block,
                         std::span<const std::uint8_t> data, Progress* progress) {
    if (!block.split) return false;
    const std::uint32_t size = block.size;
    const std::uint32_t s = block.split->start;
    const std::uint32_t t = block.split->end;
    auto part = [&](std::uint32_t offset, std::uint32_t length) {
        const std::uint32_t at = block.address + offset;
        switch (action) {
        case BlockAction::Erase: return platform::eraseFlash(session, at, length, progress);
        case BlockAction::Write: return platform::writeFlash(session, at, data.subspan(offset, length), progress);
        case BlockAction::Verify: return platform::verifyFlash(session, at, data.subspan(offset, length), progress);
        }
        return false;
    };
    if (s > size || data.size() < size) return false;
    if (!part(0, s)) return false;
    return size <= t || part(t, size - t);
}

int EraseRegion(Session& session, Progress* progress, std::span<const std::uint8_t> image, Region region,
                unsigned retry, KeptBlocks& kept) {
    return runPass(session, BlockAction::Erase, progress, image, region, retry, &kept);
}

int WriteRegion(Session& session, Progress* progress, std::span<const std::uint8_t> image, Region region,
                unsigned retry, KeptBlocks& kept) {
    return runPass(session, BlockAction::Write, progress, image, region, retry, &kept);
}

int VerifyRegion(Session& session, Progress* progress, std::span<const std::uint8_t> image, Region region,
                 unsigned retry, KeptBlocks* written) {
    session.update.descriptorVerify =
        given(session, slot::kUncheckFlashDescriptor) && kindOf(region) == RegionKind::MainBios;
    return runPass(session, BlockAction::Verify, progress, image, region, retry, written);
}

int ProgramBlocks(Session& session, std::span<const std::uint8_t> image, Progress* eraseProgress,
                  Progress* writeProgress, Progress* verifyProgress) {
    const Callbacks cb{eraseProgress, writeProgress, verifyProgress};
    core::enterFlashGuards(session);
    if (!given(session, slot::kSanta)) {
        if (int code = CheckRomFile(session); code != 0) return code;
    }
    if (int code = CompareEcVersion(session, image); code != 0) return code;

    bool programNcbs = true;
    if (session.rom.ncbPresent && given(session, slot::kNcbNumbers)) {
        if (auto highest = highestRequestedNcb(session);
            highest && static_cast<std::size_t>(*highest) + 1 > ncbList(session).size()) {
            core::print(session, "- Invalid non-critical block number supplied: %d\n", *highest);
            core::print(session, "- NCB programming canceled\n");
            programNcbs = false;
        }
    }
    const unsigned retry = retryCountOfRun(session);
    warnUncoveredRanges(session);

    // the BIOS is asked about the ROM holes before anything is written: when it stops the
    // programming, this run has written nothing
    const std::span<const std::uint8_t> fileImage = image;
    if (given(session, slot::kMainBios) && !given(session, slot::kSanta)) {
        const HolePreparation holes = PrepareHolePreservation(session, image);
        if (holes.code != 0) return holes.code;
        const bool writeProtected = (session.update.romHoleFlags & kRomHoleWriteProtected) != 0;
        if (holes.flags & kRomHolesDone) {
            if (writeProtected) return err::kWriteProtected;
            // the BIOS may apply the update itself: the run goes on with its later stages
            core::print(session, "- Warning: BIOS stopped the programming; this program wrote nothing to the flash.\n");
            core::raiseWarning(session, warn::kBiosStoppedProgramming);
            return 0;
        }
        if (writeProtected) return err::kWriteProtected;
        const bool fileHasHoles = session.rom.model && !session.rom.model->holes.empty();
        if (platform::frameVersion(session) != 0 && layoutAnalysisFailed(session) && fileHasHoles)
            return err::kAnalyzeIim;
        // the holes the BIOS keeps go into the passes with their current contents
        if (!session.update.romHoles.image.empty()) image = session.update.romHoles.image;
    }

    if (programNcbs && (given(session, slot::kAllNcb) || given(session, slot::kNcbNumbers))) {
        if (!session.rom.ncbPresent) {
            core::print(session, "- Warning: BIOS doesn't have NCB. NCB programming canceled\n");
        } else if (int code = programRegion(session, Region::Ncb, fileImage, cb, retry); code != 0) {
            return code;
        }
    }

    if (given(session, slot::kMainBios)) {
        if (int code = programRegion(session, Region::MainBios, image, cb, retry); code != 0) return code;
    }

    if (given(session, slot::kNvram)) {
        if (int code = programRegion(session, Region::Nvram, image, cb, retry); code != 0) return code;
    } else if (given(session, slot::kClearEventLog)) {
        if (int code = eventLogPass(session, image, cb, retry); code != 0) return code;
    }

    if (given(session, slot::kBootBlock)) {
        if (int code = programRegion(session, Region::BootBlock, image, cb, retry); code != 0) return code;
    }

    if (session.flash.ecPresent) {
        if (int code = programRegion(session, Region::Ec, image, cb, retry); code != 0) return code;
    } else if (given(session, slot::kEcBlock) || given(session, slot::kEcUpdateNewer))
        core::print(session, "- Warning: BIOS doesn't have EC. EC programming canceled\n");

    core::leaveFlashGuards(session);
    return 0;
}

int ProgramEcRegion(Session& session, RegionKind kind, Progress* eraseProgress,
                    Progress* writeProgress, Progress* verifyProgress) {
    if (session.update.blockBuffer.empty()) {
        if (int code = AllocateBlockBuffer(session); code != 0) return code;
    }
    int result = 0;
    if (kind == RegionKind::Ec && session.flash.ecPresent) {
        const std::span<const std::uint8_t> image = session.rom.image.bytes;
        setTexts(session, Region::Ec, Pass::Erase);
        KeptBlocks kept;
        result = EraseRegion(session, eraseProgress, image, Region::Ec, kDefaultRetryCount, kept);
        if (result == 0) {
            setTexts(session, Region::Ec, Pass::Write);
            result = WriteRegion(session, writeProgress, image, Region::Ec, kDefaultRetryCount, kept);
        }
        if (result != 0) restoreKeptBlocks(session, Region::Ec, kDefaultRetryCount, kept);
        if (result == 0) {
            kept.release();
            setTexts(session, Region::Ec, Pass::Verify);
            result = VerifyRegion(session, verifyProgress, image, Region::Ec, kDefaultRetryCount, &kept);
        }
    } else if (!session.flash.ecPresent && given(session, slot::kEcBlock)) {
        core::print(session, "- Warning: BIOS doesn't have EC. EC programming canceled\n");
    }
    ReleaseBlockBuffer(session);
    return result;
}

}  // namespace update
