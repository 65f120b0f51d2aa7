// The ROM image model: image sizes and address base, the directory and its chain, layout
// record limits, split, link and fixed-position modules, table maintenance, bad input.
#include "rom/rom_image_model.h"

#include <functional>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "rom/analysis_status.h"
#include "tests/rom/rom_fixtures.h"

namespace {

using namespace rom_fixtures;
namespace status = rom::status;

// The order of the calls carries the check: a new state holds no model, so destroying it first
// must give kNoModel, and only after the creation does the same call return 0. After it
// GetRomImageModel is back to null, as it was at the start.
TEST(RomImageModel, CreateSetsTheDefaultLayoutVersionAndDestroyNeedsAModel) {
    rom::RomState state;
    EXPECT_EQ(rom::GetRomImageModel(state), nullptr);
    EXPECT_EQ(rom::DestroyRomImageModel(state), status::kNoModel);
    EXPECT_EQ(rom::CreateRomImageModel(state), 0);
    ASSERT_NE(rom::GetRomImageModel(state), nullptr);
    // The explicit length limits the comparison to four characters, so it does not matter what
    // follows them in the array.
    EXPECT_EQ(std::string(state.model->layoutVersion.data(), 4), "1.15");
    EXPECT_EQ(rom::DestroyRomImageModel(state), 0);
    EXPECT_EQ(rom::GetRomImageModel(state), nullptr);
}

// A far pointer reaches the first megabyte only, so a smaller image is placed to end at 1 MB and
// its base is 0x100000 minus its size: 0x100000 - 0x18000 = 0xE8000 for 96 KB. Images of 1 MB and
// more have base 0.
TEST(RomImageModel, AddressBaseAndFarPointers) {
    struct Case {
        std::uint32_t size;
        bool pointers32;
        std::uint32_t base;
    } cases[] = {{0x80000, false, 0x80000}, {0x100000, false, 0}, {0x200000, true, 0}, {0x18000, false, 0xE8000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto plan = basicPlan();
        plan.size = c.size;
        // One boot block size serves all four images; in the smallest, 0x18000 - 0x8000 leaves 64
        // KB for the modules.
        plan.bootBlock.size = 0x8000;
        plan.pointers32 = c.pointers32;
        auto a = analyse(romkit::buildImage(plan));
        ASSERT_EQ(a->status, 0);
        EXPECT_EQ(a->model().addressBase, c.base);
        EXPECT_EQ(a->model().imageLength, c.size);
        EXPECT_EQ(a->model().modules.size(), 4u);  // layout, two modules, ROM ID module
    }
    EXPECT_EQ(rom::addressBaseFor(0x80000), 0x80000u);
    // in a 512 KB image 8000:0008 is offset 8 and F000:FFF0 is offset 0x7FFF0
    for (auto [pointer, anchor] : {std::pair{0x80000008u, 8u}, std::pair{0xF000FFF0u, 0x7FFF0u}}) {
        // The anchor is segment * 16 + offset - base: 0x8000 * 16 + 8 - 0x80000 = 8, and 0xF0000 +
        // 0xFFF0 - 0x80000 = 0x7FFF0.
        SCOPED_TRACE(anchor);
        std::vector<std::uint8_t> image(0x80000, 0xFF);
        // A directory made by hand at 0x100: the signature lies 10 bytes in, and the pointer to
        // the first module 28 bytes in. Everything else in the image is 0xFF, so this is the only
        // directory to be found.
        std::memcpy(image.data() + 0x100 + 10, "QORBIOSC", 8);
        image[0x100 + 6] = 0;
        write32(image, 0x100 + 28, pointer);
        // The header starts 8 bytes before its anchor and ends 12 bytes after it. Anchor 8
        // therefore puts it at the very start of the image, and anchor 0x7FFF0 ends it at 0x7FFFC,
        // 4 bytes before the end. The four 0xFF bytes at the anchor are the pointer to the next
        // module, here the end of the chain.
        const std::uint8_t header[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0x80, 0, 0, 0, 0};
        std::memcpy(image.data() + anchor - 8, header, 20);
        EXPECT_EQ(rom::FindModuleHeader(image, false, 0x80, 0), anchor);
        // With true the third argument counts modules along the chain instead of naming a type: 0
        // is the single module here, and 1 runs past the end and gives no value.
        EXPECT_EQ(rom::FindModuleHeader(image, true, 0, 0), anchor);
        EXPECT_FALSE(rom::FindModuleHeader(image, true, 1, 0).has_value());
    }
}

// 0x18000 is three times 32 KB and is accepted although it is no power of two; 0x19000 is no
// multiple of 32 KB and is refused.
TEST(RomImageModel, ImageSizes) {
    auto plan = basicPlan();
    plan.size = 0x18000;  // 96 KB
    plan.bootBlock.size = 0x8000;
    EXPECT_EQ(analyse(romkit::buildImage(plan))->status, 0);
    auto image = romkit::buildImage(plan);
    // The image is lengthened after it was built, so its first 96 KB are the bytes accepted above
    // and only the length can cause the refusal.
    image.resize(0x19000, 0xFF);  // 100 KB
    EXPECT_EQ(analyse(image)->status, status::kBadImageLength);
}

TEST(RomImageModel, ADoubledImageIsAnalysedAsItsFirstHalf) {
    auto plan = basicPlan();
    plan.doubled = true;
    auto image = romkit::buildImage(plan);
    // Makes sure that the input really is 1 MB long, since the halved length expected below would
    // otherwise prove nothing.
    ASSERT_EQ(image.size(), 0x100000u);
    auto a = analyse(image);
    ASSERT_EQ(a->status, 0);
    EXPECT_EQ(a->model().imageLength, 0x80000u);
    // The base follows from the halved length. Taken from the 1 MB of the file it would be 0, and
    // the far pointers of the chain would resolve to the wrong offsets.
    EXPECT_EQ(a->model().addressBase, 0x80000u);
    EXPECT_EQ(a->model().bootBlock.size(), 0x10000u);
}

TEST(RomImageModel, MissingDirectoryOrLayoutModule) {
    // 0x8000 * 3 is an accepted image length, so the analysis gets past the length check and fails
    // at the search for the directory.
    EXPECT_EQ(analyse(pseudoRandom(0x8000 * 3, 5))->status, status::kNoDirectory);
    auto plan = basicPlan();
    plan.layout.omit = true;
    EXPECT_EQ(analyse(romkit::buildImage(plan))->status, status::kNoLayoutModule);
}

// Builds a record of count elements of size bytes each, all zero. Size and count are stated
// separately because the limits apply to each of them: raw(0x40, 6, 129) carries 774 bytes and is
// refused for its count.
romkit::RawRecord raw(std::uint8_t type, std::uint8_t size, std::uint8_t count) {
    return {type, size, count, std::vector<std::uint8_t>(std::size_t{size} * count, 0)};
}

// Each case adds one record to a layout that is otherwise valid, so the status depends on that
// record and on the layout version. The version matters for type 0x20: 17-byte elements pass in
// 3.40 but fail in the default version and in 4.00.
TEST(RomImageModel, LayoutRecordLimits) {
    struct Case {
        const char* name;
        std::optional<std::string> version;
        romkit::RawRecord record;
        // A refusal names the record at fault by adding its type to kBadRecordBase, so the 0x40
        // case expects kBadRecordBase + 0x40; 0 means that the record was accepted or skipped.
        int status;
    } cases[] = {
        {"0x40 with 129 elements", std::nullopt, raw(0x40, 6, 129), status::kBadRecordBase + 0x40},
        {"unknown type 0x70 is skipped", std::nullopt, raw(0x70, 9, 200), 0},
        {"0x20 with 17-byte elements, version 3.40", "3.40", raw(0x20, 17, 3), 0},
        {"0x20 with 17-byte elements, default version", std::nullopt, raw(0x20, 17, 1), status::kBadRecordBase + 0x20},
        {"0x20 with 17-byte elements, version 4.00", "4.00", raw(0x20, 17, 1), status::kBadRecordBase + 0x20},
        {"0x21 with two elements", std::nullopt, raw(0x21, 8, 2), status::kBadRecordBase + 0x21},
        {"0x60 with 5-byte element", std::nullopt, raw(0x60, 5, 1), status::kBadRecordBase + 0x60},
        {"0x51 with 65 elements", std::nullopt, raw(0x51, 18, 65), status::kBadRecordBase + 0x51},
        {"0x2F as specified", std::nullopt, raw(0x2F, 8, 1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = basicPlan();
        plan.layout.version = c.version;
        plan.layout.extraRecords.push_back(c.record);
        EXPECT_EQ(analyse(romkit::buildImage(plan))->status, c.status);
    }
}

TEST(RomImageModel, LayoutVersionFromRecord0x60) {
    auto plan = basicPlan();
    plan.layout.version = "4.05";
    auto a = analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    // 4.05 has no exact binary form, so the comparison allows for rounding in the last places.
    EXPECT_DOUBLE_EQ(a->model().layoutVersionNumber(), 4.05);
}

// Three fragments give three table entries. The first two keep the fragment state, while the last
// one stands for the whole module and carries its full length of 5000 bytes. Both forms of storage
// are run because they reach the data by different ways.
TEST(RomImageModel, ASplitModuleBecomesFragmentsAndOneWholeEntry) {
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress);
        auto plan = basicPlan();
        auto data = pseudoRandom(5000, 17);
        auto split = module(0x31, data, compress);
        split.fragments = 3;
        split.idLow = 0x1234;
        plan.modules.push_back(split);
        auto a = analyse(romkit::buildImage(plan));
        ASSERT_EQ(a->status, 0);
        const auto& modules = a->model().modules;
        std::vector<std::uint8_t> states;
        for (const auto& m : modules)
            if (m.fields().type == 0x31) states.push_back(m.splitState);
        EXPECT_EQ(states, (std::vector<std::uint8_t>{1, 1, 2}));
        // The lookup passes over the two fragments and returns the last entry. The identifier 0, 0
        // accepts any module of the type, since this one has idLow 0x1234.
        std::uint16_t index = rom::FindModuleIndex(a->model(), 0x31, 0, 0);
        ASSERT_NE(index, rom::kNoModule);
        EXPECT_EQ(modules[index].splitState, rom::split::kLast);
        EXPECT_EQ(modules[index].expandedLength, data.size());
        rom::ModuleDataRequest request;
        request.type = 0x31;
        ASSERT_EQ(rom::GetModuleData(a->model(), request), 0);
        // Expanding a compressed module produces new bytes, which the request then owns. For a
        // stored module the request owns nothing, even though the data was spread over three
        // fragments.
        EXPECT_EQ(request.owned, compress);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), request.data.begin()));
        // the main-chain extraction reassembles the same module
        std::vector<std::uint8_t> out(data.size() + 4096);
        // This call gets only the image and no module table, so it has to find and join the
        // fragments itself and checks the result above by a second route.
        EXPECT_EQ(rom::ExtractModule(a->model().image, out, false, 0x31, 0), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    }
}

