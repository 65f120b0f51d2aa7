// Block programming: the erase, write and verify passes over the flash block table for each
// selected region, with bounded retries, and the block buffer they work on; the erase pass
// keeps what it erases until the region's write pass is through.
#pragma once

#include <cstdint>
#include <span>

#include "platform/flash_calls.h"
#include "update/region_texts.h"
#include "update/selected_block.h"

namespace update {

struct Session;

using Progress = platform::FlashProgress;

inline constexpr unsigned kDefaultRetryCount = 5;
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

/// One pass over the flash block table for the region's blocks; 0, or 37, 38, 39 when a block
/// ran out of attempts.
/// The erase pass first reads each block it erases (the parts an erase takes, without
/// progress calls) and keeps it in the session; the write pass notes the blocks it wrote.
[[nodiscard]] int EraseRegion(Session& session, Progress* progress, std::span<const std::uint8_t> image,
                              Region region, unsigned retryCount);
[[nodiscard]] int WriteRegion(Session& session, Progress* progress, std::span<const std::uint8_t> image,
                              Region region, unsigned retryCount);
[[nodiscard]] int VerifyRegion(Session& session, Progress* progress, std::span<const std::uint8_t> image,
                               Region region, unsigned retryCount);

enum class BlockAction : int { Erase = 0, Write = 1, Verify = 2 };
/// The action on the parts of a split block before and after its reserved area (data holds
/// the whole block); false when a part failed, the split lies beyond the block or the block
/// has no split.
[[nodiscard]] bool SplitBlockOperation(Session& session, BlockAction action, const SelectedBlock& block,
                                       std::span<const std::uint8_t> data, Progress* progress);

/// The retry count of the run: the value of /RETRY: or 5.
unsigned retryCount(const Session& session);

}  // namespace update
