// The BIOS supervisor password: whether a run needs it, the BIOS's password request (item
// 0x52), the console prompt, and the check that stage 7 runs before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace update {

struct Session;

inline constexpr std::uint32_t kPasswordRequest = 0x20000000;
inline constexpr std::uint8_t kPasswordItem = 0x52;
namespace password {
// the 4-byte body: length at 0 (answer), command at 2, state at 3 (answer)
inline constexpr std::uint8_t kQueryState = 1;
inline constexpr std::uint8_t kSubmit = 2;
inline constexpr std::uint8_t kStateSet = 1;    // the answer to kQueryState: a password is set
inline constexpr std::uint8_t kStateRight = 2;  // the answer to kSubmit: the password is right
inline constexpr std::uint16_t kBiosText = 0x10;  // answer status: a text for the user follows the frame
}  // namespace password

/// Characters that must leave no trace: one buffer of a fixed capacity, allocated once (so no
/// copy is left behind by a reallocation), cleared by wipe() and on destruction; not copyable.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::size_t capacity) { reserve(capacity); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    /// Wipes what is held and makes room for `capacity` characters.
    void reserve(std::size_t capacity);
    /// Stores one more character; false (nothing stored) when the buffer is full.
    bool push(char c);
    void pop() {
        if (size_ > 0) storage_[--size_] = 0;
    }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::span<const char> chars() const { return {storage_.get(), size_}; }
    /// The whole buffer, held characters and the rest: what a test inspects after a check.
    std::span<const char> storage() const { return {storage_.get(), capacity_}; }
    /// Overwrites every byte of the buffer with 0 and forgets the characters; keeps the buffer.
    void wipe();

private:
    std::unique_ptr<char[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

/// Overwrites the bytes with 0 in a way the compiler keeps even right before they are freed.
void wipeBytes(std::span<std::uint8_t> bytes);

/// Whether this run writes the flash or the CMOS: then a password the BIOS has set guards it.
bool passwordNeeded(const Session& session);

/// What the BIOS answered to the state request.
struct PasswordState {
    bool set = false;          // the BIOS answered with state 1
    std::uint16_t length = 0;  // the password's length, in characters
};
/// Asks the BIOS whether a password is set (command 1); a BIOS that does not answer has none.
PasswordState QueryPasswordState(Session& session);
/// The longest password a request frame of this BIOS can carry (in the place of the end marker).
std::uint16_t maxPasswordLength(const Session& session);

/// What the BIOS answered to a submitted password.
struct PasswordAnswer {
    bool right = false;     // the BIOS answered with state 2
    bool biosText = false;  // status bit 4: the BIOS sent a text for the user
    std::string text;       // that text, possibly empty
};
/// Submits the password (command 2), its characters in the place of the frame's end marker.
/// Afterwards no copy of it is left in the request frame or in the SMI buffer. Prints nothing:
/// the caller shows the answer's text its own way.
PasswordAnswer VerifyPassword(Session& session, std::span<const char> text);

/// Reads the password from the keyboard without echo: "*" for every printable key, Backspace
/// or DEL takes the last one back, Enter ends. True when exactly `length` characters were
/// typed; they are then in `typed` (which the caller owns, so that it wipes them). Keys past
/// the length are counted and not stored; the end of a redirected input ends the entry
/// without a text.
bool ReadPassword(Session& session, std::uint16_t length, SecretText& typed);

/// Where the user types the password the BIOS asks for, and sees the BIOS's answer. The
/// console prompt is ConsolePasswordEntry; the GUI's dialog 10300 implements the same two
/// steps and passes itself to checkBiosPassword.
class PasswordEntry {
public:
    virtual ~PasswordEntry() = default;
    /// Asks for a password of `length` characters; true when one was entered, in `typed`.
    virtual bool enterPassword(Session& session, std::uint16_t length, SecretText& typed) = 0;
    /// Shows what came of it: answer.right and the BIOS's text; `entered` false when no
    /// password of the right length was entered (the BIOS was not asked).
    virtual void showAnswer(Session& session, bool entered, const PasswordAnswer& answer) = 0;
};

/// The console: the prompt written straight to the console (also under /Q), input unblocked
/// while the user types, ReadPassword.
class ConsolePasswordEntry : public PasswordEntry {
public:
    bool enterPassword(Session& session, std::uint16_t length, SecretText& typed) override;
    void showAnswer(Session& session, bool entered, const PasswordAnswer& answer) override;
};

/// The whole check with this entry: 0 when the run needs no password, the BIOS has none, or
/// the right one was entered; 79 otherwise. `typed` holds the characters while they are
/// needed and is wiped before this returns, on every path.
[[nodiscard]] int checkBiosPassword(Session& session, PasswordEntry& entry, SecretText& typed);
/// Stage 7's check on the console; 0 or 79.
[[nodiscard]] int CheckBiosPassword(Session& session);

}  // namespace update
