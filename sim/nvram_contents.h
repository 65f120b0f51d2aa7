// What a board keeps of its own in the NVRAM record area and the boot block: SMBIOS
// structures (record type 5), CMOS contents held in NVRAM (record type 0x82) and the "$MA"
// record with the on-board MAC address. Configured in the "bios" object:
//   nvramRecords {eventLog, smbios [TYPE or {type, handle, strings}], cmos true or SIZE}
//       the SMBIOS record after the event log holds these structures (a type alone gets the
//       strings "QOR", "SIM BOARD type N" and "SN-SIM-N"); a CMOS record of SIZE data bytes
//       (128 for true) follows it
//   ma "001122334455"   an "$MA" record with these MA data bytes in the boot block: where the
//       boot block has one, its data is replaced; else it goes 0x300 bytes before the end.
//       The boot block checksum is made right again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class Board;

struct SmbiosStructureText {
    std::uint8_t type = 0;
    std::uint16_t handle = 0;
    std::vector<std::string> strings;
};

/// The board's own NVRAM and boot block data of the description.
struct NvramContents {
    std::vector<SmbiosStructureText> smbios;
    std::optional<std::uint16_t> cmosSize;
    std::optional<std::vector<std::uint8_t>> maData;
    /// The bytes the SMBIOS and CMOS records take in the record area.
    std::uint32_t recordBytes() const;
};

/// Reads nvramRecords.smbios, nvramRecords.cmos and ma of the "bios" object; false and the
/// reason when a field is not what it should be.
bool readNvramContents(const nlohmann::json& bios, NvramContents& contents, std::string& error);

/// The structures of an SMBIOS record's data: each with its strings, then the end structure.
std::vector<std::uint8_t> smbiosData(const std::vector<SmbiosStructureText>& structures);
/// The CMOS record's data of the size.
std::vector<std::uint8_t> nvramCmosData(std::uint16_t size);

/// Writes the "$MA" record of the description into the boot block, as a programmer would.
void writeMaRecord(Board& board, std::span<const std::uint8_t> data);

/// What orbsim show tells of a board: its NVRAM records (one line each, with the SMBIOS types
/// and the CMOS record named) and its MA record with the boot block checksum.
std::string describeNvramAndMa(const Board& board);

}  // namespace sim
