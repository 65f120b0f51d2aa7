// Images of the board line that the CMOS and ME tests share: one with a setup-data module, and
// a full-flash image with the descriptor, ME firmware and the BIOS region.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "rom/rom_image_model.h"
#include "support/filled_image.h"
#include "support/pseudo_random.h"
#include "support/run_fixture.h"
#include "tools/romkit/image_builder.h"

namespace testing_support {

/// The board line's 512 KB image with a boot block of the size, a code module, and a
/// setup-data module of the plan (none without one).
inline std::vector<std::uint8_t> imageWithSetupData(std::uint32_t seed, std::uint32_t bootBlockSize,
                                                    const std::optional<romkit::SetupPlan>& setup) {
    romkit::ImagePlan plan;
    plan.size = 0x80000;
    plan.bootBlock.size = bootBlockSize;
    plan.bootBlock.romId = kDefaultBoardRomId;
    plan.romIdModule = kDefaultBoardRomId;
    romkit::ModulePlan code;
    code.type = 0x22;
    code.data = pseudoRandom(0x3000, seed);
    plan.modules.push_back(code);
    if (setup) {
        romkit::ModulePlan module;
        module.type = rom::module_type::kSetupData;
        module.data = romkit::buildSetupData(*setup);
        module.compress = true;
        plan.modules.push_back(module);
    }
    return buildFilledImage(plan, seed);
}

/// Where the full-flash image puts its parts.
namespace me_image {
inline constexpr std::uint32_t kFlashSize = 0x100000;
inline constexpr std::uint32_t kMeStart = 0x1000;  // the ME area, behind the descriptor
inline constexpr std::uint32_t kMeEnd = 0x80000;   // where the BIOS region begins
inline constexpr std::uint32_t kVersionOffset = 0x100;  // of the version record in the ME firmware
}  // namespace me_image

/// A full-flash image: the descriptor, ME firmware of the seed's own with its version record
/// major.minor.0.build, and a BIOS region of the board's line whose module directory starts at
/// the region.
inline std::vector<std::uint8_t> fullMeImage(std::uint32_t seed, std::uint16_t major, std::uint16_t minor,
                                             std::uint16_t build) {
    using namespace me_image;
    romkit::ImagePlan plan;
    plan.size = kFlashSize;
    plan.flashDescriptor = true;
    plan.directoryOffset = kMeEnd;
    plan.bootBlock.size = 0x10000;
    plan.bootBlock.romId = kDefaultBoardRomId;
    plan.romIdModule = kDefaultBoardRomId;
    romkit::ModulePlan module;
    module.type = 0x22;
    module.data = pseudoRandom(0x3000, seed);
    plan.modules.push_back(module);
    // the ROM ID tag again in the last 4 KB, where the size check of a descriptor file looks
    const std::string tag = std::string("$BTS") + kDefaultBoardRomId;
    plan.patches.push_back({kFlashSize - 0x200, std::vector<std::uint8_t>(tag.begin(), tag.end())});
    std::vector<std::uint8_t> image = buildFilledImage(plan, seed);
    const std::vector<std::uint8_t> me = pseudoRandom(kMeEnd - kMeStart, seed + 1);
    std::copy(me.begin(), me.end(), image.begin() + kMeStart);
    base::ByteWriter version;
    version.u16le(major).u16le(minor).u16le(0).u16le(build);
    std::copy(version.data().begin(), version.data().end(), image.begin() + kMeStart + kVersionOffset);
    return image;
}

}  // namespace testing_support
