// romkit: a JSON description builds the image the program's model reads back, and the dump
// shows what the model sees.
#include <algorithm>

#include <gtest/gtest.h>

#include "rom/checksums.h"
#include "rom/rom_image_model.h"
#include "tests/rom/rom_fixtures.h"
#include "tools/romkit/description.h"
#include "tools/romkit/dump.h"
#include "tools/romkit/image_builder.h"

namespace {

// Builds ROM images from JSON with romkit::parseDescription and buildImage, then reads the bytes
// back through the program's own analysis and through dumpImage, so that the builder is checked
// against the reader. The first two tests share this description, and its offsets, lengths and
// names return as literals in their expectations: a change here has to be carried there. The other
// tests use small descriptions of their own for single features and for input that must be
// refused.
constexpr const char* kDescription = R"({
  "size": "0x80000",
  "modules": [ {"type": "0x1B", "setup": {"layout_checksum": 7}, "compress": true},
               {"type": "0x22", "random": [5, 3000], "fragments": 3, "compress": true},
               {"type": "0x33", "link": true, "link_id_low": 7},
               {"type": "0x44", "fill": [0, 5000], "compress": true, "slot_by_ordinal": true, "slot": 3} ],
  "rom_id_module": "brdx2000",
  "layout": {"version": "4.10", "names": [{"kind": 1, "index": 2, "name": "LOGO"}]},
  "boot_block": {"size": "0x10000", "rom_id": "BRDX1000", "extended_size": "0x4000"},
  "blocks": [ {"offset": "0x40000", "length": "0x8000", "modules": [{"type": 5, "text": "ncb module data!"}], "slots": [9]},
              {"offset": "0x7C000", "length": "0x1000", "header": false} ],
  "holes": [ {"offset": "0x50000", "length": "0x1001", "name": "HOLE_A"},
             {"offset": "0x60000", "length": "0x100", "text": "keep me", "name": "HOLE_B"} ]
})";

