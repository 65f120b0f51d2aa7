// ROM images for flash tests that hold distinct data in every block: romkit lays out the
// structures and fills the free space between them, so that a block that was erased and never
// written cannot pass for programmed.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/romkit/image_builder.h"

namespace testing_support {

/// The plan's image with romkit's filler of the seed in every run of free (erased) space,
/// inside the non-critical blocks and the boot block too (their checksums cover it).
inline std::vector<std::uint8_t> buildFilledImage(romkit::ImagePlan plan, std::uint32_t seed) {
    plan.fillSeed = seed;
    return romkit::buildImage(plan);
}

}  // namespace testing_support
