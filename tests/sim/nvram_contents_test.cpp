// The board's own NVRAM records and "$MA" record: what the description puts into the flash,
// what orbsim show tells of it, and the descriptions refused.
#include "sim/nvram_contents.h"

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "support/run_fixture.h"

namespace sim {
namespace {

using nlohmann::json;

// Builds a board from a JSON description and reads its records back twice, raw from the flash and
// through the text of describeNvramAndMa, so that both are held to one layout. The refusals go
// straight to readNvramContents, without a board, and each is matched to its exact message.
TEST(NvramContents, TheFlashHoldsTheRecordsAndTheMaRecord) {
    // 512 KB: the NVRAM's record area at 0x60000, the boot block the top 64 KB
    std::unique_ptr<Board> board = testing_support::makeBoard(
        {{"bios", {{"nvramRecords", {{"smbios", json::array({0, 1, json{{"type", 17}, {"strings", {"DIMM A"}}}})}, {"cmos", 64}}},
                   {"ma", "00112233aabb"}}}});
    ASSERT_TRUE(board);
    const std::span<const std::uint8_t> flash = board->flash.contents();
    const std::span<const std::uint8_t> area = flash.subspan(0x60000, 0x1000);
    // the SMBIOS record after the 0x50-byte event log: its structures and their strings
    EXPECT_EQ(base::load16le(area, 0x50), 5);
    // A bare number in the description gives a structure with default strings and its type as the
    // handle; the object for type 17 names no handle and gets 17 the same way.
    const std::vector<std::uint8_t> smbios = smbiosData({{0, 0, {"QOR", "SIM BOARD type 0", "SN-SIM-0"}},
                                                         {1, 1, {"QOR", "SIM BOARD type 1", "SN-SIM-1"}}, {17, 17, {"DIMM A"}}});
    // The size at offset 8 of a record counts its 16-byte header too, so the data begins at 0x50 +
    // 16 = 0x60 of the area.
    EXPECT_EQ(base::load16le(area, 0x50 + 8), 16 + smbios.size());
    EXPECT_TRUE(std::equal(smbios.begin(), smbios.end(), area.begin() + 0x50 + 16));
    const std::string shown = describeNvramAndMa(*board);
    EXPECT_NE(shown.find("type 0x0001 size 0x0050 used 0x0050 event log\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" SMBIOS types 0 1 17\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" type 0x0082 size 0x0050 used 0x0050 CMOS data 31 38 3F 46 4D 54 5B 62 ...\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("MA record   at 0x7FD00: 00 11 22 33 AA BB\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("boot block checksum ok\n"), std::string::npos) << shown;
    // The MA record at 0x7FD00 lies inside this 64 KB, so the dwords come to zero only with its
    // bytes counted in.
    EXPECT_EQ(base::sumOfDwords(flash.subspan(0x70000, 0x10000)), 0u);
}

TEST(NvramContents, RefusesWhatIsNotData) {
    // Each case breaks one rule: seven digits leave half a byte over, 256 is the first number past
    // a byte, and 0xFFFF is the first handle past the limit.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"ma", "0011223"}}, "bios.ma is not a text of up to 251 bytes in hexadecimal digits"},
        {{{"ma", "00zz"}}, "bios.ma is not a text of up to 251 bytes in hexadecimal digits"},
        {{{"nvramRecords", {{"smbios", 3}}}}, "bios.nvramRecords.smbios is not a list of SMBIOS types"},
        {{{"nvramRecords", {{"smbios", {256}}}}}, "bios.nvramRecords.smbios holds a type that is not a number from 0 to 255"},
        {{{"nvramRecords", {{"smbios", {json{{"type", 1}, {"handle", 0xFFFF}}}}}}},
         "bios.nvramRecords.smbios holds a handle that is not a number below 0xFFFF"},
        {{{"nvramRecords", {{"smbios", {json{{"type", 1}, {"strings", {""}}}}}}}},
         "bios.nvramRecords.smbios holds a string that is not a text"},
        {{{"nvramRecords", {{"cmos", 0}}}}, "bios.nvramRecords.cmos is not true, false or a size from 1 to 2048"},
    };
    for (const auto& [bios, message] : cases) {
        SCOPED_TRACE(bios.dump());
        NvramContents contents;
        std::string error;
        EXPECT_FALSE(readNvramContents(bios, contents, error));
        EXPECT_EQ(error, message);
    }
}

}  // namespace
}  // namespace sim