// The stated length of the last fragment belongs to the whole module, so a bounds check that held
// it against the room behind that fragment alone would refuse a valid image. The cases cover
// stored and compressed data in the main chain and stored data in a block.
TEST(RomImageModel, ASplitModuleEndingNearTheEndOfTheImage) {
    // the last fragment states the length of all three fragments' data, more than lies between
    // its own data and the end of the image
    struct Case {
        const char* name;
        bool compress;
        bool inBlock;        // in a block at the top of the image rather than in the main chain
        std::uint32_t room;  // the bytes at the top of the image it is placed in
    };
    // 0x1400 is 5120 bytes, which leaves 120 beside the 5000 bytes of stored data. Pseudo-random
    // data does not shrink when compressed, so that case gets 0x1800, or 6144 bytes.
    const Case cases[] = {{"stored, main chain", false, false, 0x1400},
                          {"compressed, main chain", true, false, 0x1800},
                          {"stored, in a block", false, true, 0x1400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = basicPlan();
        plan.romIdModule.reset();  // the split module is the last of the chain
        const auto data = pseudoRandom(5000, 23);
        auto split = module(0x31, data, c.compress);
        split.fragments = 3;
        if (c.inBlock) {
            romkit::BlockPlan block;
            block.offset = 0x80000 - c.room;
            block.length = c.room;
            block.modules.push_back(split);
            plan.blocks.push_back(block);
        } else {
            split.at = 0x80000 - c.room;
            plan.modules.push_back(split);
            // the modules after it, and the layout module after them, lie lower down
            auto after = module(0x32, text("after the split module"));
            after.at = 0x30000;
            plan.modules.push_back(after);
        }
        const auto image = romkit::buildImage(plan);
        auto a = analyse(image);
        EXPECT_EQ(a->status, 0);
        // Without a successful analysis the table below cannot be relied on. Going on with the
        // next case, rather than leaving the test, still reports the others.
        if (a->status != 0) continue;
        const auto& modules = a->model().modules;
        const std::uint16_t index = rom::FindModuleIndex(a->model(), 0x31, 0, 0);
        ASSERT_NE(index, rom::kNoModule);
        EXPECT_EQ(modules[index].splitState, rom::split::kLast);
        EXPECT_EQ(modules[index].expandedLength, data.size());
        // The two entries before this one are read next, and a smaller index would go below the
        // start of the table.
        ASSERT_GE(index, 2);
        EXPECT_EQ(modules[index - 1].splitState, rom::split::kFragment);
        EXPECT_EQ(modules[index - 2].splitState, rom::split::kFragment);
        rom::ModuleDataRequest request;
        request.type = 0x31;
        ASSERT_EQ(rom::GetModuleData(a->model(), request), 0);
        // std::equal takes its length from the first range only, so the request must be known to
        // hold at least as many bytes before they are compared.
        ASSERT_GE(request.data.size(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), request.data.begin()));
        // ExtractModule follows the main chain, which does not lead to a module placed in a block.
        if (!c.inBlock) {
            std::vector<std::uint8_t> out(data.size() + 4096);
            EXPECT_EQ(rom::ExtractModule(image, out, false, 0x31, 0), data.size());
            EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
        }
    }
    // a last fragment that states less than the fragments before it hold is refused
    auto plan = basicPlan();
    auto split = module(0x31, pseudoRandom(5000, 23));
    split.fragments = 3;
    plan.modules.push_back(split);
    auto image = romkit::buildImage(plan);
    auto good = analyse(image);
    ASSERT_EQ(good->status, 0);
    // The undamaged analysis supplies the anchor of the last fragment. The reference points into
    // the table of good, which therefore has to stay alive until the write below.
    const auto& last = good->model().modules[rom::FindModuleIndex(good->model(), 0x31, 0, 0)];
    // The stated length lies 8 bytes before the anchor. 3000 is less than the first two fragments
    // already hold of the 5000 bytes, so nothing consistent is left for the last one.
    write32(image, last.anchor - 8, 3000);
    EXPECT_EQ(analyse(image)->status, status::kBadFragments);
}

