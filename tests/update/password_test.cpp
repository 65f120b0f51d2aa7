// The BIOS password: the keys of the prompt, which runs need the password, the request frames
// and whole runs against a board whose BIOS has one, and that the password leaves no trace.
#include "update/password.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "options/slots.h"
#include "platform/flash_interface.h"
#include "sim/password_service.h"
#include "support/run_fixture.h"
#include "support/test_files.h"

namespace update {
namespace {

using nlohmann::json;
using testing_support::RunFixture;
namespace slot = options::slot;

// Six characters long, which the tests count on: lengths of 6, a queue of 7 keys with Enter. The
// wrong entries below begin with the same letters, so a search for the shared start finds traces
// of right and wrong ones alike.
constexpr const char* kPassword = "Secr3t";
constexpr std::uint8_t kSalt[] = {0x51, 0x7A, 0x03, 0xC4, 0x9E, 0x22, 0x10, 0x6B};
// All that the prompt prints before the echo. The buffer test compares the console exactly with
// this text plus the echo; the whole-run tests search for a part, since a run prints other lines
// too.
constexpr const char* kPrompt = "- Please enter password and then press enter.\n- Password: ";

// Goes through unsigned char so that a byte such as 0xE9 becomes key 233 and not a negative number
// where char is signed. A zero byte inside a std::string is kept as a key.
std::deque<int> keysOf(std::string_view text) {
    std::deque<int> keys;
    for (char c : text) keys.push_back(static_cast<unsigned char>(c));
    return keys;
}

// True for an empty span as well, so a caller that must prove a buffer was wiped has to show
// separately that there was a buffer.
bool allZero(std::span<const char> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Compares byte by byte, with no need for a terminating zero in the memory. A text that runs
// across the border of two spans is not found.
bool holds(std::span<const std::uint8_t> bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                       [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); }) != bytes.end();
}

// `text` is what the BIOS answers to a verification; empty means no text. Tests may change the
// returned JSON before building the board from it, as those for the frame version and the length
// do.
json passwordBoard(std::string_view text = {}, std::string_view password = kPassword) {
    return {{"bios", {{"frameVersion", "0x200"}, {"password", sim::passwordDescription(password, kSalt, text)}}}};
}

TEST(ReadPassword, KeysOfThePrompt) {
    struct Case {
        const char* name;
        // A std::string and not a char pointer, because one case has a zero byte among its keys,
        // where a C string would end.
        std::string keys;
        std::uint16_t length;
        bool entered;
        const char* text;     // what was entered
        const char* console;  // what the prompt echoed
    };
    // Each typed character echoes a star and each effective Backspace prints "\b \b". Keys past
    // the length still count: seven keys, three Backspaces and one more key leave 7 - 3 + 1 = 5
    // characters, so Enter is refused at length 6. Some literals are split because a hex escape
    // would swallow a following "c" as another digit.
    const Case cases[] = {
        {"six characters and Enter", "Secr3t\r", 6, true, "Secr3t", "******"},
        {"Enter as line feed", "Secr3t\n", 6, true, "Secr3t", "******"},
        {"seven characters", "Secr3tt\r", 6, false, "", "*******"},
        {"five characters", "Secr3\r", 6, false, "", "*****"},
        {"Enter at once", "\r", 6, false, "", ""},
        {"Backspace with nothing typed prints nothing", "\b\x7FSecr3t\r", 6, true, "Secr3t", "******"},
        {"Backspace in the middle", "SecX\br3t\r", 6, true, "Secr3t", "****\b \b***"},
        {"DEL in the middle", "SeXY\x7F\x7F" "cr3t\r", 6, true, "Secr3t", "****\b \b\b \b****"},
        {"keys past the length are counted, Backspace takes them back first", "Secr3tXY\b\b\r", 6, true, "Secr3t",
         "********\b \b\b \b"},
        {"one key past the length and Backspace into the text", "Secr3tX\b\b\bt\r", 6, false, "", "*******\b \b\b \b\b \b*"},
        {"keys outside 32 to 126 are ignored", std::string("Se\x01\x1b" "cr\x80\xe9" "3t", 10) + std::string(1, '\0') + "\r", 6,
         true, "Secr3t", "******"},
        {"the end of the input", "Secr", 6, false, "", "****"},
        {"no input at all", "", 6, false, "", ""},
        {"a BIOS length of 0 reads nothing", "Secr3t\r", 0, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        f.system.keys = keysOf(c.keys);
        SecretText typed;
        // The result is true for exactly `length` characters followed by Enter; too few, too many
        // or the end of the input give false.
        EXPECT_EQ(ReadPassword(f.session, c.length, typed), c.entered);
        EXPECT_EQ(std::string(typed.chars().begin(), typed.chars().end()), c.text);
        EXPECT_EQ(f.system.console, c.console);
        // An empty chars() shows only that no text is reported. The storage behind it must be zero
        // too, or the refused characters would stay in memory.
        if (!c.entered) {
            EXPECT_TRUE(allZero(typed.storage()));
        }
        // Typed text and console would also be empty had the keys been read and dropped; the full
        // queue proves that none was taken.
        if (c.length == 0) {
            EXPECT_EQ(f.system.keys.size(), c.keys.size()) << "keys were read";
        }
    }
}

TEST(PasswordNeeded, RunsThatWriteTheFlashOrTheCmos) {
    struct Case {
        std::vector<int> given;
        bool image;
        bool needed;
        bool ecFile = false;  // /E names EC firmware
    };
    const Case cases[] = {
        // /MAI takes back every option that programs before anything is written
        {{slot::kMaInfo, slot::kMainBios, slot::kBootBlock, slot::kNvram, slot::kAllNcb, slot::kEcBlock}, true, false},
        {{slot::kMaInfo, slot::kMac, slot::kClearEventLog}, false, false},
        {{slot::kMaInfo, slot::kNcbNumbers, slot::kEcUpdateNewer}, true, false},
        {{slot::kMaInfo, slot::kMainBios, slot::kDestroyCmos}, true, true},
        {{slot::kMaInfo, slot::kLoadCmos}, false, true},
        {{slot::kMaInfo, slot::kMeEntire}, true, true},
        {{slot::kMaInfo, slot::kHoleIn}, false, true},
        // an EC firmware file is written before the MA step
        {{slot::kMaInfo, slot::kEcBlock}, true, true, true},
        // with /O the MA step does nothing
        {{slot::kMaInfo, slot::kMainBios, slot::kSave}, true, true},
        {{slot::kShowSystemRomId}, false, false},
        {{slot::kShowFileRomId}, false, false},
        {{slot::kShowSystemRomId}, true, false},
        {{slot::kSave}, true, false},
        {{slot::kVerifyOnly}, true, false},
        {{slot::kNcbNumbers}, false, false},
        {{slot::kAllNcb}, false, false},
        {{slot::kMainBios}, false, false},
        {{slot::kMainBios}, true, true},
        {{slot::kBootBlock}, true, true},
        {{slot::kNvram}, true, true},
        {{slot::kEcBlock}, true, true},
        {{slot::kEcUpdateNewer}, true, true},
        {{slot::kAllNcb}, true, true},
        // /Kn programs the non-critical blocks it names
        {{slot::kNcbNumbers}, true, true},
        {{slot::kUncheckFlashDescriptor}, true, true},
        {{slot::kMeEntire}, true, true},
        // with or without a ROM image
        {{slot::kHoleIn}, false, true},
        {{slot::kNcbIn}, false, true},
        {{slot::kMeIgnition}, false, true},
        {{slot::kEcFlashType}, false, true},
        {{slot::kEcThirdParty}, false, true},
        {{slot::kMac}, false, true},
        {{slot::kClearEventLog}, false, true},
        {{slot::kDestroyCmos}, false, true},
        {{slot::kLoadCmos}, false, true},
        // reading named blocks out writes nothing
        {{slot::kHoleOut}, false, false},
        {{slot::kNcbOut}, false, false},
    };
    for (const Case& c : cases) {
        RunFixture f;
        std::string name = c.image ? "ROM image:" : "no ROM image:";
        for (int s : c.given) {
            f.session.options.table.markGiven(s);
            name += " slot " + std::to_string(s);
        }
        SCOPED_TRACE(name);
        if (c.image) f.session.rom.image.loaded = true;
        f.session.flash.ecOnlyFile = c.ecFile;
        EXPECT_EQ(passwordNeeded(f.session), c.needed);
    }
}

/// A session that discovered the flash interface of a board whose BIOS has the password.
struct PasswordFixture : RunFixture {
    // Discovery has to succeed before a request can be sent to the BIOS. The check is an EXPECT
    // because Google Test's fatal assertions cannot be used in a constructor. The slot and the
    // loaded flag together form a run for which passwordNeeded is expected to be true.
    explicit PasswordFixture(const json& patch = passwordBoard()) {
        useBoard(testing_support::makeBoard(patch));
        EXPECT_EQ(platform::discoverFlashInterface(session), 0) << system.console;
        session.options.table.markGiven(slot::kMainBios);
        session.rom.image.loaded = true;
    }
    std::vector<std::string> serviceLines() const {
        std::vector<std::string> lines;
        for (const auto& line : board->serviceLog) lines.push_back(line.text);
        return lines;
    }
    // Matches whole lines, so "length 6" is not satisfied by "length 60". The lines are held in a
    // local vector because both iterators must come from the same copy.
    bool logged(const std::string& text) const {
        const std::vector<std::string> lines = serviceLines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    /// Whether any memory of the board (the SMI buffer among it) holds the text.
    bool memoryHolds(std::string_view text) const {
        for (const auto& [base, region] : board->memory.regions())
            if (holds(region.bytes, text)) return true;
        return false;
    }
};

TEST(PasswordRequest, StateAndVerification) {
    // Both frame versions run through the same steps; what differs is the room left for the
    // password in 1024 bytes: 1004 characters for 0x100 and 998 for 0x200.
    for (std::uint16_t version : {std::uint16_t{0x100}, std::uint16_t{0x200}}) {
        SCOPED_TRACE(version);
        json patch = passwordBoard();
        // Replaces the text "0x200" from passwordBoard with a number before the board is built.
        patch["bios"]["frameVersion"] = version;
        PasswordFixture f(patch);
        const PasswordState state = QueryPasswordState(f.session);
        EXPECT_TRUE(state.set);
        EXPECT_EQ(state.length, 6);
        EXPECT_TRUE(f.logged("bios password state set length 6"));
        EXPECT_EQ(maxPasswordLength(f.session), version == 0x200 ? 1024 - 26 : 1024 - 20);
        // Differs from the right password in the last character alone, so a comparison that
        // stopped early would accept it.
        const std::string wrong = "Secr3x", right = kPassword;
        // The wrong attempt comes first, and the log lines below expect the numbers 1 and 2 in
        // this order.
        EXPECT_FALSE(VerifyPassword(f.session, wrong).right);
        EXPECT_TRUE(f.logged("bios password attempt 1 wrong"));
        const PasswordAnswer answer = VerifyPassword(f.session, right);
        EXPECT_TRUE(answer.right);
        EXPECT_FALSE(answer.biosText);
        EXPECT_TRUE(f.logged("bios password attempt 2 right"));
        // neither the frame's way through the SMI buffer nor the log keeps a trace
        EXPECT_FALSE(f.memoryHolds(kPassword));
        // The refused password must be gone as well: it is one character away from the right one.
        EXPECT_FALSE(f.memoryHolds(wrong));
        // Searches for the start that both passwords share, so one pass covers both attempts.
        for (const std::string& line : f.serviceLines()) EXPECT_EQ(line.find("Secr"), std::string::npos) << line;
    }
}

// A BIOS with an empty password object and one with no such entry must end alike: nothing set,
// code 0, no prompt.
TEST(PasswordRequest, ABiosWithoutPasswordOrWithoutAnswer) {
    struct Case {
        const char* name;
        json patch;
    };
    const Case cases[] = {
        {"the BIOS serves the request and has no password", {{"bios", {{"frameVersion", "0x200"}, {"password", json::object()}}}}},
        {"the BIOS does not answer the request", {{"bios", {{"frameVersion", "0x200"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasswordFixture f(c.patch);
        EXPECT_FALSE(QueryPasswordState(f.session).set);
        // Keys are queued although none should be read; with an empty queue, the size check below
        // could not tell reading from not reading.
        f.system.keys = keysOf("Secr3t\r");
        EXPECT_EQ(CheckBiosPassword(f.session), 0);
        EXPECT_EQ(f.system.console.find("Password"), std::string::npos) << f.system.console;
        EXPECT_EQ(f.system.keys.size(), 7u) << "keys were read";
    }
}

// Uses the checkBiosPassword overload that takes the entry and the buffer from the caller, so the
// buffer can still be examined after the call. CheckBiosPassword, with the session alone, gives no
// access to it.
TEST(CheckBiosPassword, TheTypedBufferIsClearedOnEveryPath) {
    struct Case {
        const char* name;
        std::string keys;
        const char* biosText;
        int code;
        const char* console;  // after the prompt
    };
    const Case cases[] = {
        {"right", "Secr3t\r", "", 0, "******\n"},
        {"wrong", "Secr3x\r", "", err::kInvalidPassword, "******\n"},
        {"too long", "Secr3tt\r", "", err::kInvalidPassword, "*******\n"},
        {"end of input", "Secr3", "", err::kInvalidPassword, "*****\n"},
        {"right, and the BIOS's text", "Secr3t\r", "Password accepted.", 0, "******\n- Password accepted. \n"},
        {"wrong, and the BIOS's text", "Secr3x\r", "2 attempts left.", err::kInvalidPassword,
         "******\n- 2 attempts left. \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasswordFixture f(passwordBoard(c.biosText));
        f.system.keys = keysOf(c.keys);
        ConsolePasswordEntry console;
        SecretText typed;
        EXPECT_EQ(checkBiosPassword(f.session, console, typed), c.code);
        EXPECT_EQ(f.system.console, std::string(kPrompt) + c.console);
        // Guards the next check: allZero passes on an empty span, so the buffer must have room for
        // the six characters first.
        EXPECT_GE(typed.capacity(), 6u);
        EXPECT_TRUE(allZero(typed.storage())) << "the typed characters are still in their buffer";
        // The five characters searched for begin the keys of every case, the one cut off by the
        // end of input included.
        EXPECT_FALSE(f.memoryHolds("Secr3")) << "the password is still in the board's memory";
        // input is unblocked while the user types, and blocked again
        const std::vector<std::string>& calls = f.system.calls;
        // The first key read splits the call list in two. The assertion is fatal because both
        // searches below start or stop at this position.
        auto typing = std::find(calls.begin(), calls.end(), "ReadTypedKey");
        ASSERT_NE(typing, calls.end());
        // The search covers the calls before the first key and returns `typing` when nothing is
        // found, hence the comparison with it and not with the end.
        EXPECT_NE(std::find(calls.begin(), typing, "BlockInput 0"), typing);
        EXPECT_NE(std::find(typing, calls.end(), "BlockInput 1"), calls.end());
    }
}

TEST(CheckBiosPassword, ALengthNoFrameCanCarryIsRefusedWithoutAsking) {
    json patch = passwordBoard();
    // Changes the length the BIOS reports, while the password itself stays six characters long.
    patch["bios"]["password"]["length"] = 999;  // one more than a version 0x200 frame holds
    PasswordFixture f(patch);
    f.system.keys = keysOf("Secr3t\r");
    // The refusal has the same code as a wrong password, but comes before the prompt: the console
    // stays empty and all seven keys stay queued.
    EXPECT_EQ(CheckBiosPassword(f.session), err::kInvalidPassword);
    EXPECT_EQ(f.system.console, "");
    EXPECT_EQ(f.system.keys.size(), 7u);
}

// ---- whole runs ----

struct PasswordRun : RunFixture {
    // Makes no discovery and marks no options, unlike PasswordFixture: run() starts from a command
    // line. The flash is copied before the run, as the reference for flashUntouched.
    explicit PasswordRun(const json& patch = passwordBoard()) {
        useBoard(testing_support::makeBoard(patch));
        before.assign(board->flash.contents().begin(), board->flash.contents().end());
        image = testing_support::boardLineImage(300);
        romFile = testing_support::writeTestFile("bios.rom", image);
    }
    // Compares as many bytes as `before` holds, which relies on the flash keeping its size during
    // the run.
    bool flashUntouched() const { return std::equal(before.begin(), before.end(), board->flash.contents().begin()); }
    // Joins the lines so that one find covers the whole log; the line feeds keep a match from
    // spanning two entries.
    std::string opsLog() const {
        std::string text;
        for (const std::string& line : board->operationLog()) text += line + "\n";
        return text;
    }
    std::vector<std::uint8_t> before, image;
    std::string romFile;
};

TEST(PasswordRun, OnlyTheRightPasswordFlashes) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string keys;
        const char* biosText;
        int exit;
        const char* lines;  // the console from the prompt on holds this
    };
    // Success has to come from the BIOS's verdict and not from its text: both verdicts appear here
    // with and without one.
    const Case cases[] = {
        {"six right characters", {"/N"}, "Secr3t\r", "", 0, "- Password: ******\n"},
        {"seven characters", {"/N"}, "Secr3tX\r", "", err::kInvalidPassword,
         "- Password: *******\n- Error: Invalid Password.\n"},
        {"a wrong password", {"/P"}, "Secr3x\r", "", err::kInvalidPassword, "- Password: ******\n- Error: Invalid Password.\n"},
        {"no input", {"/P"}, "", "", err::kInvalidPassword, "- Password: \n- Error: Invalid Password.\n"},
        // the BIOS's text on a wrong password does not make the refusal a success
        {"a wrong password and the BIOS's text", {"/P"}, "Secr3x\r", "Invalid password, 2 attempts left.",
         err::kInvalidPassword, "- Password: ******\n- Invalid password, 2 attempts left. \n- Error: Invalid Password.\n"},
        {"the right password and the BIOS's text", {"/P"}, "Secr3t\r", "Password accepted.", 0,
         "- Password: ******\n- Password accepted. \n"},
        // the prompt goes to the console itself
        {"/Q", {"/P", "/Q"}, "Secr3t\r", "", 0, "- Please enter password and then press enter.\n- Password: ******\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasswordRun f(passwordBoard(c.biosText));
        f.system.keys = keysOf(c.keys);
        // The program name comes first, then the ROM file, then the options, as on a command line.
        std::vector<std::string> args = {"ORBWIN.exe", f.romFile};
        args.insert(args.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(f.run(args), c.exit) << f.system.console;
        EXPECT_NE(f.system.console.find(c.lines), std::string::npos) << f.system.console;
        EXPECT_EQ(f.system.console.find("Secr"), std::string::npos);
        EXPECT_EQ(f.opsLog().find("Secr"), std::string::npos);
        // The registry record must agree with the exit code. The cast picks the 32-bit alternative
        // of the value; another type would compare unequal even with the same number.
        EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(std::uint32_t(c.exit)));
        const auto message = f.record("ErrorMessage");
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(message);
        EXPECT_EQ(std::get<std::string>(*message).find("Secr"), std::string::npos);
        if (c.exit == 0) {
            EXPECT_FALSE(f.flashUntouched());
            // Looks at the last option only, so a case with /Q has to put it at the end.
            if (c.options.back() != "/Q") {
                EXPECT_NE(f.system.console.find("- Program ended normally."), std::string::npos);
            }
        } else {
            EXPECT_TRUE(f.flashUntouched());
            // Equal contents alone would not show an erase followed by writing the same bytes
            // back; the log does.
            EXPECT_EQ(f.opsLog().find("erase"), std::string::npos) << f.opsLog();
        }
    }
}

TEST(PasswordRun, RunsThatWriteNothingAskNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool asked;
    };
    const std::string rom = "ROM";  // stands for the ROM file
    const Case cases[] = {
        {"/S alone", {"/S"}, false},
        {"/U alone", {"/U"}, false},
        {"/Kn alone", {"/K1"}, false},
        {"/SANTA skips the check with the other checks", {rom, "/P", "/SANTA"}, false},
        {"/D verifies only", {rom, "/D"}, false},
        {"/K", {rom, "/K"}, true},
        {"/Kn with a ROM file programs the block it names", {rom, "/K1"}, true},
        {"/P", {rom, "/P"}, true},
        {"/MAI takes back what programs", {rom, "/P", "/B", "/N", "/MAI"}, false},
        {"/MAI alone", {rom, "/MAI"}, false},
        {"/MAI leaves /C, which writes the CMOS", {rom, "/MAI", "/C"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasswordRun f;
        std::vector<std::string> args = {"ORBWIN.exe"};
        for (const std::string& a : c.args)
            args.push_back(a == rom ? f.romFile : a);
        (void)f.run(args);
        EXPECT_EQ(f.system.console.find("- Password: ") != std::string::npos, c.asked) << f.system.console;
        EXPECT_EQ(f.opsLog().find("bios password state") != std::string::npos, c.asked) << f.opsLog();
    }
}

}  // namespace
}  // namespace update
