// The simulated BIOS's ROM-hole request (item 0x50), for both frame versions.
#include "sim/hole_service.h"

#include <algorithm>
#include <cstdio>

#include "base/byte_reader.h"
#include "sim/bios.h"
#include "sim/board.h"

namespace sim {
namespace {

using nlohmann::json;

// The two request words serveHoles accepts. Only this one makes it copy flash contents into the
// request's data.
constexpr std::uint32_t kPreserveWord = 8;
constexpr std::uint32_t kUpdateWord = 32;
constexpr std::size_t kFrameKilobyte = 1024;

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

/// The "keep" marks of the layout entries, in their order.
std::vector<bool> keptEntries(const json& description) {
    // Entry i of the result belongs to entry i of the layout. A description without a layout list
    // gives an empty result, which the caller treats as nothing kept.
    std::vector<bool> kept;
    const json* entries = nullptr;
    if (description.contains("bios") && description["bios"].is_object() && description["bios"].contains("layout") &&
        description["bios"]["layout"].is_object() && description["bios"]["layout"].contains("entries"))
        entries = &description["bios"]["layout"]["entries"];
    if (!entries || !entries->is_array()) return kept;
    // A malformed entry, or one without a boolean "keep", adds false instead of being skipped;
    // skipping it would shift the marks of all later entries.
    for (const json& entry : *entries)
        kept.push_back(entry.is_object() && entry.contains("keep") && entry["keep"].is_boolean() && entry["keep"].get<bool>());
    return kept;
}

// Runs from the frame dispatcher, which writes the returned status into the frame at offset 12.
// The description is read again on each request, so a change to it takes effect at the next one.
std::uint16_t serveHoles(Board& board, FrameItem& item) {
    const std::size_t mark = board.flash.log.size();
    std::string error;
    const HoleAnswer answer = readHoleAnswer(board.description, error).value_or(HoleAnswer{});
    const Bios& bios = *board.bios;
    // An entry is the answer byte, address at 1 and size at 5, 9 bytes in all; version 0x200 adds
    // the type at 9 and the data address at 10, making 14.
    const std::uint32_t entrySize = item.version == 0x200 ? 14 : 9;
    std::string text = "bios romhole word " + hex(item.requestWord) + " entries " + std::to_string(item.count);
    // In version 0x200 the element size comes from the frame itself. It must equal entrySize
    // before the loop steps by entrySize, or the subspans would leave item.elements.
    if (item.elementSize != entrySize || (item.requestWord != kPreserveWord && item.requestWord != kUpdateWord)) {
        board.logService(mark, text + " refused");
        return 0;
    }
    if (answer.mode == HoleAnswer::Mode::None) {
        board.logService(mark, text + " not-answered");
        return 0;
    }
    // Bit 0 says the request was answered. Preserve gives 1 | 4 = 5, and a text that fits raises
    // that to 0x15.
    std::uint16_t status = 1;
    if (answer.mode == HoleAnswer::Mode::Stop) status |= 0x02;
    if (answer.mode == HoleAnswer::Mode::Preserve) status |= 0x04;
    if (answer.mode == HoleAnswer::Mode::Protect) status |= 0x08;
    const std::vector<bool> kept = keptEntries(board.description);
    const std::vector<LayoutEntry>& layout = bios.config.layoutEntries;
    // A direct view of the cells, so the copies below add no read to the flash log and charge no
    // time.
    std::span<const std::uint8_t> flash = board.flash.contents();
    unsigned keptCount = 0, copied = 0;
    for (std::size_t i = 0; i < item.count; ++i) {
        std::span<std::uint8_t> entry = item.elements.subspan(i * entrySize, entrySize);
        // the elements were checked against the buffer by the dispatcher
        const std::uint32_t address = base::load32le(entry, 1).value_or(0);
        const std::uint32_t size = base::load32le(entry, 5).value_or(0);
        std::optional<std::size_t> match;
        // Address and size must both match exactly, and the first matching layout entry wins. The
        // sum is 64-bit, so a base near 4 GB plus an offset cannot wrap round to a low address. A
        // size of 0 matches nothing.
        for (std::size_t j = 0; j < layout.size() && !match; ++j)
            if (std::uint64_t{bios.flashBase} + layout[j].offset == address && layout[j].size == size && size != 0) match = j;
        // The marks come from the description and the layout from the BIOS configuration, so their
        // lengths may differ; an entry without a mark counts as not kept.
        const bool keep = match && *match < kept.size() && kept[*match];
        entry[0] = keep ? 1 : 0;
        keptCount += keep;
        // The 9-byte entry ends after the size, so the answer byte is all that can be written to
        // it.
        if (item.version != 0x200) continue;
        if (!match) {
            // the BIOS names no such area
            (void)base::store32le(entry, 5, 0);
            continue;
        }
        entry[9] = layout[*match].type;
        if (item.requestWord != kPreserveWord || !keep) continue;
        // the hole's current contents into its data, where the request put the image's (a
        // 9-byte entry of version 0x100 has no data address: 0 is no memory, skipped below)
        std::span<std::uint8_t> data = board.memory.range(base::load32le(entry, 10).value_or(0), size);
        const std::uint32_t offset = layout[*match].offset;
        // A data address outside memory or a hole outside the chip skips the copy only. The entry
        // stays marked as kept, so the log can read "kept 2 copied 1".
        if (data.empty() || offset > flash.size() || size > flash.size() - offset) continue;
        std::copy_n(flash.begin() + offset, size, data.begin());
        ++copied;
    }
    if (!answer.text.empty()) {
        // the text follows the frame, at its length field, within the frame's kilobyte (the
        // dispatcher saw the whole header)
        const std::size_t at = base::load16le(item.buffer, 6).value_or(0);
        const std::size_t end = std::min(item.buffer.size(), kFrameKilobyte);
        // The text may not start inside the elements just answered, and starting before end leaves
        // room for at least the terminating zero. If the place does not fit, the text is dropped
        // and bit 0x10 stays clear.
        if (at >= item.afterElements && at < end) {
            // One byte is held back for the zero: with at 1000 and end 1024, at most 23 characters
            // are copied and the zero goes to 1023 at the latest. Longer texts are cut.
            const std::size_t n = std::min(answer.text.size(), end - at - 1);
            std::copy_n(answer.text.begin(), n, item.buffer.begin() + static_cast<std::ptrdiff_t>(at));
            item.buffer[at + n] = 0;
            status |= 0x10;
        }
    }
    text += " kept " + std::to_string(keptCount);
    if (item.version == 0x200 && item.requestWord == kPreserveWord) text += " copied " + std::to_string(copied);
    board.logService(mark, text + " answered " + hex(status));
    return status;
}

}  // namespace

std::optional<HoleAnswer> readHoleAnswer(const json& description, std::string& error) {
    HoleAnswer answer;
    // No romHoles section is not an error: the default answer, Preserve without a text, is
    // returned. nullopt always comes with error set.
    if (!description.is_object() || !description.contains("bios") || !description["bios"].is_object() ||
        !description["bios"].contains("romHoles"))
        return answer;
    const json& holes = description["bios"]["romHoles"];
    if (!holes.is_object()) {
        error = "bios.romHoles is not an object";
        return std::nullopt;
    }
    // The mode and the text are independent, so a description may give a text alone and keep the
    // Preserve mode.
    if (holes.contains("answer")) {
        const std::string mode = holes["answer"].is_string() ? holes["answer"].get<std::string>() : "";
        if (mode == "preserve") answer.mode = HoleAnswer::Mode::Preserve;
        else if (mode == "stop") answer.mode = HoleAnswer::Mode::Stop;
        else if (mode == "protect") answer.mode = HoleAnswer::Mode::Protect;
        else if (mode == "none") answer.mode = HoleAnswer::Mode::None;
        else {
            error = "bios.romHoles.answer must be preserve, stop, protect or none";
            return std::nullopt;
        }
    }
    if (holes.contains("text")) {
        if (!holes["text"].is_string()) {
            error = "bios.romHoles.text is not a text";
            return std::nullopt;
        }
        answer.text = holes["text"].get<std::string>();
    }
    return answer;
}

bool attachHoleService(Board& board, std::string& error) {
    // The description is checked first, so a bad romHoles section fails even on a board that would
    // get no handler.
    if (!readHoleAnswer(board.description, error)) return false;
    // The layout must already be in the BIOS configuration at this point. Without layout entries
    // the call succeeds but registers nothing, and the dispatcher logs item 0x50 as not handled.
    if (board.bios && !board.bios->config.layoutEntries.empty()) board.bios->handleItem(0x50, serveHoles);
    return true;
}

}  // namespace sim
