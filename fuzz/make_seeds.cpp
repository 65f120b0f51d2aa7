// Writes seed inputs for the fuzzers, made with romkit: ROM images of several layouts, lh5
// streams and setup-data modules; and, from simulated boards, the inputs of the BIOS interface
// targets, each in a directory named after its target.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/byte_reader.h"
#include "options/trailer.h"
#include "platform/driver_slots.h"
#include "sim/nvram_contents.h"
#include "bios_fuzz_support.h"
#include "tools/romkit/image_builder.h"
#include "tools/romkit/lh5_encoder.h"

namespace {

// The directory in the path must exist already, as opening an output stream creates no folders;
// callers get their paths from directory() or from the root made in main. Binary mode keeps a 0x0A
// byte from being expanded on Windows, which would shift each field after it.
void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds a plan from the three values most modules here need and leaves the other fields at their
// defaults. Callers that want fragments or a fixed slot set them on the returned plan before
// adding it to an image.
romkit::ModulePlan module(std::uint8_t type, std::vector<std::uint8_t> data, bool compress) {
    romkit::ModulePlan m;
    m.type = type;
    m.data = std::move(data);
    m.compress = compress;
    return m;
}

using Bytes = std::vector<std::uint8_t>;

// Taking the first operand by value lets a braced list or a temporary start a seed and lets nested
// calls extend one buffer; the caller's own named vectors stay unchanged.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// The seeds' fields lie at fixed offsets of frames and answers of known size: one that does
/// not fit is a mistake here, and no seeds are better than wrong ones.
void mustFit(bool stored) {
    // The stores are arguments, so they have already run when this is reached. Stores joined with
    // && stop at the first that fails, and the process then ends with status 1 before the affected
    // seed is written.
    if (stored) return;
    std::fputs("make_seeds: a field does not fit its buffer\n", stderr);
    std::exit(1);
}

// Wraps an answer as one patch record of the kind kSmiAnswer at offset 0. A seed that needs
// several answers joins the results with cat, one patch after the other.
Bytes smiAnswer(const Bytes& bytes) {
    Bytes out;
    fuzzing::putPatch(out, fuzzing::kSmiAnswer, 0, bytes);
    return out;
}

/// The answer to the version probe: handled, this version.
Bytes probeAnswer(std::uint16_t version) {
    // The version word goes to offset 4 and the status word 1, meaning handled, to offset 12. For
    // 0x200 the bytes at 4 and 5 become 00 02. The first 32 bytes cover both fields, so the rest
    // of the 1024-byte frame is left out of the seed.
    platform::Frame frame = platform::buildFrame(0, 0);
    mustFit(base::store16le(frame.bytes, 4, version) && base::store16le(frame.bytes, 12, 1));
    return Bytes(frame.bytes.begin(), frame.bytes.begin() + 32);
}

// Creating a directory that exists already is no error, so a second run into the same place works.
// The path comes back without a trailing slash, and callers add "/" and the seed's name.
std::string directory(const std::string& dir, const char* name) {
    std::string path = dir + "/" + name;
    std::filesystem::create_directories(path);
    return path;
}

void writeBiosSeeds(const std::string& dir) {
    const std::vector<fuzzing::Machine> machines = fuzzing::simulatedMachines();
    if (machines.size() < 3) {
        std::fputs("make_seeds: the simulated boards could not be built\n", stderr);
        return;
    }
    const std::string discovery = directory(dir, "flash_interface");
    for (std::size_t k = 0; k < machines.size(); ++k) {
        const auto board = static_cast<std::uint8_t>(k + 1);
        write(discovery + "/board" + std::to_string(k), {board, 1, 0, 0, 0, 0});
        write(discovery + "/board" + std::to_string(k) + "_ec_file", {board, 3, 0, 0, 0, 16});
        write(discovery + "/board" + std::to_string(k) + "_frames", cat({board, 1, 0, 0, 0, 0}, smiAnswer(probeAnswer(0x200))));
    }
    write(discovery + "/board0_read_fails", {1, 5, 0, 1, 3, 0});
    write(discovery + "/blank_board0", cat({0, 1, 0, 0, 0, 0}, fuzzing::machinePatches(machines[0])));
    write(discovery + "/blank_board2", cat(cat({0, 1, 0, 0, 0, 0}, smiAnswer(probeAnswer(0x100))), fuzzing::machinePatches(machines[2])));

    // the layout board: 512 KB of 64 KB blocks from 0x80000, "$IIM" in segment F0000h
    const std::string layout = directory(dir, "layout_info");
    base::ByteWriter blocks;
    blocks.u16le(512).u8(8);
    for (std::uint32_t i = 0; i < 8; ++i) blocks.u32le(0x80000 + i * 0x10000).u32le(0x10000);
    write(layout + "/board2", cat(blocks.data(), fuzzing::machinePatches(machines[2])));
    write(layout + "/board3", cat(blocks.data(), fuzzing::machinePatches(machines[3])));

    // the record area the boards' NVRAM holds (an event log, then an empty record): the
    // NVRAM lies at 0x60000 in the 512 KB part, its records at its start
    const std::string events = directory(dir, "event_log");
    const Bytes& flash = machines[0].flash;
    if (flash.size() >= 0x70000) {
        for (const auto& [name, flags, length] : {std::tuple{"records", 0, 0x1000u}, {"records_with_rom", 1, 0x1000u},
                                                  {"records_whole_nvram", 0, 0x10000u}, {"records_n_given", 2, 0x1000u}}) {
            base::ByteWriter seed;
            seed.u8(static_cast<std::uint8_t>(flags)).u16le(1).u32le(0xE0000).u16le(0x1000).u8(8).u16le(0x60);
            seed.bytes(std::span(flash).subspan(0x60000, length));
            write(events + "/" + name, seed.data());
        }
    }

    // the verification offered, then a refusal with the BIOS's text
    // the record areas a board and an image hold (event log, SMBIOS record, CMOS record) and
    // two boot blocks with "$MA" records
    const std::string preservation = directory(dir, "nvram_preservation");
    {
        auto record = [](base::ByteWriter& w, std::uint16_t type, std::uint16_t size, std::uint16_t running,
                         std::span<const std::uint8_t> bytes) {
            w.u16le(type).u16le(0).u16le(size).u16le(running).u16le(static_cast<std::uint16_t>(16 + bytes.size())).fill(6, 0);
            w.bytes(bytes).fill(size - 16 - bytes.size(), 0xFF);
        };
        const Bytes smbios = sim::smbiosData({{0, 0, {"QOR", "1.0"}}, {1, 1, {"QOR", "Board", "SN-1"}}, {2, 2, {}}});
        const Bytes cmos = sim::nvramCmosData(128);
        const Bytes log(64, 0xA5);
        base::ByteWriter systemArea, imageArea;
        record(systemArea, 1, 0x50, 0, log);
        record(systemArea, 5, 0x100, 0x50, smbios);
        record(systemArea, 0x82, 0x90, 0x150, cmos);
        systemArea.fill(0x400 - systemArea.size(), 0xFF);
        record(imageArea, 1, 0x50, 0, Bytes(64, 0x5A));
        record(imageArea, 5, 0x100, 0x50, {});
        record(imageArea, 0x20, 0x90, 0x150, Bytes(64, 0x33));
        imageArea.fill(0x400 - imageArea.size(), 0xFF);
        // a new BIOS whose event log grew by 0x10 bytes: its records lie elsewhere
        base::ByteWriter grownArea;
        record(grownArea, 1, 0x60, 0, Bytes(64, 0x5A));
        record(grownArea, 5, 0x100, 0x60, {});
        record(grownArea, 0x20, 0x90, 0x160, Bytes(64, 0x33));
        grownArea.fill(0x400 - grownArea.size(), 0xFF);
        auto bootBlock = [](std::uint8_t fill, std::uint8_t length) {
            Bytes block(0x1000, fill);
            const Bytes tag = {'$', 'M', 'A', length, 1, 2, 3, 4, 5, 6, 7, 8};
            std::copy(tag.begin(), tag.end(), block.begin() + 0x100);
            const Bytes checksum = {'$', 'B', 'C', 'S'};
            std::copy(checksum.begin(), checksum.end(), block.begin() + 0x200);
            return block;
        };
        for (const auto& [name, flags, values, systemMa, fileMa] :
             {std::tuple{"all_types", 1, Bytes{}, 10, 10}, {"listed_types", 1, Bytes{0, 2, 11}, 10, 12},
              {"cmos", 3, Bytes{}, 10, 10}, {"new_mac", 4, Bytes{}, 10, 10}, {"fuma", 8, Bytes{}, 10, 12},
              {"mai", 16, Bytes{}, 3, 10}}) {
            base::ByteWriter seed;
            seed.u8(static_cast<std::uint8_t>(flags)).u8(static_cast<std::uint8_t>(values.size())).bytes(values).u16le(0x400);
            seed.bytes(systemArea.data()).bytes(imageArea.data());
            seed.bytes(bootBlock(0x11, static_cast<std::uint8_t>(systemMa))).bytes(bootBlock(0x22, static_cast<std::uint8_t>(fileMa)));
            write(preservation + "/" + name, seed.take());
        }
        base::ByteWriter grown;
        grown.u8(3).u8(0).u16le(0x400).bytes(systemArea.data()).bytes(grownArea.data());
        grown.bytes(bootBlock(0x11, 10)).bytes(bootBlock(0x22, 10));
        write(preservation + "/cmos_grown_event_log", grown.take());
    }

    const std::string verify = directory(dir, "rom_verify");
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}}) {
        platform::Frame query = platform::buildFrame(version, 0x10000000);
        platform::addItem(query, 0x53, 1);
        const std::uint32_t bodyAt = query.length;
        platform::closeItem(query, 0x53, 1);
        query.bytes[bodyAt + 1] = 3;
        mustFit(base::store32le(query.bytes, bodyAt + 2, 0x80000 + 0x1000) &&
                base::store32le(query.bytes, bodyAt + 10, 0x800) && base::store16le(query.bytes, 6, 0x40));
        Bytes offered(query.bytes.begin(), query.bytes.begin() + 0x40);
        Bytes refused(offered);
        mustFit(base::store16le(refused, 12, 0x11) && base::store16le(refused, 6, 0x30));
        const std::string text = "BIOS says no";
        std::copy(text.begin(), text.end(), refused.begin() + 0x30);
        Bytes seed = base::ByteWriter().u16le(version).u8(0).u8(127).take();
        write(verify + "/v" + std::to_string(version >> 8) + "_refused", cat(cat(seed, smiAnswer(offered)), smiAnswer(refused)));
        mustFit(base::store16le(refused, 12, 0x01));
        write(verify + "/v" + std::to_string(version >> 8) + "_passed", cat(cat(seed, smiAnswer(offered)), smiAnswer(refused)));
        seed[2] = 2;
        write(verify + "/v" + std::to_string(version >> 8) + "_ec", cat(cat(seed, smiAnswer(offered)), smiAnswer(refused)));
    }

    const std::string calls = directory(dir, "flash_calls");
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}}) {
        base::ByteWriter start;
        start.u16le(version).u32le(0x10000000).bytes(Bytes{3, 0x53, 1, 0x50, 3, 0x55, 2}).bytes(Bytes{4, 0});
        start.u32le(0xF0000).fill(3, 0);
        Bytes seed = start.take();
        fuzzing::putPatch(seed, fuzzing::kFlashPatch, 0, Bytes(flash.end() - 0x1000, flash.end()));
        platform::Frame answer = platform::buildFrame(version, 0x10000000);
        mustFit(base::store16le(answer.bytes, 12, 1));
        seed = cat(seed, smiAnswer(Bytes(answer.bytes.begin(), answer.bytes.begin() + 32)));
        write(calls + "/v" + std::to_string(version >> 8), cat(seed, smiAnswer(probeAnswer(version))));
    }
}

