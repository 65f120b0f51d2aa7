// orbsim: creates a simulated board directory, shows a board, and prints its operation log
// and its SMI port log.
//   orbsim create DIR [BOARD.JSON] [--flash SIZE] [--block SIZE] [--rom FILE] [--smi-port N]
//                 [--rom-id ID] [--bios-date MM/DD/YYYY] [--frame-version N] [--bios-defaults MASK]
//                 [--blocks SIZE,...] [--ec OFFSET:SIZE[:RESERVED[:SPLIT]]] [--descriptor OFFSET:SIZE[:FLAGS]]
//                 [--timing spi-nor|none|TIMING.JSON] [--power-cut-after N]
//                 [--password TEXT [--password-text TEXT]]
//                 [--cmos-defaults] [--cmos-layout 0xNN]
//                 [--smbios TYPE[,TYPE...]] [--nvram-cmos] [--mac HEX]
//                 [--hole NAME:OFFSET:SIZE[:keep]]... [--named-ncb NAME:OFFSET:SIZE]...
//                 [--hole-answer stop|preserve|protect|none] [--layout-offset OFFSET]
//                 [--me START:IGNITION:END:BIOS[:MAJOR.MINOR[.MINBUILD]]] [--ec-service [SIZE_KB]]
// --blocks lists the BIOS's flash block table ("N*SIZE" repeats a size); the chip's erase
// blocks are the same unless --block gives them a size of their own (4K sectors under 64K
// table blocks, say). --ec adds the EC block record, with a reserved area of RESERVED bytes at
// SPLIT in the EC region (flag bit 2); --descriptor the flash descriptor record. With --rom the
// flash is as large as the image and the boot block as large as the image's layout says.
// --timing gives the flash part's timing: a preset, or a file with the microsecond fields
// eraseBlockUs, eraseSectorUs (per 4 KB), programPageUs (per 256 bytes), programKbUs, readKbUs.
// --power-cut-after N cuts the board's power during the erase or program that follows the
// run's first N erases and programs.
// --password gives the BIOS a supervisor password (characters 32 to 126); board.json keeps its
// length, a random salt and the salted SHA-256 digest, never the text. The BIOS then answers
// request frames (version 0x200 unless --frame-version says otherwise). --password-text is
// the text the BIOS sends with every answer to a submitted password.
// --cmos-defaults offers the CMOS-defaults interface ("$SDM") with 128-byte optimal and failsafe
// images of the BIOS's own; --cmos-layout sets CMOS register 0x60, the layout checksum of the
// BIOS that set the CMOS up (and byte 0x60 of those images).
// --smbios gives the board's NVRAM an SMBIOS record with structures of these types, --nvram-cmos
// a record of CMOS contents after it (both after the event log), and --mac an "$MA" record in
// the boot block with these MA data bytes (the boot block checksum made right again).
// --hole and --named-ncb (repeatable) name the BIOS's ROM holes and NCBs in its layout
// information (records 0x50 and 0x51, which the factory writes into the flash at
// --layout-offset, 0x1000 by default); a hole marked keep is one the BIOS keeps itself.
// --hole-answer is the BIOS's answer to the ROM-hole request: preserve (the default) keeps
// the holes marked keep, stop forbids programming, protect reports the area write-protected,
// none leaves the request unanswered.
// --me gives the BIOS's ME record: the ME area's start, the Ignition firmware's size, the ME
// area's end (where the BIOS region begins), the BIOS region's size and the version the BIOS
// asks for. --ec-service gives the BIOS an EC programming service with an EC of SIZE_KB
// kilobytes (128 by default), whose memory the board keeps in ec.bin.
//   orbsim show DIR [--old OLD.ROM] [--new NEW.ROM]
// show lists the NVRAM records (the SMBIOS types, the CMOS record), the MA record and whether
// the boot block checksum is right. With the images, show says of each run of blocks whether it holds the old image, the new
// one, is erased, or partly erased or written, and whether the boot block is intact.
//   orbsim ops DIR
//   orbsim smi DIR
//   orbsim estimate DIR NEW.ROM [options]
// estimate prints how long "ORBWIN.exe NEW.ROM options" would take on the board's flash part
// (its timing in board.json): the program's update runs here against a copy of the board in
// memory, on a virtual clock, and the directory is left as it was.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rom/rom_image_model.h"
#include "base/byte_reader.h"
#include "base/file_io.h"
#include "sim/bios.h"
#include "sim/board.h"
#include "sim/board_directory.h"
#include "sim/password_service.h"
#include "sim/cmos_service.h"
#include "sim/hole_service.h"
#include "tools/orbsim/estimate.h"

