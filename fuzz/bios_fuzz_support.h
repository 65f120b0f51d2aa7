// Shared by the fuzz targets of the BIOS interface: a reader of the fuzz input, the memory and
// flash a BIOS presents, a stand-in for the hardware access driver that serves them (with the
// flash service's answers and the SMI answers taken from the input), and machines taken from
// simulated boards, for the targets to start from and the seed writer to write out.
//
// Input patches: a kind byte, a 32-bit offset, a 16-bit length and that many bytes. Kind 0
// writes into segment F0000h, 1 into the runtime data segment, 2 into the flash (from its
// base), any other kind is the answer to the next SMI: its bytes are laid over the start of
// the SMI buffer when the program raises the SMI.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/session.h"
#include "base/byte_reader.h"
#include "os/fake_system.h"
#include "platform/flash_calls.h"
#include "platform/flash_interface.h"
#include "platform/flash_state.h"
#include "platform/hardware_access.h"
#include "sim/bios.h"
#include "sim/board.h"
#include "sim/rom_check.h"

namespace fuzzing {

/// Reads the input front to back; past its end every read gives zeros and empty spans.
class Input {
public:
    explicit Input(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint8_t u8() { return at_ < data_.size() ? data_[at_++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | std::uint32_t{u16()} << 16;
    }
    std::span<const std::uint8_t> bytes(std::size_t n) {
        n = std::min(n, data_.size() - at_);
        std::span<const std::uint8_t> piece = data_.subspan(at_, n);
        at_ += n;
        return piece;
    }
    bool empty() const { return at_ >= data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

enum PatchKind : std::uint8_t { kFSegmentPatch = 0, kRuntimePatch = 1, kFlashPatch = 2, kSmiAnswer = 3 };

/// What the machine's BIOS memory and flash hold. The segments are exactly as long as the
/// program maps them, so that every access past a mapping is caught. Blank, segment F0000h
/// reads as erased flash (it shadows the top of the part) and the runtime segment as zeros.
struct Machine {
    std::vector<std::uint8_t> fSegment = std::vector<std::uint8_t>(platform::kSegmentMapLength, 0xFF);
    std::vector<std::uint8_t> runtime = std::vector<std::uint8_t>(platform::kSegmentMapLength, 0);
    std::vector<std::uint8_t> flash;  // the part from its base; reads past it give 0xFF
    std::deque<std::vector<std::uint8_t>> smiAnswers;
};

inline void place(std::vector<std::uint8_t>& into, std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    if (offset >= into.size()) return;
    const std::size_t n = std::min(bytes.size(), into.size() - offset);
    std::copy_n(bytes.begin(), n, into.begin() + offset);
}

/// Applies the patches of the rest of the input; flash patches past the flash grow it (up to
/// 16 MB, 0xFF between).
inline void applyPatches(Input& in, Machine& m) {
    while (!in.empty()) {
        const std::uint8_t kind = in.u8();
        const std::uint32_t offset = in.u32();
        std::span<const std::uint8_t> bytes = in.bytes(in.u16());
        switch (kind) {
        case kFSegmentPatch: place(m.fSegment, offset, bytes); break;
        case kRuntimePatch: place(m.runtime, offset, bytes); break;
        case kFlashPatch:
            if (offset < (1u << 24) && bytes.size() <= (1u << 24) - offset) {
                if (m.flash.size() < offset + bytes.size()) m.flash.resize(offset + bytes.size(), 0xFF);
                place(m.flash, offset, bytes);
            }
            break;
        default: m.smiAnswers.emplace_back(bytes.begin(), bytes.end()); break;
        }
    }
}

inline void putPatch(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint32_t offset,
                     std::span<const std::uint8_t> bytes) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));
    out = base::ByteWriter(std::move(out)).u8(kind).u32le(offset).u16le(n).bytes(bytes.first(n)).take();
}

/// The patches that turn blank memory (fill) into these bytes: the runs that differ, short
/// gaps merged.
inline void patchesFor(std::vector<std::uint8_t>& out, std::uint8_t kind, std::span<const std::uint8_t> bytes,
                       std::uint8_t fill) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] == fill) {
            ++i;
            continue;
        }
        std::size_t end = i, gap = 0;
        for (std::size_t j = i; j < bytes.size() && gap < 32 && j - i < 0xFFFF; ++j) {
            if (bytes[j] == fill) {
                ++gap;
            } else {
                gap = 0;
                end = j + 1;
            }
        }
        putPatch(out, kind, static_cast<std::uint32_t>(i), bytes.subspan(i, end - i));
        i = end;
    }
}

