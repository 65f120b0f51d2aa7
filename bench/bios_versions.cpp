// Two versions of one board's BIOS, as a vendor ships them one after the other, and a third
// image of another board line, for the benchmarks of what a flash of the next version costs
// (bench/incremental.sh); and the comparison of two flash contents block by block.
//   orbwin_bios_versions write DIR MIB
//       DIR/OLD.ROM    the board's BIOS: a module chain of code, text and data modules, each at
//                      its own place, free space (filler bytes), the NVRAM records 64 KiB below
//                      a 64 KiB boot block
//       DIR/NEW.ROM    the next version: a few modules changed (each in the place it had), the
//                      layout's version record another, the event log in the NVRAM grown into
//                      its erased tail; the other modules, the free space and the boot block
//                      are the same
//       DIR/OTHER.ROM  an image of another board line with the same ROM ID: other module data,
//                      other filler, so that every block differs from OLD.ROM's and needs an erase
//   orbwin_bios_versions compare FROM TO [BLOCK]
//       the blocks (64 KiB unless BLOCK says otherwise) of TO against FROM: those that hold
//       the same, those whose new contents only clear bits (programmed without an erase), and
//       those where some bit goes from 0 to 1 (erased first); and the least bytes a programmer
//       of those blocks erases and programs
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "tools/romkit/image_builder.h"
#include "tools/romkit/lh5_encoder.h"