namespace {

using nlohmann::json;

constexpr const char* kUsage =
    "usage: orbsim create DIR [BOARD.JSON] [--flash SIZE] [--block SIZE] [--rom FILE] [--smi-port N]\n"
    "                     [--rom-id ID] [--bios-date MM/DD/YYYY] [--frame-version N] [--bios-defaults MASK]\n"
    "                     [--blocks SIZE,...] [--ec OFFSET:SIZE[:RESERVED[:SPLIT]]]\n"
    "                     [--descriptor OFFSET:SIZE[:FLAGS]] [--timing spi-nor|none|TIMING.JSON]\n"
    "                     [--power-cut-after N] [--password TEXT [--password-text TEXT]]\n"
    "                     [--cmos-defaults] [--cmos-layout 0xNN]\n"
    "                     [--smbios TYPE[,TYPE...]] [--nvram-cmos] [--mac HEX]\n"
    "                     [--hole NAME:OFFSET:SIZE[:keep]]...\n"
    "                     [--named-ncb NAME:OFFSET:SIZE]... [--hole-answer stop|preserve|protect|none]\n"
    "                     [--layout-offset OFFSET]\n"
    "                     [--me START:IGNITION:END:BIOS[:MAJOR.MINOR[.MINBUILD]]]\n"
    "                     [--ec-service [SIZE_KB]]\n"
    "       orbsim show DIR [--old OLD.ROM] [--new NEW.ROM]\n"
    "       orbsim ops DIR\n"
    "       orbsim smi DIR\n"
    "       orbsim estimate DIR NEW.ROM [options]\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "orbsim: %s\n", message.c_str());
    return 1;
}

bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::optional<std::vector<std::uint8_t>> file = base::readWholeFile(path);
    if (!file) return false;
    bytes = std::move(*file);
    return true;
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string hexText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(b));
        text += pair;
    }
    return text;
}

/// 16 bytes a row: "  00: 11 16 ..."
void printRows(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t row = 0; row < size; row += 16) {
        std::printf("  %02zX:", row);
        for (std::size_t i = row; i < row + 16 && i < size; ++i) std::printf(" %02X", bytes[i]);
        std::printf("\n");
    }
}

/// The numbers of a list such as "0x10000:64K" split at the separator; empty when one is not a number.
std::vector<std::uint64_t> numbers(const std::string& text, char separator) {
    std::vector<std::uint64_t> values;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = text.find(separator, from);
        std::optional<std::uint64_t> value = sim::parseSize(std::string_view(text).substr(from, end - from));
        if (!value || *value > UINT32_MAX) return {};
        values.push_back(*value);
        if (end == std::string::npos) return values;
        from = end + 1;
    }
}

/// The chip's blocks from "64K,32K,8K,8K,16K"; "N*SIZE" stands for N blocks of that size.
std::optional<json> blockList(const std::string& text) {
    json blocks = json::array();
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = text.find(',', from);
        std::string item = text.substr(from, end - from);
        std::uint64_t count = 1;
        if (const std::size_t star = item.find('*'); star != std::string::npos) {
            std::optional<std::uint64_t> n = sim::parseSize(std::string_view(item).substr(0, star));
            if (!n || *n == 0 || *n > 0x10000) return std::nullopt;
            count = *n;
            item.erase(0, star + 1);
        }
        std::optional<std::uint64_t> size = sim::parseSize(item);
        if (!size || *size == 0 || *size > UINT32_MAX) return std::nullopt;
        for (std::uint64_t i = 0; i < count; ++i) blocks.push_back({{"size", hex(*size)}});
        if (end == std::string::npos) return blocks;
        from = end + 1;
    }
}

/// The boot block size the image's layout records give (record 0x30, the extended boot block
/// included); none when the image cannot be analysed or has no such record.
std::optional<std::uint32_t> imageBootBlockSize(const std::vector<std::uint8_t>& image) {
    rom::RomImageModel model;
    if (rom::AnalyseRomImage(model, image) != 0) return std::nullopt;
    std::optional<std::uint32_t> at = rom::FindLayoutRecord(model, 0x30);
    const std::size_t length = std::min<std::size_t>(model.layoutLength, model.layout.size());
    if (!at || *at + 5 > length || model.layout[*at + 4] == 0 || *at + 9 > length) return std::nullopt;
    const std::uint32_t size = base::load32le(std::span(model.layout).first(length), *at + 5).value_or(0);
    if (size == 0 || size > image.size()) return std::nullopt;
    return size;
}

