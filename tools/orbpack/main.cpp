// orbpack: writes, lists and removes the trailer of an ORBWIN executable, so that an OEM can
// ship a one-board update program carrying its ROM image, command line, version and drivers.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "options/exec_records.h"
#include "options/trailer.h"
#include "rom/expand_stream.h"
#include "rom/rom_image_model.h"
#include "tools/romkit/lh5_encoder.h"

namespace {

// Runs one of three commands, each of which reads its whole input file into memory first. The
// build command gathers records in a Pending list from the options, adds drivers found in the
// input, then appends the list to the input with its old containers taken off. The strip command
// does only that removal, and list only prints. The two file helpers print their own error, so
// callers just turn a failure into exit value 1, while wrong usage gives 2.
constexpr const char* kUsage =
    "usage: orbpack build ORBWIN.exe OUT.exe [--rom FILE] [--cmd TEXT] [--version TEXT]\n"
    "                     [--driver64 FILE] [--driver32 FILE] [--driver9x FILE] [--drop-drivers] [--about TEXT] [--pack]\n"
    "                     [--alignment N]   (the record alignment, 16; another packager's 0 to 255)\n"
    "       (the driver records of ORBWIN.exe are kept unless --driverXX replaces one or --drop-drivers is given)\n"
    "       orbpack list FILE.exe\n"
    "       orbpack strip FILE.exe OUT.exe\n";

const options::UnpackStream kUnpack = [](std::span<std::uint8_t> out, std::span<const std::uint8_t> stream) {
    return rom::ExpandStream(out, stream);
};

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
    auto bytes = base::readWholeFile(path);
    if (!bytes) std::fprintf(stderr, "orbpack: cannot read %s\n", path.c_str());
    return bytes;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (base::writeWholeFile(path, bytes)) return true;
    std::fprintf(stderr, "orbpack: cannot write %s\n", path.c_str());
    return false;
}

/// The file without any trailer: each valid container from the last one down taken off, with
/// the zeros that brought it to its boundary.
std::vector<std::uint8_t> withoutTrailer(std::vector<std::uint8_t> file) {
    return options::removeContainers(std::move(file));
}

// The tag is a bare pointer that owns nothing, which holds because every tag put here is a string
// literal.
struct Pending {
    const char* tag;
    std::vector<std::uint8_t> data;
    bool descriptive = false;
};

/// The driver records of the input's trailer that no option replaces: an OEM's packaged
/// executable keeps the drivers it was built with.
void keepDriverRecords(const std::vector<std::uint8_t>& program, std::vector<Pending>& pending) {
    options::Trailer trailer;
    // An input without a container is no error: there is nothing to keep and the build goes on.
    if (trailer.findContainer(program) != options::trailer_status::kFound) return;
    for (const char* tag : {"@W64", "@W32", "@VXD"}) {
        bool replaced = false;
        // Tags are compared as text, since equal literals need not share an address. A replacement
        // counts even when its file was empty, so the old driver is not kept then either.
        for (const Pending& p : pending) replaced = replaced || std::strcmp(p.tag, tag) == 0;
        if (replaced) continue;
        // A record that is empty or cannot be extracted is left out without a message. The data
        // comes through kUnpack, so --pack alone decides whether a kept driver is packed in the
        // output.
        if (auto data = trailer.extractRecord(tag, kUnpack, rom::kMaxRomFileSize); data && !data->empty())
            pending.push_back({tag, std::move(*data)});
    }
}

