// The simulated BIOS's supervisor password: the state request and the check of a submitted
// password against the salted digest the board keeps.
#include "sim/password_service.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "base/byte_reader.h"
#include "sim/bios.h"
#include "sim/board.h"

namespace sim {
namespace {

using nlohmann::json;

// Answers the supervisor password request of the simulated BIOS and holds the SHA-256 it needs.
// attachPasswordService reads "bios.password" once and registers a handler for item 0x52 that
// keeps the settings and an attempt counter. Each request goes to servePassword, which either
// tells whether a password is set or hashes the submitted characters behind the salt and compares
// digests. passwordDescription makes the object that readPasswordConfig reads; both sides use
// saltedDigest, so old descriptions stop matching if its byte order changes. The table below holds
// one constant for each round and is used in order.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Mixes one block into the running state h in place; block must have 64 readable bytes.
void compress(std::array<std::uint32_t, 8>& h, const std::uint8_t* block) {
    std::uint32_t w[64];
    // SHA-256 reads its words high byte first, whatever the byte order of the host.
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
    // Stretches the 16 words of the block to 64, each made from four earlier ones; the additions
    // wrap at 32 bits on purpose.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The eighth working variable is called k because h is the state.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = k + s1 + choose + kRound[i] + w[i];
        const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // The shift runs from the last variable to the first so that each takes its neighbour's
        // old value; e must take d before d is overwritten. t1 and t2 were computed above from the
        // old values.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the earlier state, instead of replacing it, chains this block to those before it.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// Two lower-case digits for each byte and no separators, a form bytesOfHex reads back.
std::string hexOf(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(b));
        text += digits;
    }
    return text;
}

// Takes both letter cases; "4b" gives 4 * 16 + 11 = 75. An odd length or any other character gives
// nullopt, an empty text an empty vector.
std::optional<std::vector<std::uint8_t>> bytesOfHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            const char c = text[j];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

/// What the BIOS keeps of its password.
struct PasswordConfig {
    // Follows from the presence of "length" in the description, even when that length is 0.
    bool set = false;
    // In bytes; it decides how many characters of a submission are hashed.
    std::uint16_t length = 0;
    std::vector<std::uint8_t> salt;
    std::array<std::uint8_t, 32> digest{};
    std::string text;
};

std::optional<PasswordConfig> readPasswordConfig(const json& p, std::string& error) {
    if (!p.is_object()) {
        error = "bios.password is not an object";
        return std::nullopt;
    }
    PasswordConfig config;
    if (p.contains("text")) {
        if (!p["text"].is_string()) {
            error = "bios.password.text is not a text";
            return std::nullopt;
        }
        config.text = p["text"].get<std::string>();
    }
    // Without a length no password is set, and any salt or digest given is not looked at.
    if (!p.contains("length")) return config;
    // The upper limit is that of the 16-bit length field in the state answer.
    if (!p["length"].is_number_integer() || p["length"].get<std::int64_t>() < 0 || p["length"].get<std::int64_t>() > 0xFFFF) {
        error = "bios.password.length is not a number up to 65535";
        return std::nullopt;
    }
    config.set = true;
    config.length = p["length"].get<std::uint16_t>();
    std::optional<std::vector<std::uint8_t>> salt, digest;
    if (p.contains("salt") && p["salt"].is_string()) salt = bytesOfHex(p["salt"].get<std::string>());
    if (p.contains("sha256") && p["sha256"].is_string()) digest = bytesOfHex(p["sha256"].get<std::string>());
    // The salt may have any length, but the digest must have exactly 32 bytes because it is copied
    // into a fixed array below. A missing field and one that is not a text end here too.
    if (!salt || !digest || digest->size() != 32) {
        error = "bios.password needs a hexadecimal salt and sha256 (32 bytes)";
        return std::nullopt;
    }
    config.salt = std::move(*salt);
    std::copy(digest->begin(), digest->end(), config.digest.begin());
    return config;
}

// The salt comes first, then the password, with nothing between them.
std::array<std::uint8_t, 32> saltedDigest(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> password) {
    std::vector<std::uint8_t> message(salt.begin(), salt.end());
    message.insert(message.end(), password.begin(), password.end());
    std::array<std::uint8_t, 32> digest = sha256(message);
    // the salted copy held the password: it leaves nothing behind
    volatile std::uint8_t* at = message.data();
    // The writes go through a volatile pointer because plain writes to a vector that is about to
    // be freed may be optimised away.
    for (std::size_t i = 0; i < message.size(); ++i) at[i] = 0;
    return digest;
}

// The command is byte 2 of the item's four bytes; bytes 0 and 1 carry the length and byte 3 the
// result.
constexpr std::uint8_t kQueryState = 1;
constexpr std::uint8_t kSubmit = 2;

/// Serves item 0x52; `attempts` counts the passwords submitted in this run.
std::uint16_t servePassword(Board& board, FrameItem& item, const PasswordConfig& config, unsigned& attempts) {
    const std::size_t mark = board.flash.log.size();
    // The fixed byte positions used below hold only for a single element of 4 bytes. Status 0
    // stands for every refusal, status 1 for a served request.
    if (item.count != 1 || item.elementSize != 4) {
        board.logService(mark, "bios password refused item");
        return 0;
    }
    std::span<std::uint8_t> body = item.elements;  // 4 bytes, checked above
    if (body[2] == kQueryState) {
        // Byte 3 tells whether a password is set, and bytes 0 and 1 its length, or 0 when there is
        // none.
        body[3] = config.set ? 1 : 0;
        (void)base::store16le(body, 0, config.set ? config.length : 0);
        board.logService(mark, config.set ? "bios password state set length " + std::to_string(config.length)
                                          : std::string("bios password state not-set"));
        return 1;
    }
    if (body[2] != kSubmit) {
        board.logService(mark, "bios password refused command " + std::to_string(body[2]));
        return 0;
    }
    // Counted before the checks below, so a refused submission takes a number in the log as well.
    ++attempts;
    const std::string attempt = "bios password attempt " + std::to_string(attempts);
    // the characters lie where the frame's end marker would be
    const std::size_t at = item.afterElements;
    // The number of characters comes from the settings, not from the request, and they must all
    // lie inside the buffer.
    if (!config.set || !base::fitsIn(item.buffer.size(), at, config.length)) {
        board.logService(mark, attempt + " refused");
        return 0;
    }
    // Must be computed before the text is written, which may go over the submitted characters.
    const bool right = saltedDigest(config.salt, item.buffer.subspan(at, config.length)) == config.digest;
    // Only this byte tells right from wrong; the status is 1 in both cases, plus the text bit.
    body[3] = right ? 2 : 0;
    std::uint16_t status = 1;
    if (!config.text.empty()) {
        // the text follows the frame, where its length field points (within the header the
        // dispatcher saw)
        const std::size_t textAt = base::load16le(item.buffer, 6).value_or(0);
        // The text may not start inside the frame, and at least one byte must be left for its
        // closing zero. Otherwise it is left out and the status bit stays clear.
        if (textAt >= at && textAt < item.buffer.size()) {
            // One byte is held back for the zero: with 20 bytes left, a text of 30 characters is
            // cut to 19.
            const std::size_t n = std::min(config.text.size(), item.buffer.size() - textAt - 1);
            std::copy_n(config.text.begin(), n, item.buffer.begin() + static_cast<std::ptrdiff_t>(textAt));
            item.buffer[textAt + n] = 0;
            status |= 0x10;
        }
    }
    board.logService(mark, attempt + (right ? " right" : " wrong"));
    return status;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // The full blocks are hashed straight from the input; only the remainder is copied.
    std::size_t whole = bytes.size() / 64 * 64;
    for (std::size_t i = 0; i < whole; i += 64) compress(h, bytes.data() + i);
    // the last bytes, the 0x80 byte, zeros and the length in bits: one or two blocks
    std::uint8_t tail[128] = {};
    const std::size_t rest = bytes.size() - whole;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(whole), rest, tail);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 bytes: a rest of 55 just fills one block, while
    // 56 needs a second.
    const std::size_t tailLength = rest < 56 ? 64 : 128;
    const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
    // Stored high byte first at the very end; an input of 3 bytes ends in 0x18, which is 24 bits.
    for (int i = 0; i < 8; ++i) tail[tailLength - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t i = 0; i < tailLength; i += 64) compress(h, tail + i);
    std::array<std::uint8_t, 32> digest{};
    // The state words also leave high byte first.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
    return digest;
}