int create(const std::vector<std::string>& args) {
    if (args.empty()) return fail("create needs a directory");
    const std::string& directory = args[0];
    json description = sim::Board::defaultDescription();
    std::string romPath;
    bool flashGiven = false, blockGiven = false;
    std::optional<json> blocks;  // --blocks: the BIOS's block table, and the chip's blocks unless --block
    std::optional<json> timing;  // --timing
    std::optional<std::string> password, passwordText;  // --password, --password-text
    bool cmosDefaults = false;   // --cmos-defaults
    std::optional<std::uint8_t> cmosLayout;  // --cmos-layout
    json layoutEntries = json::array(), layoutNames = json::array();  // --hole, --named-ncb
    std::optional<std::string> layoutOffset;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool biosOption = arg == "--rom-id" || arg == "--bios-date" || arg == "--frame-version" ||
                                arg == "--bios-defaults" || arg == "--ec" || arg == "--descriptor" ||
                                arg == "--cmos-defaults" || arg == "--smbios" || arg == "--nvram-cmos" || arg == "--mac" ||
                                arg == "--hole" || arg == "--named-ncb" || arg == "--hole-answer" ||
                                arg == "--layout-offset" || arg == "--me" || arg == "--ec-service";
        // options without a value, or (--ec-service) with a value that may be left out
        const bool flag = arg == "--cmos-defaults" || arg == "--nvram-cmos" || arg == "--ec-service";
        bool takesValue = arg == "--flash" || arg == "--block" || arg == "--rom" || arg == "--smi-port" ||
                          arg == "--blocks" || arg == "--timing" || arg == "--power-cut-after" ||
                          arg == "--password" || arg == "--password-text" || arg == "--cmos-layout" ||
                          (biosOption && !flag);
        if (takesValue && i + 1 == args.size()) return fail(arg + " needs a value");
        if (arg == "--rom") {
            romPath = args[++i];
        } else if (arg == "--timing") {
            const std::string& value = args[++i];
            if (value == "spi-nor" || value == "none") {
                timing = value;
            } else {
                std::vector<std::uint8_t> text;
                if (!readFile(value, text)) return fail("cannot read " + value);
                timing = json::parse(text.begin(), text.end(), nullptr, false);
                if (timing->is_discarded() || !timing->is_object()) return fail(value + " is not a JSON object");
            }
        } else if (arg == "--password" || arg == "--password-text") {
            (arg == "--password" ? password : passwordText) = args[++i];
        } else if (arg == "--power-cut-after") {
            const std::string& value = args[++i];
            std::optional<std::uint64_t> after = sim::parseSize(value);
            if (!after || *after > 0xFFFFFFFF) return fail(arg + " " + value + " is not a number");
            description["faults"]["powerCutAfter"] = *after;
        } else if (arg == "--cmos-layout") {
            const std::string& value = args[++i];
            std::optional<std::uint64_t> layout = sim::parseSize(value);
            if (!layout || *layout > 0xFF) return fail(arg + " " + value + " is not a byte");
            cmosLayout = static_cast<std::uint8_t>(*layout);
        } else if (biosOption && description.contains("bios") && !description["bios"].is_object()) {
            return fail(arg + " needs a board with a BIOS");
        } else if (arg == "--cmos-defaults") {
            cmosDefaults = true;
        } else if (arg == "--ec") {
            // the EC block record; a reserved area sets flag bit 2 and lies at SPLIT in the region
            const std::string& value = args[++i];
            std::vector<std::uint64_t> v = numbers(value, ':');
            if (v.size() != 2 && v.size() != 3 && v.size() != 4)
                return fail(arg + " " + value + " is not OFFSET:SIZE[:RESERVED[:SPLIT]]");
            json& ec = description["bios"]["ec"];
            ec["offset"] = hex(v[0]);
            ec["size"] = hex(v[1]);
            const std::uint64_t reserved = v.size() > 2 ? v[2] : 0, split = v.size() > 3 ? v[3] : 0;
            if (reserved + split > v[1]) return fail(arg + " " + value + ": the reserved area leaves the EC region");
            ec["reservedSize"] = hex(reserved);
            ec["split"] = hex(split);
            std::uint64_t flags = 0;
            if (ec.contains("flags") && ec["flags"].is_number_unsigned()) flags = ec["flags"].get<std::uint64_t>();
            if (ec.contains("flags") && ec["flags"].is_string()) flags = sim::parseSize(ec["flags"].get<std::string>()).value_or(0);
            flags = reserved ? flags | 0x04 : flags & ~std::uint64_t{0x04};
            ec["flags"] = hex(flags);
        } else if (arg == "--smbios" || arg == "--nvram-cmos") {
            // the NVRAM's records from the factory: the event log, the SMBIOS record, the CMOS record
            json& records = description["bios"]["nvramRecords"];
            if (!records.is_object()) records = json::object();
            if (arg == "--nvram-cmos") {
                records["cmos"] = true;
                continue;
            }
            const std::string& value = args[++i];
            std::vector<std::uint64_t> types = numbers(value, ',');
            if (types.empty() || std::any_of(types.begin(), types.end(), [](std::uint64_t t) { return t > 0xFF; }))
                return fail(arg + " " + value + " is not a list of SMBIOS types from 0 to 255");
            records["smbios"] = types;
        } else if (arg == "--mac") {
            description["bios"]["ma"] = args[++i];
        } else if (arg == "--hole" || arg == "--named-ncb") {
            // NAME:OFFSET:SIZE, and for a hole :keep when the BIOS keeps it
            const std::string& value = args[++i];
            const bool hole = arg == "--hole";
            const std::size_t colon = value.find(':');
            std::string rest = colon == std::string::npos ? "" : value.substr(colon + 1);
            const bool keep = hole && rest.ends_with(":keep");
            if (keep) rest.resize(rest.size() - 5);
            std::vector<std::uint64_t> v = numbers(rest, ':');
            const std::string name = value.substr(0, colon);
            if (colon == std::string::npos || name.empty() || name.size() > 15 || v.size() != 2 || v[1] == 0)
                return fail(arg + " " + value + " is not NAME:OFFSET:SIZE" + (hole ? "[:keep]" : ""));
            json entry = {{"type", hole ? 1 : 2}, {"offset", hex(v[0])}, {"size", hex(v[1])}};
            if (keep) entry["keep"] = true;
            layoutNames.push_back({{"kind", hole ? 0 : 1}, {"index", layoutEntries.size()}, {"name", name}});
            layoutEntries.push_back(entry);
        } else if (arg == "--hole-answer") {
            const std::string& value = args[++i];
            if (value != "stop" && value != "preserve" && value != "protect" && value != "none")
                return fail(arg + " " + value + " is not stop, preserve, protect or none");
            description["bios"]["romHoles"]["answer"] = value;
        } else if (arg == "--layout-offset") {
            const std::string& value = args[++i];
            if (!sim::parseSize(value)) return fail(arg + " " + value + " is not a number");
            layoutOffset = value;
        } else if (arg == "--me") {
            const std::string& value = args[++i];
            // the four numbers of the area, then the version after a fourth colon
            std::size_t cut = std::string::npos;
            for (std::size_t at = 0, colons = 0; at < value.size(); ++at)
                if (value[at] == ':' && ++colons == 4) {
                    cut = at;
                    break;
                }
            const std::string area = value.substr(0, cut);
            std::vector<std::uint64_t> v = numbers(area, ':');
            if (v.size() != 4) return fail(arg + " " + value + " is not START:IGNITION:END:BIOS[:MAJOR.MINOR[.MINBUILD]]");
            if (v[2] < v[0]) return fail(arg + " " + value + ": the ME area ends before it starts");
            json& me = description["bios"]["me"];
            me = {{"start", hex(v[0])}, {"ignition", hex(v[1])}, {"end", hex(v[2])}, {"biosSize", hex(v[3])}};
            if (area.size() < value.size()) me["version"] = value.substr(area.size() + 1);
        } else if (arg == "--ec-service") {
            // the size in KB is optional
            std::uint64_t kilobytes = 128;
            if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
                std::optional<std::uint64_t> n = sim::parseSize(args[i + 1]);
                if (!n || *n == 0 || *n > 0x10000) return fail(arg + " " + args[i + 1] + " is not a size in KB");
                kilobytes = *n;
                ++i;
            }
            description["bios"]["ecService"] = {{"size", hex(kilobytes * 1024)}};
        } else if (arg == "--descriptor") {
            const std::string& value = args[++i];
            std::vector<std::uint64_t> v = numbers(value, ':');
            if (v.size() != 2 && v.size() != 3) return fail(arg + " " + value + " is not OFFSET:SIZE[:FLAGS]");
            if (v.size() == 3 && v[2] > 0xFF) return fail(arg + " " + value + ": the flags are one byte");
            description["bios"]["flashDescriptor"] = {{"offset", hex(v[0])}, {"size", hex(v[1])},
                                                      {"flags", hex(v.size() == 3 ? v[2] : 0)}};
        } else if (arg == "--blocks") {
            const std::string& value = args[++i];
            blocks = blockList(value);
            if (!blocks) return fail(arg + " " + value + " is not a list of block sizes");
        } else if (arg == "--rom-id" || arg == "--bios-date") {
            // the BIOS's own data in the boot block, written into the flash below
            description["bios"][arg == "--rom-id" ? "romId" : "biosDate"] = args[++i];
        } else if (arg == "--frame-version") {
            const std::string& value = args[++i];
            if (!sim::parseSize(value)) return fail(arg + " " + value + " is not a number");
            description["bios"]["frameVersion"] = value;
        } else if (arg == "--bios-defaults") {
            // the default options the BIOS answers, as the bits of the request's masks (0x4: /N)
            const std::string& value = args[++i];
            if (!sim::parseSize(value)) return fail(arg + " " + value + " is not a number");
            description["bios"]["defaults"] = {{"mask", value}};
        } else if (arg == "--flash" || arg == "--block" || arg == "--smi-port") {
            const std::string& value = args[++i];
            if (!sim::parseSize(value)) return fail(arg + " " + value + " is not a number");
            if (arg == "--smi-port") {
                description["smiPort"] = value;
            } else {
                description["flash"].erase("blocks");
                description["flash"][arg == "--flash" ? "size" : "blockSize"] = value;
                flashGiven = flashGiven || arg == "--flash";
                blockGiven = blockGiven || arg == "--block";
            }
        } else if (!arg.starts_with("--") && i == 1) {
            std::vector<std::uint8_t> text;
            if (!readFile(arg, text)) return fail("cannot read " + arg);
            json given = json::parse(text.begin(), text.end(), nullptr, false);
            if (given.is_discarded() || !given.is_object()) return fail(arg + " is not a JSON object");
            description.merge_patch(given);
        } else {
            return fail("unknown argument " + arg);
        }
    }
    if (blocks) {
        std::uint64_t offset = 0;
        json table = json::array();
        for (json& block : *blocks) {
            table.push_back({{"offset", hex(offset)}, {"size", block["size"]}});
            offset += *sim::parseSize(block["size"].get<std::string>());
        }
        if (!description.value("bios", json::object()).is_object()) return fail("--blocks needs a board with a BIOS");
        description["bios"]["blockTable"] = table;
        if (flashGiven && sim::parseSize(description["flash"]["size"].get<std::string>()) != offset)
            return fail("--flash differs from the sum of --blocks");
        if (blockGiven) {
            description["flash"]["size"] = hex(offset);
        } else {
            description["flash"] = {{"blocks", *blocks}};
        }
    }
    if (timing) description["flash"]["timing"] = *timing;
    if (passwordText && !password) return fail("--password-text needs --password");
    if (password) {
        if (password->empty() || !std::all_of(password->begin(), password->end(), [](char c) { return c >= 32 && c <= 126; }))
            return fail("--password takes one or more of the characters 32 to 126");
        if (!description.value("bios", json::object()).is_object()) return fail("--password needs a board with a BIOS");
        std::random_device random;
        std::vector<std::uint8_t> salt(16);
        for (std::uint8_t& b : salt) b = static_cast<std::uint8_t>(random());
        description["bios"]["password"] = sim::passwordDescription(*password, salt, passwordText.value_or(""));
        if (!description["bios"].contains("frameVersion")) description["bios"]["frameVersion"] = "0x200";
    }
    if (cmosDefaults) {
        if (description.contains("bios") && !description["bios"].is_object()) return fail("--cmos-defaults needs a board with a BIOS");
        const std::uint8_t layout = cmosLayout.value_or(0);
        const sim::CmosDefaultImages images = sim::builtInCmosDefaults(128, layout);
        description["bios"]["cmosDefaults"] = {{"size", 128}, {"layout", hex(layout)},
                                               {"optimal", hexText(images.optimal)}, {"failsafe", hexText(images.failsafe)}};
    }
    if (!layoutEntries.empty()) {
        description["bios"]["layout"] = {
            {"offset", layoutOffset.value_or("0x1000")}, {"entries", layoutEntries}, {"names", layoutNames}};
    } else if (layoutOffset) {
        return fail("--layout-offset needs --hole or --named-ncb");
    }
    std::vector<std::uint8_t> rom;
    if (!romPath.empty()) {
        if (!readFile(romPath, rom) || rom.empty()) return fail("cannot read " + romPath);
        // the board runs this image: its flash is as large as the image
        if (flashGiven && sim::parseSize(description["flash"]["size"].get<std::string>()) != rom.size())
            return fail("--flash differs from the size of " + romPath);
        if (blocks && !description["flash"].contains("blocks") &&
            sim::parseSize(description["flash"]["size"].get<std::string>()) != rom.size())
            return fail("--blocks differs from the size of " + romPath);
        if (!description["flash"].contains("blocks")) description["flash"]["size"] = hex(rom.size());
        // the boot block of the image is the board's boot block, unless the description says otherwise
        if (std::optional<std::uint32_t> boot = imageBootBlockSize(rom);
            boot && description.value("bios", json::object()).is_object() && !description["bios"].contains("bootBlockSize"))
            description["bios"]["bootBlockSize"] = hex(*boot);
    }
    std::error_code ec;
    if (std::filesystem::exists(base::pathFromUtf8(directory) / "board.json", ec))
        return fail(directory + " already holds a board");
    std::string error;
    std::unique_ptr<sim::Board> board = sim::Board::fromDescription(description, error);
    if (!board) return fail(error);
    if (!rom.empty() && !board->flash.load(rom))
        return fail(romPath + " does not fill the flash of " + std::to_string(board->flash.size()) + " bytes");
    if (board->bios) {
        const sim::BiosConfig& c = board->bios->config;
        const std::uint64_t size = board->flash.size();
        if (c.ec && (c.ec->offset > size || c.ec->size > size - c.ec->offset)) return fail("the EC region lies outside the flash");
        if (c.descriptor && ((*c.descriptor)[1] > size || (*c.descriptor)[2] > size - (*c.descriptor)[1]))
            return fail("the flash descriptor lies outside the flash");
        for (const sim::LayoutEntry& e : c.layoutEntries)
            if (e.offset > size || e.size > size - e.offset) return fail("a hole or NCB lies outside the flash");
    }
    sim::writeFactoryData(*board);
    if (cmosLayout) board->cmos[0x60] = *cmosLayout;
    error = sim::saveBoardDirectory(*board, base::pathFromUtf8(directory));
    if (!error.empty()) return fail(directory + ": " + error);
    std::printf("created board %s: flash %s bytes in %zu blocks\n", directory.c_str(),
                hex(board->flash.size()).c_str(), board->flash.blocks().size());
    return 0;
}

