// The analysed view of a BIOS ROM file: the module directory, the module table, the blocks
// (extended boot block, BBFS, non-critical blocks) and the ROM holes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace rom {

inline constexpr std::size_t kMaxModules = 1280;
inline constexpr std::size_t kMaxBlocks = 64;
inline constexpr std::size_t kMaxHoles = 64;
inline constexpr std::size_t kMaxBlockModules = 16;
inline constexpr std::size_t kSlotLimit = 128;
/// Spare bytes behind every module buffer, filled with 0xFF.
inline constexpr std::size_t kModuleSpare = 4096;
/// The largest expanded length a buffer is allocated for; a larger one counts as exhausted memory.
inline constexpr std::uint32_t kMaxExpandedLength = 64u << 20;
/// The largest ROM file the program reads: larger than any flash part it can program (a full
/// flash image with its ME region included), small enough to hold in memory in the 32-bit build.
inline constexpr std::uint64_t kMaxRomFileSize = 256u << 20;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFF;
inline constexpr std::uint32_t kImageGranule = 0x8000;
inline constexpr std::size_t kDirectoryHeaderSize = 32;
inline constexpr std::size_t kModuleHeaderSize = 20;
inline constexpr std::size_t kBlockHeaderSize = 24;
/// A chain pointer designates the header's next-pointer field, 8 bytes into the header.
inline constexpr std::uint32_t kAnchorOffset = 8;
/// The module's data begins 12 bytes after the anchor.
inline constexpr std::uint32_t kDataAfterAnchor = 12;

inline constexpr std::string_view kDirectorySignature = "QORBIOSC";
inline constexpr std::string_view kExtendedBootBlockSignature = "QOREBBLK";
inline constexpr std::string_view kNcbSignature = "QORNCBLK";

namespace attribute {
inline constexpr std::uint8_t kStored = 0x80;
inline constexpr std::uint8_t kLink = 0x40;
inline constexpr std::uint8_t kSplit = 0x20;
inline constexpr std::uint8_t kNoted = 0x10;
}  // namespace attribute

namespace module_type {
inline constexpr std::uint8_t kRomId = 0x0C;
inline constexpr std::uint8_t kSetupData = 0x1B;
inline constexpr std::uint8_t kLayout = 0x80;
}  // namespace module_type

namespace split {
inline constexpr std::uint8_t kWhole = 0;
inline constexpr std::uint8_t kFragment = 1;
inline constexpr std::uint8_t kLast = 2;
}  // namespace split

namespace block_kind {
inline constexpr std::uint8_t kNcb = 0;
inline constexpr std::uint8_t kExtendedBootBlock = 1;
inline constexpr std::uint8_t kBbfs = 2;
}  // namespace block_kind

/// A 16-byte NUL-padded name.
using Name16 = std::array<char, 16>;
Name16 makeName(std::string_view text);
std::string_view nameText(const Name16& name);

/// The fields of a 20-byte module header.
struct ModuleHeader {
    std::uint32_t dataLength = 0;
    std::uint32_t checksum = 0;
    std::uint32_t next = 0;
    std::uint16_t reserved = 0;
    std::uint8_t type = 0;
    std::uint8_t attributes = 0;
    std::uint16_t idLow = 0;
    std::uint16_t idHigh = 0;
};
ModuleHeader parseModuleHeader(std::span<const std::uint8_t, kModuleHeaderSize> raw);

struct ModuleEntry {
    std::vector<std::uint8_t> data;  // as stored (still compressed), data length + 4096 spare 0xFF bytes
    std::uint8_t compressed = 0;
    std::uint8_t splitState = split::kWhole;
    std::uint8_t link = 0;
    std::uint16_t linkTargetLow = 0;
    std::uint16_t linkTargetHigh = 0;
    Name16 blockName{};              // empty outside blocks
    std::uint8_t slot = 0;
    std::uint32_t position = 0;      // from record 0x40; 0 when none
    std::uint32_t expandedLength = 0;
    std::uint32_t anchor = 0;        // image offset of the anchor
    std::array<std::uint8_t, kModuleHeaderSize> header{};

    ModuleHeader fields() const { return parseModuleHeader(header); }
    std::uint32_t dataLength() const { return fields().dataLength; }
};

struct BlockEntry {
    Name16 name{};
    std::uint8_t kind = block_kind::kNcb;
    std::uint8_t moduleCount = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint8_t attribute = 0;
    std::array<std::uint8_t, kBlockHeaderSize> header{};
};

struct HoleEntry {
    std::vector<std::uint8_t> data;  // empty when the hole is blank
    std::uint32_t offset = 0;
    std::uint32_t length = 0;        // rounded up to a multiple of 16
    std::uint8_t attribute = 0;      // also the fill byte of a blank hole
    Name16 name{};
};