// The high half of the identifier is passed before the low half, so 9, 2 means idHigh 9 and idLow
// 2. Zeros match the first module of the type whatever its identifier, and 9, 3 finds nothing
// because the low half differs.
TEST(RomImageModel, FindModuleIndexMatchesTheIdentifier) {
    auto plan = basicPlan();
    auto first = module(0x40, text("first"));
    first.idLow = 1;
    auto second = module(0x40, text("second"));
    second.idLow = 2;
    second.idHigh = 9;
    plan.modules.push_back(first);
    plan.modules.push_back(second);
    auto a = analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    auto i = rom::FindModuleIndex(a->model(), 0x40, 0, 0);
    auto j = rom::FindModuleIndex(a->model(), 0x40, 9, 2);
    ASSERT_NE(i, rom::kNoModule);
    ASSERT_NE(j, rom::kNoModule);
    EXPECT_EQ(a->model().modules[i].fields().idLow, 1);
    EXPECT_EQ(a->model().modules[j].fields().idLow, 2);
    EXPECT_EQ(rom::FindModuleIndex(a->model(), 0x40, 9, 3), rom::kNoModule);
}

TEST(RomImageModel, GetModuleDataForAMissingModuleIs9) {
    auto plan = basicPlan();
    // The image stays valid without this module, so the analysis succeeds and the failure appears
    // only when the data is asked for.
    plan.romIdModule.reset();
    auto a = analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    rom::ModuleDataRequest request;
    request.type = rom::module_type::kRomId;
    EXPECT_EQ(rom::GetModuleData(a->model(), request), err::kModuleExtract);
}

