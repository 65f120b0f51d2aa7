// Which flash blocks a pass of each region kind takes, and how much of each: the NCB, NVRAM,
// boot-block and EC tests, the flash descriptor trim and the EC reserved-area rule.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "update/region_texts.h"
#include "update/selected_block.h"

namespace update {

struct Session;

struct NcbRange {
    std::uint32_t offset = 0;  // in the image
    std::uint32_t size = 0;
};

/// The non-critical blocks of the analysed image, by NCB number; empty without a model.
std::vector<NcbRange> ncbList(const Session& session);
/// The NCB holding the flash address; -1 when none does.
int ncbIndexOf(const Session& session, std::uint32_t address);

/// Bytes of the flash part, by their offset from its start (the offset of a ROM image).
struct PartRange {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool operator==(const PartRange&) const = default;
};

/// The ranges of the flash part that no entry of the flash block table covers, in ascending
/// order; no pass erases or writes them.
std::vector<PartRange> uncoveredRanges(const Session& session);
/// Before the first pass of a run that programs a region from the ROM image (/P, /B, /N, an
/// NCB or the EC): one warning line per range the flash block table leaves out, and the
/// warning raised for the summary.
void warnUncoveredRanges(Session& session);

/// Whether the block is a flash descriptor block; a block that shares space with the
/// descriptor is moved and shrunk to the part beyond it unless /UCIFD keeps it whole.
bool TrimFlashDescriptor(const Session& session, SelectedBlock& block);
/// Whether the block lies in a ROM hole whose flash contents are kept.
bool IsPreservedHoleBlock(const Session& session, std::uint32_t address, std::uint32_t size);
/// Block `index` of the flash block table as a pass of this kind works on it (moved, shrunk or
/// split), or nothing when the pass leaves it alone.
std::optional<SelectedBlock> SelectBlock(const Session& session, std::uint16_t index, RegionKind kind);

}  // namespace update
