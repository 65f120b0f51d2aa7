// The ROM subsystem's part of the session: the one ROM image model, the ROM IDs and what the
// flash interface discovery reports about the installed flash part.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rom/rom_image_model.h"

namespace rom {

/// 8 upper-case characters and a terminating NUL; empty (first byte NUL) when none was found.
using RomId = std::array<char, 9>;
inline std::string_view romIdText(const RomId& id) {
    std::size_t n = 0;
    while (n < 8 && id[n] != '\0') ++n;
    return {id.data(), n};
}

/// The ROM image the run works on, where it came from, and the bytes that hold it.
struct RomImage {
    std::vector<std::uint8_t> embedded;   // the image the executable carries; empty when none
    std::vector<std::uint8_t> file;       // the ROM file as read
    std::vector<std::uint8_t> unpacked;   // a packed ROM file's expansion, kept to the exit
    std::span<const std::uint8_t> bytes;  // what the update works on (one of the above, or the
                                          // image the event-log clearing made); not owned
    std::span<const std::uint8_t> origin; // the image as loaded, for the ME firmware update
    bool loaded = false;                  // the loading took an image (possibly an empty file)
    bool fromMemory = false;              // it is the embedded image
    bool meOnly = false;                  // a bare ME firmware image: the BIOS checks skip it
    bool meSingleFileUpdate = false;      // the ROM file is a bare ME firmware file
    std::span<const std::uint8_t> fullFlashImage;  // a file with a flash descriptor; not owned

    bool exists() const { return loaded || !bytes.empty(); }
};

struct RomState {
    RomImage image;
    std::unique_ptr<RomImageModel> model;  // from the analysis (or the GUI's Open) to the cleanup
    RomId fileRomId{};
    bool fileRomIdRead = false;            // once read it is not replaced
    bool ncbPresent = true;                // the analysed image has non-critical blocks
};

}  // namespace rom
