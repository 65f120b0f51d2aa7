// Throughput of ExpandStream on mixed data and on x86-like code, and the analysis of a 32 MiB
// ROM image with a full module table beside the time to read that image from its file.
//   expand_benchmark [--data DIR] [Google Benchmark flags]
// DIR holds the files `orbwin_bench_tool write DIR` made; without it the data is made here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "rom/expand_stream.h"
#include "rom/rom_image_model.h"
#include "rom/rom_state.h"
#include "tools/romkit/lh5_encoder.h"

namespace {

// Times stream expansion and ROM image analysis, with plain file reading as the yardstick. The
// main function loads or generates the inputs into one shared object first, and the registered
// benchmarks then take them from there. The expansion and analysis benchmarks each check their
// result once, untimed, before the measured loop.
struct Sample {
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> stream;
};

struct Data {
    Sample mixed;
    Sample code;
    // Only the path is kept, because one benchmark measures the reading itself.
    std::string imagePath;
};

Data& data() {
    // Benchmark functions receive only their state, so the inputs reach them through this single
    // object. It must be filled before the benchmarks run.
    static Data d;
    return d;
}

Sample loadSample(const std::string& dir, const std::string& name) {
    return {bench::readFile(dir + "/" + name + ".bin"), bench::readFile(dir + "/" + name + ".stream")};
}

Sample makeSample(std::vector<std::uint8_t> plain) {
    Sample s;
    // Packed before the move below empties the argument.
    s.stream = romkit::packStream(plain);
    s.plain = std::move(plain);
    return s;
}

void expand(benchmark::State& state, const Sample& sample) {
    std::vector<std::uint8_t> out(sample.plain.size());
    // Both the length and every byte must match, so a wrong decoder is not timed. The buffer is
    // then reused, which keeps allocation out of the loop.
    if (rom::ExpandStream(out, sample.stream) != out.size() || out != sample.plain) {
        state.SkipWithError("the stream does not expand to its data");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(rom::ExpandStream(out, sample.stream));
        // Together with the line above, makes the compiler treat the output as used, so the writes
        // cannot be dropped.
        benchmark::ClobberMemory();
    }
    // Counts expanded bytes, so the rate is output speed, not input speed.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.plain.size()));
    // Packed size over plain size: a 1 MiB stream for 4 MiB of data shows 0.25.
    state.counters["ratio"] = static_cast<double>(sample.stream.size()) / static_cast<double>(sample.plain.size());
}

void BM_ExpandMixed(benchmark::State& state) { expand(state, data().mixed); }
void BM_ExpandCode(benchmark::State& state) { expand(state, data().code); }

void BM_AnalyseRomImage(benchmark::State& state) {
    // Read once outside the loop, so file access does not count towards the analysis.
    const std::vector<std::uint8_t> bytes = bench::readFile(data().imagePath);
    {
        rom::RomState rom;
        (void)rom::CreateRomImageModel(rom);
        if (rom::AnalyseRomImage(*rom.model, bytes) != 0 || rom.model->modules.size() != bench::kImageModules) {
            state.SkipWithError("the image does not analyse to a full module table");
            return;
        }
    }
    for (auto _ : state) {
        rom::RomState rom;  // a fresh model each time, freed inside the timing as the program frees it
        (void)rom::CreateRomImageModel(rom);
        benchmark::DoNotOptimize(rom::AnalyseRomImage(*rom.model, bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ReadRomFile(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> bytes = bench::readFile(data().imagePath);
        // Taken inside the loop because the vector is gone after each pass; freeing it is part of
        // the timing.
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Wall-clock time is used for all four, since CPU time would leave out waiting for the file.
BENCHMARK(BM_ExpandMixed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExpandCode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyseRomImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadRomFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    std::vector<char*> rest;
    // Starts at 0 because the library expects the program name first in the list it is given.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // A final --data without a directory falls through to the remaining arguments and is
        // reported as unrecognised.
        if (arg == "--data" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg.rfind("--data=", 0) == 0) {
            dir = arg.substr(7);
        } else {
            rest.push_back(argv[i]);
        }
    }
    try {
        Data& d = data();
        if (!dir.empty()) {
            d.mixed = loadSample(dir, "mixed");
            d.code = loadSample(dir, "code");
            d.imagePath = dir + "/image.rom";
        } else {
            // The lengths and seeds match those of the tool's write command, so both ways measure
            // the same plain data; change them together.
            d.mixed = makeSample(bench::mixed(bench::kMixedLength, 4));
            d.code = makeSample(bench::x86LikeCode(bench::kCodeLength, 86));
            d.imagePath = (std::filesystem::temp_directory_path() / "orbwin_bench_image.rom").string();
            bench::writeFile(d.imagePath, bench::romImage());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "expand_benchmark: %s\n", e.what());
        return 1;
    }
    int count = static_cast<int>(rest.size());
    // Removes the flags it knows and lowers the count, so whatever is left after the program name
    // is an error.
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only an image generated here is deleted; one in a given directory stays for the next run.
    if (dir.empty()) std::filesystem::remove(data().imagePath);
    return 0;
}
