// The board's SMBIOS structures, NVRAM-held CMOS contents and "$MA" record: read from the
// description, written into the flash, and told back.
#include "sim/nvram_contents.h"

#include <algorithm>
#include <cstdio>

#include "base/byte_reader.h"
#include "sim/bios.h"
#include "sim/board.h"

namespace sim {
namespace {

using nlohmann::json;

// Turns the SMBIOS, CMOS and "$MA" fields of the description into bytes, and tells what the flash
// really holds. readNvramContents checks the fields and fills an NvramContents; smbiosData and
// nvramCmosData build the record bodies from it, and writeNvramRecords places them in the record
// area. writeMaRecord edits the boot block at the end of the flash and then corrects its checksum.
// describeNvramAndMa parses the flash bytes and not the NvramContents, so a change to the written
// layout needs the same change in the parser.
constexpr std::uint32_t kHeader = 16;

// A multiple of 16 stays as it is: 32 gives 32, while 33 gives 48.
std::uint32_t roundUp16(std::uint32_t n) { return (n + 15) / 16 * 16; }

// Negative numbers, fractions, booleans, null, lists and objects give nullopt; a text is left to
// parseSize.
std::optional<std::uint64_t> numberOf(const json& field) {
    if (field.is_number_unsigned()) return field.get<std::uint64_t>();
    if (field.is_number_integer() && field.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(field.get<std::int64_t>());
    if (field.is_string()) return parseSize(field.get_ref<const std::string&>());
    return std::nullopt;
}

// An odd number of digits is refused, and an empty text gives an empty vector rather than nullopt.
std::optional<std::vector<std::uint8_t>> hexBytes(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        // sscanf alone would take a blank or a sign as part of the number, as in " 5" or "+5", so
        // both characters are tested as well.
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1 || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

/// The boot block without its extended part ("QOREBBLK" and its length at offset 12).
std::span<std::uint8_t> bootBlockProper(std::span<std::uint8_t> bootBlock) {
    if (bootBlock.size() >= 16 && std::equal(bootBlock.begin(), bootBlock.begin() + 8, "QOREBBLK")) {
        const std::uint32_t extended = base::load32le(bootBlock, 12).value_or(0);  // 16 bytes at least
        if (extended < bootBlock.size()) return bootBlock.subspan(extended);
    }
    return bootBlock;
}

// The checksum dword follows a "$BCS" tag; without the tag it is taken to lie 176 bytes before the
// end. A block too short for that has no position.
std::optional<std::size_t> checksumPosition(std::span<const std::uint8_t> proper) {
    for (std::size_t i = 0; i + 8 <= proper.size(); ++i)
        if (base::tagAt(proper, i, "$BCS")) return i + 4;
    if (proper.size() < 176) return std::nullopt;
    return proper.size() - 176;
}

// The sum wraps at 32 bits, and one to three bytes left over at the end are not counted.
std::uint32_t dwordSum(std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    // every dword read lies inside the data (the loop's bound)
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) sum += base::load32le(data, i).value_or(0);
    return sum;
}

// The span points into the vector, so writes through it change the image, and it must not be used
// once the vector is resized or gone. A configured size above the flash size is cut to the flash.
std::span<std::uint8_t> bootBlockOf(std::vector<std::uint8_t>& flash, std::uint32_t bootBlockSize) {
    const std::size_t size = std::min<std::size_t>(bootBlockSize, flash.size());
    return std::span(flash).last(size);
}

/// The first "$MA" of the boot block when its length byte leaves room for it.
std::optional<std::size_t> maRecordAt(std::span<const std::uint8_t> bootBlock) {
    for (std::size_t i = 0; i + 4 <= bootBlock.size(); ++i) {
        if (!base::tagAt(bootBlock, i, "$MA")) continue;
        const std::uint8_t length = bootBlock[i + 3];
        // The length byte counts the tag and itself, so 6 data bytes make it 10 and 4 is the
        // least. A bad length ends the search; later tags are not tried.
        if (length < 4 || length > bootBlock.size() - i) return std::nullopt;
        return i;
    }
    return std::nullopt;
}

std::string hexLine(std::span<const std::uint8_t> bytes) {
    std::string line;
    for (std::uint8_t b : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X ", b);
        line += text;
    }
    if (!line.empty()) line.pop_back();
    return line;
}

/// The SMBIOS types of a record's used bytes, read as the BIOS lays them out.
std::string smbiosTypes(std::span<const std::uint8_t> record) {
    std::string types;
    std::size_t at = kHeader;
    // the handle lies inside the 4 bytes the bound holds
    while (at + 4 <= record.size() && base::load16le(record, at + 2).value_or(0) != 0xFFFF) {
        types.append(" ").append(std::to_string(record[at]));
        // Byte 1 is the length of the formatted part; the strings begin right behind it.
        std::size_t end = at + record[at + 1];
        // Each pass skips one string and its zero, and a zero where a string would start ends the
        // list. For 41 42 00 00 the first pass stops on the second zero, and the next structure
        // begins one byte later. A structure without strings has just that one zero.
        while (end < record.size() && record[end] != 0) {
            while (end < record.size() && record[end] != 0) ++end;
            ++end;
        }
        at = end + 1;
    }
    return types.empty() ? " none" : types;
}

}  // namespace

std::uint32_t NvramContents::recordBytes() const {
    // Must give the same sizes as writeNvramRecords lays out. One structure of type 1 with the
    // default strings has 39 bytes, the end structure 5, the header 16: 60, rounded up to 64.
    // Without structures the record is a header and 16 filler bytes. The event log is not counted.
    const std::uint32_t smbiosRecord = smbios.empty() ? 32 : roundUp16(kHeader + static_cast<std::uint32_t>(smbiosData(smbios).size()));
    return smbiosRecord + (cmosSize ? roundUp16(kHeader + *cmosSize) : 0);
}

bool readNvramContents(const json& bios, NvramContents& contents, std::string& error) {
    if (bios.contains("ma") && !bios["ma"].is_null()) {
        const json& ma = bios["ma"];
        std::optional<std::vector<std::uint8_t>> data = ma.is_string() ? hexBytes(ma.get<std::string>()) : std::nullopt;
        // The length byte of the record holds data plus 4, so 251 is the most it can express.
        if (!data || data->size() > 0xFB) {
            error = "bios.ma is not a text of up to 251 bytes in hexadecimal digits";
            return false;
        }
        contents.maData = std::move(data);
    }
    // An nvramRecords that is missing or not an object is no error. The "ma" field has been read
    // by now, as it does not depend on this one.
    if (!bios.contains("nvramRecords") || !bios["nvramRecords"].is_object()) return true;
    const json& records = bios["nvramRecords"];
    if (records.contains("smbios")) {
        const json& list = records["smbios"];
        if (!list.is_array()) {
            error = "bios.nvramRecords.smbios is not a list of SMBIOS types";
            return false;
        }
        for (const json& entry : list) {
            SmbiosStructureText structure;
            // An entry is either a bare type or an object with a "type". An object without one
            // reaches numberOf whole, which gives nullopt and so the error below.
            std::optional<std::uint64_t> type = entry.is_object() && entry.contains("type") ? numberOf(entry["type"]) : numberOf(entry);
            if (!type || *type > 0xFF) {
                error = "bios.nvramRecords.smbios holds a type that is not a number from 0 to 255";
                return false;
            }
            structure.type = static_cast<std::uint8_t>(*type);
            // The type serves as handle and fills the default strings until the entry gives its
            // own.
            structure.handle = structure.type;
            structure.strings = {"QOR", "SIM BOARD type " + std::to_string(*type), "SN-SIM-" + std::to_string(*type)};
            if (entry.is_object()) {
                if (entry.contains("handle")) {
                    std::optional<std::uint64_t> handle = numberOf(entry["handle"]);
                    // 0xFFFF is kept for the end structure; a structure with that handle would cut
                    // the list short when it is read back.
                    if (!handle || *handle >= 0xFFFF) {
                        error = "bios.nvramRecords.smbios holds a handle that is not a number below 0xFFFF";
                        return false;
                    }
                    structure.handle = static_cast<std::uint16_t>(*handle);
                }
                if (entry.contains("strings")) {
                    if (!entry["strings"].is_array()) {
                        error = "bios.nvramRecords.smbios holds strings that are not a list of texts";
                        return false;
                    }
                    // A given list replaces the defaults entirely, and an empty list leaves the
                    // structure without strings.
                    structure.strings.clear();
                    for (const json& text : entry["strings"]) {
                        // Strings are stored zero-terminated and an empty one ends the list, so an
                        // empty text or a zero inside one would shift everything read after it.
                        if (!text.is_string() || text.get<std::string>().empty() ||
                            text.get<std::string>().find('\0') != std::string::npos) {
                            error = "bios.nvramRecords.smbios holds a string that is not a text";
                            return false;
                        }
                        structure.strings.push_back(text.get<std::string>());
                    }
                }
            }
            contents.smbios.push_back(std::move(structure));
        }
    }
    if (records.contains("cmos")) {
        const json& cmos = records["cmos"];
        // Booleans are handled first because numberOf gives nullopt for them; false leaves the
        // size unset, so no CMOS record is made.
        if (cmos.is_boolean()) {
            if (cmos.get<bool>()) contents.cmosSize = 128;
        } else if (std::optional<std::uint64_t> size = numberOf(cmos); size && *size >= 1 && *size <= 0x800) {
            contents.cmosSize = static_cast<std::uint16_t>(*size);
        } else {
            error = "bios.nvramRecords.cmos is not true, false or a size from 1 to 2048";
            return false;
        }
    }
    // Size and used length are 16-bit fields in the record header, and this limit keeps both in
    // range. It can only be tested once both lists are read. On this and every other failure,
    // contents may already be partly filled.
    if (contents.recordBytes() > 0xF000) {
        error = "bios.nvramRecords.smbios holds more than a record can";
        return false;
    }
    return true;
}

std::vector<std::uint8_t> smbiosData(const std::vector<SmbiosStructureText>& structures) {
    std::vector<std::uint8_t> out;
    for (const SmbiosStructureText& s : structures) {
        // type, formatted length, handle, then four bytes of the formatted part
        const std::uint8_t formatted[] = {s.type, 8, static_cast<std::uint8_t>(s.handle), static_cast<std::uint8_t>(s.handle >> 8),
                                          s.type, 0x53, 0x49, 0x4D};
        out.insert(out.end(), std::begin(formatted), std::end(formatted));
        for (const std::string& text : s.strings) {
            out.insert(out.end(), text.begin(), text.end());
            out.push_back(0);
        }
        // This zero closes the string list and is written even when there are no strings, as
        // smbiosTypes counts on it.
        out.push_back(0);
    }
    // The end structure: type 127, length 4, handle 0xFFFF and an empty string list.
    out.insert(out.end(), {std::uint8_t{127}, std::uint8_t{4}, std::uint8_t{0xFF}, std::uint8_t{0xFF}, std::uint8_t{0}});
    return out;
}

std::vector<std::uint8_t> nvramCmosData(std::uint16_t size) {
    std::vector<std::uint8_t> data(size);
    // A fixed pattern cut to 8 bits: 0x31, 0x38, 0x3F and so on; byte 30 is 0x31 + 210 = 0x103,
    // stored as 0x03.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x31 + i * 7);
    return data;
}

void writeMaRecord(Board& board, std::span<const std::uint8_t> data) {
    if (!board.bios) return;
    // The change is made on a copy of the whole flash, which is loaded back in one piece at the
    // end.
    std::vector<std::uint8_t> image(board.flash.contents().begin(), board.flash.contents().end());
    std::span<std::uint8_t> bootBlock = bootBlockOf(image, board.bios->config.bootBlockSize);
    const std::size_t length = 4 + data.size();
    std::optional<std::size_t> at = maRecordAt(bootBlock);
    // The place of the present record is used again if the new one fits between there and the end
    // of the block. Otherwise it goes 0x300 bytes before the end, and a block smaller than that is
    // left unchanged.
    if (!at || length > bootBlock.size() - *at) {
        if (bootBlock.size() < 0x300) return;
        at = bootBlock.size() - 0x300;
    }
    std::copy_n("$MA", 3, bootBlock.begin() + *at);
    // The byte holds at most 255, so data must not exceed 251 bytes; readNvramContents sees to
    // that for the description.
    bootBlock[*at + 3] = static_cast<std::uint8_t>(length);
    std::copy(data.begin(), data.end(), bootBlock.begin() + *at + 4);
    std::span<std::uint8_t> proper = bootBlockProper(bootBlock);
    // The field is set to zero first so that its old value does not enter the sum, then gets the
    // negated sum. If the other dwords add up to 0x12345678, it becomes 0xEDCBA988 and the total
    // wraps to 0. This must follow the record's bytes, which may lie in the summed part.
    if (std::optional<std::size_t> position = checksumPosition(proper)) {
        (void)base::store32le(proper, *position, 0);
        (void)base::store32le(proper, *position, 0u - dwordSum(proper));
    }
    (void)board.flash.load(image);
    // Comes after the load, so that it runs on the changed flash.
    board.shadowBios();
}

std::string describeNvramAndMa(const Board& board) {
    if (!board.bios) return {};
    const BiosConfig& c = board.bios->config;
    // A copy, because bootBlockOf needs a vector it may hand out for writing.
    std::vector<std::uint8_t> flash(board.flash.contents().begin(), board.flash.contents().end());
    std::string text;
    char line[1024];  // an MA record of 251 bytes fits
    if (c.nvramSize != 0 && base::fitsIn(flash.size(), c.nvramRecordAddress, c.nvramRecordLength)) {
        std::span<const std::uint8_t> area = std::span(flash).subspan(c.nvramRecordAddress, c.nvramRecordLength);
        std::snprintf(line, sizeof line, "NVRAM records at 0x%X, 0x%X bytes\n", static_cast<unsigned>(c.nvramRecordAddress),
                      static_cast<unsigned>(c.nvramRecordLength));
        text += line;
        // Both grow by each record's size; sum is what the next header must state as its running
        // offset.
        std::size_t at = 0, sum = 0;
        for (;;) {
            const auto type = base::load16le(area, at), size = base::load16le(area, at + 4),
                       running = base::load16le(area, at + 6), used = base::load16le(area, at + 8);
            // An area filled with 0xFF ends the walk here, since 0xFFFF is not the expected
            // running offset. running needs no test of its own: it lies before used, so it was
            // readable if used was. The lower limit on size also makes each pass move forward.
            if (!type || !used || !size || *size < kHeader || *running != sum || *used < kHeader || sum + *size >= area.size())
                break;
            std::string what;
            // Cut to the smaller of used and size, so a wrong used length cannot pull in the next
            // record. Both are at least 16, which keeps the header subtraction below from
            // wrapping.
            const std::span<const std::uint8_t> record = area.subspan(at, std::min<std::size_t>(*used, *size));
            if (*type == 1) what = "event log";
            if (*type == 5) what.append("SMBIOS types").append(smbiosTypes(record));
            if (*type == 0x82)
                what.append("CMOS data ")
                    .append(hexLine(record.subspan(kHeader, std::min<std::size_t>(8, record.size() - kHeader))))
                    .append(" ...");
            std::snprintf(line, sizeof line, "  0x%04zX type 0x%04X size 0x%04X used 0x%04X %s\n", at, *type, *size, *used,
                          what.c_str());
            text += line;
            sum += *size;
            at += *size;
        }
    }
    std::span<std::uint8_t> bootBlock = bootBlockOf(flash, c.bootBlockSize);
    std::span<std::uint8_t> proper = bootBlockProper(bootBlock);
    // The stored checksum makes the whole sum zero, so no position is needed to test it.
    const char* checksum = dwordSum(proper) == 0 ? "ok" : "bad";
    if (std::optional<std::size_t> ma = maRecordAt(bootBlock)) {
        // The record's place counted from the start of the flash, not of the boot block.
        const std::size_t offset = flash.size() - bootBlock.size() + *ma;
        // maRecordAt has checked that the length is at least 4 and stays in the block.
        const std::string data = hexLine(bootBlock.subspan(*ma + 4, bootBlock[*ma + 3] - 4u));
        std::snprintf(line, sizeof line, "MA record   at 0x%zX: %s\n", offset, data.c_str());
        text.append(line);
    } else {
        text.append("MA record   none\n");
    }
    std::snprintf(line, sizeof line, "boot block checksum %s\n", checksum);
    text.append(line);
    return text;
}

}  // namespace sim