/// Seeds of the targets that start from the program's other outside input: command lines,
/// board descriptions, driver slot areas and whole flash runs.
void writeInputSeeds(const std::string& dir) {
    const std::string lines = directory(dir, "command_line");
    // Each argument ends with a zero byte, the last one too, so arguments of different lengths
    // need no length fields. The leading flags byte comes before the first argument.
    auto commandLine = [](std::uint8_t flags, std::initializer_list<std::string_view> args) {
        Bytes out{flags};
        for (std::string_view arg : args) {
            out.insert(out.end(), arg.begin(), arg.end());
            out.push_back(0);
        }
        return out;
    };
    write(lines + "/flash", commandLine(0, {"BIOS.ROM", "/P", "/B", "/N", "/X", "/REBOOT"}));
    write(lines + "/verify", commandLine(4, {"BIOS.ROM", "/D", "/P", "/CLNEVNLOG"}));
    write(lines + "/save", commandLine(0, {"/O:SAVE.ROM", "/Q"}));
    write(lines + "/values", commandLine(2, {"BIOS.ROM", "/X:8", "/RETRY:3", "/R1,2,17", "/L1", "/K2", "/OEMSMI:A5", "/CFGBHV:1"}));
    write(lines + "/holes", commandLine(0, {"HOLE.BIN", "/HOLE:SERIAL", "/HOLEOUT:KEYS", "/NCB:NCB01", "/M00112233AABB", "/FUMA"}));
    write(lines + "/legacy", commandLine(1, {"BIOS.ROM", "-n", "-c", "-C3", "-x", "-q"}));
    write(lines + "/embedded", commandLine(5, {"/P", "/-B", "/dedftcfg", "/SHUTDOWN", "/ME", "/EC"}));

    const std::string boards = directory(dir, "board_description");
    for (std::size_t k = 0; k < fuzzing::boardPatches().size(); ++k) {
        const std::string text = fuzzing::boardPatches()[k].dump();
        // The first byte tells two kinds of input apart: 1 stands before a patch to the default
        // board, 0 before a whole description as written below.
        write(boards + "/board" + std::to_string(k), cat({1}, Bytes(text.begin(), text.end())));
    }
    const std::string whole = sim::Board::defaultDescription().dump(2);
    write(boards + "/default", cat({0}, Bytes(whole.begin(), whole.end())));

    const std::string slots = directory(dir, "driver_slots");
    // One zeroed buffer holds the slots at a fixed stride. A slot's tag is at its start, its
    // length at offset 4 and its contents after the header.
    Bytes area(platform::kDriverSlotStride * platform::kDriverSlotCount, 0);
    const std::string_view tags[] = {platform::kSlotTagNt32, platform::kSlotTagNt64, platform::kSlotTagWin9x};
    for (std::size_t slot = 0; slot < platform::kDriverSlotCount; ++slot) {
        const std::size_t at = slot * platform::kDriverSlotStride;
        std::copy(tags[slot].begin(), tags[slot].end(), area.begin() + static_cast<std::ptrdiff_t>(at));
        mustFit(base::store32le(area, at + 4, 64));
        // Adding the slot number makes the contents of the slots differ. The largest value, 'M' +
        // 2 + 63 = 142, still fits a byte.
        for (std::size_t i = 0; i < 64; ++i) area[at + platform::kDriverSlotHeader + i] = static_cast<std::uint8_t>('M' + slot + i);
    }
    write(slots + "/nt64", cat({2, 6, 3}, area));
    write(slots + "/nt32_wow64", cat({2, 10, 1}, area));
    write(slots + "/win9x", cat({1, 4, 0}, area));

    // whole runs: size, block size, options, records, then the records' words (a kind byte
    // and a u32 each)
    const std::string runs = directory(dir, "flash_run");
    // The kind byte 0x80 has the bit that makes the target take the value as it is. Without that
    // bit the value would be reduced to a multiple of 4 KB, and the exact offsets below would be
    // lost.
    auto words = [](std::initializer_list<std::uint32_t> values) {
        base::ByteWriter w;
        for (std::uint32_t v : values) w.u8(0x80).u32le(v);
        return w.take();
    };
    // Index 1 picks the 512 KB part and index 4 the 64 KB blocks; option bits 0x07 are /P, /B and
    // /N, and no record bits are set.
    write(runs + "/pbn", {1, 4, 0x07, 0});
    // Bit 0x08 adds /D while bit 0x80 is clear, the case in which the target demands that the
    // flash is only read.
    write(runs + "/verify", {1, 4, 0x0F, 0});
    write(runs + "/mixed_blocks", {0, 1, 0x07, 0});
    write(runs + "/event_log", {1, 4, 0x84, 0});
    // Record bit 1 announces a block table of 7 entries, each an offset and a size. The first
    // entry starts at 0x10000, so the part's first 64 KB are in no entry.
    write(runs + "/table_from_64k", cat({1, 4, 0x07, 1, 7}, words({0x10000, 0x10000, 0x20000, 0x10000, 0x30000, 0x10000,
                                                                    0x40000, 0x10000, 0x50000, 0x10000, 0x60000, 0x10000,
                                                                    0x70000, 0x10000})));
    // The first entry ends at 0x40000 and the second starts at 0x30000, so they share 64 KB.
    write(runs + "/overlapping", cat({1, 4, 0x07, 1, 3}, words({0, 0x40000, 0x30000, 0x40000, 0x70000, 0x10000})));
    // The EC record is read as a flags byte, three words, a plain 16-bit version offset and a last
    // word. The offset has no kind byte, which is why {0, 1}, or 0x0100, stands between two groups
    // of words.
    write(runs + "/ec", cat({1, 4, 0x17, 4}, cat({0x35}, cat(words({0x70000, 0x10000, 0x1000}), cat({0, 1}, words({0x8000}))))));
    write(runs + "/descriptor", cat({1, 4, 0x07, 8}, cat({1}, words({0, 0x1000}))));
    // Record bit 32 adds a flash fault: operation 1 is a program, block 3 of the part's 8 is hit,
    // and attempt 0 makes it fail each time. The next seed differs only in the operation, 0 for an
    // erase.
    write(runs + "/write_fails", cat({1, 4, 0x07, 32}, {1, 3, 0}));
    write(runs + "/erase_fails_always", cat({1, 4, 0x07, 32}, {0, 3, 0}));
}

