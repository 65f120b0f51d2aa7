// The simulated BIOS's password: the digest it keeps, the description that holds no password,
// and the descriptions it refuses.
#include "sim/password_service.h"

#include <string>

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "sim/board.h"

namespace sim {
namespace {

using nlohmann::json;

// Checks SHA-256 against known digests, then the JSON that passwordDescription makes with it, then
// whether a board accepts that JSON as its bios.password. The refused descriptions are copies of
// one good description with a single field spoiled, so a refusal can only come from that field.
// Digests are compared as lowercase hexadecimal text, two digits a byte.
std::string hexOf(const std::array<std::uint8_t, 32>& digest) {
    std::string text;
    for (std::uint8_t b : digest) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(b));
        text += digits;
    }
    return text;
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // The empty message hashes padding alone. A million bytes are exactly 15625 blocks of 64, so
    // there the padding needs a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the block of the last bytes
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Cut to 16 characters, or a failure would print the million-byte message.
        SCOPED_TRACE(c.message.substr(0, 16));
        EXPECT_EQ(hexOf(sha256(base::bytesOf(c.message))), c.digest);
    }
}

TEST(PasswordDescription, KeepsTheLengthSaltAndDigestOnly) {
    const std::uint8_t salt[] = {1, 2, 3, 4};
    const json p = passwordDescription("Op3n Sesame", salt, "Wrong password.");
    EXPECT_EQ(p["length"], 11);
    EXPECT_EQ(p["salt"], "01020304");
    EXPECT_EQ(p["text"], "Wrong password.");
    const std::string digest = p["sha256"].get<std::string>();
    EXPECT_EQ(digest.size(), 64u);
    // The whole JSON text is searched, so the password may not turn up under some other key
    // either.
    EXPECT_EQ(p.dump().find("Sesame"), std::string::npos);
    // another salt, another digest for the same password
    const std::uint8_t other[] = {1, 2, 3, 5};
    EXPECT_NE(passwordDescription("Op3n Sesame", other)["sha256"], digest);
}

TEST(PasswordDescription, ABoardRefusesWhatItCannotRead) {
    const std::uint8_t salt[] = {9, 9};
    const json good = passwordDescription("abc", salt);
    struct Case {
        const char* name;
        json password;
        bool builds;
    };
    json shortDigest = good;
    // Valid hexadecimal, but 2 bytes where a digest has 32.
    shortDigest["sha256"] = "abcd";
    json notHex = good;
    notHex["salt"] = "zz";
    json tooLong = good;
    // The largest length that fits 16 bits is 65535.
    tooLong["length"] = 70000;
    const Case cases[] = {
        {"a password", good, true},
        {"no password set", json::object(), true},
        {"not an object", "abc", false},
        {"a short digest", shortDigest, false},
        {"a salt that is not hexadecimal", notHex, false},
        {"a length past 16 bits", tooLong, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json description = Board::defaultDescription();
        description["bios"] = {{"frameVersion", "0x200"}, {"password", c.password}};
        std::string error;
        // Only success or failure is compared; the error text is printed to explain a mismatch. An
        // empty object builds, as a board with no password set.
        EXPECT_EQ(Board::fromDescription(description, error) != nullptr, c.builds) << error;
    }
}

}  // namespace
}  // namespace sim
