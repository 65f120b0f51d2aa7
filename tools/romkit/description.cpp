// JSON descriptions of ROM images: sizes, modules, blocks, holes, boot block and layout records.
//
// Data fields take one of: "text": "...", "hex": "00ff..", "fill": [byte, count],
// "random": [seed, count], "setup": { setup-data fields }. "filler": seed on the image fills its
// free space; "record": n on a block lists it in the n-th record 0x50 (from 0).
#include "tools/romkit/description.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace romkit {
namespace {

using nlohmann::json;

/// A key the description does not know would be ignored without a word, and a fixture written
/// with it would not hold what its author meant: refuse it.
void knownKeys(const json& j, std::initializer_list<std::string_view> keys, const char* where,
               bool dataKeys = false) {
    // These must match the keys that bytes() reads: a new data form has to be added in both
    // places, or descriptions using it are refused here.
    static constexpr std::string_view kDataKeys[] = {"text", "hex", "fill", "random", "setup"};
    // items() would also walk an array, giving indexes as keys, so the type is tested first to get
    // a clear message.
    if (!j.is_object()) throw std::runtime_error(std::string(where) + " must be an object");
    for (const auto& item : j.items()) {
        const std::string& key = item.key();
        // Data keys count as known only for callers that pass dataKeys, that is for objects later
        // handed to bytes().
        bool known = std::find(keys.begin(), keys.end(), key) != keys.end() ||
                     (dataKeys && std::find(std::begin(kDataKeys), std::end(kDataKeys), key) != std::end(kDataKeys));
        if (!known) throw std::runtime_error("unknown key \"" + key + "\" in " + where);
    }
}

// Reads an unsigned value that may be a JSON number or a string. JSON has no hexadecimal literals,
// so offsets are usually easier to give as strings. A missing key returns the fallback; a value of
// another type throws from the JSON library.
std::uint32_t number(const json& j, const char* key, std::uint32_t fallback) {
    if (!j.contains(key)) return fallback;
    const json& v = j.at(key);
    // Base 0 lets the prefix decide: "0x100" is 256, "100" is 100 and "010" is octal, so 8.
    if (v.is_string()) return static_cast<std::uint32_t>(std::stoul(v.get<std::string>(), nullptr, 0));
    return v.get<std::uint32_t>();
}

// Starts from the defaults of SetupPlan and replaces only what the description names, by passing
// the present value as the fallback.
SetupPlan setupPlan(const json& j) {
    knownKeys(j, {"last_register", "checksum_end", "layout_checksum", "excluded", "segments", "sds", "post"}, "setup");
    SetupPlan s;
    s.lastRegister = static_cast<std::uint16_t>(number(j, "last_register", s.lastRegister));
    s.checksumEnd = static_cast<std::uint16_t>(number(j, "checksum_end", s.checksumEnd));
    s.layoutChecksum = static_cast<std::uint8_t>(number(j, "layout_checksum", s.layoutChecksum));
    // The elements are converted by the JSON library and not by number(), so they must be plain
    // numbers; a string such as "0x20" throws.
    if (j.contains("excluded")) s.excluded = j.at("excluded").get<std::vector<std::uint16_t>>();
    if (j.contains("segments")) {
        // A given list replaces the default segments instead of adding to them, so an empty list
        // leaves none.
        s.segments.clear();
        for (const auto& seg : j.at("segments")) {
            knownKeys(seg, {"name", "present"}, "a setup segment");
            s.segments.push_back({seg.at("name").get<std::string>(), seg.value("present", true)});
        }
    }
    s.withSds = j.value("sds", true);
    s.withPost = j.value("post", true);
    return s;
}

// Turns the data keys of an object into bytes. The first key found in the order text, hex, fill,
// random, setup wins and the others are ignored; with none of them the result is empty, which is
// how a module or hole without data is described.
std::vector<std::uint8_t> bytes(const json& j) {
    std::vector<std::uint8_t> out;
    if (j.contains("text")) {
        std::string t = j.at("text").get<std::string>();
        out.assign(t.begin(), t.end());
    } else if (j.contains("hex")) {
        std::string h = j.at("hex").get<std::string>();
        // Two digits make one byte, so "00ff" gives 0x00 and 0xFF. An odd count would leave half a
        // byte at the end and is refused.
        if (h.size() % 2) throw std::runtime_error("odd hex string");
        for (std::size_t i = 0; i < h.size(); i += 2)
            out.push_back(static_cast<std::uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    } else if (j.contains("fill")) {
        // The description gives [byte, count] while assign takes the count first, hence the
        // swapped indexes: [255, 4] gives four bytes of 0xFF.
        out.assign(j.at("fill").at(1).get<std::size_t>(), j.at("fill").at(0).get<std::uint8_t>());
    } else if (j.contains("random")) {
        // The generator would stay at zero forever from a zero state, so the lowest bit is set.
        // Neighbouring seeds such as 2 and 3 therefore give the same bytes.
        std::uint32_t x = j.at("random").at(0).get<std::uint32_t>() | 1;
        out.resize(j.at("random").at(1).get<std::size_t>());
        for (auto& b : out) {
            // One xorshift32 step per byte, of which the low byte is kept. From seed 1 the state
            // goes to 0x2001, stays there after the right shift, and becomes 0x42021, so the first
            // byte is 0x21. Fixtures depend on this sequence, so changing a shift changes their
            // contents.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<std::uint8_t>(x);
        }
    } else if (j.contains("setup")) {
        out = buildSetupData(setupPlan(j.at("setup")));
    }
    return out;
}

/// The SMBIOS structures of an NVRAM record: each a type number (a structure with the strings
/// "QOR" and "ROM type N") or {type, handle, strings}, then the end-of-table structure.
std::vector<std::uint8_t> smbiosStructures(const json& list) {
    // For the plain entry 2 the bytes are 02 08 02 00 02 51 4F 52, then "QOR" and "ROM type 2",
    // each with its zero, and one more zero.
    std::vector<std::uint8_t> out;
    for (const auto& entry : list) {
        std::uint32_t type = 0, handle = 0;
        std::vector<std::string> strings;
        if (entry.is_object()) {
            knownKeys(entry, {"type", "handle", "strings"}, "an SMBIOS structure");
            type = number(entry, "type", 0);
            // Without a handle the type number serves as one, so two entries of the same type need
            // explicit handles to be told apart.
            handle = number(entry, "handle", type);
            if (entry.contains("strings")) strings = entry.at("strings").get<std::vector<std::string>>();
        } else {
            type = entry.get<std::uint32_t>();
            handle = type;
            strings = {"QOR", "ROM type " + std::to_string(type)};
        }
        // Checked before the bytes are cut out below, since a larger value would silently lose its
        // upper bits. The handle 0xFFFF is kept for the closing structure.
        if (type > 0xFF || handle >= 0xFFFF) throw std::runtime_error("an SMBIOS type is a byte, its handle below 0xFFFF");
        // type, formatted length, handle, four bytes of formatted data
        for (std::uint32_t b : {type, 8u, handle & 0xFF, handle >> 8, type, 0x51u, 0x4Fu, 0x52u}) out.push_back(static_cast<std::uint8_t>(b));
        for (const std::string& text : strings) {
            out.insert(out.end(), text.begin(), text.end());
            out.push_back(0);
        }
        // After a string, which already has its own terminator, this second zero makes the pair
        // that ends the string set.
        out.push_back(0);
    }
    out.insert(out.end(), {std::uint8_t{127}, std::uint8_t{4}, std::uint8_t{0xFF}, std::uint8_t{0xFF}, std::uint8_t{0}});
    return out;
}

// Reads one module for the main chain, a block or the extended boot block. The data keys stand
// beside the other fields in the same object, so the key check admits them too.
ModulePlan modulePlan(const json& j) {
    knownKeys(j,
              {"type", "id_low", "id_high", "attributes", "compress", "fragments", "link", "link_id_low",
               "link_id_high", "bad_checksum", "at", "in_chain", "fixed", "slot_by_ordinal", "slot"},
              "a module", true);
    ModulePlan m;
    m.type = static_cast<std::uint8_t>(number(j, "type", 0));
    m.idLow = static_cast<std::uint16_t>(number(j, "id_low", 0));
    m.idHigh = static_cast<std::uint16_t>(number(j, "id_high", 0));
    m.extraAttributes = static_cast<std::uint8_t>(number(j, "attributes", 0));
    m.data = bytes(j);
    m.compress = j.value("compress", false);
    // A count of 0 is harmless here: encode() raises it to 1.
    m.fragments = number(j, "fragments", 1);
    m.link = j.value("link", false);
    m.linkIdLow = static_cast<std::uint16_t>(number(j, "link_id_low", 0));
    m.linkIdHigh = static_cast<std::uint16_t>(number(j, "link_id_high", 0));
    m.badChecksum = j.value("bad_checksum", false);
    // Left unset when absent, because layOut() then puts the module right after the previous one.
    // An explicit 0 is a real position and not the same as no key.
    if (j.contains("at")) m.at = number(j, "at", 0);
    m.inChain = j.value("in_chain", true);
    m.fixed = j.value("fixed", false);
    m.slotByOrdinal = j.value("slot_by_ordinal", false);
    m.slot = static_cast<std::uint8_t>(number(j, "slot", 0));
    return m;
}

// Reads a list of modules under the given key. A missing key gives an empty list, and the order is
// kept because it becomes the order of the chain.
std::vector<ModulePlan> modules(const json& j, const char* key) {
    std::vector<ModulePlan> list;
    if (j.contains(key))
        for (const auto& m : j.at(key)) list.push_back(modulePlan(m));
    return list;
}

}  // namespace

// Checks the keys of each section before reading it, then copies the values into the plan. Only
// the form of the description is judged here; whether the parts fit into the image is decided by
// layOut() when it is built.
ImagePlan parseDescription(const std::string& text) {
    const json j = json::parse(text);
    knownKeys(j,
              {"size", "directory_offset", "pointers32", "header_offsets_flag", "modules", "rom_id_module",
               "flash_descriptor", "doubled", "layout", "boot_block", "blocks", "holes", "patches", "filler",
               "nvram_records"},
              "the image");
    ImagePlan s;
    // The plan's own default is the fallback, so a description without a size gets the one set in
    // ImagePlan.
    s.size = number(j, "size", s.size);
    s.directoryOffset = number(j, "directory_offset", 0);
    s.pointers32 = j.value("pointers32", false);
    s.headerOffsetsFlag = static_cast<std::uint8_t>(number(j, "header_offsets_flag", 0));
    s.modules = modules(j, "modules");
    // An optional text that layOut() turns into one more module at the end of the chain, after the
    // described ones.
    if (j.contains("rom_id_module")) s.romIdModule = j.at("rom_id_module").get<std::string>();
    s.flashDescriptor = j.value("flash_descriptor", false);
    s.doubled = j.value("doubled", false);
    // The presence of the key switches the filler on, not its value: a seed of 0 still fills the
    // free space.
    if (j.contains("filler")) s.fillSeed = number(j, "filler", 0);
    if (j.contains("layout")) {
        const json& l = j.at("layout");
        knownKeys(l,
                  {"version", "offsets_flag", "pointer_flags", "boot_block_record", "compress", "direct_links", "omit",
                   "names", "records"},
                  "the layout");
        // These fields stay unset unless given, since layOut() writes the version record, and the
        // record with the two flags, only when there is something to put in it.
        if (l.contains("version")) s.layout.version = l.at("version").get<std::string>();
        if (l.contains("offsets_flag")) s.layout.offsetsFlag = static_cast<std::uint8_t>(number(l, "offsets_flag", 0));
        if (l.contains("pointer_flags")) s.layout.pointerFlags = static_cast<std::uint8_t>(number(l, "pointer_flags", 0));
        s.layout.bootBlockRecord = l.value("boot_block_record", true);
        s.layout.compress = l.value("compress", true);
        s.layout.directLinks = l.value("direct_links", false);
        s.layout.omit = l.value("omit", false);
        if (l.contains("names"))
            for (const auto& n : l.at("names")) {
                knownKeys(n, {"kind", "index", "name"}, "a layout name");
                // The name is required and at() throws without it, while kind and index fall back
                // to 0.
                s.layout.names.push_back({static_cast<std::uint8_t>(number(n, "kind", 0)),
                                          static_cast<std::uint8_t>(number(n, "index", 0)), n.at("name").get<std::string>()});
            }
        if (l.contains("records"))
            for (const auto& r : l.at("records")) {
                knownKeys(r, {"type", "element_size", "count"}, "a layout record", true);
                // The element size and count are taken as written and not compared with the length
                // of the data, so a fixture can hold a record whose header disagrees with its
                // contents.
                s.layout.extraRecords.push_back({static_cast<std::uint8_t>(number(r, "type", 0)),
                                                 static_cast<std::uint8_t>(number(r, "element_size", 0)),
                                                 static_cast<std::uint8_t>(number(r, "count", 0)), bytes(r)});
            }
    }
    if (j.contains("boot_block")) {
        const json& b = j.at("boot_block");
        knownKeys(b, {"size", "rom_id", "checksum_tag", "bad_checksum", "extended_size", "extended_modules", "ma",
                      "ma_offset", "ma_length"},
                  "the boot block");
        if (b.contains("ma")) s.bootBlock.maData = bytes(b.at("ma"));
        s.bootBlock.maOffset = number(b, "ma_offset", s.bootBlock.maOffset);
        // Without this key layOut() works the length byte out from the data; giving it allows a
        // value that differs from the real length.
        if (b.contains("ma_length")) s.bootBlock.maLength = static_cast<std::uint8_t>(number(b, "ma_length", 0));
        s.bootBlock.size = number(b, "size", s.bootBlock.size);
        if (b.contains("rom_id")) s.bootBlock.romId = b.at("rom_id").get<std::string>();
        s.bootBlock.checksumTag = b.value("checksum_tag", true);
        s.bootBlock.badChecksum = b.value("bad_checksum", false);
        // Zero means no extended boot block: layOut() then writes no header for it and the
        // extended modules are not placed.
        s.bootBlock.extendedSize = number(b, "extended_size", 0);
        s.bootBlock.extendedModules = modules(b, "extended_modules");
    }
    if (j.contains("blocks"))
        for (const auto& b : j.at("blocks")) {
            knownKeys(b,
                      {"offset", "length", "attribute", "header", "modules", "slots", "bad_header_checksum",
                       "bad_block_checksum", "record"},
                      "a block");
            BlockPlan block;
            block.offset = number(b, "offset", 0);
            block.length = number(b, "length", 0);
            block.attribute = static_cast<std::uint8_t>(number(b, "attribute", 0));
            block.writeHeader = b.value("header", true);
            block.modules = modules(b, "modules");
            // The position in this array is the index of a module in the block and the value is
            // its slot; 0 means no slot record for that module, so [0, 5] names only the second
            // one.
            if (b.contains("slots")) block.slotsForModules = b.at("slots").get<std::vector<std::uint8_t>>();
            block.badHeaderChecksum = b.value("bad_header_checksum", false);
            block.badBlockChecksum = b.value("bad_block_checksum", false);
            // Blocks without the key go to the first record 0x50, the one that also lists the
            // holes.
            block.layoutRecord = static_cast<std::uint8_t>(number(b, "record", 0));
            s.blocks.push_back(std::move(block));
        }
    if (j.contains("holes"))
        for (const auto& h : j.at("holes")) {
            knownKeys(h, {"offset", "length", "attribute", "name"}, "a hole", true);
            HolePlan hole;
            hole.offset = number(h, "offset", 0);
            hole.length = number(h, "length", 0);
            // The attribute is also the byte the hole is filled with, so by default a hole looks
            // like erased flash.
            hole.attribute = static_cast<std::uint8_t>(number(h, "attribute", 0xFF));
            hole.data = bytes(h);
            hole.name = h.value("name", std::string());
            s.holes.push_back(std::move(hole));
        }
    if (j.contains("nvram_records")) {
        const json& n = j.at("nvram_records");
        knownKeys(n, {"offset", "records"}, "the NVRAM records");
        s.nvramRecordOffset = number(n, "offset", 0);
        if (n.contains("records"))
            for (const auto& r : n.at("records")) {
                knownKeys(r, {"type", "size", "smbios"}, "an NVRAM record", true);
                NvramRecordPlan record;
                record.type = static_cast<std::uint16_t>(number(r, "type", 0));
                // 16 is the size of the record's header alone, so a record that carries data must
                // state a larger size or the build stops.
                record.size = static_cast<std::uint16_t>(number(r, "size", 16));
                // The SMBIOS list takes precedence when a record also has one of the plain data
                // keys.
                record.data = r.contains("smbios") ? smbiosStructures(r.at("smbios")) : bytes(r);
                s.nvramRecords.push_back(std::move(record));
            }
    }
    if (j.contains("patches"))
        for (const auto& p : j.at("patches")) {
            knownKeys(p, {"offset"}, "a patch", true);
            // The order of the list matters: layOut() applies patches one after the other, and a
            // later one overwrites an earlier one where they overlap.
            s.patches.push_back({number(p, "offset", 0), bytes(p)});
        }
    return s;
}

}  // namespace romkit
