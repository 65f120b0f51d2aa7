// The ROM subsystem's part of the session: the one ROM image model, the ROM IDs and what the
// flash interface discovery reports about the installed flash part.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "rom/rom_image_model.h"

namespace rom {

/// 8 upper-case characters and a terminating NUL; empty (first byte NUL) when none was found.
using RomId = std::array<char, 9>;
inline std::string_view romIdText(const RomId& id) {
    std::size_t n = 0;
    while (n < 8 && id[n] != '\0') ++n;
    return {id.data(), n};
}

/// Values the flash interface discovery fills in; absent until it has run.
struct FlashFacts {
    std::optional<std::uint32_t> flashSize;
    std::optional<std::uint32_t> bootBlockSize;  // as the flash interface reports it
    std::optional<RomId> systemRomId;
};

struct RomState {
    std::unique_ptr<RomImageModel> model;  // from stage 7 (or the GUI's Open) to the cleanup
    RomId fileRomId{};
    bool fileRomIdRead = false;            // once read it is not replaced
    FlashFacts flash;
    bool imageLoaded = false;              // stage 6 took an image (possibly an empty file)
    bool meSingleFileUpdate = false;       // the ROM file is a bare ME firmware file
    std::span<const std::uint8_t> fullFlashImage;  // a file with a flash descriptor; not owned
};

}  // namespace rom
