// The whole run of "ORBWIN.exe NEW.ROM /P /B /N" against a simulated board (16 MiB unless
// told otherwise) with 64 KiB blocks and no chip latency, in one process over FakeSystem: timed
// from outside as a whole process (bench/flash_compare.sh runs it under /usr/bin/time -v beside
// flashrom).
//   orbwin_flash_bench write DIR [MIB]  writes DIR/OLD.ROM (the board's BIOS) and DIR/NEW.ROM
//   orbwin_flash_bench run DIR     flashes NEW.ROM onto a board of its size running OLD.ROM,
//                                  checks the flash and prints the SMI calls against their minimum
//   orbwin_flash_bench romcheck DIR  times "ROM32.ROM /D" on a 32 MiB board whose BIOS verifies
//                                  the file, beside copying the 32 MiB once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "app/pipeline.h"
#include "app/session.h"
#include "os/fake_system.h"
#include "platform/flash_calls.h"
#include "sim/bios.h"
#include "sim/board.h"
#include "sim/simulated_hardware.h"
#include "tools/romkit/image_builder.h"

namespace {

constexpr std::uint32_t kFlashSize = 16u << 20;
constexpr std::uint32_t kBlockSize = 64u << 10;

/// An image of the board line: random data over the whole main area (both images differ in
/// every block but the last kilobytes of the boot block), one module chain, a 64 KiB boot block.
std::vector<std::uint8_t> image(std::uint32_t seed, std::uint32_t flashSize = kFlashSize) {
    romkit::ImagePlan plan;
    plan.size = flashSize;
    plan.pointers32 = true;  // 16-bit far pointers reach 1 MiB only
    plan.bootBlock.size = kBlockSize;
    plan.bootBlock.romId = "QORB0016";
    plan.romIdModule = "QORB0016";
    romkit::ModulePlan module;
    module.type = 0x22;
    module.data.resize(0x10000);
    std::uint32_t x = seed | 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<std::uint8_t>(x >> 11);
    };
    for (auto& b : module.data) b = next();
    plan.modules.push_back(module);
    // random bytes from the block after the module's up to the boot block, and in the boot
    // block after its ID
    constexpr std::uint32_t kFillFrom = 2 * kBlockSize;
    romkit::Patch fill{kFillFrom, std::vector<std::uint8_t>(flashSize - kBlockSize - kFillFrom)};
    for (auto& b : fill.bytes) b = next();
    plan.patches.push_back(std::move(fill));
    romkit::Patch boot{flashSize - kBlockSize + 0x1000, std::vector<std::uint8_t>(0x8000)};
    for (auto& b : boot.bytes) b = next();
    plan.patches.push_back(std::move(boot));
    return romkit::buildImage(plan);
}

int write(const std::filesystem::path& directory, std::uint32_t flashSize) {
    std::filesystem::create_directories(directory);
    for (auto [name, seed] : {std::pair{"OLD.ROM", 1u}, std::pair{"NEW.ROM", 2u}}) {
        const std::vector<std::uint8_t> bytes = image(seed, flashSize);
        if (!base::writeWholeFile((directory / name).string(), bytes)) {
            std::fprintf(stderr, "cannot write %s\n", (directory / name).string().c_str());
            return 1;
        }
    }
    return 0;
}

