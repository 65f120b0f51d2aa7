// Fuzzes whole runs of the program on simulated boards whose BIOS tells of its flash what the
// input says: the flash's size and blocks, the block table the BIOS publishes, its boot block
// size, the EC block record, the descriptor record, the NVRAM and a flash fault; the run's
// options come from the input too. Whatever the BIOS says, the run must end through the exit
// path with its record written and every guard restored; /D alone must leave the flash
// untouched; and the flash may hold only its old bytes or the new image's, except in a block
// that refuses every write or erase, which a failed run may leave erased.
// ORBWIN_FUZZ_VERBOSE=1 prints each run's exit value and console output.
//
// Input: the flash size (256 KB, 512 KB or 1 MB), its block size (4 to 64 KB), the option
// bits, the record bits, then the records' fields (see boardPatch) as 32-bit words.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/pipeline.h"
#include "app/session.h"
#include "bios_fuzz_support.h"
#include "os/fake_system.h"
#include "sim/bios.h"
#include "sim/board.h"
#include "sim/simulated_hardware.h"
#include "support/filled_image.h"
#include "support/pseudo_random.h"

namespace {

using nlohmann::json;

constexpr std::uint32_t kSizes[] = {0x40000, 0x80000, 0x100000};
constexpr std::uint32_t kBlockSizes[] = {0x1000, 0x2000, 0x4000, 0x8000, 0x10000};

enum RecordBits : std::uint8_t {
    kBlockTable = 1,
    kBootBlockSize = 2,
    kEcRecord = 4,
    kDescriptor = 8,
    kNvram = 16,
    kFlashFault = 32,
    kFrames200 = 64,
    kNoNvram = 128,
};

/// A 32-bit word from the input, mostly a multiple of 4 KB inside the part (what a BIOS
/// would say), else any value.
std::uint32_t word(fuzzing::Input& in, std::uint32_t size) {
    const std::uint8_t how = in.u8();
    const std::uint32_t value = in.u32();
    if (how & 0x80) return value;
    return size == 0 ? 0 : value % (size / 0x1000 + 1) * 0x1000;
}

/// The description merged into the default board's, as the input gives it.
json boardPatch(fuzzing::Input& in, std::uint32_t size, std::uint32_t blockSize, std::uint8_t records) {
    json bios = {{"romId", "BRDX1000"}, {"biosDate", "12/21/2026"}, {"nvramRecords", true}};
    if (records & kBlockTable) {
        json table = json::array();
        const int entries = in.u8() % 17;
        for (int i = 0; i < entries; ++i) {
            const std::uint32_t offset = word(in, size);
            table.push_back({{"offset", offset}, {"size", word(in, size)}});
        }
        bios["blockTable"] = table;
    }
    if (records & kBootBlockSize) bios["bootBlockSize"] = word(in, size);
    if (records & kEcRecord) {
        bios["ec"] = {{"flags", in.u8()}, {"offset", word(in, size)}, {"size", word(in, size)},
                      {"reservedSize", word(in, size)}, {"versionOffset", in.u16()}, {"versionMask", 0xFFFF},
                      {"split", word(in, size)}};
    }
    if (records & kDescriptor) bios["flashDescriptor"] = {{"flags", in.u8()}, {"offset", word(in, size)}, {"size", word(in, size)}};
    if (records & kNvram) bios["nvram"] = {{"offset", word(in, size)}, {"size", word(in, size)}};
    if (records & kNoNvram) bios["nvram"] = false;
    if (records & kFrames200) bios["frameVersion"] = 0x200;
    json patch = {{"flash", {{"size", size}, {"blockSize", blockSize}}}, {"bios", bios}};
    if (records & kFlashFault) {
        static const char* const kOps[] = {"erase", "program", "read"};
        patch["faults"] = {{"flash", {{{"op", kOps[in.u8() % 3]}, {"block", in.u8() % (size / blockSize)}, {"attempt", in.u8() % 4}}}}};
    }
    return patch;
}

/// The new image of the board's BIOS line for a part of this size, in a file of its own in the
/// working directory (a name that starts with "/" would be an option).
const std::string& romFileFor(std::uint32_t size, std::vector<std::uint8_t>& image) {
    static std::map<std::uint32_t, std::pair<std::string, std::vector<std::uint8_t>>> files;
    auto [it, added] = files.try_emplace(size);
    if (added) {
        romkit::ImagePlan plan;
        plan.size = size;
        plan.bootBlock.size = 0x10000;
        plan.bootBlock.romId = "BRDX1000";
        plan.romIdModule = "BRDX1000";
        for (std::uint8_t type : {std::uint8_t{0x22}, std::uint8_t{0x23}}) {
            romkit::ModulePlan m;
            m.type = type;
            m.data = testing_support::pseudoRandom(0x3000, 200u + type);
            plan.modules.push_back(m);
        }
        it->second.second = testing_support::buildFilledImage(plan, 200);
        it->second.first = "orbwin_flash_run_fuzz_" + std::to_string(getpid()) + "_" + std::to_string(size) + ".rom";
        std::ofstream out(it->second.first, std::ios::binary);
        out.write(reinterpret_cast<const char*>(it->second.second.data()), static_cast<std::streamsize>(it->second.second.size()));
    }
    image = it->second.second;
    return it->second.first;
}

std::vector<std::string> optionsFrom(std::uint8_t bits) {
    static const char* const kOptions[] = {"/P", "/B", "/N", "/D", "/E", "/K", "/X", "/CLNEVNLOG"};
    std::vector<std::string> out;
    for (int i = 0; i < 8; ++i)
        if (bits & (1 << i)) out.emplace_back(kOptions[i]);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input in({data, size});
    const std::uint32_t flashSize = kSizes[in.u8() % 3];
    const std::uint32_t blockSize = kBlockSizes[in.u8() % 5];
    const std::uint8_t optionBits = in.u8();
    const std::uint8_t records = in.u8();
    json description = sim::Board::defaultDescription();
    description.merge_patch(boardPatch(in, flashSize, blockSize, records));
    std::string error;
    std::unique_ptr<sim::Board> board = sim::Board::fromDescription(description, error);
    if (!board) return 0;
    sim::writeFactoryData(*board);
    const std::vector<std::uint8_t> before(board->flash.contents().begin(), board->flash.contents().end());
    std::vector<std::uint8_t> image;
    const std::string& romFile = romFileFor(flashSize, image);

    os::FakeSystem system;
    system.acAction = 2;
    system.dcAction = 1;
    app::Session session(system, base::Language::English);
    sim::SimulatedHardware hardware(*board);
    session.hardware = &hardware;
    std::vector<std::string> args = {"ORBWIN.exe", romFile};
    const std::vector<std::string> options = optionsFrom(optionBits);
    args.insert(args.end(), options.begin(), options.end());
    int exitValue = -1;
    try {
        app::runPipeline(session, args);
    } catch (const os::ProcessExit& exit) {
        exitValue = exit.value;
    }
    static const bool verbose = std::getenv("ORBWIN_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "exit %d\n%s\n", exitValue, system.console.c_str());
    // every way out goes through the exit path, which restores the machine and writes the record
    if (exitValue < 0) __builtin_trap();
    if (system.inputBlocked || !system.services.empty() || system.acAction != 2 || system.dcAction != 1) __builtin_trap();
    auto lock = system.registryValue(os::RegistryRoot::CurrentUser,
                                     "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", "DisableLockWorkstation");
    if (lock && *lock != os::FakeSystem::RegistryValue{std::uint32_t{0}}) __builtin_trap();
    if (!system.registryValue(os::RegistryRoot::LocalMachine, "Software\\QOR\\ORBWIN", "ErrorCode")) __builtin_trap();

    const std::span<const std::uint8_t> now = board->flash.contents();
    if ((optionBits & 0x88) == 0x08) {
        // /D verifies only: nothing erased, nothing written (with /CLNEVNLOG the event log is
        // cleared after the checks, as asked)
        for (const sim::FlashOperation& op : board->flash.log)
            if (op.op != sim::FlashOp::Read) __builtin_trap();
        if (!std::equal(now.begin(), now.end(), before.begin(), before.end())) __builtin_trap();
    } else if (!(optionBits & 0x80)) {
        // without the event-log rewrite every byte is old or new; a failed pass gives the
        // blocks it erased their old contents back, so erased bytes are left only in a block
        // whose every program or erase the chip refuses
        const sim::FlashFault* refusing = nullptr;
        for (const sim::FlashFault& fault : board->flash.faults)
            if (fault.attempt == 0 && fault.op != sim::FlashOp::Read) refusing = &fault;
        for (std::size_t i = 0; i < now.size(); ++i) {
            const std::uint8_t fresh = i < image.size() ? image[i] : 0xFF;
            if (now[i] == before[i] || now[i] == fresh) continue;
            if (now[i] != 0xFF || exitValue == 0) __builtin_trap();
            if (refusing == nullptr || board->flash.blockAt(static_cast<std::uint32_t>(i)) != refusing->block) __builtin_trap();
        }
    }
    return 0;
}