nlohmann::json passwordDescription(std::string_view password, std::span<const std::uint8_t> salt, std::string_view text) {
    // The length is in bytes. It is not limited here, but readPasswordConfig refuses one above
    // 65535.
    json p = {{"length", password.size()}, {"salt", hexOf(salt)},
              {"sha256", hexOf(saltedDigest(salt, base::bytesOf(password)))}};
    if (!text.empty()) p["text"] = std::string(text);
    return p;
}

bool attachPasswordService(Board& board, std::string& error) {
    // A board without a BIOS or without the field is a success with no handler registered.
    if (!board.bios) return true;
    const json& d = board.description;
    if (!d.contains("bios") || !d["bios"].is_object() || !d["bios"].contains("password")) return true;
    std::optional<PasswordConfig> config = readPasswordConfig(d["bios"]["password"], error);
    if (!config) return false;
    // The handler runs after this function has returned, so it shares ownership of the settings
    // and the counter. Copies of the handler then count on the same number, which starts at 0 with
    // each attach.
    auto kept = std::make_shared<const PasswordConfig>(std::move(*config));
    auto attempts = std::make_shared<unsigned>(0);
    board.bios->handleItem(0x52, [kept, attempts](Board& b, FrameItem& item) {
        return servePassword(b, item, *kept, *attempts);
    });
    return true;
}

}  // namespace sim
