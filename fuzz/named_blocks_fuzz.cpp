// Fuzzes the named-block runs (/HOLE:, /NCB:, /HOLEOUT:, /NCBOUT:) on a simulated board whose
// BIOS's layout entries and answer to the ROM-hole request come from the input: the answer's
// status word, the bytes of its first entry (address and size included), where its text lies,
// and a flash fault. Whatever the BIOS says, the run ends through the exit path; a save leaves
// the flash untouched; an update changes no byte outside the areas the layout and the answer
// name, so that the bytes around a named area survive every answer and every failure, except
// in a block whose every program or erase the chip refuses (nothing can restore it; the run
// then fails).
// ORBWIN_FUZZ_VERBOSE=1 prints each run's exit value and console output.
//
// Input: version byte, operation byte, entry count, per entry {type, offset, size}, answer
// status (u16), 14 answer entry bytes, text offset (u16), the file's size (u16), a fault word.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/pipeline.h"
#include "app/session.h"
#include "base/file_io.h"
#include "bios_fuzz_support.h"
#include "os/fake_system.h"
#include "sim/bios.h"
#include "sim/board.h"
#include "sim/simulated_hardware.h"

namespace {

using nlohmann::json;

constexpr std::uint32_t kFlashSize = 0x80000;
constexpr std::uint32_t kBase = 0x100000 - kFlashSize;
const char* const kNames[] = {"a", "b", "c", "d"};

struct Answer {
    std::uint16_t status = 0;
    std::vector<std::uint8_t> entry;
    std::uint16_t textAt = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input in({data, size});
    const std::uint16_t version = (in.u8() & 1) ? 0x200 : 0x100;
    const std::uint8_t operation = in.u8() % 4;
    const int count = in.u8() % 5;
    json entries = json::array(), names = json::array();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> areas;  // flash offsets
    for (int i = 0; i < count; ++i) {
        const std::uint8_t type = in.u8() % 3;
        // mostly inside the part, in kilobytes; else any value
        const std::uint8_t how = in.u8();
        std::uint32_t offset = in.u32(), length = in.u32();
        if (!(how & 0x80)) {
            offset %= kFlashSize;
            length = length % 0x20000 + 1;
        }
        entries.push_back({{"type", type}, {"offset", offset}, {"size", length}, {"keep", (how & 1) != 0}});
        names.push_back({{"kind", 0}, {"index", i}, {"name", kNames[i]}});
        areas.emplace_back(offset, length);
    }
    Answer answer;
    answer.status = in.u16();
    const std::span<const std::uint8_t> entryBytes = in.bytes(14);
    answer.entry.assign(entryBytes.begin(), entryBytes.end());
    answer.textAt = in.u16();
    const std::uint16_t fileSize = in.u16();
    const std::uint32_t fault = in.u32();
    if (answer.entry.size() >= 9) {
        const std::uint32_t address = base::load32le(answer.entry, 1).value_or(0);
        const std::uint32_t length = base::load32le(answer.entry, 5).value_or(0);
        if (address >= kBase) areas.emplace_back(address - kBase, length);
    }

    json description = sim::Board::defaultDescription();
    description["flash"] = {{"size", kFlashSize}, {"blockSize", 0x10000}};
    description["bios"] = {{"frameVersion", version}, {"romId", "BRDX1000"}};
    if (count > 0) description["bios"]["layout"] = {{"offset", 0x100}, {"entries", entries}, {"names", names}};
    if (fault & 0x80000000u)
        description["faults"]["flash"] = {{{"op", (fault & 1) ? "program" : "erase"}, {"block", (fault >> 1) % 8},
                                           {"attempt", (fault >> 4) % 8}}};
    std::string error;
    std::unique_ptr<sim::Board> board = sim::Board::fromDescription(description, error);
    if (!board) return 0;
    std::vector<std::uint8_t> contents(kFlashSize);
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i * 7 + (i >> 10));
    (void)board->flash.load(contents);
    sim::writeFactoryData(*board);
    if (board->bios && (answer.status & 0x8000) == 0) {
        // the BIOS answers what the input says, over what the simulated BIOS would
        board->bios->handleItem(0x50, [&answer](sim::Board&, sim::FrameItem& item) -> std::uint16_t {
            std::copy_n(answer.entry.begin(), std::min(answer.entry.size(), item.elements.size()), item.elements.begin());
            if (answer.textAt < item.buffer.size()) {
                const std::string text = "text";
                for (std::size_t i = 0; i < text.size() && answer.textAt + i < item.buffer.size(); ++i)
                    item.buffer[answer.textAt + i] = static_cast<std::uint8_t>(text[i]);
            }
            return answer.status;
        });
    }
    const std::vector<std::uint8_t> before(board->flash.contents().begin(), board->flash.contents().end());

    const std::string file = "orbwin_named_blocks_fuzz.bin";  // ignored by git where a run leaves it
    std::vector<std::uint8_t> bytes(fileSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    if (operation < 2 && !base::writeWholeFile(file, bytes)) return 0;

    os::FakeSystem system;
    app::Session session(system, base::Language::English);
    sim::SimulatedHardware hardware(*board);
    session.hardware = &hardware;
    static const char* const kOptions[] = {"/HOLE:", "/NCB:", "/HOLEOUT:", "/NCBOUT:"};
    const std::vector<std::string> args = {"ORBWIN.exe", file, std::string(kOptions[operation]) + kNames[fault % 4]};
    int exitValue = -1;
    try {
        app::runPipeline(session, args);
    } catch (const os::ProcessExit& exit) {
        exitValue = exit.value;
    }
    static const bool verbose = std::getenv("ORBWIN_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "exit %d\n%s\n", exitValue, system.console.c_str());
    if (exitValue < 0 || system.inputBlocked) __builtin_trap();
    // a block the chip never programs or erases cannot be given its contents back
    const bool refusesForGood = (fault & 0x80000000u) && ((fault >> 4) % 8) == 0;
    const std::uint32_t refusedBlock = (fault >> 1) % 8;

    const std::span<const std::uint8_t> now = board->flash.contents();
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] == before[i]) continue;
        if (operation >= 2) __builtin_trap();  // a save changes nothing
        if (refusesForGood && i / 0x10000 == refusedBlock) {
            if (exitValue == 0) __builtin_trap();  // never reported as done
            continue;
        }
        bool inArea = false;
        for (const auto& [offset, length] : areas) inArea = inArea || (i >= offset && i - offset < length);
        if (!inArea) __builtin_trap();
    }
    return 0;
}