TEST(RomImageModel, AStreamThatDoesNotExpandFullyIs9) {
    auto plan = basicPlan();
    auto a = analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    auto index = rom::FindModuleIndex(a->model(), 0x22, 0, 0);
    // Only the table entry is changed, after the analysis; the stream itself is intact. The
    // expansion then ends 10 bytes short of the stated length, which must be an error and not a
    // shortened result.
    a->model().modules[index].expandedLength += 10;  // more than the stream holds
    rom::ModuleDataRequest request;
    request.type = 0x22;
    EXPECT_EQ(rom::GetModuleData(a->model(), request), err::kModuleExtract);
}

// The entry is found under its own type, 0x50, and the lookup does not go on to the target. It
// only records the target's identifier in two halves, which the caller can use for a lookup of its
// own.
TEST(RomImageModel, ALinkEntryNamesTheFollowingHeader) {
    auto plan = basicPlan();
    romkit::ModulePlan link;
    link.type = 0x50;
    link.link = true;
    link.linkIdLow = 0xBEEF;
    link.linkIdHigh = 0x0042;
    plan.modules.push_back(link);
    auto a = analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    auto i = rom::FindModuleIndex(a->model(), 0x50, 0, 0);
    ASSERT_NE(i, rom::kNoModule);
    const auto& e = a->model().modules[i];
    EXPECT_EQ(e.link, 1);
    EXPECT_EQ(e.linkTargetLow, 0xBEEF);
    EXPECT_EQ(e.linkTargetHigh, 0x0042);
    EXPECT_EQ(e.data[0], 0xFF);
}