/// Executables with trailers as orbpack writes them: stored and packed records, two
/// containers, a damaged record followed by a good one, a record of length 0.
void writeTrailerSeeds(const std::string& dir) {
    const std::string trailers = directory(dir, "trailer");
    auto text = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
    Bytes program(1000);
    for (std::size_t i = 0; i < program.size(); ++i) program[i] = static_cast<std::uint8_t>(i * 7 + 3);
    Bytes rom(0x3000);
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>((i / 64) ^ (i % 13));
    auto record = [](std::string tag, Bytes data, bool packed) {
        options::RecordToWrite r{std::move(tag), std::move(data), {}, false};
        // The stream is packed from r.data, because the parameter was moved into the record and no
        // longer holds the bytes.
        if (packed) r.packedStream = romkit::packStream(r.data);
        return r;
    };
    for (bool packed : {false, true}) {
        // The first record and "@VER" stay stored in both rounds, so the packed seed mixes both
        // kinds of record in one container.
        const std::vector<options::RecordToWrite> records = {
            {"@UII", text("OEM one-board update"), {}, true}, record("@ROM", rom, packed),
            record("@CMD", text("/cfgbhv:0 /P /B /N /C"), packed), record("@VER", text("2011.03.28"), false),
            record("@W64", Bytes(600, 0x64), packed), record("@W32", Bytes(500, 0x32), packed),
            record("@VXD", Bytes(400, 0x09), packed)};
        write(trailers + (packed ? "/packed" : "/stored"),
              options::appendContainer(program, options::buildContainer(records)));
    }
    const Bytes first = options::buildContainer({record("@CMD", text("/P"), false)});
    const Bytes second = options::buildContainer({record("@CMD", text("/cfgbhv:1 /N"), false)});
    write(trailers + "/two_containers", options::appendContainer(options::appendContainer(program, first), second));
    Bytes damaged = options::buildContainer({record("@CMD", text("/P /B"), false), record("@CMD", text("/N"), false)});
    // One flipped bit at offset 40 lies in the first record; the second stays as it was built, so
    // a reader has a good record to find after the damaged one.
    damaged[16 + 24] ^= 0x20;
    write(trailers + "/damaged_then_good", options::appendContainer(program, damaged));
    Bytes unchecked = options::buildContainer({record("@VER", text("1.0"), false)});
    // Bytes 20 to 23 are the first record's length field, zeroed after the container is built so
    // that the rest keeps its normal form.
    for (std::size_t i = 20; i < 24; ++i) unchecked[i] = 0;
    write(trailers + "/length_zero", options::appendContainer(program, unchecked));
}

