// The simulated BIOS of a board: the "$ASF" flash interface header, its parameter block and the
// optional records in the F0000h segment, the flash description in the runtime data segment,
// the flash service on the board's flash chip, the "OFBD" request-frame dispatcher and the
// CMOS-defaults size request. Configured by the "bios" object of the board description:
//   "bios": false                    no BIOS flash interface at all
//   frameVersion                     0 (default), 0x100 or 0x200: the answer to the frame probe
//   partName, unsupportedPart        the part's name; true: the table says no supported part
//   blockTable [{offset, size}]      the flash block table (default: the chip's blocks)
//   bootBlockSize, bootBlockBlocks   default: the trailing blocks that cover 64 KB
//   nvram {offset, size, recordAddress, recordLength} or false
//                                    default: the 64 KB below the boot block (parts of 256 KB up)
//   romId, biosDate                  written into the boot block by writeFactoryData
//   runtimeRomId, runtimeTag         the "_TG_" tag (default: the boot block's "$BTS" ID)
//   coreVersion                      "08.00.16" by default; null for none
//   flashDescriptor {flags, offset, size}      the "$iFD" record
//   ec {flags, offset, size, reservedSize, versionOffset, versionMask, split, texts[4]}
//   cmosDefaults {size, layout, optimal, failsafe, faults}
//                                    "$SDM" and the CMOS-defaults interface (sim/cmos_service.h)
//   romCheck {offered, status, text, offset, length}
//                                    the ROM-file verification (request item 0x53), see rom_check.h
//   password {length, salt, sha256, text}
//                                    the supervisor password (request item 0x52), see password_service.h
//   nvramRecords true or {eventLog}  the NVRAM record area holds records from the factory: an
//                                    event log (type 1) with eventLog bytes of entries (0x40 by
//                                    default), then an empty SMBIOS record; written by
//                                    writeFactoryData
//   layout {offset, tagInBootBlock, entries [{type, attribute, offset, size}],
//           names [{kind, index, name}]}   the information "$IIM" names, in the flash
//   asfOffset, tableOffset, partOffset, nameOffset, blockTableOffset, nvramTableOffset
//                                    where the structures lie (a test may point them outside)
//   faults {statusStuck, writeNeedsErase}
//                                    the flash service never changes the status byte; it
//                                    refuses to program a kilobyte that is not erased
//   defaults {mask, options [names], answers}
//                                    the default options the BIOS answers to item 0x51: a mask
//                                    of the request's bits and/or option names ("/P", "/REBOOT");
//                                    answers false: the request is logged and not answered
//   me {start, ignition, end, biosSize, version "MAJOR.MINOR[.MINBUILD]", versionOffset,
//       ignitionUpdate, entireUpdate, readBack}   the ME record of item 0x55 (me_service.cpp)
//   ecService {size, enterStatus, leaveStatus, sizeStatus, faults [{packet, status, times}]}
//                                    the EC programming service of item 0x54 (ec_service.cpp)
// The board's own faults (writeProtected, faults.flash) act on the service as on the chip.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/nvram_contents.h"

