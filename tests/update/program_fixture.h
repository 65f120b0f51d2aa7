// A small flash service over a simulated NOR chip for the block programming tests, and the
// check every programming test makes: the flash holds the image exactly in the selected
// ranges and its previous contents everywhere else, and nothing outside them was touched.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "app/session.h"
#include "options/parser.h"
#include "platform/flash_calls.h"
#include "platform/hardware_access.h"
#include "sim/flash_chip.h"
#include "support/run_fixture.h"
#include "support/pseudo_random.h"

namespace update_testing {

/// [offset, offset + size) of the flash part.
struct Range {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool contains(std::uint64_t at) const { return at >= offset && at < std::uint64_t{offset} + size; }
};

using testing_support::pseudoRandom;

/// The BIOS's flash service in its simplest form: the parameter block in a 64 KB segment,
/// block calls served on the chip (erase of whole chip blocks), frames handed to a handler.
class StandInFlashService : public platform::HardwareAccess {
public:
    static constexpr std::uint16_t kPort = 0xB2;
    static constexpr std::uint32_t kParameters = 0x100;
    static constexpr std::uint32_t kBufferPhysical = 0x200000;

    StandInFlashService(sim::FlashChip& chip, std::uint32_t flashBase) : chip_(chip), base_(flashBase) {}

    std::vector<std::uint8_t> segment = std::vector<std::uint8_t>(0x10000, 0);
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1024, 0);
    std::function<void(std::span<std::uint8_t>)> onFrame;  // answers a request frame in place
    std::vector<std::vector<std::uint8_t>> frames;          // every frame as sent
    int allocations = 0;

    std::uint8_t* mapPhysicalMemory(std::uint32_t, std::uint32_t) override { return segment.data(); }
    bool allocContiguousBuffer(std::uint32_t length, platform::ContiguousBuffer& out) override {
        ++allocations;
        buffer.assign(length, 0);
        out = {buffer.data(), kBufferPhysical, length};
        return true;
    }
    bool freeContiguousBuffer() override { return true; }
    bool readPortByte(std::uint16_t, std::uint8_t& value) override {
        value = 0xFF;
        return true;
    }
    bool writePortByte(std::uint16_t port, std::uint8_t command) override {
        if (port != kPort) return false;
        std::span<std::uint8_t> block(segment.data() + kParameters, platform::parameter::kSize);
        base::ByteReader r(block);
        r.u32le();
        const std::uint32_t address = r.u32le();
        const std::uint32_t length = r.u32le();
        const std::uint32_t checksum = r.u32le();
        block[platform::parameter::kStatus] = serve(command, address, length, checksum, block) ? 0 : 1;
        return true;
    }
    std::uint16_t raiseSmi(std::uint16_t port, std::uint8_t value, std::uint32_t) override {
        if (port != kPort || value != platform::kFrameSmiValue) return 0;
        frames.emplace_back(buffer.begin(), buffer.end());
        if (onFrame) onFrame(buffer);
        return 1;
    }

private:
    bool serve(std::uint8_t command, std::uint32_t address, std::uint32_t length, std::uint32_t checksum,
               std::span<std::uint8_t> block) {
        if (command == platform::command::kOpen || command == platform::command::kClose) return true;
        if (address < base_ || address - base_ >= chip_.size()) return false;
        const std::uint32_t offset = address - base_;
        std::span<std::uint8_t> unit(buffer.data(), platform::kUnit);
        switch (command) {
        case platform::command::kErase: {
            if (length == 0 || length > chip_.size() - offset) return false;
            for (std::uint32_t at = offset; at < offset + length;) {
                const std::size_t index = chip_.blockAt(at);
                if (index == chip_.blocks().size() || chip_.blocks()[index].offset != at) return false;
                if (!chip_.erase(at)) return false;
                at += chip_.blocks()[index].size;
            }
            return true;
        }
        case platform::command::kRead:
            if (!chip_.read(offset, unit)) return false;
            // the checksum of what is stored: a bit damaged on the way shows as a mismatch
            return base::store32le(block, platform::parameter::kChecksum,
                                   platform::unitChecksum(chip_.contents().subspan(offset, platform::kUnit)));
        case platform::command::kWrite:
            return platform::unitChecksum(unit) == checksum && chip_.program(offset, unit);
        default: return false;
        }
    }

    sim::FlashChip& chip_;
    std::uint32_t base_;
};

/// What was erased and programmed, as "erase 0x..." / "program 0x..." texts, with
/// consecutive operations on adjacent ranges of one kind merged.
inline std::vector<std::string> changes(const std::vector<sim::FlashOperation>& log, std::size_t from = 0) {
    std::vector<std::pair<sim::FlashOp, Range>> merged;
    for (std::size_t i = from; i < log.size(); ++i) {
        const sim::FlashOperation& op = log[i];
        if (op.op == sim::FlashOp::Read || !op.ok) continue;
        if (!merged.empty() && merged.back().first == op.op &&
            merged.back().second.offset + merged.back().second.size == op.offset) {
            merged.back().second.size += op.length;
            continue;
        }
        merged.push_back({op.op, {op.offset, op.length}});
    }
    std::vector<std::string> out;
    for (const auto& [op, range] : merged) {
        char text[64];
        std::snprintf(text, sizeof text, "%s 0x%05X+0x%X", op == sim::FlashOp::Erase ? "erase" : "program",
                      range.offset, range.size);
        out.push_back(text);
    }
    return out;
}

