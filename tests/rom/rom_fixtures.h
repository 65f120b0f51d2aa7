// Small ROM images for the ROM model tests, described with romkit.
#pragma once

#include <optional>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "rom/rom_image_model.h"
#include "rom/rom_state.h"
#include "tools/romkit/image_builder.h"
#include "tests/support/pseudo_random.h"

namespace rom_fixtures {

inline std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

using testing_support::pseudoRandom;

inline romkit::ModulePlan module(std::uint8_t type, std::vector<std::uint8_t> data, bool compress = false) {
    romkit::ModulePlan m;
    m.type = type;
    m.data = std::move(data);
    m.compress = compress;
    return m;
}

/// A 512 KB image with a boot block of 64 KB, a ROM ID tag and two ordinary modules.
inline romkit::ImagePlan basicPlan() {
    romkit::ImagePlan plan;
    plan.size = 0x80000;
    plan.bootBlock.size = 0x10000;
    plan.bootBlock.romId = "BRDX1000";
    plan.modules.push_back(module(0x22, pseudoRandom(3000, 7), true));
    plan.modules.push_back(module(0x23, text("stored module data, thirty-two..")));
    plan.romIdModule = "BRDX1000";
    return plan;
}

/// The basic image with a module at linear 0xFC000 (in the last 16 KB below 1 MB) and one after it.
inline romkit::ImagePlan planWithAModuleHigh() {
    romkit::ImagePlan plan = basicPlan();
    romkit::ModulePlan high = module(0x78, text("module in the boot block area"));
    high.at = 0x7C000;  // linear 0xFC000
    plan.modules.push_back(high);
    plan.modules.push_back(module(0x79, text("after it")));
    return plan;
}

/// The system boot block sizes around that module, and whether the module lies inside.
struct SystemBootBlockCase {
    std::optional<std::uint32_t> systemBootBlock;
    bool reached;
};
inline constexpr SystemBootBlockCase kSystemBootBlockCases[] = {
    {std::nullopt, false}, {0x2000, false}, {0x4000, true}, {0x10000, true}};

struct Analysed {
    std::vector<std::uint8_t> bytes;  // the model is a view of them
    rom::RomState state;
    int status = -1;
    rom::RomImageModel& model() { return *state.model; }
};

inline std::unique_ptr<Analysed> analyse(const std::vector<std::uint8_t>& image) {
    auto a = std::make_unique<Analysed>();
    a->bytes = image;
    (void)rom::CreateRomImageModel(a->state);
    a->status = rom::AnalyseRomImage(*a->state.model, a->bytes);
    return a;
}

/// The little-endian field at `at`; one that leaves the bytes fails the test.
inline std::uint32_t read32(const std::vector<std::uint8_t>& v, std::size_t at) {
    const std::optional<std::uint32_t> x = base::load32le(v, at);
    EXPECT_TRUE(x.has_value()) << "read at " << at << " of " << v.size() << " bytes";
    return x.value_or(0);
}
inline void write32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    EXPECT_TRUE(base::store32le(v, at, x)) << "write at " << at << " of " << v.size() << " bytes";
}

}  // namespace rom_fixtures