int build(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::string input = argv[2], output = argv[3];
    std::vector<Pending> pending;
    bool pack = false;
    std::uint8_t alignment = options::kRecordAlignment;
    bool dropDrivers = false;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        // The two options without a value are handled before the check for a following argument,
        // so either may come last.
        if (option == "--pack") {
            pack = true;
            continue;
        }
        if (option == "--drop-drivers") {
            dropDrivers = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        // The value is taken whatever it looks like: "--cmd --pack" stores the text "--pack" and
        // does not turn packing on.
        const std::string value = argv[++i];
        auto text = [&](const char* tag, bool descriptive = false) {
            // The text is stored without a terminating zero; its length is the vector's size.
            pending.push_back({tag, std::vector<std::uint8_t>(value.begin(), value.end()), descriptive});
        };
        auto file = [&](const char* tag) {
            auto bytes = readFile(value);
            if (!bytes) return false;
            pending.push_back({tag, std::move(*bytes)});
            return true;
        };
        if (option == "--alignment") {
            char* end = nullptr;
            const unsigned long n = std::strtoul(value.c_str(), &end, 10);
            // The whole value must be decimal: "16" passes, "0x10" stops at the x and "256" is out
            // of range. An empty value needs its own test, because strtoul then leaves end on the
            // terminating zero. Zero is accepted.
            if (value.empty() || *end != '\0' || n > 255) return usage();
            alignment = static_cast<std::uint8_t>(n);
        } else if (option == "--cmd") {
            text("@CMD");
        } else if (option == "--version") {
            // This only warns; the full text still goes into the record.
            if (value.size() > 63) std::fprintf(stderr, "orbpack: the program shows only 63 characters of the version\n");
            text("@VER");
        } else if (option == "--about") {
            text("@UII", true);
        } else if (option == "--rom") {
            if (!file("@ROM")) return 1;
            // The record just added is the last one, so back() is this ROM. Returning here leaves
            // the output unwritten.
            if (pending.back().data.size() > rom::kMaxRomFileSize) {
                std::fprintf(stderr, "orbpack: %s is larger than any ROM file the program takes\n", value.c_str());
                return 1;
            }
        } else if (option == "--driver64") {
            if (!file("@W64")) return 1;
        } else if (option == "--driver32") {
            if (!file("@W32")) return 1;
        } else if (option == "--driver9x") {
            if (!file("@VXD")) return 1;
        } else {
            return usage();
        }
    }
    auto program = readFile(input);
    if (!program) return 1;
    // This has to follow the option loop, which tells which drivers are replaced, and precede the
    // removal of the trailer, which holds the drivers to keep.
    if (!dropDrivers) keepDriverRecords(*program, pending);
    std::vector<options::RecordToWrite> records;
    for (Pending& p : pending) {
        // The data is moved out of p here, so the packing step must read r.data. The packed stream
        // starts empty and is filled only when packing applies.
        options::RecordToWrite r{p.tag, std::move(p.data), {}, p.descriptive};
        // the version and command line stay plain text: they are short and read at a glance
        if (pack && std::strcmp(p.tag, "@VER") != 0 && !r.data.empty()) r.packedStream = romkit::packStream(r.data);
        records.push_back(std::move(r));
    }
    return writeFile(output, options::appendRecords(withoutTrailer(std::move(*program)), std::move(records), alignment)) ? 0 : 1;
}

// Exit value 1 covers an unreadable file or a missing container. A container with no records or
// with damaged ones still gives 0.
int list(int argc, char** argv) {
    if (argc != 3) return usage();
    auto file = readFile(argv[2]);
    if (!file) return 1;
    options::Trailer trailer;
    const int status = trailer.findContainer(*file);
    if (status != options::trailer_status::kFound) {
        std::printf("no container (status %d)\n", status);
        return 1;
    }
    const auto c = trailer.container();
    // The check is stored low byte first, so bytes 34 12 at offsets 8 and 9 print as 1234.
    std::printf("container at 0x%zX, %zu bytes, check %02X%02X, alignment %u\n", trailer.containerOffset(), c.size(),
                c[9], c[8], static_cast<unsigned>(trailer.recordAlignment()));
    if (!trailer.holdsRecords()) {
        if (trailer.recordAlignment() == 0) {
            std::printf("no records: the record alignment is 0\n");
        } else {
            std::printf("no records: at an alignment of %u no record fits in a container of %zu bytes\n",
                        static_cast<unsigned>(trailer.recordAlignment()), c.size());
        }
        return 0;
    }
    // what the program's own record walk meets, and what it takes
    const std::vector<options::RecordInfo> records = trailer.listRecords();
    if (records.empty()) {
        std::printf("no records\n");
        return 0;
    }
    const options::RecordReading reading{true, kUnpack, rom::kMaxRomFileSize};
    std::printf("%-6s %-8s %-8s %-6s %-9s %-9s %s\n", "tag", "offset", "length", "check", "stored", "unpacked",
                "state");
    for (const options::RecordInfo& r : records) {
        std::string state;
        if (!r.valid) {
            state = "damaged";
        } else if (!trailer.extract(r, reading.unpack, options::recordSizeBound(r.tag, reading))) {
            state = "valid header, data unreadable";
        } else {
            state = "valid";
            // start-up takes the first record of a tag it reads whose check passes
            const bool read = std::find(std::begin(options::kStartupTags), std::end(options::kStartupTags), r.tag) !=
                              std::end(options::kStartupTags);
            const auto used = read ? trailer.findRecord(r.tag) : std::nullopt;
            // Several records may share a tag, so the offset tells which one findRecord chose; the
            // others stay plain "valid".
            if (used && used->offset == r.offset) state += ", used";
        }
        std::string tag;
        // Tag bytes come straight from the file, so anything outside printable ASCII becomes a
        // dot: 0x07 prints as "." and a space stays.
        for (char ch : r.tag) tag += (ch >= 0x20 && ch < 0x7F) ? ch : '.';
        std::printf("%-6s 0x%-6zX %-8" PRIu32 " %04X   %-9" PRIu32 " %-9" PRIu32 " %s\n", tag.c_str(), r.offset,
                    r.length, r.check, r.storedSize, r.unpackedSize, state.c_str());
    }
    return 0;
}

// No container is looked for first, so an input without one is not refused.
int strip(int argc, char** argv) {
    if (argc != 4) return usage();
    auto file = readFile(argv[2]);
    if (!file) return 1;
    return writeFile(argv[3], withoutTrailer(std::move(*file))) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The count includes the program name, so this guards argv[1]; each command then checks its
    // own count.
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "build") return build(argc, argv);
    if (command == "list") return list(argc, argv);
    if (command == "strip") return strip(argc, argv);
    return usage();
}