std::unique_ptr<sim::Board> open(const std::string& directory) {
    sim::OpenedBoard opened = sim::openBoardDirectory(base::pathFromUtf8(directory));
    if (!opened.board) fail(directory + ": " + opened.error);
    return std::move(opened.board);
}

/// What a stretch of the flash holds, against the images it was updated from and to.
std::string stateOf(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> oldImage,
                    std::span<const std::uint8_t> newImage) {
    auto all = [&](auto same) {
        for (std::size_t i = 0; i < flash.size(); ++i)
            if (!same(i)) return false;
        return true;
    };
    const bool hasOld = oldImage.size() >= flash.size(), hasNew = newImage.size() >= flash.size();
    const bool isOld = hasOld && all([&](std::size_t i) { return flash[i] == oldImage[i]; });
    const bool isNew = hasNew && all([&](std::size_t i) { return flash[i] == newImage[i]; });
    if (isOld && isNew) return "old and new image (the same)";
    if (isOld) return "old image";
    if (isNew) return "new image";
    if (all([&](std::size_t i) { return flash[i] == 0xFF; })) return "erased";
    if (hasNew && all([&](std::size_t i) { return flash[i] == newImage[i] || flash[i] == 0xFF; })) return "partly written";
    if (hasOld && all([&](std::size_t i) { return flash[i] == oldImage[i] || flash[i] == 0xFF; })) return "partly erased";
    return "neither image";
}

