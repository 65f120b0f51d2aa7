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

struct Tool {
    /// Runs orbpack with the arguments; its exit status and its standard output.
    static int run(const std::string& arguments, std::string* output = nullptr) {
        const std::string out = testing_support::testFileName("orbpack.out");
        const int status = std::system((std::string(ORBWIN_ORBPACK) + " " + arguments + " >" + out + " 2>&1").c_str());
        if (output) {
            std::ifstream in(out);
            output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::remove(out.c_str());
        return status;
    }
};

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

TEST(Orbpack, KeepsTheInputsDriverRecordsUnlessToldToReplaceThem) {
    const std::string exe = testing_support::writeTestFile("in.exe", testing_support::pseudoRandom(4000, 5));
    const std::vector<std::uint8_t> first(3000, 0x64), second(2000, 0x46), nt32(1000, 0x32);
    const std::string firstFile = testing_support::writeTestFile("first.sys", first);
    const std::string secondFile = testing_support::writeTestFile("second.sys", second);
    const std::string nt32File = testing_support::writeTestFile("nt32.sys", nt32);
    const std::string built = testing_support::testFileName("built.exe");
    const std::string oem = testing_support::testFileName("oem.exe");
    // the build's executable carries both drivers
    ASSERT_EQ(Tool::run("build " + exe + " " + built + " --driver64 " + firstFile + " --driver32 " + nt32File), 0);
    struct Case {
        const char* name;
        std::string options;
        std::vector<std::uint8_t> driver64;  // empty: no record
        bool keeps32;
    };
    const Case cases[] = {
        {"an OEM's ROM and command line", "--rom " + firstFile + " --cmd /P", first, true},
        {"packed", "--cmd /P --pack", first, true},
        {"the 64-bit driver replaced", "--driver64 " + secondFile, second, true},
        {"the drivers dropped", "--drop-drivers --cmd /P", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Tool::run("build " + built + " " + oem + " " + c.options), 0);
        EXPECT_EQ(readAsTheProgram(oem).driverImage, c.driver64);
        std::string listing;
        ASSERT_EQ(Tool::run("list " + oem, &listing), 0);
        EXPECT_EQ(listing.find("@W32") != std::string::npos, c.keeps32) << listing;
        // once only: the kept record and no second one
        EXPECT_EQ(listing.find("@W64"), listing.rfind("@W64")) << listing;
    }
    for (const std::string& f : {exe, firstFile, secondFile, nt32File, built, oem}) std::remove(f.c_str());
}

TEST(Orbpack, ListingOfADamagedFileMatchesWhatTheProgramApplies) {
    const std::string exe = testing_support::writeTestFile("in.exe", testing_support::pseudoRandom(100, 3));
    const std::string out = testing_support::testFileName("out.exe");
    ASSERT_EQ(Tool::run("build " + exe + " " + out + " --version 1.0 --cmd /P"), 0);
    auto bytes = base::readWholeFile(out);
    ASSERT_TRUE(bytes);
    // the "@VER" record's payload: one byte changed, so its check fails
    const std::size_t ver = static_cast<std::size_t>(std::search(bytes->begin(), bytes->end(), "@VER", "@VER" + 4) - bytes->begin());
    ASSERT_LT(ver, bytes->size());
    (*bytes)[ver + 24] = '9';
    ASSERT_TRUE(base::writeWholeFile(out, *bytes));
    std::string listing;
    ASSERT_EQ(Tool::run("list " + out, &listing), 0);
    const std::size_t verLine = listing.find("@VER"), cmdLine = listing.find("@CMD");
    ASSERT_NE(verLine, std::string::npos);
    ASSERT_NE(cmdLine, std::string::npos);
    const std::string verText = listing.substr(verLine, listing.find('\n', verLine) - verLine);
    const std::string cmdText = listing.substr(cmdLine, listing.find('\n', cmdLine) - cmdLine);
    EXPECT_NE(verText.find("damaged"), std::string::npos) << listing;
    EXPECT_NE(cmdText.find("valid, used"), std::string::npos) << listing;
    options::ExecutableRecords records = readAsTheProgram(out);
    EXPECT_FALSE(records.versionSuffix);
    EXPECT_EQ(records.effectiveArgs, (std::vector<std::string>{out, "/P"}));
    std::remove(out.c_str());
    std::remove(exe.c_str());
}

#endif

}  // namespace
