// romkit: builds ROM images from a JSON description, packs files as lh5 streams and dumps
// what the program's ROM image model sees.
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "tools/romkit/description.h"
#include "tools/romkit/dump.h"
#include "tools/romkit/image_builder.h"
#include "tools/romkit/lh5_encoder.h"

namespace {

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::optional<std::vector<std::uint8_t>> bytes = base::readWholeFile(path);
    if (!bytes) throw std::runtime_error("cannot read " + path);
    return std::move(*bytes);
}

// A failed open leaves the stream in its failed state and write then does nothing, so the check
// after it covers the open as well.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

int usage() {
    std::fputs("usage: romkit build DESCRIPTION.json OUT.ROM\n"
               "       romkit pack IN OUT      (8-byte header + lh5 stream)\n"
               "       romkit lzh IN OUT.lzh   (one-file .lzh archive)\n"
               "       romkit dump FILE\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "build") {
            auto text = readFile(args[1]);
            // The image is built before writeFile opens the output, so a description that fails to
            // parse or build leaves an existing file untouched.
            writeFile(args[2], romkit::buildImage(romkit::parseDescription(std::string(text.begin(), text.end()))));
        } else if (args.size() == 3 && args[0] == "pack") {
            writeFile(args[2], romkit::packStream(readFile(args[1])));
        } else if (args.size() == 3 && args[0] == "lzh") {
            writeFile(args[2], romkit::lzhArchive(readFile(args[1]), "DATA.BIN"));
        } else if (args.size() == 2 && args[0] == "dump") {
            std::fputs(romkit::dumpImage(readFile(args[1])).c_str(), stdout);
        } else {
            return usage();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "romkit: %s\n", e.what());
        return 1;
    }
    return 0;
}
