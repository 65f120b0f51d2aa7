// The update operations' part of the session: the block buffer, the flags that the EC version
// comparison and the verify pass leave behind, the temporary image of the event-log clearing,
// what the preservation steps found, and the run's pass records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/flash_state.h"
#include "update/rom_hole_state.h"

namespace update {

struct Session;

/// One ROM hole whose flash contents survive a main BIOS update; size 0 stands for no hole.
struct PreservedHole {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
};

/// What the BIOS said about ME firmware updates.
struct MeInformation {
    std::uint8_t capabilities = 0;
    std::uint32_t ignitionValues[2] = {0, 0};
    /// The 38-byte body of the last answer to sub-function 0 or 3 that said supported.
    std::vector<std::uint8_t> record;
    bool versionValid = false;  // that answer carried "Ver0": the version fields count
};

/// One pass of a stage that changes the flash (or the EC), or the restores of a region, as the
/// run report lists it.
struct PassRecord {
    /// "main BIOS", "NVRAM", "event log", "boot block", "NCB", "EC", "ME entire firmware", "ME
    /// ignition firmware", "ROM hole", "named NCB"
    std::string region;
    /// "erase", "write", "verify"; "transfer" (the EC's programming service); "restore" (old
    /// contents written back after a failed pass); "save" (a named block read into a file)
    std::string pass;
    unsigned blocks = 0;    // blocks (ME chunks, EC packets, restored blocks) the pass worked on
    unsigned retries = 0;   // attempts on a block after its first
    std::uint64_t erases = 0;  // block operations asked of the BIOS, repairs included
    std::uint64_t writes = 0;
    std::uint64_t reads = 0;
    std::uint64_t verifyReads = 0;
    std::uint32_t milliseconds = 0;
    int result = 0;  // 0, or the pass's error code
    unsigned failed = 0;      // restores: blocks whose old contents did not go back
    std::uint64_t bytes = 0;  // transfers: the bytes the service took
    /// Block passes: the blocks that already held their new contents (the pass asked nothing of
    /// the BIOS for them), those whose new contents only cleared bits (written without an
    /// erase), and those erased (by the erase pass, or before the write that needed it).
    unsigned skipped = 0;
    unsigned writtenWithoutErase = 0;
    unsigned erased = 0;
    /// Opened by beginPass and not closed yet: the run ended inside the pass.
    bool open = false;
    platform::FlashCallCounts callsAtStart;
    std::uint32_t startTick = 0;
};

struct UpdateState {
    std::vector<std::uint8_t> blockBuffer;  // lives for one programming run
    bool ecNewer = false;                   // the file's EC version is higher; never cleared
    bool descriptorVerify = false;          // a verify pass of the main BIOS under /UCIFD
    /// The ROM holes of the file whose flash contents are kept (filled by the ROM-hole step).
    std::vector<PreservedHole> preservedHoles;
    /// The flags the BIOS's ROM-hole interface answered last; bit 3: write-protected.
    std::uint16_t romHoleFlags = 0;
    RomHoleState romHoles;
    /// The image /CLNEVNLOG makes when there is no ROM file: the current NVRAM with the
    /// event log cleared, at the first NVRAM block.
    std::vector<std::uint8_t> eventLogImage;
    bool romImageIsEventLogImage = false;
    MeInformation me;
    /// The ROM image as the preservation steps and the MA update change it: a copy of the
    /// loaded bytes (which the ROM image model still views), or the boot-block-only image of a
    /// MAC update without a ROM file; romImage points at it once it exists.
    std::vector<std::uint8_t> editedImage;
    /// The system's SMBIOS record that PreserveSmbios found: its offset in the record area and
    /// its size.
    bool smbiosRecordFound = false;
    std::uint32_t smbiosRecordOffset = 0;
    std::uint32_t smbiosRecordSize = 0;
    /// Every pass of the run, in order; the region the next pass works on.
    std::vector<PassRecord> passes;
    std::string passRegion;
};

}  // namespace update
