// Writes the benchmark's data files, and expands one stream file to standard output so that
// ExpandStream can be timed as a command beside lhasa and bsdtar.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "rom/expand_stream.h"
#include "tools/romkit/lh5_encoder.h"

namespace {

void writeSet(const std::string& dir, const std::string& name, const std::vector<std::uint8_t>& data) {
    // one encoding: the stream carries exactly the coded data of the archive
    const std::vector<std::uint8_t> archive = romkit::lzhArchive(data, name + ".bin");
    bench::writeFile(dir + "/" + name + ".bin", data);
    bench::writeFile(dir + "/" + name + ".lzh", archive);
    bench::writeFile(dir + "/" + name + ".stream", bench::streamAround(bench::codedDataOf(archive), data.size()));
}

int expandToOutput(const std::string& path) {
    const std::vector<std::uint8_t> stream = bench::readFile(path);
    const rom::StreamHeader header = rom::readStreamHeader(stream);
    // left uninitialised, as a caller that is about to overwrite it would leave it
    const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(header.expandedLength);
    const std::uint32_t produced = rom::ExpandStream({out.get(), header.expandedLength}, stream);
    if (std::fwrite(out.get(), 1, produced, stdout) != produced) return 1;
    return produced == header.expandedLength ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "write") {
            writeSet(args[1], "code", bench::x86LikeCode(bench::kCodeLength, 86));
            writeSet(args[1], "mixed", bench::mixed(bench::kMixedLength, 4));
            bench::writeFile(args[1] + "/image.rom", bench::romImage());
            return 0;
        }
        if (args.size() == 2 && args[0] == "expand") return expandToOutput(args[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbwin_bench_tool: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: orbwin_bench_tool write DIR | expand FILE.stream\n");
    return 1;
}