struct RomImageModel {
    std::vector<std::uint8_t> layout;  // expanded layout module (with its spare bytes)
    std::uint32_t layoutLength = 0;    // bytes the expansion produced
    /// The (possibly halved) image: a view of the bytes the analysis was given, not a copy; they
    /// stay alive and unchanged as long as the model is used.
    std::span<const std::uint8_t> image;
    std::uint32_t imageLength = 0;
    std::uint32_t directory = 0;       // position of the signature
    std::uint32_t bootBlockLength = 0; // without the extended boot block
    std::uint32_t addressBase = 0;
    std::uint8_t pointers32 = 0;
    std::vector<std::uint8_t> bootBlock;
    std::uint8_t fixedCount = 0;
    std::uint8_t slotOutsideCount = 0;
    std::uint8_t slotInsideCount = 0;
    std::vector<ModuleEntry> modules;  // at most kMaxModules
    std::vector<HoleEntry> holes;      // at most kMaxHoles
    std::vector<BlockEntry> blocks;    // at most kMaxBlocks
    std::array<char, 4> layoutVersion{};
    std::array<std::uint8_t, kDirectoryHeaderSize> directoryHeader{};
    std::uint8_t layoutOffsets = 0;

    std::uint16_t moduleCount() const { return static_cast<std::uint16_t>(modules.size()); }
    /// The layout version as a number ("%4f").
    double layoutVersionNumber() const;
};

/// What `GetModuleData` hands out: the entry's own buffer, or an expansion it owns.
struct ModuleDataRequest {
    std::uint8_t type = 0;                    // in
    std::span<const std::uint8_t> data;       // out
    std::uint32_t expandedLength = 0;         // out
    bool owned = false;                       // out: data lives in ownedBuffer
    std::vector<std::uint8_t> ownedBuffer;
};

struct RomState;

/// Allocates the empty model with layout version "1.15"; 0, or 1 when memory is exhausted.
int CreateRomImageModel(RomState& state);
/// Fills the model from the bytes of a ROM file; 0 or an analysis status.
[[nodiscard]] int AnalyseRomImage(RomImageModel& model, std::span<const std::uint8_t> bytes);
RomImageModel* GetRomImageModel(RomState& state);
/// Frees the model and everything it owns; 0x100001 when there is none.
int DestroyRomImageModel(RomState& state);

/// Position of the "QORBIOSC" signature (10 bytes into a 32-byte aligned header).
std::optional<std::uint32_t> FindModuleDirectory(std::span<const std::uint8_t> image);
/// Anchor of a header of the main chain, by ordinal or by type and instance.
std::optional<std::uint32_t> FindModuleHeader(std::span<const std::uint8_t> image, bool byOrdinal,
                                              std::uint32_t typeOrOrdinal, std::uint32_t instance);
/// Copies or expands a module of the main chain into `out`; the bytes produced, 0 on failure.
std::uint32_t ExtractModule(std::span<const std::uint8_t> image, std::span<std::uint8_t> out, bool byOrdinal,
                            std::uint32_t typeOrOrdinal, std::uint32_t instance);
/// The expanded length of the module at the anchor (from its stream header when compressed).
std::optional<std::uint32_t> ModuleExpandedLength(std::span<const std::uint8_t> image, std::uint32_t anchor);

inline constexpr std::uint16_t kNoModule = 0xFFFF;
/// First entry of the type (not a non-final fragment), matching the identifier unless both words are 0.
std::uint16_t FindModuleIndex(const RomImageModel& model, std::uint8_t type, std::uint16_t high, std::uint16_t low);
/// The data of the first module of the type; 0, 9 (missing or not expandable) or 22 (memory).
[[nodiscard]] int GetModuleData(const RomImageModel& model, ModuleDataRequest& request);
/// Offset in the layout data of the first record of the type reachable through u16 next offsets.
std::optional<std::uint32_t> FindLayoutRecord(const RomImageModel& model, std::uint8_t type);

inline constexpr std::size_t kAppend = 0xFFFF;
[[nodiscard]] int InsertModuleEntry(RomImageModel& model, std::size_t index, ModuleEntry entry);
[[nodiscard]] int RemoveModuleEntry(RomImageModel& model, std::size_t index);
[[nodiscard]] int InsertBlockEntry(RomImageModel& model, std::size_t index, BlockEntry entry);
[[nodiscard]] int RemoveBlockEntry(RomImageModel& model, std::size_t index);

/// Adds the modules of block `blockIndex` to the module table.
[[nodiscard]] int AddBlockModules(RomImageModel& model, std::size_t blockIndex);
/// Layout record handlers for types 0x30, 0x50 and 0x51 (the record's elements as given).
[[nodiscard]] int ReadBootBlockRecord(RomImageModel& model, std::span<const std::uint8_t> elements);
[[nodiscard]] int ReadBlocksAndHolesRecord(RomImageModel& model, std::span<const std::uint8_t> elements);
[[nodiscard]] int ReadNamesRecord(RomImageModel& model, std::span<const std::uint8_t> elements);

/// The address base of an image of this length: the image ends at linear address 0xFFFFF.
std::uint32_t addressBaseFor(std::uint32_t length);

}  // namespace rom