// Such a module is met twice, once through the layout records and once on the chain, and must
// still end up as one entry. The two variants differ in what the entry keeps: a slot with position
// 0, or a position in the address space.
TEST(RomImageModel, FixedPositionModulesAreNotDuplicated) {
    for (bool withSlot : {false, true}) {
        SCOPED_TRACE(withSlot);
        auto plan = basicPlan();
        auto fixed = module(0x60, text("fixed position module"));
        if (withSlot) {
            fixed.slotByOrdinal = true;
            fixed.slot = 4;
        } else {
            fixed.fixed = true;
        }
        // Placed before the other planned modules, so that its place in the finished table shows
        // which step put it there.
        plan.modules.insert(plan.modules.begin(), fixed);
        auto a = analyse(romkit::buildImage(plan));
        ASSERT_EQ(a->status, 0);
        const auto& modules = a->model().modules;
        std::size_t count = 0;
        std::size_t at = 0;
        // The whole table is counted by hand, since FindModuleIndex returns a single index and
        // would hide a second entry.
        for (std::size_t i = 0; i < modules.size(); ++i)
            if (modules[i].fields().type == 0x60) {
                ++count;
                at = i;
            }
        EXPECT_EQ(count, 1u);
        if (withSlot) {
            EXPECT_EQ(modules[at].slot, 4);
            EXPECT_EQ(modules[at].position, 0u);
            EXPECT_EQ(a->model().slotOutsideCount, 1);
            // moved to the end of the table when the chain reached it (the layout module and it came first)
            EXPECT_EQ(at, 1u);
            EXPECT_EQ(modules[0].fields().type, rom::module_type::kLayout);
        } else {
            EXPECT_EQ(at, 0u);  // created by record 0x40 before the chain was walked
            // The data begins 12 bytes after the anchor, where the header ends, and 0x80000 is the
            // address base of a 512 KB image: an anchor of 0x2000 gives position 0x8200C.
            EXPECT_EQ(modules[at].position, 0x80000u + modules[at].anchor + 12);
            EXPECT_EQ(a->model().fixedCount, 1);
        }
    }
}