/// The flash block by block against the images, runs of blocks in the same state on one line.
void showState(const sim::Board& board, std::span<const std::uint8_t> oldImage, std::span<const std::uint8_t> newImage) {
    const sim::FlashChip& flash = board.flash;
    const std::span<const std::uint8_t> cells = flash.contents();
    std::printf("flash state\n");
    std::size_t i = 0;
    while (i < flash.blocks().size()) {
        auto stateAt = [&](std::size_t k) {
            const sim::FlashBlock& b = flash.blocks()[k];
            auto part = [&](std::span<const std::uint8_t> image) {
                return b.offset < image.size() ? image.subspan(b.offset, std::min<std::size_t>(b.size, image.size() - b.offset))
                                               : std::span<const std::uint8_t>{};
            };
            return stateOf(cells.subspan(b.offset, b.size), part(oldImage), part(newImage));
        };
        const std::string state = stateAt(i);
        std::size_t j = i + 1;
        while (j < flash.blocks().size() && stateAt(j) == state) ++j;
        const std::uint32_t start = flash.blocks()[i].offset;
        const std::uint32_t end = flash.blocks()[j - 1].offset + flash.blocks()[j - 1].size;
        std::printf("  %-10s size %-9s %s\n", hex(start).c_str(), hex(end - start).c_str(), state.c_str());
        i = j;
    }
    if (!board.bios) return;
    const std::uint32_t size = std::min<std::uint32_t>(board.bios->config.bootBlockSize, flash.size());
    const std::uint32_t at = flash.size() - size;
    auto part = [&](std::span<const std::uint8_t> image) {
        return image.size() == flash.size() ? image.subspan(at, size) : std::span<const std::uint8_t>{};
    };
    const std::string state = stateOf(cells.subspan(at, size), part(oldImage), part(newImage));
    const bool intact = state.find("image") != std::string::npos && state != "neither image";
    std::printf("boot block  %s size %s: %s, %s\n", hex(at).c_str(), hex(size).c_str(), state.c_str(),
                intact ? "intact (the board can recover)" : "damaged");
}

