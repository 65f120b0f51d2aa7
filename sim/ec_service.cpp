// The simulated BIOS's EC programming service (item 0x54): enter and leave the programming
// mode, data packets written into the EC's own memory with their checksums checked, the size
// handshake of an EC of another design, and faults per packet. The EC's memory persists in
// the board directory as ec.bin.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "sim/bios.h"
#include "sim/board.h"

namespace sim {
namespace {

using nlohmann::json;

// Serves EC requests that arrive as frame items and writes the data they bring into
// board.ecMemory. attachEcService reads the settings, sizes the memory and registers a handler,
// which builds a short-lived EcService per item over a session and settings that outlast it. run
// checks the item's shape, serve picks the sub-function and packet does the writing. Entering must
// come before the packets, and each accepted packet lands right behind the previous one, so their
// order decides their addresses.
constexpr std::uint32_t kMarker = 0xFFFF55AA;
constexpr std::uint16_t kSuccess = 1;
constexpr std::uint16_t kCannotEnter = 4;
constexpr std::uint16_t kTransmitError = 32;
constexpr std::uint16_t kWriteFailed = 64;

// With packet 2 and times 1, the first valid attempt at the third packet fails and a resend goes
// through.
struct PacketFault {
    std::uint32_t packet = 0;  // counted from 0 in the order the packets are accepted
    // Stays 0 when the description gives no usable status, and 0 is not kSuccess.
    std::uint16_t status = 0;
    std::uint32_t times = UINT32_MAX;  // how many attempts at the packet it fails
};

struct EcServiceConfig {
    std::uint32_t size = 128 * 1024;
    std::uint16_t enterStatus = kSuccess, leaveStatus = kSuccess, sizeStatus = kSuccess;
    std::vector<PacketFault> faults;
};

std::optional<std::uint64_t> numberOf(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return std::nullopt;
    const json& field = object[key];
    if (field.is_number_integer() && field.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(field.get<std::int64_t>());
    // Unsigned values pass is_number_integer too, but one above INT64_MAX turns negative in the
    // signed read above and is picked up here.
    if (field.is_number_unsigned()) return field.get<std::uint64_t>();
    if (field.is_string()) return parseSize(field.get<std::string>());
    return std::nullopt;
}

// Nothing is returned only when there is no ecService object. A field that is missing, malformed
// or out of range keeps its default and raises no error.
std::optional<EcServiceConfig> readEcServiceConfig(const json& description) {
    if (!description.is_object() || !description.contains("bios") || !description["bios"].is_object()) return std::nullopt;
    const json& bios = description["bios"];
    if (!bios.contains("ecService") || !bios["ecService"].is_object()) return std::nullopt;
    const json& ec = bios["ecService"];
    EcServiceConfig config;
    // Accepts 1 byte to 64 MiB.
    if (std::optional<std::uint64_t> size = numberOf(ec, "size"); size && *size > 0 && *size <= (64u << 20))
        config.size = static_cast<std::uint32_t>(*size);
    auto status = [&](const char* key, std::uint16_t& value) {
        if (std::optional<std::uint64_t> n = numberOf(ec, key); n && *n <= 0xFFFF) value = static_cast<std::uint16_t>(*n);
    };
    status("enterStatus", config.enterStatus);
    status("leaveStatus", config.leaveStatus);
    status("sizeStatus", config.sizeStatus);
    if (ec.contains("faults") && ec["faults"].is_array()) {
        for (const json& f : ec["faults"]) {
            // An entry with no usable fields is still added: its defaults make packet 0 fail on
            // its attempts with status 0.
            PacketFault fault;
            if (std::optional<std::uint64_t> n = numberOf(f, "packet"); n && *n <= UINT32_MAX) fault.packet = static_cast<std::uint32_t>(*n);
            if (std::optional<std::uint64_t> n = numberOf(f, "status"); n && *n <= 0xFFFF) fault.status = static_cast<std::uint16_t>(*n);
            if (std::optional<std::uint64_t> n = numberOf(f, "times"); n && *n <= UINT32_MAX) fault.times = static_cast<std::uint32_t>(*n);
            config.faults.push_back(fault);
        }
    }
    return config;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

/// What the service keeps between the requests of one run.
struct EcSession {
    // Set by enter and cleared by leave; packets are turned down while it is false.
    bool programming = false;
    std::uint32_t position = 0;  // where the next packet goes in the EC's memory
    // Also the number of the next packet, so a packet that failed keeps its number when it is sent
    // again.
    std::uint32_t accepted = 0;  // packets written so far
    std::map<std::uint32_t, std::uint32_t> attempts;  // per packet number
};

// Holds only references, so the board, item, session and settings must outlive it.
class EcService {
public:
    EcService(Board& board, FrameItem& item, EcSession& session, const EcServiceConfig& config)
        : board_(board), item_(item), session_(session), config_(config) {}

    // Returns 1 once a status is stored in the item, even a failure status, and 0 when the item is
    // refused and gets none.
    std::uint16_t run() {
        const std::size_t mark = board_.flash.log.size();
        // The 11 bytes are the sub-function at 0, the status at 1, the checksum at 3 and the
        // length at 7.
        if (item_.count != 1 || item_.elementSize != 11) {
            board_.logService(mark, "bios ec refused item");
            return 0;
        }
        std::span<std::uint8_t> body = item_.elements;
        const std::uint8_t sub = body[0];
        std::string text;
        std::optional<std::uint16_t> status = serve(sub, body, text);
        if (!status) {
            board_.logService(mark, "bios ec sub-function " + std::to_string(sub) + " refused");
            return 0;
        }
        (void)base::store16le(body, 1, *status);
        board_.logService(mark, "bios ec " + text + " status " + hex(*status));
        return 1;
    }

private:
    std::optional<std::uint16_t> serve(std::uint8_t sub, std::span<std::uint8_t> body, std::string& text) {
        // the 11-byte body (checked by run): its fields are always there
        const std::uint32_t length = base::load32le(body, 7).value_or(0);
        switch (sub) {
        case 1: {
            text = "enter";
            // the file header's value, when sent, follows the end marker
            if (std::optional<std::uint32_t> value = base::load32le(item_.buffer, item_.afterElements + 4); value && *value != 0)
                text += " value " + hex(*value);
            // A configured failure returns before the reset and the erase, so the old session and
            // memory stay as they were.
            if (config_.enterStatus != kSuccess) return config_.enterStatus;
            // The reset also clears the flag, so the flag has to be set after it.
            session_ = {};
            session_.programming = true;
            std::fill(board_.ecMemory.begin(), board_.ecMemory.end(), std::uint8_t{0xFF});
            return kSuccess;
        }
        case 2: return packet(body, length, text);
        case 4:
            text = "leave";
            // Cleared even when leaveStatus reports a failure.
            session_.programming = false;
            return config_.leaveStatus;
        case 8: {
            text = "size";
            // The answer goes into this same field, which must arrive as zero.
            if (length != 0) return kTransmitError;
            if (config_.sizeStatus != kSuccess) return config_.sizeStatus;
            // Rounds down: 128 * 1024 bytes give 128, and 1536 bytes give 1.
            const std::uint32_t kilobytes = static_cast<std::uint32_t>(board_.ecMemory.size() / 1024);
            (void)base::store32le(body, 7, kilobytes);
            // appended piece by piece: gcc 12 misreads the concatenation (-Wrestrict)
            text.append(" ").append(std::to_string(kilobytes)).append("K");
            return kSuccess;
        }
        default: return std::nullopt;
        }
    }

    // The checks run from mode to data, checksum, configured fault and space. Nothing is written
    // until they have passed, and the log text is built first so that failures name their packet
    // too.
    std::uint16_t packet(std::span<std::uint8_t> body, std::uint32_t length, std::string& text) {
        const std::uint32_t number = session_.accepted;
        text = "packet " + std::to_string(number) + " " + hex(session_.position) + " " + hex(length);
        if (!session_.programming) return kCannotEnter;
        // the packet's physical address stands where the end marker would
        const std::uint32_t address = base::load32le(item_.buffer, item_.afterElements).value_or(kMarker);
        // The marker in the address field means that no address was sent; a buffer too short to
        // hold one is treated the same way.
        std::span<std::uint8_t> data = address == kMarker ? std::span<std::uint8_t>{} : board_.memory.range(address, length);
        if (length == 0 || length % 4 != 0 || data.empty()) {
            text += " no-data";
            return kTransmitError;
        }
        // The request carries the complement of the sum: a sum of 3 is sent as 0xFFFFFFFC.
        if (~base::sumOfDwords(data) != base::load32le(body, 3).value_or(0)) {
            text += " checksum";
            return kTransmitError;
        }
        // Counted from 0, and only for packets with good data and checksum, so damaged ones do not
        // use up a fault's times. With times 2, attempts 0 and 1 fail and the next passes.
        const std::uint32_t attempt = session_.attempts[number]++;
        for (const PacketFault& fault : config_.faults)
            if (fault.packet == number && attempt < fault.times) {
                text += " fault";
                return fault.status;
            }
        // Comparing with the space left avoids adding position and length, which could overflow;
        // the first test keeps the subtraction from wrapping.
        if (session_.position > board_.ecMemory.size() || length > board_.ecMemory.size() - session_.position) {
            text += " past-end";
            return kWriteFailed;
        }
        std::copy(data.begin(), data.end(), board_.ecMemory.begin() + session_.position);
        // Moves on only after a successful write, so a resent packet goes to the same place.
        session_.position += length;
        ++session_.accepted;
        return kSuccess;
    }

    Board& board_;
    FrameItem& item_;
    EcSession& session_;
    const EcServiceConfig& config_;
};

}  // namespace

void attachEcService(Board& board) {
    if (!board.bios) return;
    std::optional<EcServiceConfig> config = readEcServiceConfig(board.description);
    if (!config) return;
    // Starts out erased; openBoardDirectory compares the size of ec.bin with this length.
    board.ecMemory.assign(config->size, 0xFF);
    auto session = std::make_shared<EcSession>();
    auto kept = std::make_shared<EcServiceConfig>(std::move(*config));
    // The handler shares ownership of session and kept, which keeps the references inside each
    // EcService valid.
    board.bios->handleItem(0x54, [session, kept](Board& b, FrameItem& item) -> std::uint16_t {
        return EcService(b, item, *session, *kept).run();
    });
}

}  // namespace sim