int run(const std::filesystem::path& directory) {
    std::optional<std::vector<std::uint8_t>> old = base::readWholeFile((directory / "OLD.ROM").string());
    std::error_code ec;
    if (!old || old->empty() || old->size() % kBlockSize != 0 ||
        std::filesystem::file_size(directory / "NEW.ROM", ec) != old->size()) {
        std::fprintf(stderr, "run 'write %s' first\n", directory.string().c_str());
        return 1;
    }
    const auto flashSize = static_cast<std::uint32_t>(old->size());
    nlohmann::json description = sim::Board::defaultDescription();
    description["flash"] = {{"size", flashSize}, {"blockSize", "0x10000"}};
    std::string error;
    std::unique_ptr<sim::Board> board = sim::Board::fromDescription(description, error);
    if (!board || !board->flash.load(*old)) {
        std::fprintf(stderr, "board: %s\n", error.c_str());
        return 1;
    }
    old.reset();  // the chip holds its own copy
    sim::writeFactoryData(*board);
    sim::SimulatedHardware hardware(*board);
    os::FakeSystem system;
    app::Session session(system, base::Language::English);
    session.hardware = &hardware;
    std::filesystem::current_path(directory);

    int exitValue = -1;
    try {
        app::runPipeline(session, {"ORBWIN.exe", "NEW.ROM", "/P", "/B", "/N"});
    } catch (const os::ProcessExit& exit) {
        exitValue = exit.value;
    }
    // NEW.ROM compared in pieces: a third copy of the image would count in the peak memory
    const auto flash = board->flash.contents();
    bool holdsNew = true;
    {
        std::ifstream in(directory / "NEW.ROM", std::ios::binary);
        std::vector<char> piece(1 << 16);
        for (std::size_t at = 0; holdsNew && at < flash.size(); at += piece.size()) {
            holdsNew = static_cast<bool>(in.read(piece.data(), static_cast<std::streamsize>(piece.size()))) &&
                       std::memcmp(piece.data(), flash.data() + at, piece.size()) == 0;
        }
    }

    // the SMIs by command from the passes on: they start with the reads that keep the first
    // erased block's contents, right before its erase; the reads before them are the start-up
    // copies of the flash
    const std::vector<sim::SmiCall>& smis = board->smi.calls;
    std::size_t first = 0;
    while (first < smis.size() && smis[first].command != platform::command::kErase) ++first;
    const std::size_t keepReads = kBlockSize / platform::kUnit;
    if (first >= keepReads && std::all_of(smis.begin() + static_cast<std::ptrdiff_t>(first - keepReads),
                                          smis.begin() + static_cast<std::ptrdiff_t>(first),
                                          [](const sim::SmiCall& c) { return c.command == platform::command::kRead; }))
        first -= keepReads;
    std::map<std::uint8_t, std::size_t> calls, startUp;
    for (std::size_t i = 0; i < smis.size(); ++i) ++(i < first ? startUp : calls)[smis[i].command];
    const std::size_t blocks = board->flash.blocks().size();
    const std::size_t units = flashSize / platform::kUnit;
    const std::size_t blockCalls = calls[platform::command::kErase] + calls[platform::command::kWrite] +
                                   calls[platform::command::kRead];
    // every block is erased, so every kilobyte is read once before its erase
    const std::size_t minimum = blocks + 3 * units;
    std::printf("exit value          %d%s\n", exitValue, holdsNew ? ", the flash holds NEW.ROM" : ", THE FLASH DIFFERS FROM NEW.ROM");
    std::printf("erase calls         %zu (one per erase block: %zu)\n", calls[platform::command::kErase], blocks);
    std::printf("write calls         %zu (one per KB: %zu)\n", calls[platform::command::kWrite], units);
    std::printf("read calls          %zu (one per KB kept before its erase and one per KB verified: %zu)\n",
                calls[platform::command::kRead], 2 * units);
    std::printf("block calls         %zu, minimum %zu%s\n", blockCalls, minimum, blockCalls == minimum ? " (exactly)" : "");
    std::printf("other SMIs          start-up reads %zu, open %zu, close %zu, frames %zu\n",
                startUp[platform::command::kRead], startUp[platform::command::kOpen] + calls[platform::command::kOpen],
                startUp[platform::command::kClose] + calls[platform::command::kClose],
                startUp[platform::kFrameSmiValue] + calls[platform::kFrameSmiValue]);
    std::printf("chip storage        %u bytes\n", flashSize);
    std::printf("records of the run  console %zu bytes, %zu calls to Windows, %zu flash operations, %zu service lines\n",
                system.console.size(), system.calls.size(), board->flash.log.size(), board->serviceLog.size());
    std::printf("console output      %zu bytes in %d write calls, %zu lines rewritten in place\n", system.console.size(),
                system.writes, static_cast<std::size_t>(std::count(system.console.begin(), system.console.end(), '\r')));
    return exitValue == 0 && holdsNew && blockCalls == minimum ? 0 : 1;
}

volatile std::uint8_t benchmarkSink = 0;