/// The BIOS's ROM holes and named NCBs, and its answer to the ROM-hole request.
void showLayout(const sim::Board& board) {
    const sim::BiosConfig& bios = board.bios->config;
    if (bios.layoutEntries.empty()) return;
    const json& entries = board.description["bios"]["layout"]["entries"];
    for (std::size_t i = 0; i < bios.layoutEntries.size(); ++i) {
        const sim::LayoutEntry& e = bios.layoutEntries[i];
        // name i belongs to entry i
        const std::string name = i < bios.layoutNames.size() ? bios.layoutNames[i].name : "";
        const bool keep = entries.is_array() && i < entries.size() && entries[i].is_object() &&
                          entries[i].value("keep", false);
        std::printf("%-11s %-15s %s size %s%s\n", e.type == 2 ? "named NCB" : e.type == 1 ? "ROM hole" : "layout",
                    name.c_str(), hex(e.offset).c_str(), hex(e.size).c_str(), keep ? ", kept by the BIOS" : "");
    }
    std::string error;
    const std::optional<sim::HoleAnswer> answer = sim::readHoleAnswer(board.description, error);
    static const char* const kModes[] = {"preserve", "stop", "protect", "none"};
    if (answer)
        std::printf("hole answer %s%s%s\n", kModes[static_cast<int>(answer->mode)], answer->text.empty() ? "" : ", text: ",
                    answer->text.c_str());
}

