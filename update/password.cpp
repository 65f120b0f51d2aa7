// The BIOS supervisor password check: the request frames of item 0x52, the console prompt and
// the decision whether the run needs the password.
#include "update/password.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "core/flash_guards.h"
#include "core/output.h"
#include "options/slots.h"
#include "platform/flash_calls.h"
#include "platform/flash_interface.h"
#include "update/ma_information.h"
#include "update/session.h"

namespace update {
namespace {

namespace slot = options::slot;

// the 4-byte body of item 0x52
constexpr std::uint32_t kBodyLength = 0;
constexpr std::uint32_t kBodyCommand = 2;
constexpr std::uint32_t kBodyState = 3;

constexpr int kBackspace = 8;
constexpr int kDelete = 127;
constexpr int kLineFeed = 10;
constexpr int kCarriageReturn = 13;
constexpr int kEndOfInput = -1;

bool given(const Session& session, int option) { return session.options.table.isGiven(option); }

/// A frame with one item 0x52 and the command; the body's offset goes to bodyAt, the end
/// marker's to markerAt.
platform::Frame passwordFrame(const Session& session, std::uint8_t command, std::uint32_t& bodyAt,
                              std::uint32_t& markerAt) {
    platform::Frame frame =
        platform::buildFrame(static_cast<std::uint16_t>(platform::frameVersion(session)), kPasswordRequest);
    platform::addItem(frame, kPasswordItem, 1);
    bodyAt = frame.length;
    // the 4-byte body lies inside the 1 KB work buffer, behind the frame and item headers
    (void)base::store8(frame.bytes, bodyAt + kBodyCommand, command);
    platform::closeItem(frame, kPasswordItem, 1);
    markerAt = frame.length - 4;
    return frame;
}

/// The first kilobyte of the SMI buffer, which every frame passes through.
std::span<std::uint8_t> smiFrameBytes(Session& session) {
    platform::ContiguousBuffer& buffer = session.flash.smiBuffer;
    if (!buffer.user) return {};
    return {buffer.user, std::min<std::size_t>(buffer.length, platform::Frame{}.bytes.size())};
}

void writeConsole(Session& session, std::string_view text) {
    session.system.writeStdout(text);
    session.system.flushStdout();
}

}  // namespace

SecretText::~SecretText() { wipe(); }

void SecretText::reserve(std::size_t capacity) {
    wipe();
    storage_ = std::make_unique<char[]>(capacity);  // zeroed
    capacity_ = capacity;
}

bool SecretText::push(char c) {
    if (size_ >= capacity_) return false;
    storage_[size_++] = c;
    return true;
}

void SecretText::wipe() {
    if (storage_) wipeBytes({reinterpret_cast<std::uint8_t*>(storage_.get()), capacity_});
    size_ = 0;
}

void wipeBytes(std::span<std::uint8_t> bytes) {
    // through a volatile pointer: stores into memory about to be freed are otherwise dropped
    volatile std::uint8_t* at = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) at[i] = 0;
}

bool passwordNeeded(const Session& session) {
    // /MAI takes back what would program before anything is written: those options write
    // nothing. An EC firmware file of /E is written before that step, and /E then counts.
    const std::span<const int> withdrawn =
        showsMaInformation(session) ? optionsWithdrawnByMaInformation() : std::span<const int>();
    const bool ecFile = given(session, slot::kEcBlock) && session.flash.ecOnlyFile;
    auto writes = [&](int option) {
        if (!given(session, option)) return false;
        if (option == slot::kEcBlock && ecFile) return true;
        return std::find(withdrawn.begin(), withdrawn.end(), option) == withdrawn.end();
    };
    // these write the flash or the CMOS with or without a ROM image: the boot block's MAC, the
    // event log, the CMOS checksum and defaults, the named blocks, the ME and the EC
    for (int option : {slot::kHoleIn, slot::kNcbIn, slot::kMeIgnition, slot::kEcFlashType, slot::kEcThirdParty,
                       slot::kMac, slot::kClearEventLog, slot::kDestroyCmos, slot::kLoadCmos})
        if (writes(option)) return true;
    if (!session.rom.image.exists()) return false;
    // these program regions from the image; /Kn programs the non-critical blocks it names
    for (int option : {slot::kMainBios, slot::kBootBlock, slot::kNvram, slot::kEcBlock, slot::kEcUpdateNewer,
                       slot::kAllNcb, slot::kNcbNumbers, slot::kUncheckFlashDescriptor, slot::kMeEntire})
        if (writes(option)) return true;
    return false;
}

std::uint16_t maxPasswordLength(const Session& session) {
    std::uint32_t bodyAt = 0, markerAt = 0;
    const platform::Frame frame = passwordFrame(session, password::kSubmit, bodyAt, markerAt);
    if (frame.length < 4 || markerAt > frame.bytes.size()) return 0;
    return static_cast<std::uint16_t>(frame.bytes.size() - markerAt);
}

