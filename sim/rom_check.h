// The simulated BIOS's ROM-file verification (request item 0x53) and the NVRAM record area
// that a board's NVRAM holds from the factory: the records' headers and an event log.
#pragma once

#include <cstdint>

namespace sim {

class Board;

/// Registers the item 0x53 handler. Configured by "bios.romCheck": "offered" (bool), "status"
/// (the answer word of the validation), "text" (shown when status bit 4 is set), "offset" and
/// "length" (the part of the flash, from its base, that the BIOS wants to see).
void attachRomCheck(Board& board);

/// Writes a record area into the NVRAM as a programmer would, without operations: an event
/// log (type 1) of `entries` bytes of log data, then an empty record of type 5.
void writeNvramRecords(Board& board, std::uint16_t entries = 0x40);

}  // namespace sim