/// The ME record and the EC programming service the BIOS offers, and what the EC holds.
void showFirmwareServices(const sim::Board& board) {
    const json bios = board.description.value("bios", json::object());
    if (bios.is_object() && bios.contains("me") && bios["me"].is_object()) {
        const json& me = bios["me"];
        auto field = [&](const char* key) { return me.contains(key) && me[key].is_string() ? me[key].get<std::string>() : std::string("0x0"); };
        std::printf("ME          area %s to %s, Ignition firmware %s, BIOS region %s, version %s%s\n", field("start").c_str(),
                    field("end").c_str(), field("ignition").c_str(), field("biosSize").c_str(),
                    me.contains("version") && me["version"].is_string() ? me["version"].get<std::string>().c_str() : "any",
                    me.value("readBack", true) ? "" : ", not read back");
    }
    if (!board.ecMemory.empty()) {
        std::size_t used = board.ecMemory.size();
        while (used > 0 && board.ecMemory[used - 1] == 0xFF) --used;
        std::printf("EC service  %zu KB, ec.bin holds %s bytes before its erased end\n", board.ecMemory.size() / 1024,
                    hex(used).c_str());
    }
}

int show(const std::vector<std::string>& args) {
    if (args.empty()) return fail("show needs a directory");
    const std::string& directory = args[0];
    std::vector<std::uint8_t> oldImage, newImage;
    bool compare = false;
    // the options come in pairs: --old FILE, --new FILE
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if ((args[i] != "--old" && args[i] != "--new") || i + 1 == args.size()) return fail("unknown argument " + args[i]);
        std::vector<std::uint8_t>& image = args[i] == "--old" ? oldImage : newImage;
        if (!readFile(args[i + 1], image)) return fail("cannot read " + args[i + 1]);
        compare = true;
    }
    std::unique_ptr<sim::Board> board = open(directory);
    if (!board) return 1;
    const sim::FlashChip& flash = board->flash;
    std::printf("board       %s\n", directory.c_str());
    std::printf("flash       %s bytes, %zu blocks\n", hex(flash.size()).c_str(), flash.blocks().size());
    for (std::size_t i = 0; i < flash.blocks().size(); ++i)
        std::printf("  block %-3zu %s size %s\n", i, hex(flash.blocks()[i].offset).c_str(),
                    hex(flash.blocks()[i].size).c_str());
    std::printf("SMI port    %s\n", hex(board->smiPort).c_str());
    std::printf("runtime     %s size %s\n", hex(board->runtimeBase).c_str(), hex(board->runtimeSize).c_str());
    if (board->bios) {
        const sim::BiosConfig& bios = board->bios->config;
        std::printf("BIOS        \"$ASF\" at F000:%04X, frame version %s, boot block %s in %u blocks\n",
                    static_cast<unsigned>(bios.asfOffset), hex(bios.frameVersion).c_str(), hex(bios.bootBlockSize).c_str(),
                    static_cast<unsigned>(bios.bootBlockBlocks));
        std::printf("NVRAM       %s size %s\n", hex(bios.nvramOffset).c_str(), hex(bios.nvramSize).c_str());
        if (bios.ec)
            std::printf("EC          %s size %s, reserved %s at %s, flags %s\n", hex(bios.ec->offset).c_str(),
                        hex(bios.ec->size).c_str(), hex(bios.ec->reservedSize).c_str(), hex(bios.ec->split).c_str(),
                        hex(bios.ec->flags).c_str());
        if (bios.descriptor)
            std::printf("descriptor  %s size %s, flags %s\n", hex((*bios.descriptor)[1]).c_str(),
                        hex((*bios.descriptor)[2]).c_str(), hex((*bios.descriptor)[0]).c_str());
        showLayout(*board);
        showFirmwareServices(*board);
    } else {
        std::printf("BIOS        none\n");
    }
    std::printf("CMOS\n");
    printRows(board->cmos.data(), board->cmos.size());
    std::string error;
    if (std::optional<sim::CmosDefaultImages> images = sim::readCmosDefaultImages(board->description, error)) {
        std::printf("CMOS defaults \"$SDM\", %s bytes\n", hex(images->optimal.size()).c_str());
        std::printf("  optimal\n");
        printRows(images->optimal.data(), images->optimal.size());
        std::printf("  failsafe\n");
        printRows(images->failsafe.data(), images->failsafe.size());
    }
    std::printf("%s", sim::describeNvramAndMa(*board).c_str());
    std::printf("operations  %zu\n", sim::readBoardLog(base::pathFromUtf8(directory), "ops.log").size());
    if (compare) showState(*board, oldImage, newImage);
    std::printf("description\n%s\n", board->description.dump(2).c_str());
    return 0;
}