/// The driver as a BIOS behind it would answer: mappings of the machine's segments, one
/// contiguous buffer, the flash service on the SMI command port and SMI answers from the input.
class Hardware : public platform::HardwareAccess {
public:
    /// The state tells where the BIOS's parameter block lies and where the flash is based,
    /// as the BIOS itself knows.
    Hardware(Machine& machine, const platform::FlashState& state) : machine_(machine), state_(state) {}

    std::uint8_t* mapPhysicalMemory(std::uint32_t address, std::uint32_t length) override {
        if (refuseMapping) return nullptr;
        std::vector<std::uint8_t>& segment = address == platform::kFSegmentAddress ? machine_.fSegment : machine_.runtime;
        return length <= segment.size() ? segment.data() : nullptr;
    }
    bool allocContiguousBuffer(std::uint32_t length, platform::ContiguousBuffer& out) override {
        if (buffer_ || length == 0 || length > kMaxBuffer) return false;
        buffer_ = std::make_unique<std::uint8_t[]>(length);
        bufferLength_ = length;
        out = {buffer_.get(), kBufferPhysical, length};
        return true;
    }
    bool freeContiguousBuffer() override {
        buffer_.reset();
        bufferLength_ = 0;
        return true;
    }
    bool readPortByte(std::uint16_t, std::uint8_t& value) override {
        value = 0xFF;
        return true;
    }
    bool writePortByte(std::uint16_t port, std::uint8_t value) override {
        if (port == state_.smiPort) serve(value);
        return true;
    }
    std::uint16_t raiseSmi(std::uint16_t, std::uint8_t, std::uint32_t bufferPhysical) override {
        if (machine_.smiAnswers.empty() || !buffer_ || bufferPhysical != kBufferPhysical) return 0;
        const std::vector<std::uint8_t> answer = std::move(machine_.smiAnswers.front());
        machine_.smiAnswers.pop_front();
        std::copy_n(answer.begin(), std::min<std::size_t>(answer.size(), bufferLength_), buffer_.get());
        return 0;
    }

    std::uint8_t openStatus = 0;   // what the service answers to the open command
    std::uint8_t readStatus = 0;   // ... to a read from the failing one on
    std::uint32_t failingRead = 0; // the first read that answers readStatus (from 1); 0: none
    bool badChecksum = false;      // the failing read also gives a wrong checksum
    bool refuseMapping = false;

    static constexpr std::uint32_t kBufferPhysical = 0x00200000;
    static constexpr std::uint32_t kMaxBuffer = 1u << 24;

private:
    std::span<std::uint8_t> parameterBlock() const {
        const platform::MappedSegment& segment = state_.segmentF000;
        if (!segment.contains(state_.parameterOffset, platform::parameter::kSize)) return {};
        return segment.bytes().subspan(state_.parameterOffset, platform::parameter::kSize);
    }

    void serve(std::uint8_t command) {
        std::span<std::uint8_t> block = parameterBlock();
        if (block.empty()) return;
        std::uint8_t status = 0;
        if (command == platform::command::kOpen) status = openStatus;
        if (command == platform::command::kRead) {
            const std::uint32_t address = base::load32le(block, platform::parameter::kAddress).value_or(0);
            const bool failing = failingRead != 0 && ++reads_ >= failingRead;
            if (buffer_ && bufferLength_ >= platform::kUnit) {
                std::span<std::uint8_t> unit(buffer_.get(), platform::kUnit);
                // the part's bytes where the unit overlaps it, erased flash elsewhere (one
                // copy, not a test per byte: the fuzzer would trace every comparison)
                std::fill(unit.begin(), unit.end(), std::uint8_t{0xFF});
                const std::uint64_t first = address, base = state_.flashBase, end = base + machine_.flash.size();
                const std::uint64_t from = std::max(first, base), to = std::min(first + platform::kUnit, end);
                if (from < to)
                    std::copy_n(machine_.flash.begin() + static_cast<std::ptrdiff_t>(from - base), to - from,
                                unit.begin() + static_cast<std::ptrdiff_t>(from - first));
                const std::uint32_t checksum = platform::unitChecksum(unit) ^ (failing && badChecksum ? 1u : 0u);
                (void)base::store32le(block, platform::parameter::kChecksum, checksum);  // the block holds all fields
            }
            if (failing) status = readStatus;
        }
        block[platform::parameter::kStatus] = status;
    }

