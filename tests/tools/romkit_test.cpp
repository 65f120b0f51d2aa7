// romkit: a JSON description builds the image the program's model reads back, and the dump
// shows what the model sees.
#include <gtest/gtest.h>

#include "rom/rom_image_model.h"
#include "tests/rom/rom_fixtures.h"
#include "tools/romkit/description.h"
#include "tools/romkit/dump.h"
#include "tools/romkit/image_builder.h"

namespace {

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
    EXPECT_EQ(rom::nameText(m.blocks[2].name), "LOGO");
    EXPECT_EQ(m.holes.size(), 2u);
    EXPECT_EQ(m.bootBlockLength, 0xC000u);
    std::string dump = romkit::dumpImage(image);
    for (const char* line : {"analysis status: 0x0\n", "file ROM ID: BRDX2000 (code 0)\n", "- Bootblock checksum .... ok\n",
                             "- Module checksums ...... ok\n", "LOGO             kind 0 offset 0x00040000", "HOLE_A"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(dump.find(line), std::string::npos) << dump;
    }
}

TEST(Romkit, ChecksumsAreWrongOnRequest) {
    auto plan = romkit::parseDescription(R"({"size": "0x40000", "boot_block": {"bad_checksum": true},
        "modules": [{"type": 9, "text": "abcd", "bad_checksum": true}]})");
    std::string dump = romkit::dumpImage(romkit::buildImage(plan));
    EXPECT_NE(dump.find("- Bootblock checksum .... bad\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("- Module checksums ...... bad\n"), std::string::npos) << dump;
}

TEST(Romkit, MalformedDescriptionsAreRefused) {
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
    for (const char* description : descriptions) {
        SCOPED_TRACE(description);
        try {
            (void)romkit::parseDescription(description);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("unknown key"), std::string::npos) << error.what();
        }
    }
    EXPECT_NO_THROW((void)romkit::parseDescription(R"({"size": "0x40000", "modules": [{"type": "0x22", "random": [1, 64]}]})"));
}

}  // namespace