PasswordState QueryPasswordState(Session& session) {
    std::uint32_t bodyAt = 0, markerAt = 0;
    platform::Frame frame = passwordFrame(session, password::kQueryState, bodyAt, markerAt);
    if (!platform::sendFrame(session, frame) || !frame.handled()) return {};
    if (base::load8(frame.bytes, bodyAt + kBodyState) != password::kStateSet) return {};
    // the body lies inside the 1 KB work buffer: the length is always there
    return {true, base::load16le(frame.bytes, bodyAt + kBodyLength).value_or(0)};
}

PasswordAnswer VerifyPassword(Session& session, std::span<const char> text) {
    std::uint32_t bodyAt = 0, markerAt = 0;
    platform::Frame frame = passwordFrame(session, password::kSubmit, bodyAt, markerAt);
    PasswordAnswer answer;
    // the characters take the end marker's place and must end inside the frame
    if (markerAt > frame.bytes.size() || text.size() > frame.bytes.size() - markerAt) return answer;
    std::copy(text.begin(), text.end(), frame.bytes.begin() + markerAt);
    const bool sent = platform::sendFrame(session, frame);
    if (sent && frame.handled()) {
        // what the BIOS left of the characters where they were sent is cleared before its
        // text is read: a text never shows the password
        for (std::size_t i = 0; i < text.size(); ++i)
            if (frame.bytes[markerAt + i] == static_cast<std::uint8_t>(text[i])) frame.bytes[markerAt + i] = 0;
        answer.right = base::load8(frame.bytes, bodyAt + kBodyState) == password::kStateRight;
        answer.biosText = (frame.status() & password::kBiosText) != 0;
        // the text is NUL-terminated at the offset that the answer's length field gives (the
        // field is inside the 1 KB work buffer)
        if (answer.biosText) answer.text = base::cStringAt(frame.bytes, base::load16le(frame.bytes, 6).value_or(0));
    }
    wipeBytes(frame.bytes);
    if (sent) wipeBytes(smiFrameBytes(session));
    return answer;
}

bool ReadPassword(Session& session, std::uint16_t length, SecretText& typed) {
    typed.reserve(length);
    if (length == 0) return false;
    os::System& system = session.system;
    system.flushStdout();
    // typed counts every printable key; typed.size() those stored, at most the length
    std::size_t count = 0;
    for (;;) {
        const int key = system.readTypedKey();
        if (key == kEndOfInput) break;
        if (key == kBackspace || key == kDelete) {
            if (count == 0) continue;
            writeConsole(session, "\b \b");
            if (--count < typed.size()) typed.pop();
        } else if (key == kLineFeed || key == kCarriageReturn) {
            if (count == length) return true;
            break;
        } else if (key >= 32 && key <= 126) {
            (void)typed.push(static_cast<char>(key));  // a key past the length is only counted
            ++count;
            writeConsole(session, "*");
        }
    }
    typed.wipe();
    return false;
}

bool ConsolePasswordEntry::enterPassword(Session& session, std::uint16_t length, SecretText& typed) {
    // the prompt goes to the console itself, also when /Q keeps every message quiet
    core::writePendingProgress(session);
    writeConsole(session, "- Please enter password and then press enter.\n- Password: ");
    core::blockUserInput(session, false);
    const bool entered = ReadPassword(session, length, typed);
    core::blockUserInput(session, true);
    return entered;
}

void ConsolePasswordEntry::showAnswer(Session& session, bool, const PasswordAnswer& answer) {
    // the prompt's line ends where it was written; the BIOS's text follows as a message
    writeConsole(session, "\n");
    if (answer.biosText && !answer.text.empty()) core::print(session, "- %s \n", answer.text.c_str());
}

int checkBiosPassword(Session& session, PasswordEntry& entry, SecretText& typed) {
    if (!passwordNeeded(session)) return 0;
    const PasswordState state = QueryPasswordState(session);
    if (!state.set) return 0;
    // a length no request frame can carry: the BIOS cannot be answered, nothing is asked
    if (state.length > maxPasswordLength(session)) return err::kInvalidPassword;
    const bool entered = entry.enterPassword(session, state.length, typed);
    PasswordAnswer answer;
    if (entered) answer = VerifyPassword(session, typed.chars());
    typed.wipe();
    entry.showAnswer(session, entered, answer);
    return answer.right ? 0 : err::kInvalidPassword;
}

int CheckBiosPassword(Session& session) {
    ConsolePasswordEntry console;
    SecretText typed;
    return checkBiosPassword(session, console, typed);
}

}  // namespace update