namespace {

using bench::Random;

constexpr std::uint32_t kBlockSize = 0x10000;
constexpr std::size_t kUnit = 0x400;  // the kilobyte the BIOS's flash service programs at a time
constexpr const char* kRomId = "BRDV2000";

/// What a module holds: compiled code and strings come compressed, as do the logo's pixels;
/// microcode and option ROMs are stored as they are.
enum class Kind { Code, Text, Picture, Microcode };

struct ModulePlan {
    Kind kind = Kind::Code;
    std::uint8_t type = 0;
    std::uint32_t length = 0;  // before compression
    std::uint32_t seed = 0;
    bool changed = false;      // the next version's module is another
};

std::vector<std::uint8_t> moduleData(Kind kind, std::uint32_t length, std::uint32_t seed) {
    switch (kind) {
    case Kind::Code: return bench::x86LikeCode(length, seed);
    case Kind::Text: return bench::text(length, seed);
    case Kind::Picture: return bench::mixed(length, seed);
    case Kind::Microcode: return bench::randomBytes(length, seed);
    }
    return {};
}

bool compressed(Kind kind) { return kind != Kind::Microcode; }

/// The next version of a module: new microcode is other data of the same length; compiled
/// code and strings change in a few places (a function or a message rewritten, some bytes
/// more or less), and the compressed stream differs from the first change on.
std::vector<std::uint8_t> nextVersion(const ModulePlan& plan, std::vector<std::uint8_t> data) {
    if (plan.kind == Kind::Microcode) return moduleData(plan.kind, plan.length, plan.seed ^ 0x5A5A5A5Au);
    Random r(plan.seed ^ 0xC0DEu);
    const unsigned edits = 1 + r.below(3);
    for (unsigned e = 0; e < edits; ++e) {
        const std::uint32_t at = r.below(static_cast<std::uint32_t>(data.size()));
        const std::uint32_t removed = std::min<std::uint32_t>(r.between(16, 2048), static_cast<std::uint32_t>(data.size()) - at);
        const std::vector<std::uint8_t> inserted = moduleData(plan.kind, r.between(16, 2048), r.next());
        data.erase(data.begin() + at, data.begin() + at + removed);
        data.insert(data.begin() + at, inserted.begin(), inserted.end());
    }
    return data;
}

std::uint32_t storedSize(const std::vector<std::uint8_t>& data, bool compress) {
    const std::size_t stored = compress ? romkit::packStream(data).size() : data.size();
    return static_cast<std::uint32_t>((20 + stored + 15) / 16 * 16);
}

/// The modules of a board line: about three quarters of the main area (below the NVRAM and
/// the boot block) in modules of 4 KiB to 512 KiB before compression, one in twelve changed
/// in the next version (at least three).
std::vector<ModulePlan> modulePlans(std::uint32_t size, std::uint32_t seed) {
    Random r(seed);
    const std::uint32_t budget = (size - 2 * kBlockSize) / 4 * 3;
    std::vector<ModulePlan> plans;
    std::uint32_t planned = 0;
    while (planned < budget) {
        ModulePlan m;
        const std::uint32_t pick = r.below(100);
        m.kind = pick < 55 ? Kind::Code : pick < 70 ? Kind::Text : pick < 80 ? Kind::Picture : Kind::Microcode;
        const std::uint32_t scale = r.below(100);
        m.length = scale < 50 ? r.between(4, 32) << 10 : scale < 85 ? r.between(32, 128) << 10 : r.between(128, 512) << 10;
        m.length = std::min(m.length, budget - planned + 0x1000);
        m.type = static_cast<std::uint8_t>(0x20 + plans.size() % 64);
        m.seed = r.next();
        // compressed code and text take about half their length
        planned += compressed(m.kind) && m.kind != Kind::Picture ? m.length / 2 : m.length;
        plans.push_back(m);
    }
    // the last module stays as it was, so that the ROM ID and layout modules after it keep their place
    for (std::size_t i = 0; i + 1 < plans.size(); ++i) plans[i].changed = r.below(12) == 0;
    std::size_t changed = static_cast<std::size_t>(std::count_if(plans.begin(), plans.end(), [](const ModulePlan& m) { return m.changed; }));
    for (std::size_t i = 1; changed < 3 && i + 1 < plans.size(); i += 5)
        if (!plans[i].changed) {
            plans[i].changed = true;
            ++changed;
        }
    return plans;
}

/// What both versions share: the image's size, pointers, boot block with the ROM ID, the ROM
/// ID module, and NVRAM records at the start of the 64 KiB below the boot block.
romkit::ImagePlan basePlan(std::uint32_t size, std::uint32_t fillSeed, const std::string& version) {
    romkit::ImagePlan plan;
    plan.size = size;
    plan.pointers32 = size > 0x100000;
    plan.bootBlock.size = kBlockSize;
    plan.bootBlock.romId = kRomId;
    plan.romIdModule = kRomId;
    plan.layout.version = version;
    // a layout module of fixed length: the free space after it starts where it started
    plan.layout.compress = false;
    plan.fillSeed = fillSeed;
    return plan;
}

/// The NVRAM records: the event log (type 1) with its entries and an erased tail, the SMBIOS
/// record (type 5). The next version's log has more entries, written into the erased tail:
/// its header and everything before stay as they were.
void addNvram(romkit::ImagePlan& plan, unsigned entries, std::uint32_t seed) {
    plan.nvramRecordOffset = plan.size - 2 * kBlockSize;
    romkit::NvramRecordPlan log;
    log.type = 1;
    log.size = 0x800;
    log.data.assign(0x800 - 16, 0xFF);
    Random r(seed);
    for (unsigned i = 0; i < entries && (i + 1) * 8 <= log.data.size(); ++i)
        for (unsigned k = 0; k < 8; ++k) log.data[i * 8 + k] = static_cast<std::uint8_t>(k == 0 ? 0xA0 + i % 16 : r.next());
    plan.nvramRecords.push_back(std::move(log));
    romkit::NvramRecordPlan smbios;
    smbios.type = 5;
    smbios.size = 0x100;
    // structures of type 0 and 1: type, length 8, handle, four data bytes, strings
    for (const std::uint8_t type : std::initializer_list<std::uint8_t>{0, 1}) {
        const std::string strings = type == 0 ? std::string("QOR\0BRDV2 BIOS\0\0", 16) : std::string("QOR\0BRDV2\0\0", 11);
        for (std::uint8_t b : {type, std::uint8_t{8}, type, std::uint8_t{0}, type, std::uint8_t{0x51}, std::uint8_t{0x4F}, std::uint8_t{0x52}})
            smbios.data.push_back(b);
        smbios.data.insert(smbios.data.end(), strings.begin(), strings.end());
    }
    smbios.data.insert(smbios.data.end(), {127, 4, 0xFF, 0xFF, 0, 0});  // the end structure
    plan.nvramRecords.push_back(std::move(smbios));
}

int write(const std::filesystem::path& directory, unsigned mib) {
    if (mib == 0 || mib > 64 || (mib & (mib - 1)) != 0) {
        std::fprintf(stderr, "orbwin_bios_versions: the size is 1, 2, 4, ... 64 MiB\n");
        return 2;
    }
    const std::uint32_t size = mib << 20;
    const std::vector<ModulePlan> plans = modulePlans(size, 2000 + mib);
    romkit::ImagePlan oldPlan = basePlan(size, 61, "0101");
    romkit::ImagePlan newPlan = basePlan(size, 61, "0102");
    romkit::ImagePlan otherPlan = basePlan(size, 62, "7701");
    addNvram(oldPlan, 40, 5);
    addNvram(newPlan, 52, 5);
    addNvram(otherPlan, 20, 6);
    // each module in its own place in both versions, with room for its larger version and a
    // little slack (filler) after it; the other board line's modules lie one after the other
    std::uint32_t at = 32;
    unsigned changed = 0;
    for (const ModulePlan& plan : plans) {
        romkit::ModulePlan module;
        module.type = plan.type;
        module.idLow = static_cast<std::uint16_t>(&plan - plans.data());
        module.compress = compressed(plan.kind);
        module.data = moduleData(plan.kind, plan.length, plan.seed);
        romkit::ModulePlan next = module;
        if (plan.changed) {
            next.data = nextVersion(plan, module.data);
            ++changed;
        }
        romkit::ModulePlan other = module;
        other.data = moduleData(plan.kind, plan.length, plan.seed + 77);
        const std::uint32_t room = std::max(storedSize(module.data, module.compress), storedSize(next.data, next.compress));
        module.at = at;
        next.at = at;
        at += room + 16 * (plan.seed % 48);
        oldPlan.modules.push_back(std::move(module));
        newPlan.modules.push_back(std::move(next));
        otherPlan.modules.push_back(std::move(other));
    }
    if (at + 0x1000 > size - 2 * kBlockSize) {
        std::fprintf(stderr, "orbwin_bios_versions: the modules do not fit %u MiB\n", mib);
        return 1;
    }
    std::filesystem::create_directories(directory);
    bench::writeFile((directory / "OLD.ROM").string(), romkit::buildImage(oldPlan));
    bench::writeFile((directory / "NEW.ROM").string(), romkit::buildImage(newPlan));
    bench::writeFile((directory / "OTHER.ROM").string(), romkit::buildImage(otherPlan));
    std::printf("%u MiB: %zu modules (%u changed in NEW.ROM), %u KiB in modules, %u KiB free space\n", mib,
                plans.size(), changed, at >> 10, (size - 2 * kBlockSize - at) >> 10);
    return 0;
}

int compare(const std::string& fromPath, const std::string& toPath, std::uint32_t blockSize) {
    const std::vector<std::uint8_t> from = bench::readFile(fromPath);
    const std::vector<std::uint8_t> to = bench::readFile(toPath);
    if (from.size() != to.size() || blockSize < kUnit || blockSize % kUnit != 0 || from.size() % blockSize != 0) {
        std::fprintf(stderr, "orbwin_bios_versions: %s and %s differ in size, or the size is not whole blocks\n",
                     fromPath.c_str(), toPath.c_str());
        return 1;
    }
    std::size_t same = 0, clearsBits = 0, needsErase = 0;
    // the least a programmer of these blocks programs, in whole kilobytes as the BIOS takes
    // them: after an erase every kilobyte that is not to stay erased, without one every
    // kilobyte that changes
    std::size_t leastProgrammed = 0;
    const auto kilobytes = [&](std::size_t block, auto&& counts) {
        std::size_t count = 0;
        for (std::size_t unit = block; unit < block + blockSize; unit += kUnit)
            if (counts(unit)) ++count;
        return count * kUnit;
    };
    for (std::size_t block = 0; block < from.size(); block += blockSize) {
        bool differs = false, erase = false;
        for (std::size_t at = block; at < block + blockSize && !erase; ++at) {
            differs = differs || from[at] != to[at];
            erase = (from[at] & to[at]) != to[at];
        }
        ++(erase ? needsErase : differs ? clearsBits : same);
        if (erase)
            leastProgrammed += kilobytes(block, [&](std::size_t unit) {
                return !std::all_of(to.begin() + unit, to.begin() + unit + kUnit, [](std::uint8_t b) { return b == 0xFF; });
            });
        else if (differs)
            leastProgrammed += kilobytes(block, [&](std::size_t unit) {
                return !std::equal(to.begin() + unit, to.begin() + unit + kUnit, from.begin() + unit);
            });
    }
    std::printf("blocks %zu same %zu clears-bits %zu needs-erase %zu least-erased %zu least-programmed %zu\n",
                from.size() / blockSize, same, clearsBits, needsErase, needsErase * blockSize, leastProgrammed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "write")
            return write(args[1], static_cast<unsigned>(std::strtoul(args[2].c_str(), nullptr, 10)));
        if ((args.size() == 3 || args.size() == 4) && args[0] == "compare")
            return compare(args[1], args[2], args.size() == 4 ? static_cast<std::uint32_t>(std::strtoul(args[3].c_str(), nullptr, 0)) : kBlockSize);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbwin_bios_versions: %s\n", e.what());
        return 1;
    }
    std::fputs("usage: orbwin_bios_versions write DIR MIB | compare FROM TO [BLOCK]\n", stderr);
    return 2;
}
