// Named ROM holes and NCBs: saving one into a file (/HOLEOUT:, /NCBOUT:) and writing one from a
// file by a read-modify-write of the flash blocks that hold it (/HOLE:, /NCB:).
#pragma once

#include <string>
#include <string_view>

#include "update/program_blocks.h"

namespace update {

struct Session;

enum class NamedKind : int { Hole = 1, Ncb = 2 };

/// Writes the current contents of the named area into the file; 0, 78, 22, 36, 32 or 33.
/// On a BIOS without ROM-hole support nothing is saved (0, with a warning).
[[nodiscard]] int SaveNamedBlock(Session& session, const std::string& fileName, std::string_view name, NamedKind kind,
                                 Progress* progress);
/// Writes the file into the named area: the blocks that hold it are read, patched, erased,
/// written and verified (a failed read retried before it counts); a block that holds its new
/// contents is neither erased nor written, one whose new contents only clear bits is written
/// without an erase (and erased and written when that write or its read back fails). The
/// stage's record counts each kind of block. 0 when the new contents are
/// verified; otherwise the area gets its old contents back, each block that does not hold them
/// erased, written and verified: 39 when they are all back, 36 when the area holds neither
/// (each with a warning that says so). Also 78, 80, 14, 30, 22 and the codes of the ROM-hole
/// request. The BIOS's refusals, and an unanswered request, write nothing (0, with a warning).
[[nodiscard]] int UpdateNamedBlock(Session& session, const std::string& fileName, std::string_view name,
                                   NamedKind kind, Progress* progress);

/// The ROM hole and named NCB stage: /HOLE: or /NCB: inside the flash-time guards (34 when the
/// BIOS reports the area write-protected), then /HOLEOUT: or /NCBOUT:; an error code.
[[nodiscard]] int updateNamedBlocks(Session& session);

}  // namespace update