// With 32-bit pointers the address base is 0 even for a 512 KB image, unlike the far-pointer case
// of the same size.
TEST(RomImageModel, PositionsAsImageOffsets) {
    auto plan = basicPlan();
    plan.pointers32 = true;
    plan.layout.offsetsFlag = 1;
    plan.layout.pointerFlags = 1;
    auto fixed = module(0x61, text("image offset positions"));
    fixed.fixed = true;
    plan.modules.push_back(fixed);
    auto a = analyse(romkit::buildImage(plan));
    ASSERT_EQ(a->status, 0);
    EXPECT_EQ(a->model().layoutOffsets, 1);
    EXPECT_EQ(a->model().addressBase, 0u);  // 32-bit pointers
    auto i = rom::FindModuleIndex(a->model(), 0x61, 0, 0);
    ASSERT_NE(i, rom::kNoModule);
    // The position still includes 0x80000 although the address base is 0, so position minus
    // addressBase does not give the image offset here.
    EXPECT_EQ(a->model().modules[i].position, a->model().modules[i].anchor + 12 + 0x80000);
}

// The table functions are called on a model filled by hand, so each refusal can be provoked alone.
// The refused insertions leave no trace: after two accepted insertions and one removal exactly one
// entry remains.
TEST(RomImageModel, TableMaintenanceStatuses) {
    rom::RomImageModel model;
    EXPECT_EQ(rom::RemoveModuleEntry(model, 0), status::kRemoveFromEmpty);
    rom::ModuleEntry fragment;
    fragment.splitState = rom::split::kFragment;
    EXPECT_EQ(rom::InsertModuleEntry(model, rom::kAppend, fragment), status::kInsertFragment);
    model.addressBase = 0x80000;
    rom::ModuleEntry low;
    // One byte below the base. Position 0 is exempt and stands for no fixed position, as the
    // entries inserted further down show.
    low.position = 0x7FFFF;
    EXPECT_EQ(rom::InsertModuleEntry(model, rom::kAppend, low), status::kPositionBelowBase);
    rom::ModuleEntry fixedWithSlot;
    fixedWithSlot.position = 0x90000;
    // An entry has either a fixed position or a slot; with both it is refused.
    fixedWithSlot.slot = 1;
    EXPECT_EQ(rom::InsertModuleEntry(model, rom::kAppend, fixedWithSlot), status::kFixedWithExtras);
    rom::ModuleEntry a, b;
    a.anchor = 1;
    b.anchor = 2;
    b.slot = 3;
    ASSERT_EQ(rom::InsertModuleEntry(model, rom::kAppend, a), 0);
    // Insertion at index 0 pushes the entry already there to index 1. Because this entry has a
    // slot, slotOutsideCount rises with it and has to fall again when it is removed.
    ASSERT_EQ(rom::InsertModuleEntry(model, 0, b), 0);
    EXPECT_EQ(model.modules[0].anchor, 2u);
    EXPECT_EQ(model.slotOutsideCount, 1);
    // Two entries are present, so index 2 is the first one out of range.
    EXPECT_EQ(rom::RemoveModuleEntry(model, 2), status::kRemoveIndex);
    EXPECT_EQ(rom::RemoveModuleEntry(model, 0), 0);
    EXPECT_EQ(model.slotOutsideCount, 0);
    ASSERT_EQ(model.modules.size(), 1u);
    EXPECT_EQ(model.modules[0].anchor, 1u);
    // The counter is set directly to its limit, which saves inserting 128 entries with slots.
    model.slotOutsideCount = 128;
    EXPECT_EQ(rom::InsertModuleEntry(model, rom::kAppend, b), status::kSlotCounter);
    // The entry inserted next has no slot, so the exhausted slot counter does not apply and the
    // full table is the reason for the refusal.
    model.modules.resize(rom::kMaxModules);
    EXPECT_EQ(rom::InsertModuleEntry(model, rom::kAppend, a), status::kTooManyModules);
}

