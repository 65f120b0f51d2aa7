// The simulated BIOS's default options: it answers the default-configuration request (item
// 0x51) with the options its board description names, and logs each request's two masks.
#include <cctype>
#include <cstdio>
#include <string>

#include "base/byte_reader.h"
#include "options/default_config.h"
#include "sim/bios.h"
#include "sim/board.h"

namespace sim {
namespace {

// Registers a frame handler that reads a two-dword element, overwrites its second dword with a
// mask from the board description and reports whether the item was handled. attachBiosDefaults
// does nothing unless board.bios is already set and the description holds a defaults object. No
// parsed copy is kept: serveDefaults calls readBiosDefaults again per request, so it follows the
// board's current description.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::uint16_t serveDefaults(Board& board, FrameItem& item) {
    // Taken before anything else, so the service line sorts ahead of flash operations logged from
    // here on.
    const std::size_t mark = board.flash.log.size();
    const std::optional<BiosDefaults> defaults = readBiosDefaults(board.description);
    if (!defaults || item.count != 1 || item.elementSize != 8) {
        board.logService(mark, "bios defaults refused item");
        return 0;
    }
    // the 8-byte element was checked against the buffer by the dispatcher
    const std::uint32_t lock = base::load32le(item.elements, 0).value_or(0);
    const std::uint32_t given = base::load32le(item.elements, 4).value_or(0);
    std::string text = "bios defaults lock " + hex(lock) + " given " + hex(given);
    // The request is still logged, but status 0 and an untouched element tell the caller nobody
    // handled it.
    if (!defaults->answers) {
        board.logService(mark, text + " not-answered");
        return 0;
    }
    (void)base::store32le(item.elements, 4, defaults->mask);
    board.logService(mark, text + " answered " + hex(defaults->mask));
    return 1;
}

}  // namespace

// Nullopt means no defaults object at all. An empty object is different: it gives mask 0 with
// answers true, so requests are answered with no options set.
std::optional<BiosDefaults> readBiosDefaults(const nlohmann::json& description) {
    if (!description.is_object() || !description.contains("bios") || !description["bios"].is_object()) return std::nullopt;
    const nlohmann::json& bios = description["bios"];
    if (!bios.contains("defaults") || !bios["defaults"].is_object()) return std::nullopt;
    const nlohmann::json& d = bios["defaults"];
    BiosDefaults defaults;
    defaults.answers = d.value("answers", true);
    if (d.contains("mask")) {
        if (d["mask"].is_number_unsigned()) defaults.mask = d["mask"].get<std::uint32_t>();
        // Text goes through parseSize, so "0x10" gives 16; text that does not parse gives 0.
        if (d["mask"].is_string()) defaults.mask = static_cast<std::uint32_t>(parseSize(d["mask"].get<std::string>()).value_or(0));
    }
    // Named options are ORed onto the numeric mask, and unknown names add nothing. "/REBOOT" is
    // lowered to "/reboot", which matches the negation "/-reboot" with its first two characters
    // replaced by "/".
    if (d.contains("options") && d["options"].is_array()) {
        for (const nlohmann::json& name : d["options"]) {
            if (!name.is_string()) continue;
            const std::string wanted = lowerCase(name.get<std::string>());
            for (const options::NegatableOption& option : options::negatableOptions()) {
                // "/-reboot" names "/reboot"; /HOLE: and /NCB: have no negation, so no name here
                if (option.negation && wanted == "/" + std::string(option.negation + 2))
                    defaults.mask |= 1u << option.bit;
            }
        }
    }
    return defaults;
}

void attachBiosDefaults(Board& board) {
    if (board.bios && readBiosDefaults(board.description)) board.bios->handleItem(0x51, serveDefaults);
}

}  // namespace sim
