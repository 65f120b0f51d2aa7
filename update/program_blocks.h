// Block programming: the erase, write and verify passes over the flash block table for each
// selected region, with bounded retries, and the block buffer they work on; the erase pass
// keeps what it erases until the region's write pass is through.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/flash_calls.h"
#include "update/block_change.h"
#include "update/region_texts.h"
#include "update/selected_block.h"

namespace update {

struct Session;

using Progress = platform::FlashProgress;

inline constexpr unsigned kDefaultRetryCount = 5;
/// The most attempts a block gets, whatever /RETRY: asks: an attempt at a 64 KB block of a
/// common part (an erase of about 0.7 s, a write, a read back) takes about a second, so a block
/// that never takes a write ends its pass in about two minutes, and the write-back of its old
/// contents in as long again, while input is blocked and the workstation cannot be locked.
inline constexpr unsigned kMaxRetryCount = 100;
/// Erase and write repairs inside a write or verify pass, which do not count as attempts.
inline constexpr unsigned kRepairLimit = 5;

/// A zero-filled buffer of the largest block size of the flash block table, at least 4 KB;
/// 0 or 22.
[[nodiscard]] int AllocateBlockBuffer(Session& session);
void ReleaseBlockBuffer(Session& session);

/// Rewrites the regions the options select from the image (image offset = flash address -
/// flash base); 0, or the code of the check or the pass that failed (the later regions are
/// not touched). When an erase or write pass fails, the blocks of its region that were erased
/// and not written get their old contents back first, and one line says whether all did.
[[nodiscard]] int ProgramBlocks(Session& session, std::span<const std::uint8_t> image, Progress* eraseProgress,
                                Progress* writeProgress, Progress* verifyProgress);
/// The EC region alone, for the EC update; returns the first failing pass's code.
[[nodiscard]] int ProgramEcRegion(Session& session, RegionKind kind, Progress* eraseProgress,
                                  Progress* writeProgress, Progress* verifyProgress);

/// A block the erase pass of a region took out of the flash, and what it held: when a later
/// erase or write of the region fails for good, the run writes it back.
/// A block the erase pass found holding its new contents already (Unchanged) is neither erased
/// nor written and holds no copy; one whose new contents only clear bits (ClearsBits) is written
/// without an erase.
struct KeptBlock {
    SelectedBlock block;
    bool kept = false;     // the contents could be read (and held)
    bool erased = false;   // the erase pass erased it, or the write pass before a write
    bool written = false;  // the write pass wrote the new image into it (or found it there)
    /// What the block needs, from the contents read before the erase pass; NeedsErase when they
    /// could not be read or the block is always programmed.
    BlockChange change = BlockChange::NeedsErase;
    /// The write pass wrote into it without an erase (whether or not that write took).
    bool writtenUnerased = false;
    /// Where the contents are held: a part of one of KeptBlocks::store's pieces.
    std::span<std::uint8_t> contents;
};

/// The blocks of the region being programmed, from its erase pass to the end of its write
/// pass (or of the write-back after a failure), in the erase pass's order.
struct KeptBlocks {
    std::vector<KeptBlock> blocks;
    /// The kept contents, in pieces of at least a megabyte, which the heap hands back to the
    /// system when they are released (blocks of their own would stay in the heap), and how much
    /// of the last piece is taken.
    std::vector<std::vector<std::uint8_t>> store;
    std::size_t storeUsed = 0;
    /// By block table index: the write pass wrote the block without an erase, and it took. The
    /// verify pass gives such a block that fails one erase, write and verify before its attempts;
    /// it outlives release().
    std::vector<bool> unerased;

    void release() {
        blocks.clear();
        blocks.shrink_to_fit();
        store.clear();
        store.shrink_to_fit();
        storeUsed = 0;
    }
};

/// One pass over the flash block table for the region's blocks; 0, or 37, 38, 39 when a block
/// ran out of attempts.
/// The erase pass first reads each block (the parts an erase takes, without progress calls) and
/// keeps it in `kept`, with what the block needs: a block that already holds its new contents,
/// or whose new contents only clear bits, is not erased; the write pass writes only what needs
/// writing and notes there the blocks it wrote. A block left alone moves the progress as if it
/// had been erased or written. The verify pass checks every block; `written` (the region's kept
/// blocks after its write pass) names the blocks written without an erase.
[[nodiscard]] int EraseRegion(Session& session, Progress* progress, std::span<const std::uint8_t> image,
                              Region region, unsigned retryCount, KeptBlocks& kept);
[[nodiscard]] int WriteRegion(Session& session, Progress* progress, std::span<const std::uint8_t> image,
                              Region region, unsigned retryCount, KeptBlocks& kept);
[[nodiscard]] int VerifyRegion(Session& session, Progress* progress, std::span<const std::uint8_t> image,
                               Region region, unsigned retryCount, KeptBlocks* written = nullptr);

enum class BlockAction : int { Erase = 0, Write = 1, Verify = 2 };
/// The action on the parts of a split block before and after its reserved area (data holds
/// the whole block); false when a part failed, the split lies beyond the block or the block
/// has no split.
[[nodiscard]] bool SplitBlockOperation(Session& session, BlockAction action, const SelectedBlock& block,
                                       std::span<const std::uint8_t> data, Progress* progress);

/// The retry count of the run: the value of /RETRY: (at most kMaxRetryCount) or 5.
unsigned retryCount(const Session& session);
/// /RETRY: asks for more attempts than kMaxRetryCount.
bool retryCountAboveBound(const Session& session);

}  // namespace update