TEST(RomImageModel, InputThatPointsOutsideTheImageIsRejected) {
    auto image = romkit::buildImage(basicPlan());
    struct Case {
        const char* name;
        // Damages a copy of the image. The model comes from the undamaged image and tells where
        // the headers lie, so no offset has to be written into the cases.
        std::function<void(std::vector<std::uint8_t>&, const rom::RomImageModel&)> damage;
        int status;
    } cases[] = {
        {"first pointer past the end", [](auto& img, auto&) { write32(img, 28, 0xFFFF0000); }, status::kNoLayoutModule},
        {"chain pointer before the image",
         [](auto& img, const rom::RomImageModel& m) { write32(img, m.modules.back().anchor, 0x00010000); },
         status::kPointerOutsideImage},
        {"chain loops back to itself",
         [](auto& img, const rom::RomImageModel& m) {
             // The pointer is built from the module's own address: anchor 0x1234 gives the linear
             // address 0x81234, split into segment 0x8123 and offset 4, stored as 0x81230004. The
             // walk then comes back to the same header and would not end without a check.
             std::uint32_t anchor = m.modules.back().anchor;
             std::uint32_t linear = 0x80000 + anchor;
             write32(img, anchor, ((linear >> 4) << 16) | (linear & 0xF));
         },
         status::kChainLoops},
        {"data length past the end",
         [](auto& img, const rom::RomImageModel& m) { write32(img, m.modules.back().anchor - 8, 0x7FFFFFFF); },
         status::kModuleOutsideImage},
    };
    auto good = analyse(image);
    ASSERT_EQ(good->status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case keeps the damage of one from reaching the next.
        auto damaged = image;
        c.damage(damaged, good->model());
        EXPECT_EQ(analyse(damaged)->status, c.status);
    }
}

// The version record makes 0x60 the first record, at offset 0, so it is found whatever kind of
// link follows. Reaching 0x30 takes a link, which works for offsets and not for direct links.
TEST(RomImageModel, FindLayoutRecordFollowsOnlyOffsetLinks) {
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct);
        auto plan = basicPlan();
        plan.layout.version = "4.10";
        plan.layout.directLinks = direct;
        auto a = analyse(romkit::buildImage(plan));
        ASSERT_EQ(a->status, 0);
        // Offset 0 is a valid result, so a missing record must be told by the empty optional and
        // not by a zero.
        EXPECT_EQ(rom::FindLayoutRecord(a->model(), 0x60), 0u);
        EXPECT_EQ(rom::FindLayoutRecord(a->model(), 0x30).has_value(), !direct);
        EXPECT_FALSE(rom::FindLayoutRecord(a->model(), 0x41).has_value());
    }
}

}  // namespace
