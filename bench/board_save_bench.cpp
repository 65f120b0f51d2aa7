// What the simulated board costs at the end of a run (ORBWIN.exe under ORBWIN_SIMULATE): the
// backend's close, which settles the part, writes the logs and saves the board directory, timed
// on boards of 1, 4, 16 and 32 MiB after a run that changed two blocks and after one that
// changed every block; the open beside it. Medians of RUNS (default 7); run it from a Release
// build (bench/compare.sh's build directory: cmake --build build/bench --target
// orbwin_board_save_bench).
//   orbwin_board_save_bench [DIR]   (default: a new directory under the system's temporary one)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "os/fake_system.h"
#include "platform/session.h"
#include "sim/board_directory.h"
#include "sim/simulator_backend.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kBlockSize = 64u << 10;

/// Distinct bytes for every block and run.
void fill(std::vector<std::uint8_t>& bytes, std::uint32_t seed) {
    std::uint32_t x = seed * 2654435761u | 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 11);
    }
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double open = 0, close = 0;
    bool holds = true;
};

/// RUNS runs on the board of that size: each opens the directory, erases and programs the
/// blocks (in kilobytes, as the flash service does) with new bytes, and closes it.
Figures measure(const fs::path& directory, std::uint32_t flashSize, bool everyBlock, int runs) {
    fs::remove_all(directory);
    nlohmann::json description = sim::Board::defaultDescription();
    description["flash"] = {{"size", flashSize}, {"blockSize", kBlockSize}};
    std::string error;
    std::unique_ptr<sim::Board> created = sim::Board::fromDescription(description, error);
    std::vector<std::uint8_t> expected(flashSize);
    fill(expected, flashSize);
    if (!created || !created->flash.load(expected) || !sim::saveBoardDirectory(*created, directory).empty()) {
        std::fprintf(stderr, "cannot create the board: %s\n", error.c_str());
        std::exit(1);
    }
    created.reset();
    const std::uint32_t blocks = flashSize / kBlockSize;
    std::vector<std::uint32_t> changed;
    if (everyBlock) {
        for (std::uint32_t block = 0; block < blocks; ++block) changed.push_back(block);
    } else {
        changed = {blocks / 2, blocks - 1};  // one in the middle and the boot block
    }
    std::vector<double> opens, closes;
    Figures figures;
    std::vector<std::uint8_t> data(kBlockSize);
    for (int run = 0; run < runs; ++run) {
        os::FakeSystem system;
        platform::Session session(system);
        sim::SimulatorBackend backend(directory.string());
        Clock::time_point start = Clock::now();
        if (!backend.open(session)) {
            std::fprintf(stderr, "cannot open the board: %s\n", system.console.c_str());
            std::exit(1);
        }
        opens.push_back(milliseconds(Clock::now() - start));
        sim::FlashChip& chip = backend.board()->flash;
        for (std::uint32_t block : changed) {
            fill(data, (static_cast<std::uint32_t>(run) + 1) * 100003u + block);
            const std::uint32_t offset = block * kBlockSize;
            bool ok = chip.erase(offset);
            for (std::uint32_t at = 0; ok && at < kBlockSize; at += 1024)
                ok = chip.program(offset + at, std::span(data).subspan(at, 1024));
            if (!ok) {
                std::fprintf(stderr, "the chip refused block %u\n", block);
                std::exit(1);
            }
            std::copy(data.begin(), data.end(), expected.begin() + offset);
        }
        start = Clock::now();
        const bool closed = backend.close(session);
        closes.push_back(milliseconds(Clock::now() - start));
        if (!closed) {
            std::fprintf(stderr, "cannot save the board: %s\n", system.console.c_str());
            std::exit(1);
        }
        std::ifstream in(directory / "flash.bin", std::ios::binary);
        std::vector<std::uint8_t> saved(flashSize + 1);
        in.read(reinterpret_cast<char*>(saved.data()), static_cast<std::streamsize>(saved.size()));
        saved.resize(static_cast<std::size_t>(in.gcount()));
        figures.holds = figures.holds && saved == expected;
    }
    figures.open = median(opens);
    figures.close = median(closes);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const char* runsText = std::getenv("RUNS");
    const int runs = std::max(1, runsText ? std::atoi(runsText) : 7);
    fs::path root = argc > 1 ? fs::path(argv[1])
                             : fs::temp_directory_path() / ("orbwin-board-save-" + std::to_string(std::random_device{}()));
    const bool ownRoot = argc <= 1;
    fs::create_directories(root);
    std::printf("%-8s %-16s %10s %10s %s\n", "board", "changed", "open ms", "close ms", "flash.bin");
    bool allHold = true;
    for (std::uint32_t mib : {1u, 4u, 16u, 32u}) {
        for (bool everyBlock : {false, true}) {
            const Figures f = measure(root / "board", mib << 20, everyBlock, runs);
            allHold = allHold && f.holds;
            std::printf("%-8s %-16s %10.2f %10.2f %s\n", (std::to_string(mib) + " MiB").c_str(),
                        everyBlock ? "every block" : "2 blocks", f.open, f.close,
                        f.holds ? "holds the chip" : "DIFFERS FROM THE CHIP");
        }
    }
    if (ownRoot) fs::remove_all(root);
    return allHold ? 0 : 1;
}
