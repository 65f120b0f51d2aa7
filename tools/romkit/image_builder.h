// romkit's description of a ROM image and the builder that lays it out: directory, main chain,
// layout module and records, boot block with its ROM ID and checksum, extended boot block,
// non-critical blocks, ROM holes, and checksums right by default and wrong on request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace romkit {

struct ModulePlan {
    std::uint8_t type = 0;
    std::uint16_t idLow = 0;
    std::uint16_t idHigh = 0;
    std::uint16_t reserved = 0;
    std::uint8_t extraAttributes = 0;    // e.g. 0x10, or'ed into the attribute byte
    std::vector<std::uint8_t> data;      // the module's bytes before compression
    bool compress = false;               // store an lh5 stream (attribute 0x80 clear)
    unsigned fragments = 1;              // more than 1: a split module over that many headers
    bool link = false;                   // a link entry naming linkIdLow/linkIdHigh
    std::uint16_t linkIdLow = 0;
    std::uint16_t linkIdHigh = 0;
    bool badChecksum = false;
    std::optional<std::uint32_t> at;     // image offset of the header; placed in turn when absent
    bool inChain = true;                 // false: reachable only through layout record 0x40
    // layout record 0x40
    bool fixed = false;                  // element with the data position
    bool slotByOrdinal = false;          // element with position 0xFFFFFFFF and the chain ordinal
    std::uint8_t slot = 0;
};

struct BlockPlan {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint8_t attribute = 0;
    bool inBootBlock = false;            // written as a record 0x50 block element; no header when false below
    bool writeHeader = true;
    std::vector<ModulePlan> modules;
    std::vector<std::uint8_t> slotsForModules;  // record 0x41 slots per module ordinal (0 = none)
    bool badHeaderChecksum = false;
    bool badBlockChecksum = false;
    std::uint8_t layoutRecord = 0;       // which record 0x50 lists it: 0 the first, 1 a second one after it, ...
};

struct HolePlan {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint8_t attribute = 0xFF;       // also the fill byte
    std::vector<std::uint8_t> data;      // written at the offset; empty = blank
    std::string name;                    // record 0x51 name for this hole
};

struct NamePlan {
    std::uint8_t kind = 0;               // 0 hole, 1 block
    std::uint8_t index = 0;
    std::string name;
};

struct RawRecord {
    std::uint8_t type = 0;
    std::uint8_t elementSize = 0;
    std::uint8_t count = 0;
    std::vector<std::uint8_t> elements;
};

struct LayoutPlan {
    std::optional<std::string> version;  // record 0x60
    std::optional<std::uint8_t> offsetsFlag;   // record 0x10 byte 0
    std::optional<std::uint8_t> pointerFlags;  // record 0x10 byte 1
    bool bootBlockRecord = true;         // record 0x30 from the boot block
    bool compress = true;
    bool directLinks = false;            // next offsets 0xFFFF instead of u16 offsets
    std::vector<NamePlan> names;
    std::vector<RawRecord> extraRecords; // appended after the generated ones
    bool omit = false;                   // no layout module at all
};

struct BootBlockPlan {
    std::uint32_t size = 0x10000;        // the bytes at the end of the image, EBB included
    std::optional<std::string> romId;    // written after "$BTS"
    bool checksumTag = true;             // "$BCS" + dword; else the dword 176 bytes before the end
    bool badChecksum = false;
    std::uint32_t extendedSize = 0;      // an extended boot block of this size at the start
    std::vector<ModulePlan> extendedModules;
    /// An "$MA" record with this MA data (the board's MAC address) at maOffset of the boot
    /// block proper; its length byte is 4 + the data's unless maLength gives another.
    std::optional<std::vector<std::uint8_t>> maData;
    std::uint32_t maOffset = 0x40;
    std::optional<std::uint8_t> maLength;
};

/// A record of the NVRAM record area: 16-byte header (type, size, running offset, used
/// length), then its data; the used length is 16 + the data's size.
struct NvramRecordPlan {
    std::uint16_t type = 0;
    std::uint16_t size = 0;              // header included
    std::vector<std::uint8_t> data;
};

struct Patch {
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

struct ImagePlan {
    std::uint32_t size = 0x80000;
    std::uint32_t directoryOffset = 0;   // a multiple of 32
    bool pointers32 = false;             // header byte 6 bit 0
    std::uint8_t headerOffsetsFlag = 0; // header byte 5
    std::vector<ModulePlan> modules;     // the main chain after the layout module
    LayoutPlan layout;
    BootBlockPlan bootBlock;
    std::vector<BlockPlan> blocks;
    std::vector<HolePlan> holes;
    std::optional<std::string> romIdModule;  // a type 0x0C module with these 8 characters
    bool flashDescriptor = false;        // the descriptor signature at offset 16
    std::vector<Patch> patches;          // applied before the checksums
    /// The NVRAM record area's records one after the other from this image offset.
    std::uint32_t nvramRecordOffset = 0;
    std::vector<NvramRecordPlan> nvramRecords;
    bool doubled = false;                // write the image twice
    /// Filler bytes of this seed in the free space: every run of erased bytes between the
    /// structures (inside non-critical blocks and the boot block as well; not in ROM holes),
    /// less a margin at each end, so that every block of a flash test image holds data of its own.
    std::optional<std::uint32_t> fillSeed;
};

/// Builds the image; throws std::runtime_error when the description cannot be laid out.
std::vector<std::uint8_t> buildImage(const ImagePlan& plan);

/// The setup-data module's bytes: one "RUN_CSEG" segment (or the names given), "$SDS" and "$SDSPOST".
struct SetupPlan {
    std::vector<std::pair<std::string, bool>> segments = {{"RUN_CSEG", true}};
    std::uint16_t lastRegister = 0x7F;   // L
    std::vector<std::uint16_t> excluded;
    std::vector<std::uint16_t> secondList = {0x10};
    std::vector<std::uint8_t> failsafe;  // L - 16 bytes; generated when empty
    std::vector<std::uint8_t> optimal;   // L - 15 bytes; generated when empty
    std::uint16_t checksumEnd = 0x7F;    // E
    std::uint8_t layoutChecksum = 0x5A;
    bool withSds = true;
    bool withPost = true;
};
std::vector<std::uint8_t> buildSetupData(const SetupPlan& plan);

}  // namespace romkit
