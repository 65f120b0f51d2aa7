// orbpack's round trip: what the packager writes, the program reads; what it lists for a
// damaged file is what the program applies; strip gives the program back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "options/exec_records.h"
#include "options/option_table.h"
#include "os/fake_system.h"
#include "rom/expand_stream.h"
#include "support/pseudo_random.h"
#include "support/test_files.h"

namespace {

#ifdef ORBWIN_ORBPACK

// Runs the packager named by ORBWIN_ORBPACK as a child process and compares the files and listings
// it produces with what options::readExecutableRecords makes of the same files. Tool::run starts
// the packager, and readAsTheProgram plays the program by making the packed file the fake system's
// own path. The two sides meet only through files in the working directory, so each step needs the
// output of the one before, and a failed ASSERT ends a test with its files still there. Without
// ORBWIN_ORBPACK none of this is compiled.
struct Tool {
    /// Runs orbpack with the arguments; its exit status and its standard output.
    static int run(const std::string& arguments, std::string* output = nullptr) {
        const std::string out = testing_support::testFileName("orbpack.out");
        // The shell splits the arguments, so a value with spaces brings its own quotes, as '/P /B
        // /N' does. Stderr lands in the same file as stdout. On POSIX std::system returns a wait
        // status and not the plain exit code, so callers compare it with 0 only.
        const int status = std::system((std::string(ORBWIN_ORBPACK) + " " + arguments + " >" + out + " 2>&1").c_str());
        if (output) {
            std::ifstream in(out);
            output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::remove(out.c_str());
        return status;
    }
};

// By default only argument 0 is passed, so any option in effectiveArgs comes from the file's
// records; the tests expect the file's own path in place of OUT.
options::ExecutableRecords readAsTheProgram(const std::string& exe, std::vector<std::string> args = {"OUT"}) {
    os::FakeSystem system;
    system.ownPath = exe;
    options::OptionTable table;
    table.buildMainTable();
    options::RecordReading reading{true, [](std::span<std::uint8_t> out, std::span<const std::uint8_t> stream) {
                                       return rom::ExpandStream(out, stream);
                                   },
                                   1u << 24};
    return options::readExecutableRecords(system, table, args, reading);
}

TEST(Orbpack, WhatItWritesTheProgramReads) {
    // 7777 is one more than 486 * 16, so the program ends off a 16-byte boundary and the stripped
    // file carries 15 zeros, up to 7792.
    const std::vector<std::uint8_t> program = testing_support::pseudoRandom(7777, 1);
    const std::vector<std::uint8_t> rom = testing_support::pseudoRandom(0x10000, 2);
    std::vector<std::uint8_t> driver(5000, 0x33);
    const std::string exe = testing_support::writeTestFile("in.exe", program);
    const std::string romFile = testing_support::writeTestFile("new.rom", rom);
    const std::string driverFile = testing_support::writeTestFile("w64.sys", driver);
    for (const char* pack : {"", " --pack"}) {
        SCOPED_TRACE(*pack ? "packed" : "stored");
        const std::string out = testing_support::testFileName("out.exe");
        ASSERT_EQ(Tool::run("build " + exe + " " + out + " --about 'OEM board X' --rom " + romFile +
                            " --cmd '/P /B /N' --version 2011.03.28 --driver64 " + driverFile + pack),
                  0);
        options::ExecutableRecords records = readAsTheProgram(out);
        EXPECT_EQ(records.romImage, rom);
        EXPECT_EQ(records.versionSuffix, "2011.03.28");
        EXPECT_EQ(records.effectiveArgs, (std::vector<std::string>{out, "/P", "/B", "/N"}));
        EXPECT_EQ(records.driverImage, driver);
        std::string listing;
        ASSERT_EQ(Tool::run("list " + out, &listing), 0);
        for (const char* tag : {"@UII", "@ROM", "@CMD", "@VER", "@W64"}) EXPECT_NE(listing.find(tag), std::string::npos) << listing;
        EXPECT_EQ(listing.find("damaged"), std::string::npos) << listing;
        // packing a second time replaces the trailer, and strip gives the program back
        ASSERT_EQ(Tool::run("build " + out + " " + out + " --cmd /X"), 0);
        // The second build was given --cmd alone, so a surviving record of the first would show
        // here as /P /B /N or as a ROM image.
        EXPECT_EQ(readAsTheProgram(out).effectiveArgs, (std::vector<std::string>{out, "/X"}));
        EXPECT_TRUE(readAsTheProgram(out).romImage.empty());
        const std::string stripped = testing_support::testFileName("stripped.exe");
        ASSERT_EQ(Tool::run("strip " + out + " " + stripped), 0);
        auto back = base::readWholeFile(stripped);
        ASSERT_TRUE(back);
        back->resize(program.size());  // the zeros up to the 16-byte boundary stay
        EXPECT_EQ(*back, program);
        std::remove(out.c_str());
        std::remove(stripped.c_str());
    }
    for (const std::string& f : {exe, romFile, driverFile}) std::remove(f.c_str());
}

TEST(Orbpack, ListingOfADamagedFileMatchesWhatTheProgramApplies) {
    const std::string exe = testing_support::writeTestFile("in.exe", testing_support::pseudoRandom(100, 3));
    const std::string out = testing_support::testFileName("out.exe");
    ASSERT_EQ(Tool::run("build " + exe + " " + out + " --version 1.0 --cmd /P"), 0);
    auto bytes = base::readWholeFile(out);
    ASSERT_TRUE(bytes);
    // the "@VER" record's payload: one byte changed, so its check fails
    const std::size_t ver = static_cast<std::size_t>(std::search(bytes->begin(), bytes->end(), "@VER", "@VER" + 4) - bytes->begin());
    // std::search returns end() when the tag is absent, which makes ver the file size; stopping
    // here keeps the write below inside the file's record.
    ASSERT_LT(ver, bytes->size());
    (*bytes)[ver + 24] = '9';
    ASSERT_TRUE(base::writeWholeFile(out, *bytes));
    std::string listing;
    ASSERT_EQ(Tool::run("list " + out, &listing), 0);
    const std::size_t verLine = listing.find("@VER"), cmdLine = listing.find("@CMD");
    ASSERT_NE(verLine, std::string::npos);
    ASSERT_NE(cmdLine, std::string::npos);
    // Each record's own line is cut out, so that "damaged" counts only on the @VER line and
    // "valid, used" only on the @CMD line.
    const std::string verText = listing.substr(verLine, listing.find('\n', verLine) - verLine);
    const std::string cmdText = listing.substr(cmdLine, listing.find('\n', cmdLine) - cmdLine);
    EXPECT_NE(verText.find("damaged"), std::string::npos) << listing;
    EXPECT_NE(cmdText.find("valid, used"), std::string::npos) << listing;
    options::ExecutableRecords records = readAsTheProgram(out);
    // The failed check costs only its own record: the version is absent, while /P from the intact
    // @CMD record still applies.
    EXPECT_FALSE(records.versionSuffix);
    EXPECT_EQ(records.effectiveArgs, (std::vector<std::string>{out, "/P"}));
    std::remove(out.c_str());
    std::remove(exe.c_str());
}

#endif

}  // namespace