    Machine& machine_;
    const platform::FlashState& state_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint32_t bufferLength_ = 0;
    std::uint32_t reads_ = 0;
};

/// The descriptions of the simulated boards the targets start from (merged into the default).
inline std::vector<nlohmann::json> boardPatches() {
    using nlohmann::json;
    const json small = {{"size", "0x80000"}, {"blockSize", "0x10000"}};
    json ec = {{"flags", "0x35"}, {"offset", "0x70000"}, {"size", "0x10000"}, {"reservedSize", "0x1000"},
               {"versionOffset", "0x100"}, {"versionMask", "0xFFFF"}, {"split", "0x8000"},
               {"texts", {"EC says ten", "EC says twenty", "EC says forty", "EC says eighty"}}};
    json entries = {{{"type", 1}, {"offset", "0x40000"}, {"size", "0x1000"}}, {{"type", 2}, {"offset", "0x60000"}, {"size", "0x2000"}}};
    json names = {{{"kind", 0}, {"index", 0}, {"name", "serial"}}, {{"kind", 1}, {"index", 0}, {"name", "extra"}}};
    return {
        {{"flash", small}, {"bios", {{"romId", "BRDX1000"}, {"biosDate", "12/21/2026"}}}},
        {{"flash", small},
         {"bios", {{"romId", "BRDX1000"}, {"frameVersion", "0x200"},
                   {"flashDescriptor", {{"flags", 1}, {"offset", 0}, {"size", "0x1000"}}}, {"ec", ec},
                   {"cmosDefaults", {{"size", 128}}}}}},
        {{"flash", small},
         {"bios", {{"romId", "BRDX1000"}, {"frameVersion", "0x100"},
                   {"layout", {{"offset", "0x50100"}, {"entries", entries}, {"names", names}}}}}},
        {{"flash", small},
         {"bios", {{"romId", "BRDX1000"},
                   {"layout", {{"offset", "0x50100"}, {"entries", entries}, {"names", names}, {"tagInBootBlock", true}}}}}},
        {{"flash", {{"blocks", {{{"size", "0x10000"}}, {{"size", "0x10000"}}, {{"size", "0x10000"}}, {{"size", "0x4000"}},
                                {{"size", "0x4000"}}, {{"size", "0x4000"}}, {{"size", "0x4000"}}}}}},
         {"bios", {{"nvram", false}, {"runtimeRomId", "brdy2000"}}}},
        {{"flash", {{"size", "0x200000"}, {"blockSize", "0x10000"}}}, {"bios", {{"romId", "BRDX2000"}}}},
    };
}

/// The machines of those boards, after power-on and factory data (an event log in the NVRAM).
inline std::vector<Machine> simulatedMachines() {
    std::vector<Machine> machines;
    for (const nlohmann::json& patch : boardPatches()) {
        nlohmann::json description = sim::Board::defaultDescription();
        description.merge_patch(patch);
        std::string error;
        std::unique_ptr<sim::Board> board = sim::Board::fromDescription(description, error);
        if (!board) continue;
        sim::writeFactoryData(*board);
        sim::writeNvramRecords(*board);
        Machine m;
        std::span<const std::uint8_t> f = board->memory.range(sim::Board::kFSegment, platform::kSegmentMapLength);
        std::span<const std::uint8_t> runtime = board->memory.range(board->runtimeBase, platform::kSegmentMapLength);
        if (f.empty() || runtime.empty()) continue;
        m.fSegment.assign(f.begin(), f.end());
        m.runtime.assign(runtime.begin(), runtime.end());
        m.flash.assign(board->flash.contents().begin(), board->flash.contents().end());
        machines.push_back(std::move(m));
    }
    return machines;
}

/// The patches that make a blank machine into this one.
inline std::vector<std::uint8_t> machinePatches(const Machine& m) {
    std::vector<std::uint8_t> out;
    patchesFor(out, kFSegmentPatch, m.fSegment, 0xFF);
    patchesFor(out, kRuntimePatch, m.runtime, 0);
    patchesFor(out, kFlashPatch, m.flash, 0xFF);
    return out;
}

/// One input's machine and program: a fake Windows, a session, and the stand-in driver serving
/// the machine to it.
struct Rig {
    explicit Rig(Machine start = {}) : machine(std::move(start)) { session.hardware = &hardware; }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    os::FakeSystem system;
    Machine machine;
    app::Session session{system, base::Language::English};
    Hardware hardware{machine, session.flash};
};

}  // namespace fuzzing