namespace sim {

class Board;

/// One request-frame item as its handler sees it, in the SMI buffer.
struct FrameItem {
    std::uint16_t version = 0;       // the frame's version, 0x100 or 0x200
    std::uint32_t requestWord = 0;
    std::uint8_t type = 0;
    std::uint8_t count = 0;
    std::uint32_t elementSize = 0;   // from the item header (0x200) or the item table (0x100)
    std::span<std::uint8_t> elements;  // count × element size bytes
    std::span<std::uint8_t> buffer;    // the whole SMI buffer: the frame and any data beyond it
    std::size_t afterElements = 0;     // offset in buffer where the end marker (or data) lies
};
/// Answers an item: returns the frame's answer status word (bit 0 set: handled).
using FrameItemHandler = std::function<std::uint16_t(Board& board, FrameItem& item)>;

/// An entry of the BIOS's own layout information (record 0x50).
struct LayoutEntry {
    std::uint8_t type = 1;       // 1 ROM hole, 2 NCB
    std::uint8_t attribute = 0;
    std::uint32_t offset = 0;    // from the flash base
    std::uint32_t size = 0;
};
struct LayoutName {
    std::uint8_t kind = 0;
    std::uint8_t index = 0;
    std::string name;
};

struct EcRecordSpec {
    std::uint8_t flags = 0;
    std::uint32_t offset = 0, size = 0, reservedSize = 0;
    std::uint16_t versionOffset = 0;
    std::uint32_t versionMask = 0, split = 0;
    std::vector<std::string> texts;  // refusal texts for flag bits 0x10, 0x20, 0x40, 0x80
};

/// Where the BIOS keeps its structures and what they say.
struct BiosConfig {
    bool present = true;
    std::uint16_t frameVersion = 0;       // the answer to the version probe: 0, 0x100 or 0x200
    std::uint32_t asfOffset = 0x1000;     // "$ASF" in the F0000h segment
    std::uint32_t tableOffset = 0x0100;   // the flash description table in the runtime segment
    std::uint32_t partOffset = 0x0120;    // written into the table as is (0xFFFFFFFF: no part)
    std::uint32_t nameOffset = 0x0140;
    std::uint32_t blockTableOffset = 0x0200;
    std::optional<std::uint32_t> nvramTableOffset;  // after the block table when absent
    std::string partName = "QOR SIMFLASH";
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blockTable;  // part offset, size; boot block last
    std::uint16_t bootBlockBlocks = 0;
    std::uint32_t bootBlockSize = 0;
    std::uint32_t nvramOffset = 0, nvramSize = 0;
    std::uint32_t nvramRecordAddress = 0;
    std::uint16_t nvramRecordLength = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> nvramTable;
    std::optional<std::string> coreVersion = "08.00.16";
    std::optional<std::string> runtimeRomId;  // "_TG_" text; absent: the boot block's "$BTS" ID
    bool runtimeTag = true;
    std::optional<std::array<std::uint32_t, 3>> descriptor;  // "$iFD" flags, offset, size
    std::optional<EcRecordSpec> ec;
    std::optional<std::uint16_t> cmosSize;    // "$SDM" and its size answer
    bool romCheck = false;                    // the item 0x53 handler is attached
    std::optional<std::uint16_t> eventLogEntries;  // factory NVRAM records with this much log data
    // layout information in the flash, named by "$IIM"
    std::optional<std::uint32_t> layoutOffset;
    bool layoutTagInBootBlock = false;        // "$IIM" in the boot block rather than segment F0000h
    std::vector<LayoutEntry> layoutEntries;
    std::vector<LayoutName> layoutNames;
    std::optional<std::string> romId;         // "$BTS" written into the boot block by writeFactoryData
    std::optional<std::string> biosDate;      // 10 characters near the end of the boot block
    bool statusStuck = false;                 // the flash service never changes the status byte
    bool writeNeedsErase = false;             // the flash service programs erased kilobytes only
    NvramContents nvramContents;              // SMBIOS and CMOS records, "$MA" (nvram_contents.h)
};

/// The BIOS's run-time state and its frame handlers.
class Bios {
public:
    BiosConfig config;
    std::uint32_t flashBase = 0;
    std::uint32_t parameterOffset = 0;  // in the F0000h segment
    bool sessionOpen = false;
    /// Item handlers by item type; later services register theirs.
    std::map<std::uint8_t, FrameItemHandler> itemHandlers;
    /// Whether the flash service refuses to read [offset, + length) of the part (a locked region).
    std::function<bool(std::uint32_t offset, std::uint32_t length)> refusesRead;
    void handleItem(std::uint8_t type, FrameItemHandler handler) { itemHandlers[type] = std::move(handler); }
};

/// Reads the "bios" object of the description; the reason in error when it cannot.
std::optional<BiosConfig> readBiosConfig(const nlohmann::json& description, const Board& board, std::string& error);
/// Attaches the BIOS to the board (its SMI services); false and the reason when the
/// description asks for something the board cannot hold.
bool installBios(Board& board, std::string& error);
/// The power-on step: lays the BIOS's structures into the F0000h and runtime segments (after
/// the top of the flash was shadowed there).
void postBios(Board& board);
/// Writes what the description asks the flash to hold (ROM ID, BIOS date, layout information,
/// the NVRAM records) into the chip as a programmer would, without an operation.
void writeFactoryData(Board& board);

/// The complement of the 32-bit sum of the little-endian dwords, as the service checks it.
std::uint32_t dataChecksum(std::span<const std::uint8_t> data);

// the services, attached by installBios
void attachFlashService(Board& board);
void attachFrameDispatcher(Board& board);
/// The CMOS-defaults interface (sim/cmos_service.h); false and the reason when its fields are wrong.
bool attachCmosDefaults(Board& board, std::string& error);

/// The BIOS's default options of the board description; nothing when it names none.
struct BiosDefaults {
    std::uint32_t mask = 0;
    bool answers = true;
};
std::optional<BiosDefaults> readBiosDefaults(const nlohmann::json& description);
/// The handler of item 0x51, when the description names default options.
void attachBiosDefaults(Board& board);
/// The ME request (item 0x55), when the description has an "me" object (me_service.cpp).
void attachMeService(Board& board);
/// The EC programming service (item 0x54) and the EC's own memory, when the description has
/// an "ecService" object (ec_service.cpp).
void attachEcService(Board& board);

}  // namespace sim
