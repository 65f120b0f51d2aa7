// Writes seed inputs for the fuzzers, made with romkit: ROM images of several layouts, lh5
// streams and setup-data modules.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/romkit/image_builder.h"
#include "tools/romkit/lh5_encoder.h"

namespace {

void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

romkit::ModuleSpec module(std::uint8_t type, std::vector<std::uint8_t> data, bool compress) {
    romkit::ModuleSpec m;
    m.type = type;
    m.data = std::move(data);
    m.compress = compress;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_seeds DIRECTORY\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::uint8_t> text;
    for (int i = 0; i < 200; ++i)
        for (char c : std::string("mov ax, [bx+si] ; BIOS setup data ") + std::to_string(i)) text.push_back(static_cast<std::uint8_t>(c));
    write(dir + "/stream_text", romkit::packStream(text));
    write(dir + "/stream_zeros", romkit::packStream(std::vector<std::uint8_t>(20000, 0)));
    write(dir + "/setup", romkit::buildSetupData({}));

    romkit::ImageSpec spec;
    spec.size = 0x20000;
    spec.bootBlock.size = 0x8000;
    spec.bootBlock.romId = "BRDX1000";
    spec.bootBlock.extendedSize = 0x1000;
    spec.modules.push_back(module(0x1B, romkit::buildSetupData({}), true));
    auto split = module(0x22, text, true);
    split.fragments = 2;
    spec.modules.push_back(split);
    auto slot = module(0x23, {1, 2, 3, 4}, false);
    slot.slotByOrdinal = true;
    slot.slot = 2;
    spec.modules.push_back(slot);
    spec.romIdModule = "BRDX1000";
    romkit::BlockSpec ncb;
    ncb.offset = 0x10000;
    ncb.length = 0x2000;
    ncb.modules.push_back(module(0x30, {5, 6, 7, 8}, false));
    ncb.slotsForModules = {4};
    spec.blocks.push_back(ncb);
    romkit::HoleSpec hole;
    hole.offset = 0x14000;
    hole.length = 0x100;
    hole.name = "HOLE";
    spec.holes.push_back(hole);
    spec.layout.version = "4.10";
    write(dir + "/image_far", romkit::buildImage(spec));
    spec.pointers32 = true;
    spec.layout.offsetsFlag = 1;
    spec.layout.pointerFlags = 1;
    write(dir + "/image_offsets", romkit::buildImage(spec));
    return 0;
}
