// The update operations' part of the session: the current block, the block buffer, the
// flags that block selection and the EC version comparison leave behind, and the temporary
// image of the event-log clearing.
#pragma once

#include <cstdint>
#include <vector>

namespace core {
struct Session;
}

namespace update {

/// One ROM hole whose flash contents survive a main BIOS update; size 0 stands for no hole.
struct PreservedHole {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
};

struct CurrentBlock {
    std::uint16_t index = 0;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
};

struct UpdateState {
    CurrentBlock current;
    std::vector<std::uint8_t> blockBuffer;  // lives for one programming run
    bool splitFlag = false;                 // the EC block holds the reserved area in its middle
    /// Where the reserved area lies in the current block when the split flag is set.
    std::uint32_t splitStart = 0;
    std::uint32_t splitEnd = 0;
    bool ecNewer = false;                   // the file's EC version is higher; never cleared
    bool descriptorVerify = false;          // a verify pass of the main BIOS under /UCIFD
    /// The ROM holes of the file whose flash contents are kept (filled by the ROM-hole step).
    std::vector<PreservedHole> preservedHoles;
    /// The flags the BIOS's ROM-hole interface answered last; bit 3: write-protected.
    std::uint16_t romHoleFlags = 0;
    /// The image /CLNEVNLOG makes when there is no ROM file: the current NVRAM with the
    /// event log cleared, at the first NVRAM block.
    std::vector<std::uint8_t> eventLogImage;
    bool romImageIsEventLogImage = false;
    /// GUI mode: lets the dialog process its pending window messages at the start of a pass.
    void (*pumpMessages)(core::Session& session) = nullptr;
};

}  // namespace update