/// Named-block runs: a hole and an NCB in the layout, the BIOS answering them plainly, with
/// stop, and with an address outside the part.
void writeNamedBlockSeeds(const std::string& dir) {
    const std::string named = directory(dir, "named_blocks");
    // The first two answers agree with the layout below on a part from 0x80000: 0x92000 is the
    // hole's offset 0x12000 and 0xC0000 the NCB's 0x40000. The outside address 0xFFFFF000 plus
    // 0x1000 is exactly 2^32, which wraps to 0 in 32 bits.
    for (const auto& [name, version, operation, status, address] :
         {std::tuple{"hole_0x200", 1, 0, 0x0001, 0x92000u}, {"ncb_0x100", 0, 1, 0x0001, 0xC0000u},
          {"hole_stop", 1, 0, 0x0003, 0x92000u}, {"hole_outside", 1, 0, 0x0001, 0xFFFFF000u},
          {"save", 0, 2, 0x0001, 0x92000u}}) {
        base::ByteWriter seed;
        seed.u8(static_cast<std::uint8_t>(version)).u8(static_cast<std::uint8_t>(operation)).u8(2);
        // The stored value is one less than the size, so 0x0FFF gives 0x1000 here and 0xFFFF gives
        // 0x10000 for the second block.
        seed.u8(1).u8(0).u32le(0x12000).u32le(0x0FFF);  // sizes are taken plus one
        seed.u8(2).u8(0).u32le(0x40000).u32le(0xFFFF);
        seed.u16le(static_cast<std::uint16_t>(status));
        seed.u8(0).u32le(address).u32le(0x1000).u8(1).u32le(0);
        seed.u16le(0x30).u16le(0x800).u32le(operation == 1 ? 1u : 0u);
        write(named + "/" + name, seed.data());
    }
}

}  // namespace

