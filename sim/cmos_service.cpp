// The simulated BIOS's CMOS-defaults interface: requests in the buffer whose physical address
// the SMI carries, served over the board's CMOS RAM.
#include "sim/cmos_service.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "base/byte_reader.h"
#include "sim/bios.h"
#include "sim/board.h"

namespace sim {
namespace {

using nlohmann::json;

// Turns the description's settings into two default images and a fault list, then answers SMI
// requests from them. Setup runs first and ends by attaching a handler that holds the state; from
// then on each SMI reads its request out of physical memory, moves bytes between the caller's
// buffer and the registers or images, and logs one line whether it succeeds or not. The state
// shared between calls is the call counters and the registers past the board's own 128.
constexpr std::uint8_t kCmosDefaultsSmi = 0x60;
// A register index inside the images; it equals the SMI command above only in value.
constexpr std::size_t kLayoutRegister = 0x60;

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Two digits per byte without separators, so 0x0A 0xFF becomes "0AFF", the form fromHex reads
// back.
std::string hexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

// Each pair of digits gets a "0x" prefix so that parseSize reads it as hexadecimal. Odd-length
// text is refused, while empty text yields an empty vector, not a failure.
std::optional<std::vector<std::uint8_t>> fromHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::optional<std::uint64_t> value = parseSize("0x" + text.substr(i, 2));
        if (!value) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*value));
    }
    return bytes;
}

