// orbpack's round trip: what the packager writes, the program reads; what it lists for a
// damaged file is what the program applies; strip gives the program back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/file_io.h"
#include "options/exec_records.h"
#include "options/option_table.h"
#include "os/fake_system.h"
#include "rom/expand_stream.h"
#include "support/pseudo_random.h"
#include "support/test_files.h"

#ifdef ORBWIN_ORBPACK
#include <sys/wait.h>  // the tools run natively only
#endif

namespace {

#ifdef ORBWIN_ORBPACK

// Runs the orbpack executable as a child process on small generated files, then reads the same
// files back through the program's own record reader and compares the two views. Tool::run gives
// the exit status and the listing text; readAsTheProgram gives the records that would be applied.
// The tests build a file first, in some cases alter its bytes, and then check that the listing's
// words and the applied records agree. File names come from the running test, so a helper called
// twice in one test reuses the same name and the calls have to follow one another.
struct Tool {
    /// Runs orbpack with the arguments; its exit status and its standard output.
    static int run(const std::string& arguments, std::string* output = nullptr) {
        // A later run in the same test writes to this same name, so the output has to be read and
        // removed before the next call.
        const std::string out = testing_support::testFileName("orbpack.out");
        // The arguments go to the shell as one string, so a caller quotes values that hold blanks.
        // Error output joins standard output in the file. The result is the raw status of
        // std::system: 0 means success, but another value is not the exit code itself.
        const int status = std::system((std::string(ORBWIN_ORBPACK) + " " + arguments + " >" + out + " 2>&1").c_str());
        // Without a string to fill, the output is dropped. With one, its earlier contents are
        // replaced.
        if (output) {
            std::ifstream in(out);
            output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::remove(out.c_str());
        return status;
    }
};

// The fake system names the given file as the running program, so the reader looks for records
// there and not in the test binary. The default arguments hold a program name and no options,
// which leaves room for a stored command line to take effect.
options::ExecutableRecords readAsTheProgram(const std::string& exe, std::vector<std::string> args = {"OUT"}) {
    os::FakeSystem system;
    system.ownPath = exe;
    options::OptionTable table;
    table.buildMainTable();
    // Packed records are expanded through rom::ExpandStream, with the output span first and the
    // packed stream second. The last value, 1u << 24, is 16777216.
    options::RecordReading reading{true, [](std::span<std::uint8_t> out, std::span<const std::uint8_t> stream) {
                                       return rom::ExpandStream(out, stream);
                                   },
                                   1u << 24};
    return options::readExecutableRecords(system, table, args, reading);
}

TEST(Orbpack, WhatItWritesTheProgramReads) {
    // not a multiple of 16 long, and ending in zeros as an executable may
    std::vector<std::uint8_t> program = testing_support::pseudoRandom(7777, 1);
    // These zeros belong to the program. If strip found the end by trimming zeros, it would cut
    // them off too and the byte comparison below would fail.
    std::fill(program.end() - 3, program.end(), 0);
    // Pseudo-random bytes hardly compress while the driver's single repeated byte compresses well,
    // so the packed round meets both kinds of data.
    const std::vector<std::uint8_t> rom = testing_support::pseudoRandom(0x10000, 2);
    std::vector<std::uint8_t> driver(5000, 0x33);
    const std::string exe = testing_support::writeTestFile("in.exe", program);
    const std::string romFile = testing_support::writeTestFile("new.rom", rom);
    const std::string driverFile = testing_support::writeTestFile("w64.sys", driver);
    // The option text starts with a blank because it is glued straight onto the last file name.
    // The empty string is the stored round.
    for (const char* pack : {"", " --pack"}) {
        SCOPED_TRACE(*pack ? "packed" : "stored");
        const std::string out = testing_support::testFileName("out.exe");
        // The quotes make '/P /B /N' one argument for orbpack; the reader splits it into three
        // options, as the expected arguments below show.
        ASSERT_EQ(Tool::run("build " + exe + " " + out + " --about 'OEM board X' --rom " + romFile +
                            " --cmd '/P /B /N' --version 2011.03.28 --driver64 " + driverFile + pack),
                  0);
        options::ExecutableRecords records = readAsTheProgram(out);
        EXPECT_EQ(records.romImage, rom);
        EXPECT_EQ(records.versionSuffix, "2011.03.28");
        // The list begins with the executable's own path, not with the "OUT" that was passed in,
        // and the stored options follow it.
        EXPECT_EQ(records.effectiveArgs, (std::vector<std::string>{out, "/P", "/B", "/N"}));
        EXPECT_EQ(records.driverImage, driver);
        std::string listing;
        ASSERT_EQ(Tool::run("list " + out, &listing), 0);
        for (const char* tag : {"@UII", "@ROM", "@CMD", "@VER", "@W64"}) EXPECT_NE(listing.find(tag), std::string::npos) << listing;
        EXPECT_EQ(listing.find("damaged"), std::string::npos) << listing;
        // packing a second time replaces the trailer, and strip gives the program back
        ASSERT_EQ(Tool::run("build " + out + " " + out + " --cmd /X"), 0);
        EXPECT_EQ(readAsTheProgram(out).effectiveArgs, (std::vector<std::string>{out, "/X"}));
        // The second build named no ROM, and the one from the first build is gone: a ROM record is
        // not carried over from the input, unlike the driver records in the next test.
        EXPECT_TRUE(readAsTheProgram(out).romImage.empty());
        const std::string stripped = testing_support::testFileName("stripped.exe");
        ASSERT_EQ(Tool::run("strip " + out + " " + stripped), 0);
        auto back = base::readWholeFile(stripped);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, program);  // byte for byte: the zeros before the trailer go with it
        // The next round writes to the same two names, so they are cleared here and not after the
        // loop.
        std::remove(out.c_str());
        std::remove(stripped.c_str());
    }
    for (const std::string& f : {exe, romFile, driverFile}) std::remove(f.c_str());
}

TEST(Orbpack, KeepsTheInputsDriverRecordsUnlessToldToReplaceThem) {
    const std::string exe = testing_support::writeTestFile("in.exe", testing_support::pseudoRandom(4000, 5));
    // The three drivers differ in both length and fill byte, so a record holding the wrong one
    // cannot compare equal.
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
        // Whether the listing should still show a "@W32" record after the second build.
        bool keeps32;
    };
    // A ROM or a command line leaves both drivers in place, and replacing the 64-bit one leaves
    // the 32-bit one alone. In the first case the driver's file doubles as the ROM.
    const Case cases[] = {
        {"an OEM's ROM and command line", "--rom " + firstFile + " --cmd /P", first, true},
        {"packed", "--cmd /P --pack", first, true},
        {"the 64-bit driver replaced", "--driver64 " + secondFile, second, true},
        {"the drivers dropped", "--drop-drivers --cmd /P", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The input is the same built file in each round, not the previous round's output, so the
        // cases do not depend on their order.
        ASSERT_EQ(Tool::run("build " + built + " " + oem + " " + c.options), 0);
        EXPECT_EQ(readAsTheProgram(oem).driverImage, c.driver64);
        std::string listing;
        ASSERT_EQ(Tool::run("list " + oem, &listing), 0);
        // The 32-bit driver is checked through the listing, since driverImage holds the 64-bit one
        // here. With the drivers dropped, both searches for "@W64" below give npos and so still
        // compare equal.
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
    // The search gives the end of the bytes when the tag is absent, which makes the offset equal
    // to the size. Stopping here keeps the write below inside the buffer.
    ASSERT_LT(ver, bytes->size());
    (*bytes)[ver + 24] = '9';
    ASSERT_TRUE(base::writeWholeFile(out, *bytes));
    std::string listing;
    // A damaged record does not make list fail: it exits with 0 and reports the damage in the
    // text.
    ASSERT_EQ(Tool::run("list " + out, &listing), 0);
    const std::size_t verLine = listing.find("@VER"), cmdLine = listing.find("@CMD");
    ASSERT_NE(verLine, std::string::npos);
    ASSERT_NE(cmdLine, std::string::npos);
    // Cutting out the single line ties "damaged" to this record; a search of the whole listing
    // could match another record's line.
    const std::string verText = listing.substr(verLine, listing.find('\n', verLine) - verLine);
    const std::string cmdText = listing.substr(cmdLine, listing.find('\n', cmdLine) - cmdLine);
    EXPECT_NE(verText.find("damaged"), std::string::npos) << listing;
    EXPECT_NE(cmdText.find("valid, used"), std::string::npos) << listing;
    options::ExecutableRecords records = readAsTheProgram(out);
    // The damaged record is passed over and its value stays unset, while the intact command line
    // still applies.
    EXPECT_FALSE(records.versionSuffix);
    EXPECT_EQ(records.effectiveArgs, (std::vector<std::string>{out, "/P"}));
    std::remove(out.c_str());
    std::remove(exe.c_str());
}

/// The lines of a listing that start with the tag.
std::vector<std::string> linesOf(const std::string& listing, const std::string& tag) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < listing.size();) {
        // A last line without a newline gives npos, which the minimum turns into the end of the
        // text. The next start is then past the end and the loop stops.
        const std::size_t end = std::min(listing.find('\n', at), listing.size());
        // The comparison is made at the start of the line, so a tag in the middle of one does not
        // count.
        if (listing.compare(at, tag.size(), tag) == 0) lines.push_back(listing.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(Orbpack, ListingShowsWhatTheProgramAppliesAtEveryAlignment) {
    const std::string exe = testing_support::writeTestFile("in.exe", testing_support::pseudoRandom(1001, 4));
    const std::string out = testing_support::testFileName("out.exe");
    struct Case {
        const char* alignment;
        std::string noRecords;  // the listing's line when the container holds none
    };
    // The values include 1, 200, which is not a power of two, and 0, with which the build still
    // succeeds but no record can be read.
    const Case cases[] = {
        {"16", ""}, {"8", ""}, {"1", ""}, {"32", ""}, {"200", ""},
        {"0", "no records: the record alignment is 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("alignment ") + c.alignment);
        // twelve bytes of text: at 8 the records after it begin between multiples of 16; of two
    // command lines the first counts
        ASSERT_EQ(Tool::run("build " + exe + " " + out + " --about 'twelve bytes' --version 2011.03.28 --cmd '/P /B' --cmd /N" +
                            " --alignment " + c.alignment),
                  0);
        std::string listing;
        ASSERT_EQ(Tool::run("list " + out, &listing), 0);
        // The newline closes the number: without it, "alignment 1" would also be found in
        // "alignment 16".
        EXPECT_NE(listing.find(std::string("alignment ") + c.alignment + "\n"), std::string::npos) << listing;
        const options::ExecutableRecords records = readAsTheProgram(out);
        const std::vector<std::string> version = linesOf(listing, "@VER"), command = linesOf(listing, "@CMD");
        if (!c.noRecords.empty()) {
            EXPECT_EQ(linesOf(listing, c.noRecords).size(), 1u) << listing;
            EXPECT_TRUE(version.empty() && command.empty()) << listing;
            EXPECT_FALSE(records.versionSuffix);
            // Without a usable command record the list is empty and does not even hold the
            // program's path.
            EXPECT_TRUE(records.effectiveArgs.empty());
            continue;
        }
        // The sizes are asserted first because the lines below index into both lists.
        ASSERT_EQ(version.size(), 1u) << listing;
        ASSERT_EQ(command.size(), 2u) << listing;
        EXPECT_TRUE(version[0].ends_with(" valid, used")) << listing;
        // the program takes the first of two command lines
        EXPECT_TRUE(command[0].ends_with(" valid, used")) << listing;
        // A used record ends in " valid, used", so this ending also proves that the second command
        // line is not marked as used.
        EXPECT_TRUE(command[1].ends_with(" valid")) << listing;
        EXPECT_EQ(records.versionSuffix, "2011.03.28");
        EXPECT_EQ(records.effectiveArgs, (std::vector<std::string>{out, "/P", "/B"}));
    }
    std::remove(out.c_str());
    std::remove(exe.c_str());
}

TEST(Orbpack, ListingOfAContainerWithoutRoomForARecord) {
    // a container that states an alignment of 64 with 48 bytes: no record fits past its header
    std::vector<std::uint8_t> container = options::buildContainer({{"@CMD", {'/', 'N'}, {}, false}});
    // The size matters to the test: 48 bytes are fewer than the 64 set next, so the first aligned
    // position already lies past the end.
    ASSERT_EQ(container.size(), 48u);
    container[10] = 64;
    // The old checksum is cleared before the header is summed, or it would be counted in the new
    // one. The value stored next brings the sum back to 0 modulo 0x10000: a sum of 0x1234 gives
    // 0xEDCC.
    container[8] = container[9] = 0;
    ASSERT_TRUE(base::store16le(container, 8, static_cast<std::uint16_t>(
                                                  0x10000u - options::wordSum(std::span(container).first(16)))));
    const std::string exe = testing_support::writeTestFile(
        "out.exe", options::appendContainer(testing_support::pseudoRandom(100, 5), container));
    std::string listing;
    ASSERT_EQ(Tool::run("list " + exe, &listing), 0);
    EXPECT_EQ(linesOf(listing, "no records: at an alignment of 64 no record fits in a container of 48 bytes").size(), 1u)
        << listing;
    EXPECT_TRUE(linesOf(listing, "@CMD").empty()) << listing;
    // The reader agrees with the listing: the "/N" is still among the bytes but is not applied.
    EXPECT_TRUE(readAsTheProgram(exe).effectiveArgs.empty());
    std::remove(exe.c_str());
}

TEST(Orbpack, TheToolsRefuseADirectoryWithAMessage) {
    const std::string directory = testing_support::testFileName("directory");
    std::filesystem::create_directory(directory);
    struct Case {
        std::string command;
        std::string message;
    };
    // orbpack is checked in each build of this test; the other two tools join when their paths are
    // defined.
    std::vector<Case> cases = {{std::string(ORBWIN_ORBPACK) + " list " + directory, "orbpack: cannot read " + directory}};
#ifdef ORBWIN_ROMKIT
    cases.push_back({std::string(ORBWIN_ROMKIT) + " dump " + directory, "romkit: cannot read " + directory});
#endif
#ifdef ORBWIN_ORBSIM
    // The directory stands where the ROM file should be, and the new board would go inside it. The
    // check after the loop shows that the failed command left no board behind.
    cases.push_back({std::string(ORBWIN_ORBSIM) + " create " + directory + "/board --rom " + directory,
                     "orbsim: cannot read " + directory});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string out = testing_support::testFileName("tool.out");
        const int status = std::system((c.command + " >" + out + " 2>&1").c_str());
        auto text = base::readWholeFile(out);
        ASSERT_TRUE(text);
        const std::string output(text->begin(), text->end());
        // The raw status is taken apart here: the tool has to end by itself, not by a signal, and
        // with exit code 1 exactly.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
        // The whole output is compared, so any extra line on either stream fails the case.
        EXPECT_EQ(output, c.message + "\n");
        std::remove(out.c_str());
    }
    EXPECT_FALSE(std::filesystem::exists(directory + "/board"));
    std::filesystem::remove_all(directory);
}

#endif

}  // namespace
