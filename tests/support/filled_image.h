// ROM images for flash tests that hold distinct data in every block: romkit lays out the
// structures, and the free space between them gets filler bytes, so that a block that was
// erased and never written cannot pass for programmed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/pseudo_random.h"
#include "tools/romkit/image_builder.h"

namespace testing_support {

/// The plan's image with every run of free (erased) space filled with filler bytes of the
/// seed. A run keeps a margin of erased bytes on each side, so that a structure that ends in
/// 0xFF bytes (an end pointer, a checksum romkit writes last) keeps them. The non-critical
/// blocks are left as planned, since romkit takes their checksums before it applies patches;
/// their data comes from their modules.
inline std::vector<std::uint8_t> buildFilledImage(romkit::ImagePlan plan, std::uint32_t seed) {
    constexpr std::size_t kShortestRun = 0x100;
    constexpr std::size_t kMargin = 0x20;
    const std::vector<std::uint8_t> bare = romkit::buildImage(plan);
    auto inBlock = [&](std::size_t at) {
        return std::any_of(plan.blocks.begin(), plan.blocks.end(), [&](const romkit::BlockPlan& b) {
            return at >= b.offset && at - b.offset < b.length;
        });
    };
    std::vector<romkit::Patch> fill;
    auto addRun = [&](std::size_t start, std::size_t end) {
        if (end - start < kShortestRun) return;
        const std::size_t length = end - start - 2 * kMargin;
        fill.push_back({static_cast<std::uint32_t>(start + kMargin), pseudoRandom(length, seed + static_cast<std::uint32_t>(start))});
    };
    for (std::size_t at = 0; at < bare.size();) {
        if (bare[at] != 0xFF || inBlock(at)) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < bare.size() && bare[end] == 0xFF && !inBlock(end)) ++end;
        addRun(at, end);
        at = end;
    }
    plan.patches.insert(plan.patches.end(), fill.begin(), fill.end());
    return romkit::buildImage(plan);
}

}  // namespace testing_support