/// A number field: a JSON number or a text such as "0x80".
std::optional<std::uint64_t> numberField(const json& object, const char* key) {
    // The const operator[] needs the key to exist, so callers check contains() first. Negative
    // numbers, fractions and other types end in nullopt.
    const json& field = object[key];
    if (field.is_number_unsigned()) return field.get<std::uint64_t>();
    if (field.is_number_integer() && field.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(field.get<std::int64_t>());
    if (field.is_string()) return parseSize(field.get_ref<const std::string&>());
    return std::nullopt;
}

// The pointer refers into the description and lasts only as long as that does. A missing or null
// field gives nullptr, but a field of another type is still returned, so the caller must check
// is_object().
const json* cmosDefaultsObject(const json& description) {
    if (!description.is_object() || !description.contains("bios") || !description["bios"].is_object()) return nullptr;
    const json& bios = description["bios"];
    if (!bios.contains("cmosDefaults") || bios["cmosDefaults"].is_null()) return nullptr;
    return &bios["cmosDefaults"];
}

/// The service's state for one run: its images, the registers beyond the board's 128, and how
/// often each function was called.
struct CmosService {
    std::uint16_t size = 0;
    CmosDefaultImages images;
    // Held only here and zeroed when the service is attached; unlike the board's cmos array,
    // saveBoardDirectory does not write it out.
    std::vector<std::uint8_t> extended;           // registers 128 to size - 1
    std::map<std::uint16_t, std::vector<std::uint32_t>> faults;  // function: calls that fail (0: all)
    std::map<std::uint16_t, std::uint32_t> calls;

    // The caller keeps r below size. Register 130, for example, is extended[2].
    std::uint8_t reg(const Board& board, std::size_t r) const {
        return r < Board::kCmosSize ? board.cmos[r] : extended[r - Board::kCmosSize];
    }
    void setReg(Board& board, std::size_t r, std::uint8_t v) {
        if (r < Board::kCmosSize)
            board.cmos[r] = v;
        else
            extended[r - Board::kCmosSize] = v;
    }
    // With the list {2} only the second call fails; a 0 anywhere in the list fails them all.
    bool failing(std::uint16_t function, std::uint32_t call) const {
        auto it = faults.find(function);
        if (it == faults.end()) return false;
        return std::any_of(it->second.begin(), it->second.end(), [&](std::uint32_t c) { return c == 0 || c == call; });
    }
};

// Answers 0 on success and 1 on refusal. The function number is the word at offset 0; functions 0
// to 2 take a data pointer at offset 2, while 4 and 9 take a word at offset 2 and the pointer at
// offset 4.
std::uint16_t serve(CmosService& service, Board& board, const SmiCall& call) {
    // Taken before any work, so the service line is listed ahead of flash operations logged from
    // here on.
    const std::size_t mark = board.flash.log.size();
    auto refuse = [&](const std::string& text) -> std::uint16_t {
        board.logService(mark, "bios cmos-defaults " + text);
        return 1;
    };
    std::span<std::uint8_t> request = board.memory.range(call.bufferPhysical, 6);
    if (request.empty()) return refuse("refused buffer");
    // the 6-byte request lies in memory (checked above): its fields are always there
    const std::uint16_t function = base::load16le(request, 0).value_or(0);
    const std::string name = "function " + std::to_string(function);
    // Counted after the buffer check and before the fault check: an unreadable request does not
    // advance the count, but a call failed on purpose or an unknown function does.
    const std::uint32_t count = ++service.calls[function];
    if (service.failing(function, count)) return refuse(name + " refused fault");
    const std::size_t size = service.size;

    switch (function) {
    case 0: {
        std::span<std::uint8_t> data = board.memory.range(base::load32le(request, 2).value_or(0), 2);
        if (!base::store16le(data, 0, service.size)) return refuse(name + " refused data-pointer");
        board.logService(mark, "bios cmos-defaults " + name + " size " + hex(service.size));
        return 0;
    }
    case 1:
    case 2: {
        std::span<std::uint8_t> data =
            board.memory.range(base::load32le(request, 2).value_or(0), static_cast<std::uint32_t>(size));
        // A configured size of 0 also ends here, since a span of no bytes is empty.
        if (data.empty()) return refuse(name + " refused data-pointer");
        // Goes register by register because the image is split between board.cmos and extended.
        // Function 2 stores the bytes as given and recomputes no checksum.
        for (std::size_t r = 0; r < size; ++r) {
            if (function == 1)
                data[r] = service.reg(board, r);
            else
                service.setReg(board, r, data[r]);
        }
        board.logService(mark, "bios cmos-defaults " + name + (function == 1 ? " read " : " write ") + hex(service.size) +
                                   " bytes");
        return 0;
    }
    case 4:
    case 9: {
        // The first check covered only 6 bytes; these functions read up to offset 7, so the longer
        // range is checked again.
        std::span<std::uint8_t> header = board.memory.range(call.bufferPhysical, 8);
        if (header.empty()) return refuse(name + " refused buffer");
        // the 8-byte header lies in memory (checked above)
        const std::uint16_t word = base::load16le(header, 2).value_or(0);
        const std::uint32_t pointer = base::load32le(header, 4).value_or(0);
        if (function == 4) {
            if (word > 1) return refuse(name + " refused selector " + hex(word));
            const std::vector<std::uint8_t>& image = word == 1 ? service.images.optimal : service.images.failsafe;
            std::span<std::uint8_t> data = board.memory.range(pointer, static_cast<std::uint32_t>(size));
            if (data.empty()) return refuse(name + " refused data-pointer");
            // Fits exactly, because setup guarantees both images hold size bytes. Only the
            // caller's buffer changes, not the registers.
            std::copy(image.begin(), image.end(), data.begin());
            board.logService(mark, "bios cmos-defaults " + name + (word == 1 ? " optimal " : " failsafe ") + hex(service.size) +
                                       " bytes");
            return 0;
        }
        // The upper bound keeps setReg inside extended. A shorter length is allowed: 0x40 loads
        // registers 0 to 0x3F and leaves the rest as they were.
        if (word == 0 || word > size) return refuse(name + " refused length " + hex(word));
        std::span<std::uint8_t> data = board.memory.range(pointer, word);
        if (data.empty()) return refuse(name + " refused data-pointer");
        for (std::size_t r = 0; r < word; ++r) service.setReg(board, r, data[r]);
        board.logService(mark, "bios cmos-defaults " + name + " load " + hex(word) + " bytes " + hexBytes(data));
        return 0;
    }
    default: return refuse(name + " refused unknown");
    }
}

}  // namespace

CmosDefaultImages builtInCmosDefaults(std::uint16_t size, std::uint8_t layout) {
    CmosDefaultImages images;
    for (std::size_t r = 0; r < size; ++r) {
        // the difference of the two, 2r - 0x6F, is odd: never 0
        images.optimal.push_back(static_cast<std::uint8_t>(r * 5 + 0x11));
        images.failsafe.push_back(static_cast<std::uint8_t>(r * 3 + 0x80));
    }
    for (std::vector<std::uint8_t>* image : {&images.optimal, &images.failsafe}) {
        std::vector<std::uint8_t>& bytes = *image;
        if (kLayoutRegister < bytes.size()) bytes[kLayoutRegister] = layout;
        // A smaller image cannot hold both checksum bytes, so it goes without one.
        if (bytes.size() < 0x30) continue;
        std::uint16_t sum = 0;
        // Thirty bytes add up to at most 7650, so 16 bits suffice. The optimal image sums to
        // 0x13DD, stored high byte first: 0x13 at 0x2E and 0xDD at 0x2F.
        for (std::size_t r = 0x10; r <= 0x2D; ++r) sum = static_cast<std::uint16_t>(sum + bytes[r]);
        bytes[0x2E] = static_cast<std::uint8_t>(sum >> 8);
        bytes[0x2F] = static_cast<std::uint8_t>(sum);
    }
    return images;
}