namespace {

/// The password check: a BIOS that has a password of six characters, the keys typed, and its
/// answer to them (right, wrong, wrong with its text).
void writePasswordSeeds(const std::string& dir) {
    const std::string out = directory(dir, "password");
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}}) {
        platform::Frame state = platform::buildFrame(version, 0x20000000);
        platform::addItem(state, 0x52, 1);
        // As for the verification answers, the body's offset is only available before closeItem
        // moves the frame's length on.
        const std::uint32_t bodyAt = state.length;
        platform::closeItem(state, 0x52, 1);
        // The body starts with the password's length, 6, and its byte 3 is the state: 1 in this
        // first answer, 2 for a right password, 0 for a wrong one.
        mustFit(base::store16le(state.bytes, 12, 1) && base::store16le(state.bytes, bodyAt, 6) &&
                base::store8(state.bytes, bodyAt + 3, 1));
        const Bytes stateAnswer(state.bytes.begin(), state.bytes.begin() + 0x40);
        Bytes verdict(stateAnswer);
        verdict[bodyAt + 3] = 2;
        const std::string keys = "Secr3t\r";
        // The count covers the typed characters and the closing return, seven keys for a password
        // of six characters.
        Bytes seed = base::ByteWriter().u16le(version).u8(static_cast<std::uint8_t>(keys.size())).text(keys).take();
        const std::string name = "/v" + std::to_string(version >> 8);
        write(out + name + "_right", cat(cat(seed, smiAnswer(stateAnswer)), smiAnswer(verdict)));
        // The verdict of the right case is turned into the refusal, so that case must be written
        // first. The 15 characters of text run from 0x30 to 0x3E, inside the 0x40 bytes.
        verdict[bodyAt + 3] = 0;
        mustFit(base::store16le(verdict, 12, 0x11) && base::store16le(verdict, 6, 0x30));
        const std::string text = "2 attempts left";
        std::copy(text.begin(), text.end(), verdict.begin() + 0x30);
        write(out + name + "_text", cat(cat(seed, smiAnswer(stateAnswer)), smiAnswer(verdict)));
    }
}

}  // namespace