int ops(const std::string& directory) {
    std::unique_ptr<sim::Board> board = open(directory);
    if (!board) return 1;
    for (const std::string& line : sim::readBoardLog(base::pathFromUtf8(directory), "ops.log")) std::printf("%s\n", line.c_str());
    return 0;
}

int smi(const std::string& directory) {
    std::unique_ptr<sim::Board> board = open(directory);
    if (!board) return 1;
    for (const std::string& line : sim::readBoardLog(base::pathFromUtf8(directory), "smi.log")) std::printf("%s\n", line.c_str());
    return 0;
}

int estimate(const std::vector<std::string>& args) {
    const orbsim::Estimate estimate =
        orbsim::estimateUpdate(base::pathFromUtf8(args[0]), std::vector<std::string>(args.begin() + 1, args.end()));
    if (!estimate.error.empty()) return fail(args[0] + ": " + estimate.error);
    std::fputs(orbsim::estimateText(estimate).c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = args[0];
    args.erase(args.begin());
    if (command == "create") return create(args);
    if (command == "show") return show(args);
    if (command == "estimate" && args.size() >= 2) return estimate(args);
    if (args.size() == 1) {
        if (command == "ops") return ops(args[0]);
        if (command == "smi") return smi(args[0]);
    }
    std::fputs(kUsage, stderr);
    return 2;
}