TEST(Romkit, ADescriptionBuildsWhatTheModelReadsBack) {
    auto image = romkit::buildImage(romkit::parseDescription(kDescription));
    ASSERT_EQ(image.size(), 0x80000u);
    auto a = rom_fixtures::analyse(image);
    ASSERT_EQ(a->status, 0);
    const auto& m = a->model();
    EXPECT_EQ(m.blocks.size(), 3u);
    // The layout's name entry has index 2, and it is blocks[2] that ends up named LOGO; the dump
    // below lists that name at 0x40000, the first offset in the description's blocks.
    EXPECT_EQ(rom::nameText(m.blocks[2].name), "LOGO");
    EXPECT_EQ(m.holes.size(), 2u);
    // The boot block's 0x10000 less its extended_size of 0x4000 is 0xC000.
    EXPECT_EQ(m.bootBlockLength, 0xC000u);
    std::string dump = romkit::dumpImage(image);
    // The file's ROM ID is that of rom_id_module, in upper case, and not the boot block's
    // BRDX1000; the two differ so that the dump shows which one was taken.
    for (const char* line : {"analysis status: 0x0\n", "file ROM ID: BRDX2000 (code 0)\n", "- Bootblock checksum .... ok\n",
                             "- Module checksums ...... ok\n", "LOGO             kind 0 offset 0x00040000", "HOLE_A"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(dump.find(line), std::string::npos) << dump;
    }
}

TEST(Romkit, TheFillerGivesEveryBlockDataOfItsOwn) {
    const romkit::ImagePlan plan = romkit::parseDescription(kDescription);
    const std::vector<std::uint8_t> bare = romkit::buildImage(plan);
    romkit::ImagePlan filledPlan = plan, otherPlan = plan;
    filledPlan.fillSeed = 11;
    otherPlan.fillSeed = 12;
    const std::vector<std::uint8_t> filled = romkit::buildImage(filledPlan);
    const std::vector<std::uint8_t> other = romkit::buildImage(otherPlan);
    ASSERT_EQ(filled.size(), bare.size());
    // Position 1 is just after the opening brace, and the inserted key ends in a comma because
    // "size" follows it.
    EXPECT_EQ(romkit::buildImage(romkit::parseDescription(
                  std::string(kDescription).insert(1, "\"filler\": 11, "))),
              filled);  // the description's key asks for the same

    // the model sees the same image: modules, blocks, holes and every checksum
    auto a = rom_fixtures::analyse(bare);
    auto b = rom_fixtures::analyse(filled);
    ASSERT_EQ(a->status, 0);
    ASSERT_EQ(b->status, 0);
    ASSERT_EQ(b->model().modules.size(), a->model().modules.size());
    for (std::size_t i = 0; i < a->model().modules.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b->model().modules[i].header, a->model().modules[i].header);
        EXPECT_EQ(b->model().modules[i].data, a->model().modules[i].data);
        EXPECT_EQ(rom::nameText(b->model().modules[i].blockName), rom::nameText(a->model().modules[i].blockName));
    }
    ASSERT_EQ(b->model().blocks.size(), a->model().blocks.size());
    ASSERT_EQ(b->model().holes.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(b->model().holes[i].data, a->model().holes[i].data);
    std::string dump = romkit::dumpImage(filled);
    EXPECT_NE(dump.find("- Bootblock checksum .... ok\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("- Module checksums ...... ok\n"), std::string::npos) << dump;
    // This block has checksums of its own over its 0x8000 bytes, so filler placed inside it must
    // leave both the header's and the block's valid.
    const rom::BlockChecksums ncb = rom::CheckBlockChecksums(std::span(filled).subspan(0x40000, 0x8000));
    EXPECT_TRUE(ncb.header && ncb.block);

    // no 4 KB outside the ROM holes is left erased, and two seeds differ in every 64 KB block,
    // so that a block erased and not written, or written from another block, shows
    auto erased = [](std::span<const std::uint8_t> unit) {
        return std::all_of(unit.begin(), unit.end(), [](std::uint8_t x) { return x == 0xFF; });
    };
    for (std::size_t at = 0; at < filled.size(); at += 0x1000) {
        SCOPED_TRACE(at);
        // HOLE_A is 0x1001 long: it takes the whole 4 KB at 0x50000 and one byte of the next. The
        // unit at 0x51000 is not excused for that byte.
        const bool hole = at == 0x50000 || at == 0x60000;
        EXPECT_TRUE(hole || !erased(std::span(filled).subspan(at, 0x1000)));
    }
    for (std::size_t at = 0; at < filled.size(); at += 0x10000) {
        SCOPED_TRACE(at);
        EXPECT_FALSE(std::equal(filled.begin() + static_cast<std::ptrdiff_t>(at),
                                filled.begin() + static_cast<std::ptrdiff_t>(at + 0x10000),
                                other.begin() + static_cast<std::ptrdiff_t>(at)));
    }
    // the holes and the erased header of the block written without one stay as planned
    EXPECT_TRUE(std::equal(filled.begin() + 0x50000, filled.begin() + 0x51001, bare.begin() + 0x50000));
    EXPECT_TRUE(std::equal(filled.begin() + 0x60000, filled.begin() + 0x60100, bare.begin() + 0x60000));
    // Only the first 24 bytes must be erased. The 4 KB loop above does not excuse 0x7C000, so
    // something other than 0xFF has to follow them within that unit.
    EXPECT_TRUE(erased(std::span(filled).subspan(0x7C000, 24)));
}

TEST(Romkit, ABlockCanBeListedInASecondRecord0x50) {
    auto plan = romkit::parseDescription(R"({"size": "0x80000", "layout": {"compress": false},
        "blocks": [{"offset": "0x40000", "length": "0x4000"}, {"offset": "0x44000", "length": "0x4000", "record": 1}],
        "holes": [{"offset": "0x50000", "length": "0x100", "text": "kept"}]})");
    ASSERT_EQ(plan.blocks[1].layoutRecord, 1);
    auto a = rom_fixtures::analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    std::vector<std::uint8_t> counts;  // the element count of each record 0x50, in order
    const auto& layout = a->model().layout;
    // Walks the layout record by record. Each starts with 5 bytes, of which byte 2 is the type,
    // byte 3 the element size and byte 4 the element count; the bound makes sure those 5 can be
    // read. Two elements of 8 bytes, for example, would move the walk on by 5 + 8 * 2 = 21, and a
    // record without elements still moves it by 5.
    for (std::size_t at = 0; at + 5 <= a->model().layoutLength;) {
        if (layout[at + 2] == 0x50) counts.push_back(layout[at + 4]);
        at += 5 + std::size_t{layout[at + 3]} * layout[at + 4];
    }
    EXPECT_EQ(counts, (std::vector<std::uint8_t>{2, 1}));  // the first block and the hole, then the second block
    EXPECT_EQ(a->model().blocks.size(), 2u);
    EXPECT_EQ(a->model().holes.size(), 1u);
}

TEST(Romkit, ChecksumsAreWrongOnRequest) {
    auto plan = romkit::parseDescription(R"({"size": "0x40000", "boot_block": {"bad_checksum": true},
        "modules": [{"type": 9, "text": "abcd", "bad_checksum": true}]})");
    std::string dump = romkit::dumpImage(romkit::buildImage(plan));
    EXPECT_NE(dump.find("- Bootblock checksum .... bad\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("- Module checksums ...... bad\n"), std::string::npos) << dump;
}

TEST(Romkit, MalformedDescriptionsAreRefused) {
    // Invalid JSON already fails in the parser. The two below are well-formed and are refused for
    // their sizes, the last because a 0x10000 boot block does not fit a 0x8000 image.
    EXPECT_ANY_THROW(romkit::parseDescription("{ not json"));
    EXPECT_ANY_THROW(romkit::buildImage(romkit::parseDescription(R"({"size": "0x200000"})")));  // far pointers past 1 MB
    EXPECT_ANY_THROW(romkit::buildImage(romkit::parseDescription(R"({"size": "0x8000", "boot_block": {"size": "0x10000"}})")));
}

TEST(Romkit, UnknownKeysAreRefusedRatherThanIgnored) {
    // a fixture written with a key romkit does not know would silently lack what it asks for
    const char* descriptions[] = {
        R"({"size": "0x40000", "modules": [{"type": "0x22", "data": {"random": [1, 64]}}]})",
        R"({"size": "0x40000", "bootblock": {"size": "0x10000"}})",
        R"({"size": "0x40000", "boot_block": {"romid": "BRDX1000"}})",
        R"({"size": "0x40000", "holes": [{"offset": "0x1000", "length": "0x100", "nmae": "RomH1"}]})",
    };
    // The unknown keys sit in a module, at the top level, in the boot block and in a hole, so the
    // check has to work at each of these places.
    for (const char* description : descriptions) {
        SCOPED_TRACE(description);
        // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
        try {
            (void)romkit::parseDescription(description);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("unknown key"), std::string::npos) << error.what();
        }
    }
    // The first description with "random" directly in the module is accepted, which ties its
    // refusal to the "data" key.
    EXPECT_NO_THROW((void)romkit::parseDescription(R"({"size": "0x40000", "modules": [{"type": "0x22", "random": [1, 64]}]})"));
}

}  // namespace

TEST(Romkit, TheBootBlockCarriesAnMaRecordAndTheNvramItsRecords) {
    const romkit::ImagePlan plan = romkit::parseDescription(R"({
        "size": "0x80000", "filler": 7, "boot_block": {"size": "0x10000", "rom_id": "BRDX1000", "ma": {"hex": "A1B2C3D4E5F6"}},
        "nvram_records": {"offset": "0x60000", "records": [{"type": 1, "size": "0x50", "fill": [165, 64]},
                                                            {"type": 5, "size": "0x40", "smbios": [2]}]}})");
    const std::vector<std::uint8_t> image = romkit::buildImage(plan);
    rom::RomImageModel model;
    ASSERT_EQ(rom::AnalyseRomImage(model, image), 0);
    EXPECT_TRUE(rom::CheckBootBlockChecksum(model));  // the record is covered by the checksum
    const std::vector<std::uint8_t> ma = {'$', 'M', 'A', 10, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    // The boot block begins at 0x80000 - 0x10000 = 0x70000, and the record is expected 0x40 bytes
    // into it.
    EXPECT_TRUE(std::equal(ma.begin(), ma.end(), image.begin() + 0x70040));
    // the records' headers: type, size, running offset, used length
    const std::vector<std::uint8_t> log = {1, 0, 0, 0, 0x50, 0, 0, 0, 0x50, 0};
    // Size and used length are both 0x50 here: 16 bytes of header and 64 bytes of fill make 80, so
    // the record is exactly full.
    EXPECT_TRUE(std::equal(log.begin(), log.end(), image.begin() + 0x60000));
    // one structure of type 2 (formatted length 8, handle 2, strings "QOR" and "ROM type 2") and the end
    const std::string strings("QOR\0ROM type 2\0\0", 16);
    // The string above is built with an explicit length of 16, since its inner NULs would
    // otherwise cut it short. The used length is then 16 + 8 + 16 + 5 = 45, which fits the
    // record's 0x40.
    const std::size_t used = 16 + 8 + strings.size() + 5;
    const std::vector<std::uint8_t> smbios = {5, 0, 0, 0, 0x40, 0, 0x50, 0, static_cast<std::uint8_t>(used), 0};
    // The second record starts where the first one's 0x50 bytes end, and its running offset is
    // that same 0x50.
    EXPECT_TRUE(std::equal(smbios.begin(), smbios.end(), image.begin() + 0x60050));
    // The 16-byte header puts the structure at 0x60050 + 16 = 0x60060, and its formatted length of
    // 8 puts the strings at 0x60068.
    EXPECT_EQ(image[0x60060], 2);
    EXPECT_EQ(image[0x60061], 8);
    EXPECT_TRUE(std::equal(strings.begin(), strings.end(), image.begin() + 0x60068));
    // a record smaller than its header and data is refused
    EXPECT_THROW(romkit::buildImage(romkit::parseDescription(R"({"nvram_records": {"records": [{"type": 5, "size": 8}]}})")),
                 std::runtime_error);
}