// An empty result has two meanings: with error untouched the description offers no interface, with
// error set its settings are wrong.
std::optional<CmosDefaultImages> readCmosDefaultImages(const json& description, std::string& error) {
    const json* object = cmosDefaultsObject(description);
    if (!object) return std::nullopt;
    if (!object->is_object()) {
        error = "bios.cmosDefaults is not an object";
        return std::nullopt;
    }
    std::uint64_t size = 128, layout = 0;
    // The fallbacks here and for layout lie one above the allowed maximum, so an unreadable field
    // fails the same range check as one that is too large.
    if (object->contains("size")) size = numberField(*object, "size").value_or(0x10000);
    if (object->contains("layout")) layout = numberField(*object, "layout").value_or(0x100);
    if (size > 0xFFFF || layout > 0xFF) {
        error = "bios.cmosDefaults: size or layout is out of range";
        return std::nullopt;
    }
    // Built first and then replaced key by key, so a description may give one image and keep the
    // other built in. A given image is taken as it is, without layout or checksum being filled in.
    CmosDefaultImages images = builtInCmosDefaults(static_cast<std::uint16_t>(size), static_cast<std::uint8_t>(layout));
    for (const auto& [key, image] : {std::pair{"optimal", &images.optimal}, {"failsafe", &images.failsafe}}) {
        if (!object->contains(key)) continue;
        const json& field = (*object)[key];
        std::optional<std::vector<std::uint8_t>> bytes =
            field.is_string() ? fromHex(field.get_ref<const std::string&>()) : std::nullopt;
        if (!bytes || bytes->size() != size) {
            error = std::string("bios.cmosDefaults.") + key + " is not hex text of size bytes";
            return std::nullopt;
        }
        *image = std::move(*bytes);
    }
    return images;
}

bool attachCmosDefaults(Board& board, std::string& error) {
    auto service = std::make_shared<CmosService>();
    std::optional<CmosDefaultImages> images = readCmosDefaultImages(board.description, error);
    if (!images) {
        // Tells the two empty results apart, which relies on the caller passing in an empty error.
        if (error.empty()) error = "bios.cmosDefaults is missing";
        return false;
    }
    service->size = static_cast<std::uint16_t>(images->optimal.size());
    service->images = std::move(*images);
    // The comparison keeps the unsigned subtraction from wrapping when size is below 128; a size
    // of 256 gives 128 extra registers.
    service->extended.assign(service->size > Board::kCmosSize ? service->size - Board::kCmosSize : 0, 0);
    const json& object = *cmosDefaultsObject(board.description);
    if (object.contains("faults")) {
        const json& faults = object["faults"];
        if (!faults.is_array()) {
            error = "bios.cmosDefaults.faults is not a list";
            return false;
        }
        for (const json& fault : faults) {
            // out of range stands for a field that is missing or not a number
            constexpr std::uint64_t kBad = UINT64_MAX;
            const bool isObject = fault.is_object();
            const std::uint64_t function =
                isObject && fault.contains("function") ? numberField(fault, "function").value_or(kBad) : kBad;
            // An absent call means 0, every call, whereas one that is present but unreadable
            // becomes kBad and is rejected below.
            const std::uint64_t call = isObject && fault.contains("call") ? numberField(fault, "call").value_or(kBad) : 0;
            if (function > 0xFFFF || call > 0xFFFFFFFF) {
                error = "bios.cmosDefaults.faults holds an entry that is not {function, call}";
                return false;
            }
            // Entries for the same function add up, so several separate calls of it can be made to
            // fail.
            service->faults[static_cast<std::uint16_t>(function)].push_back(static_cast<std::uint32_t>(call));
        }
    }
    // Attached last, so a rejected description leaves the dispatcher unchanged. The lambda shares
    // ownership of the service, which keeps the counters and extra registers alive between SMIs,
    // even if the handler is copied.
    board.smi.attach(kCmosDefaultsSmi, [service](Board& b, const SmiCall& call) { return serve(*service, b, call); });
    return true;
}

}  // namespace sim