/// An EC file with its header, and ME records over a 1 MB part with the files they fit.
void writeFirmwareSeeds(const std::string& dir) {
    const std::string firmware = directory(dir, "firmware_files");
    base::ByteWriter record;
    // The record comes to 38 bytes: 2 single bytes, four 32-bit values, 4 characters, a 32-bit
    // value, 4 zeros, two 16-bit values, 2 zeros and a last 16-bit value. The EC seed relies on
    // this total.
    record.u8(1).u8(3).u32le(0x1000).u32le(0x10000).u32le(0x80000).u32le(0x80000).text("Ver0").u32le(0x1100);
    record.fill(4, 0).u16le(11).u16le(8).fill(2, 0).u16le(1500);
    Bytes full(0x100000, 0xFF);
    for (std::size_t i = 0; i < 4; ++i) full[16 + i] = std::array<std::uint8_t, 4>{0x5A, 0xA5, 0xF0, 0x0F}[i];
    const std::string tag = "$BTSBRDX1000";
    // The tag starts 0x200 bytes before the end of the 1 MB file, at 0xFFE00.
    std::copy(tag.begin(), tag.end(), full.end() - 0x200);
    write(firmware + "/me_full", cat(cat({2, 16}, record.data()), full));
    write(firmware + "/me_ignition", cat(cat({1, 16}, record.data()), Bytes(0x10000, 0x11)));
    Bytes ec(0x400, 0x22);
    const std::string header = "$QOREC";
    std::copy(header.begin(), header.end(), ec.begin() + 0x40);
    // The header's six characters fill 0x40 to 0x45, so these two bytes follow it directly and
    // replace the 0x22 fill.
    ec[0x46] = 0;
    ec[0x47] = 1;
    // An EC file needs no ME record, but 38 zeros stand in its place so that the file begins at
    // offset 40 in all three seeds.
    write(firmware + "/ec_file", cat(cat({0, 16}, Bytes(38, 0)), ec));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_seeds DIRECTORY\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);  // the top-level seeds go there before any subfolder
    writeFirmwareSeeds(dir);
    std::vector<std::uint8_t> text;
    // The 200 numbered lines make about 7 KB that repeat except for the number, giving the encoder
    // long matches broken by short literals. That is less than the 8 KB lh5 dictionary, while the
    // 20000 zeros of the next stream exceed it.
    for (int i = 0; i < 200; ++i)
        for (char c : std::string("mov ax, [bx+si] ; BIOS setup data ") + std::to_string(i)) text.push_back(static_cast<std::uint8_t>(c));
    write(dir + "/stream_text", romkit::packStream(text));
    write(dir + "/stream_zeros", romkit::packStream(std::vector<std::uint8_t>(20000, 0)));
    write(dir + "/setup", romkit::buildSetupData({}));

    romkit::ImagePlan plan;
    plan.size = 0x20000;
    plan.bootBlock.size = 0x8000;
    plan.bootBlock.romId = "BRDX1000";
    plan.bootBlock.extendedSize = 0x1000;
    plan.modules.push_back(module(0x1B, romkit::buildSetupData({}), true));
    auto split = module(0x22, text, true);
    // The fragment count is set on the plan before it is copied into the image; changing split
    // after the push would have no effect.
    split.fragments = 2;
    plan.modules.push_back(split);
    auto slot = module(0x23, {1, 2, 3, 4}, false);
    slot.slotByOrdinal = true;
    slot.slot = 2;
    plan.modules.push_back(slot);
    plan.romIdModule = "BRDX1000";
    romkit::BlockPlan ncb;
    // The block covers 0x10000 to 0x11FFF and the hole further down 0x14000 to 0x140FF, so the two
    // don't overlap in the 128 KB image.
    ncb.offset = 0x10000;
    ncb.length = 0x2000;
    ncb.modules.push_back(module(0x30, {5, 6, 7, 8}, false));
    // One slot number for the block's one module.
    ncb.slotsForModules = {4};
    plan.blocks.push_back(ncb);
    romkit::HolePlan hole;
    hole.offset = 0x14000;
    hole.length = 0x100;
    hole.name = "HOLE";
    plan.holes.push_back(hole);
    plan.layout.version = "4.10";
    write(dir + "/image_far", romkit::buildImage(plan));
    // The same plan is changed only after the first image is written, so the second differs in its
    // pointer form and the layout flags alone.
    plan.pointers32 = true;
    plan.layout.offsetsFlag = 1;
    plan.layout.pointerFlags = 1;
    write(dir + "/image_offsets", romkit::buildImage(plan));
    writeBiosSeeds(dir);
    writeNamedBlockSeeds(dir);
    writeInputSeeds(dir);
    writeTrailerSeeds(dir);
    writePasswordSeeds(dir);
    return 0;
}