/// One "ORBWIN.exe ROM32.ROM /D" on a 32 MiB board running the image; its seconds, or a
/// negative number when the run failed.
double verifyOnlyRun(const std::vector<std::uint8_t>& rom, bool biosVerifies) {
    nlohmann::json description = sim::Board::defaultDescription();
    description["flash"] = {{"size", "0x2000000"}, {"blockSize", "0x10000"}};
    description["bios"] = {{"frameVersion", "0x200"}, {"romCheck", {{"status", 0}, {"offered", biosVerifies}}}};
    std::string error;
    std::unique_ptr<sim::Board> board = sim::Board::fromDescription(description, error);
    if (!board || !board->flash.load(rom)) {
        std::fprintf(stderr, "board: %s\n", error.c_str());
        return -1;
    }
    sim::writeFactoryData(*board);
    sim::SimulatedHardware hardware(*board);
    os::FakeSystem system;
    app::Session session(system, base::Language::English);
    session.hardware = &hardware;
    int exitValue = -1;
    const auto start = std::chrono::steady_clock::now();
    try {
        app::runPipeline(session, {"ORBWIN.exe", "ROM32.ROM", "/D"});
    } catch (const os::ProcessExit& exit) {
        exitValue = exit.value;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (exitValue != 0 || system.console.find("- ROM File verification status .. ok") == std::string::npos) {
        std::fputs(system.console.c_str(), stderr);
        return -1;
    }
    return seconds;
}

/// "ORBWIN.exe ROM32.ROM /D" on a 32 MiB board whose BIOS verifies ROM files and on one whose
/// BIOS does not: the difference is the verification's time, set beside the time of copying
/// the 32 MiB once, as the program fills the SMI buffer (medians of five).
int romCheck(const std::filesystem::path& directory) {
    constexpr std::uint32_t kSize = 32u << 20;
    std::filesystem::create_directories(directory);
    const std::vector<std::uint8_t> rom = image(3, kSize);
    if (!base::writeWholeFile((directory / "ROM32.ROM").string(), rom)) return 1;
    std::filesystem::current_path(directory);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> with, without, copies, freshCopies;
    std::vector<std::uint8_t> smiBuffer(kSize + 0x1000, 0);
    for (int k = 0; k < 5; ++k) {
        with.push_back(verifyOnlyRun(rom, true));
        without.push_back(verifyOnlyRun(rom, false));
        if (with.back() < 0 || without.back() < 0) return 1;
        auto start = std::chrono::steady_clock::now();
        std::memcpy(smiBuffer.data() + 0x1000, rom.data(), rom.size());
        copies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // the same into a buffer of its own, as a newly allocated SMI buffer is
        start = std::chrono::steady_clock::now();
        {
            std::vector<std::uint8_t> fresh(kSize + 0x1000, 0);
            std::memcpy(fresh.data() + 0x1000, rom.data(), rom.size());
            benchmarkSink = fresh[kSize];
        }
        freshCopies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double verification = median(with) - median(without);
    std::printf("/D, the BIOS verifies         %.4f s\n", median(with));
    std::printf("/D, no BIOS verification      %.4f s\n", median(without));
    std::printf("the verification              %.4f s\n", verification);
    std::printf("one 32 MiB copy               %.4f s\n", median(copies));
    std::printf("the same into a new buffer    %.4f s\n", median(freshCopies));
    // the program copies the image into an SMI buffer it has just allocated: that copy is the
    // goal's measure; the warm copy, into pages already touched, is shown beside it
    std::printf("verification / copy           %.1f   (goal <= 2; the copy into a new buffer, as the program fills its SMI buffer; into a warm buffer: %.1f)\n",
                verification / median(freshCopies), verification / median(copies));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "write") return write(args[1], kFlashSize);
    if (args.size() == 3 && args[0] == "write") {
        const unsigned long mib = std::strtoul(args[2].c_str(), nullptr, 10);
        if (mib == 0 || mib > 64) {
            std::fputs("orbwin_flash_bench: the size is 1 to 64 MiB\n", stderr);
            return 2;
        }
        return write(args[1], static_cast<std::uint32_t>(mib << 20));
    }
    if (args.size() == 2 && args[0] == "run") return run(std::filesystem::absolute(args[1]));
    if (args.size() == 2 && args[0] == "romcheck") return romCheck(std::filesystem::absolute(args[1]));
    std::fputs("usage: orbwin_flash_bench write DIR [MIB] | run DIR | romcheck DIR\n", stderr);
    return 2;
}
