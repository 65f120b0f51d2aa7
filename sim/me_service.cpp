// The simulated BIOS's ME request (item 0x55): which ME firmware updates it supports, the ME
// record it answers to sub-functions 0 and 3, and the begin and end steps; a board may lock
// its ME region against reads.
#include <cstdio>
#include <memory>
#include <string>

#include "base/byte_reader.h"
#include "sim/bios.h"
#include "sim/board.h"

namespace sim {
namespace {

using nlohmann::json;

// What the description's "me" object says. The defaults stand for keys it leaves out, so an empty
// object describes a board that supports both updates and lets its region be read.
struct MeConfig {
    std::uint32_t start = 0, ignition = 0, end = 0, biosSize = 0;
    bool versioned = false;  // the record carries "Ver0" and the version fields
    std::uint16_t major = 0, minor = 0, minimumBuild = 0;
    std::uint32_t versionOffset = 0x100;  // in the Ignition image; the entire image adds start
    bool ignitionUpdate = true, entireUpdate = true, readBack = true;
};

std::optional<std::uint64_t> numberOf(const json& object, const char* key) {
    if (!object.contains(key)) return std::nullopt;
    const json& field = object[key];
    // The library counts unsigned numbers as integers too, and one above the signed 64-bit range
    // turns negative here; the unsigned test below then picks it up. A truly negative number
    // passes neither test and gives nullopt.
    if (field.is_number_integer() && field.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(field.get<std::int64_t>());
    if (field.is_number_unsigned()) return field.get<std::uint64_t>();
    if (field.is_string()) return parseSize(field.get<std::string>());
    return std::nullopt;
}

/// "11.8" or "11.8.1500": major, minor and minimum build.
bool readVersion(const std::string& text, MeConfig& config) {
    unsigned major = 0, minor = 0, build = 0;
    char rest = 0;
    // The trailing %c catches leftovers after the build: "11.8" converts 2 fields, "11.8.1500" 3,
    // and "11.8.1500x" 4, which is refused.
    const int n = std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &build, &rest);
    if (n != 2 && n != 3) return false;
    if (major > 0xFFFF || minor > 0xFFFF || build > 0xFFFF) return false;
    // Nothing is stored until all the checks have passed, so a refused text leaves config as it
    // was, without a version.
    config.versioned = true;
    config.major = static_cast<std::uint16_t>(major);
    config.minor = static_cast<std::uint16_t>(minor);
    config.minimumBuild = static_cast<std::uint16_t>(n == 3 ? build : 0);
    return true;
}

std::optional<MeConfig> readMeConfig(const json& description) {
    if (!description.is_object() || !description.contains("bios") || !description["bios"].is_object()) return std::nullopt;
    const json& bios = description["bios"];
    if (!bios.contains("me") || !bios["me"].is_object()) return std::nullopt;
    const json& me = bios["me"];
    MeConfig config;
    auto take = [&](const char* key, std::uint32_t& value) {
        // A value that is missing, unreadable or wider than 32 bits leaves the default in place
        // and reports nothing.
        if (std::optional<std::uint64_t> n = numberOf(me, key); n && *n <= UINT32_MAX) value = static_cast<std::uint32_t>(*n);
    };
    take("start", config.start);
    take("ignition", config.ignition);
    take("end", config.end);
    take("biosSize", config.biosSize);
    take("versionOffset", config.versionOffset);
    if (me.contains("version") && me["version"].is_string()) (void)readVersion(me["version"].get<std::string>(), config);
    // value() uses its default only for a missing key; a key that is present but not a boolean
    // makes the library throw.
    config.ignitionUpdate = me.value("ignitionUpdate", true);
    config.entireUpdate = me.value("entireUpdate", true);
    config.readBack = me.value("readBack", true);
    return config;
}

// Answers in place: the reply overwrites the request's element. The configuration is read from the
// description on each call, and the returned status goes into the frame through the dispatcher.
std::uint16_t serveMe(Board& board, FrameItem& item) {
    const std::size_t mark = board.flash.log.size();
    const std::optional<MeConfig> config = readMeConfig(board.description);
    // Exactly one 38-byte element is required. This is what makes body[1] valid and gives the
    // record below its room.
    if (!config || item.count != 1 || item.elementSize != 38) {
        board.logService(mark, "bios me refused item");
        return 0;
    }
    std::span<std::uint8_t> body = item.elements;
    const std::uint8_t sub = body[1];
    if (sub > 5) {
        board.logService(mark, "bios me sub-function " + std::to_string(sub) + " refused");
        return 0;
    }
    // Sub-functions 0 to 2 concern the Ignition update and 3 to 5 the entire one. Those other than
    // 0 and 3 get only the support byte.
    const bool supported = sub < 3 ? config->ignitionUpdate : config->entireUpdate;
    body[0] = supported ? 1 : 0;
    if (supported && (sub == 0 || sub == 3)) {
        base::ByteWriter record;
        // These fields take 2 + 4 * 4 = 18 bytes. The version part adds 20, which fills the
        // 38-byte element exactly, so a further field would run past it.
        record.u8(1).u8(sub).u32le(config->start).u32le(config->ignition).u32le(config->end).u32le(config->biosSize);
        if (config->versioned) {
            // the offset is the version record's place in the image the update writes
            const std::uint32_t offset = sub == 3 ? config->start + config->versionOffset : config->versionOffset;
            record.text("Ver0").u32le(offset).fill(4, 0).u16le(config->major).u16le(config->minor).fill(2, 0);
            record.u16le(config->minimumBuild);
        }
        const std::span<const std::uint8_t> bytes = record.data();
        // A record without a version covers only 18 bytes; clearing first keeps the request's old
        // bytes out of the other 20.
        std::fill(body.begin() + 2, body.end(), std::uint8_t{0});
        std::copy(bytes.begin(), bytes.end(), body.begin());
    }
    board.logService(mark, "bios me sub-function " + std::to_string(sub) + (supported ? " supported" : " not-supported"));
    // An unsupported update still returns 1, because the request was answered; body[0] carries the
    // refusal. 0 is kept for malformed items and unknown sub-functions.
    return 1;
}

}  // namespace

// The board's BIOS must exist before this call. Without it, or without a "me" object, nothing is
// registered.
void attachMeService(Board& board) {
    if (!board.bios) return;
    const std::optional<MeConfig> config = readMeConfig(board.description);
    if (!config) return;
    board.bios->handleItem(0x55, serveMe);
    if (!config->readBack) {
        // The limits are copied into the predicate, so later changes to the description move the
        // answers of serveMe but not this lock.
        const std::uint32_t start = config->start, end = config->end;
        board.bios->refusesRead = [start, end](std::uint32_t offset, std::uint32_t length) {
            // True when the read overlaps the range from start up to but not including end. With
            // 0x1000 and 0x3000, a 1 KB read at 0xC00 ends at 0x1000 and passes, one at 0x2C00 is
            // refused, and one at 0x3000 passes. The 64-bit sum cannot wrap.
            return offset < end && std::uint64_t{offset} + length > start;
        };
    }
}

}  // namespace sim
