// ROM holes: the BIOS's layout entries and their names, the flash blocks that hold a named
// area, the ROM-hole request of the request-frame interface, and the preservation of the holes
// the BIOS keeps across a main BIOS update.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/program_blocks.h"

namespace update {

struct Session;

/// Bit 1 of the result of the ROM-hole preparation: the BIOS says stop, nothing else is to be
/// written.
inline constexpr std::uint32_t kRomHolesDone = 2;

/// The answer status word of a ROM-hole request, kept as the hole flags.
namespace hole_flag {
inline constexpr std::uint16_t kAnswered = 0x01;
inline constexpr std::uint16_t kStop = 0x02;
inline constexpr std::uint16_t kPreserve = 0x04;
inline constexpr std::uint16_t kWriteProtected = 0x08;
inline constexpr std::uint16_t kText = 0x10;
}  // namespace hole_flag

/// The request words of the ROM-hole request.
inline constexpr std::uint32_t kPreserveRequest = 8;
inline constexpr std::uint32_t kUpdateRequest = 32;

/// Layout entry types.
inline constexpr std::uint8_t kHoleArea = 1;
inline constexpr std::uint8_t kNcbArea = 2;

/// One entry of the BIOS's layout information (record 0x50) with its name (record 0x51).
struct LayoutArea {
    std::uint8_t type = 0;
    std::uint32_t offset = 0;  // from the flash base
    std::uint32_t size = 0;
    std::string name;          // lower case; empty when record 0x51 names it not
    bool named = false;
};

/// The layout entries in order; name i belongs to entry i.
std::vector<LayoutArea> layoutAreas(const Session& session);
/// Record 0x51 exists and has elements.
bool layoutNamesPresent(const Session& session);
/// Lower-case ASCII, as names are compared.
std::string lowerCase(std::string_view text);

/// The run of adjacent blocks of the flash block table that holds [address, address + size).
struct CoveringBlocks {
    std::size_t first = 0;      // index of the block holding the address
    std::size_t count = 0;
    std::uint32_t start = 0;    // flash address of the first block
    std::uint32_t total = 0;    // their sizes summed
    std::uint32_t offset = 0;   // the area's offset from the first block's start
};
/// Nothing when no block holds the address, the blocks leave a gap before the area's end, or
/// the table ends first.
std::optional<CoveringBlocks> coveringBlocks(const Session& session, std::uint32_t address, std::uint32_t size);
/// Reads the blocks one after the other into out; 0, 22 or 36. With a progress routine: the
/// start call with the first block's address, one call per kilobyte and the done call, the
/// blocks' total standing for the flash size.
[[nodiscard]] int readCoveringBlocks(Session& session, const CoveringBlocks& blocks, std::vector<std::uint8_t>& out,
                                     Progress* progress);

/// The current contents of a hole, found by name, or with an address by the layout entry of
/// that flash address and size; 0, 78, 22 or 36.
[[nodiscard]] int ReadNamedHole(Session& session, std::string_view name, std::vector<std::uint8_t>& out,
                                std::optional<std::uint32_t> address = std::nullopt, std::uint32_t size = 0);

/// Whether the BIOS answered; code is a failure that ends the run (30, 14, 22, 24, 25).
struct HoleRequest {
    bool answered = false;
    int code = 0;
};
/// The ROM-hole request: word 8 for the image's holes (kept in the session's hole image),
/// word 32 for the named area and the ROM file argument's contents. The answer's status word
/// becomes the hole flags. Word 32 with version 0x200 ends with 36 (and a warning) when the
/// area's current contents cannot be read.
HoleRequest SendHoleRequest(Session& session, std::uint32_t requestWord, std::string_view name);

/// One answer entry of the last request.
struct HoleAnswerEntry {
    std::uint8_t kept = 0;     // 1: the BIOS keeps or handles this hole itself
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint8_t type = 0;     // version 0x200 only
};
std::optional<HoleAnswerEntry> holeAnswerEntry(const Session& session, std::size_t index);
/// Bit 4 of the hole flags: prints the BIOS's text ("- %s\n") when it is not empty.
void printHoleText(Session& session);

struct HolePreparation {
    std::uint32_t flags = 0;  // kRomHolesDone when the BIOS says stop
    int code = 0;             // a failure of the request that ends the run
};
/// Before the main BIOS is programmed from the image: asks the BIOS which of the image's ROM
/// holes keep their contents, fills the preserved-hole list and, for those holes, the
/// session's hole image (the image with their current contents) that the passes program.
/// Without an answer (or when the holes cannot go into the request) a warning names each hole
/// the main BIOS pass programs from the image; a kept hole that cannot be read gives 36.
HolePreparation PrepareHolePreservation(Session& session, std::span<const std::uint8_t> image);

/// Releases the preserved-hole list, the hole image and the last answer.
void releaseNamedBlockLists(Session& session);

}  // namespace update
