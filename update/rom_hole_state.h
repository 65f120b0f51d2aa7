// The ROM-hole operations' part of the session: the BIOS's last answer to a ROM-hole request,
// the data an update request handed to the BIOS, and the copy of the image that carries the
// preserved holes' current contents into a main BIOS update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace update {

struct RomHoleState {
    /// The answering frame (its first kilobyte); empty before the first request.
    std::vector<std::uint8_t> answer;
    std::size_t entriesAt = 0;     // where its entries lie in it
    std::uint32_t entrySize = 0;   // 14 with request-frame version 0x200, 9 otherwise
    std::uint8_t entryCount = 0;
    /// Version 0x200 update request: the data sent (the area's current contents with the file
    /// laid over their start, or the file alone when the layout does not name the area).
    std::vector<std::uint8_t> prepared;
    std::vector<std::uint8_t> file;  // the file as read for that request
    /// The image of a main BIOS update with the contents of the holes the BIOS keeps; empty
    /// when the update programs the image as loaded.
    std::vector<std::uint8_t> image;
};

}  // namespace update