/// The property that keeps a board alive: after a run the flash equals the image in exactly
/// the selected ranges and its previous contents everywhere else, and no erase or program
/// reached outside the selected ranges.
inline void expectFlashProgrammed(const sim::FlashChip& chip, std::span<const std::uint8_t> before,
                                  std::span<const std::uint8_t> image, const std::vector<Range>& selected,
                                  std::size_t logFrom = 0) {
    const auto now = chip.contents();
    ASSERT_EQ(now.size(), before.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool inSelected = std::any_of(selected.begin(), selected.end(), [&](const Range& r) { return r.contains(i); });
        const std::uint8_t expected = inSelected ? (i < image.size() ? image[i] : 0xFF) : before[i];
        if (now[i] != expected && ++mismatches <= 3)
            ADD_FAILURE() << "flash offset 0x" << std::hex << i << (inSelected ? " (selected)" : " (kept)")
                          << " holds 0x" << int(now[i]) << ", expected 0x" << int(expected);
    }
    EXPECT_EQ(mismatches, 0u);
    for (std::size_t i = logFrom; i < chip.log.size(); ++i) {
        const sim::FlashOperation& op = chip.log[i];
        if (op.op == sim::FlashOp::Read) continue;
        const bool inside = std::any_of(selected.begin(), selected.end(), [&](const Range& r) {
            return op.offset >= r.offset && std::uint64_t{op.offset} + op.length <= std::uint64_t{r.offset} + r.size;
        });
        EXPECT_TRUE(inside) << "operation outside the selected blocks: " << op.text();
    }
}

/// The blocks of the flash block table and NVRAM table, in flash offsets.
struct Layout {
    std::uint32_t flashSize = 0x40000;
    std::uint32_t chipSector = 0x1000;
    std::vector<Range> blocks;
    std::uint16_t bootBlockBlocks = 0;
    std::vector<std::uint32_t> nvramBlocks;  // offsets of blocks of the table
};

/// 256 KB: eight 16 KB blocks, two NVRAM blocks of 16 KB, one of 32 KB, one of 32 KB, and a
/// boot block of 16 + 8 + 8 KB; the chip erases 4 KB sectors.
inline Layout mixedLayout() {
    Layout layout;
    for (std::uint32_t i = 0; i < 8; ++i) layout.blocks.push_back({i * 0x4000, 0x4000});
    layout.blocks.push_back({0x20000, 0x4000});
    layout.blocks.push_back({0x24000, 0x4000});
    layout.blocks.push_back({0x28000, 0x8000});
    layout.blocks.push_back({0x30000, 0x8000});
    layout.blocks.push_back({0x38000, 0x4000});
    layout.blocks.push_back({0x3C000, 0x2000});
    layout.blocks.push_back({0x3E000, 0x2000});
    layout.bootBlockBlocks = 3;
    layout.nvramBlocks = {0x20000, 0x24000};
    return layout;
}

inline std::vector<sim::FlashBlock> sectors(std::uint32_t size, std::uint32_t sector) {
    std::vector<sim::FlashBlock> out;
    for (std::uint32_t at = 0; at < size; at += sector) out.push_back({at, sector});
    return out;
}

/// A session whose flash interface is the stand-in service over a simulated chip.
struct ProgramFixture : testing_support::RunFixture {
    explicit ProgramFixture(Layout l = mixedLayout(), base::Language language = base::Language::English)
        : RunFixture(language), layout(std::move(l)), chip(sectors(layout.flashSize, layout.chipSector)),
          bios(chip, base()) {
        session.hardware = &bios;
        platform::FlashState& s = session.flash;
        s.segmentF000 = {bios.segment.data(), 0xFFFF};
        s.parameterOffset = StandInFlashService::kParameters;
        s.smiPort = StandInFlashService::kPort;
        s.smiBuffer = {bios.buffer.data(), StandInFlashService::kBufferPhysical, 1024};
        s.flashSize = layout.flashSize;
        s.flashBase = base();
        for (const Range& r : layout.blocks) s.blocks.push_back({base() + r.offset, r.size});
        s.bootBlockBlocks = layout.bootBlockBlocks;
        for (std::uint32_t offset : layout.nvramBlocks) s.nvramBlocks.push_back({base() + offset, 0x4000});
        session.flash.ecPresent = false;
        session.flash.serviceOpen = true;
    }

    std::uint32_t base() const { return layout.flashSize <= 0x100000 ? 0x100000 - layout.flashSize : 0; }

    /// Parses the arguments as the command line would give them.
    void options(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"ORBWIN.exe"};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_EQ(options::parseCommandLine(session.options, all), 0) << all[1];
    }

    void ecRecord(std::uint8_t flags, std::uint32_t offset, std::uint32_t size, std::uint32_t reserved,
                  std::uint32_t split, std::uint16_t versionOffset = 0, std::uint32_t versionMask = 0xFFFFFFFF) {
        platform::EcRecord r;
        r.flags = flags;
        r.regionOffset = offset;
        r.regionSize = size;
        r.reservedSize = reserved;
        r.versionOffset = versionOffset;
        r.versionMask = versionMask;
        r.reservedSplit = split;
        session.flash.ecRecord = r;
        session.flash.ecPresent = true;
    }
    void descriptorRecord(std::uint8_t flags, std::uint32_t offset, std::uint32_t size) {
        platform::FlashDescriptorRecord r;
        r.flags = flags;
        r.descriptorOffset = offset;
        r.descriptorSize = size;
        session.flash.descriptorRecord = r;
    }

    /// Fills the chip as a programmer would, without operations.
    void flashWith(const std::vector<std::uint8_t>& contents) {
        ASSERT_TRUE(chip.load(contents));
        before = contents;
    }

    Layout layout;
    sim::FlashChip chip;
    StandInFlashService bios;
    std::vector<std::uint8_t> before;
};

}  // namespace update_testing
