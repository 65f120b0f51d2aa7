// The BIOS map: row sizes and captions, the cell an address lands in at every boundary, the
// erase rule for partial cells, the ME shift, the shown address and the progress routines.
#include "gui/pages/progress_page_model.h"

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/pages/gui_progress.h"

namespace gui {
namespace {

/// Records what the page was told.
class RecordingView : public ProgressView {
public:
    // Copies the caption and the rectangles, so a test can still compare them after the call has
    // returned.
    void mapBuilt(const MapLayout& layout, const std::vector<PixelRect>& rows) override {
        caption = layout.caption;
        rowRects = rows;
    }
    void mapCleared(const Colour* emptyColour) override {
        ++clears;
        // A null pointer is recorded as -1, which the 64-bit field keeps apart from colours such
        // as 0xFFFFFF. The field starts at 0, so reading -1 also proves that a clear took place.
        lastBrush = emptyColour ? static_cast<std::int64_t>(*emptyColour) : -1;
    }
    // Marks are appended in call order and duplicates are kept, so a cell marked twice or out of
    // order fails a comparison of the list.
    void cellMarked(int row, int cell, Colour colour) override { marks.push_back({row, cell, colour}); }
    void addressChanged(std::string_view text) override { address = text; }
    // Stages are collected while the address above is overwritten: tests must see that a repeated
    // stage text is not sent again, but need just the latest address.
    void stageChanged(std::string_view text) override { stages.emplace_back(text); }
    void updateNow() override { ++updates; }

    struct Mark {
        int row, cell;
        Colour colour;
        // Lets EXPECT_EQ compare whole marks, colour included.
        bool operator==(const Mark&) const = default;
    };
    std::string caption;
    std::vector<PixelRect> rowRects;
    int clears = 0;
    std::int64_t lastBrush = 0;
    std::vector<Mark> marks;
    std::string address;
    std::vector<std::string> stages;
    int updates = 0;
};

// Left, top, right, bottom: a box 200 wide and 160 high. The expected row rectangles below are
// worked out from these numbers, so changing them means recalculating those.
constexpr PixelRect kGroupBox = {10, 20, 210, 180};
// Sentinels passed in place of a position. With kStart the second argument is the address where
// the map begins; with an ordinary position the tests pass the flash size there. A run is kStart,
// then positions, then kDone.
constexpr std::uint32_t kStart = 0xFFFFFFFE;
constexpr std::uint32_t kDone = 0xFFFFFFFF;

/// Where the block table of a part starts: below 1 MB for the small parts, else at 0.
std::uint32_t firstBlockAddress(std::uint32_t size) { return size <= 0x100000 ? 0x100000 - size : 0; }

// In each entry a row is 16 cells, so bytesPerRow is 16 times cellSize, and rows is the flash size
// divided by bytesPerRow, rounded up. The name becomes part of the test name, which GoogleTest
// limits to letters, digits and underscores, hence 1_5MB.
struct SizeCase {
    const char* name;
    std::uint32_t flashSize;
    std::uint32_t bytesPerRow;
    std::uint32_t cellSize;
    int rows;
    MapCell lastByte;  // where the part's last byte lands
    const char* caption;
};

// Two parts do not fill their last row. The last byte of 48KB is 0xBFFF, and 0xBFFF / 0x1000 gives
// cell 11. The last byte of 1_5MB is 0x17FFFF: row 1 takes off 0x100000, and 0x7FFFF / 0x10000
// gives cell 7.
const SizeCase kSizes[] = {
    {"48KB", 0xC000, 0x10000, 0x1000, 1, {0, 11}, "BIOS Map(Each Block is 4K)"},
    {"512KB", 0x80000, 0x10000, 0x1000, 8, {7, 15}, "BIOS Map(Each Block is 4K)"},
    {"1MB", 0x100000, 0x10000, 0x1000, 16, {15, 15}, "BIOS Map(Each Block is 4K)"},
    {"1_5MB", 0x180000, 0x100000, 0x10000, 2, {1, 7}, "BIOS Map(Each Block is 64K)"},
    {"2MB", 0x200000, 0x20000, 0x2000, 16, {15, 15}, "BIOS Map(Each Block is 8K)"},
    {"4MB", 0x400000, 0x40000, 0x4000, 16, {15, 15}, "BIOS Map(Each Block is 16K)"},
    {"8MB", 0x800000, 0x80000, 0x8000, 16, {15, 15}, "BIOS Map(Each Block is 32K)"},
    {"16MB", 0x1000000, 0x100000, 0x10000, 16, {15, 15}, "BIOS Map(Each Block is 64K)"},
};

class MapSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MapSizes, RowsCellsAndCaption) {
    const SizeCase& c = GetParam();
    RecordingView view;
    ProgressPageModel page(view, base::Language::English);
    page.buildMap({c.flashSize, false, 0}, kGroupBox);
    EXPECT_EQ(page.layout().bytesPerRow, c.bytesPerRow);
    EXPECT_EQ(page.layout().cellSize, c.cellSize);
    EXPECT_EQ(page.layout().rowCount, c.rows);
    EXPECT_EQ(view.caption, c.caption);
    EXPECT_EQ(view.rowRects.size(), static_cast<std::size_t>(c.rows));
}

TEST_P(MapSizes, EveryBoundaryLandsInItsCell) {
    const SizeCase& c = GetParam();
    RecordingView view;
    ProgressPageModel page(view, base::Language::English);
    page.buildMap({c.flashSize, false, 0}, kGroupBox);
    const std::uint32_t base = firstBlockAddress(c.flashSize);
    // Sets the base that later positions are measured from. For 512KB it is 0x80000, so address
    // 0x81000 is offset 0x1000 and falls in cell 1; without this call the small parts would be
    // measured from the wrong place.
    page.markProgress(kStart, base, ProgressKind::Program, 0);

    struct Probe {
        std::uint32_t offset;
        MapCell cell;
    };
    // The first and last byte of the part are probed for all sizes; the loop adds the edges of
    // each row. Duplicates, such as offset 0 for row 0, do no harm because the marks are cleared
    // before each probe.
    std::vector<Probe> probes = {{0, {0, 0}}, {c.flashSize - 1, c.lastByte}};
    for (int j = 0; j < c.rows; ++j) {
        const std::uint32_t rowStart = static_cast<std::uint32_t>(j) * c.bytesPerRow;
        probes.push_back({rowStart, {j, 0}});
        // The row's last byte is probed just when the row is whole. Row 0 of 48KB would end at
        // 0x10000, beyond the 0xC000 bytes of the part, so it is left out there.
        if (rowStart + c.bytesPerRow <= c.flashSize) probes.push_back({rowStart + c.bytesPerRow - 1, {j, 15}});
        if (rowStart + c.cellSize <= c.flashSize) probes.push_back({rowStart + c.cellSize, {j, 1}});
    }
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.offset);
        view.marks.clear();
        // The length of 0x400 is smaller than the smallest cell. At the part's last byte it even
        // runs past the end, and still one mark is expected: for programming, the address alone
        // picks the cell.
        page.markProgress(base + p.offset, c.flashSize, ProgressKind::Program, 0x400);
        // Stops here on a wrong count, because the next check reads marks[0].
        ASSERT_EQ(view.marks.size(), 1u);
        // The extra parentheses keep the preprocessor from splitting the braced list at its
        // commas.
        EXPECT_EQ(view.marks[0], (RecordingView::Mark{p.cell.row, p.cell.cell, legend::kProgram}));
        EXPECT_TRUE(page.cellOn(p.cell.row, p.cell.cell));
    }
    // one past the part is outside the map: nothing marked
    view.marks.clear();
    // The address is the end of the last row, not of the part: for 48KB it is offset 0x10000, for
    // 1_5MB it is 0x200000. In the sizes with whole rows the two are the same.
    page.markProgress(base + c.rows * c.bytesPerRow, c.flashSize, ProgressKind::Program, 0x400);
    EXPECT_TRUE(view.marks.empty());
}

INSTANTIATE_TEST_SUITE_P(Flash, MapSizes, ::testing::ValuesIn(kSizes),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(MapLayout, CaptionsWithMeAndInChinese) {
    struct Case {
        std::uint32_t size;
        bool me;
        base::Language language;
        const char* caption;
    };
    // The ME flag changes the wording from 4 MB upwards; at 1 MB and 2 MB the plain caption stays
    // even with the flag set. The cell size stops growing at 64K, so 32 MB shows the same figure
    // as 16 MB.
    const Case cases[] = {
        {0x100000, true, base::Language::English, "BIOS Map(Each Block is 4K)"},
        {0x200000, true, base::Language::English, "BIOS Map(Each Block is 8K)"},
        {0x400000, true, base::Language::English, "BIOS Map with ME Block(Each Block is 16K)"},
        {0x800000, true, base::Language::English, "BIOS Map with ME Block(Each Block is 32K)"},
        {0x1000000, true, base::Language::English, "BIOS Map with ME Block(Each Block is 64K)"},
        {0x100000, false, base::Language::SimplifiedChinese, "BIOS 映射(每块表示 4K)"},
        {0x200000, true, base::Language::SimplifiedChinese, "BIOS 映射(每块表示 8K)"},
        {0x400000, false, base::Language::SimplifiedChinese, "BIOS 映射(每块表示 16K)"},
        {0x800000, true, base::Language::SimplifiedChinese, "BIOS ME 块映射(每块表示 32K)"},
        {0x1000000, true, base::Language::SimplifiedChinese, "BIOS ME 块映射(每块表示 64K)"},
        {0x2000000, false, base::Language::SimplifiedChinese, "BIOS 映射(每块表示 64K)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(mapLayout(c.size, c.me, c.language).caption, c.caption);
    }
}

TEST(MapLayout, RowRectanglesSplitTheGroupBox) {
    const std::vector<PixelRect> rows = rowRectangles(kGroupBox, 16);
    ASSERT_EQ(rows.size(), 16u);
    // 143 pixels between the caption and the bottom margin, 8.9375 a row, 3 apart
    EXPECT_EQ(rows[0], (PixelRect{14, 35, 206, 40}));
    // The fraction is carried from row to row and dropped at the end. Row 1 starts at 35 + 8.9375
    // = 43.9375, so 43, and ends at 35 + 17.875 - 3 = 49.875, so 49. Rows are therefore 5 or 6
    // pixels high.
    EXPECT_EQ(rows[1], (PixelRect{14, 43, 206, 49}));
    // Shows that the rounding does not add up: 35 + 15 * 8.9375 = 169.06. A height cut to 8 pixels
    // would put this row at 155.
    EXPECT_EQ(rows[15], (PixelRect{14, 169, 206, 175}));
    EXPECT_TRUE(rowRectangles(kGroupBox, 0).empty());
}

// The offset counts from the part's first block, not from address 0. An empty cell list means that
// the erase must mark nothing.
struct EraseCase {
    const char* name;
    std::uint32_t flashSize;
    std::uint32_t offset;
    std::uint32_t length;
    std::vector<MapCell> cells;
};

class EraseRule : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseRule, MarksTheCellsItCovers) {
    const EraseCase& c = GetParam();
    RecordingView view;
    ProgressPageModel page(view, base::Language::English);
    page.buildMap({c.flashSize, false, 0}, kGroupBox);
    const std::uint32_t base = firstBlockAddress(c.flashSize);
    page.markProgress(kStart, base, ProgressKind::Erase, 0);
    // The base is added here, so the same offsets work for parts that start below 1 MB and for
    // those that start at 0.
    page.markProgress(base + c.offset, c.flashSize, ProgressKind::Erase, c.length);
    std::vector<MapCell> marked;
    for (const auto& m : view.marks) {
        EXPECT_EQ(m.colour, legend::kErase);
        marked.push_back({m.row, m.cell});
    }
    // Compares order and count as well as the cells: they must come in ascending order, each one
    // once.
    EXPECT_EQ(marked, c.cells);
}

// A 4K sector inside a larger cell marks it once the sector lies past the middle. In a 16K cell
// the middle is 0x2000: the sector at 0x1000 ends exactly there and marks nothing, the one at
// 0x2000 marks the cell. In an 8K cell even the second half, 0x5000 to 0x5FFF, marks nothing.
// Longer blocks also mark the cells they cover in part: 0x13000 to 0x1AFFF touches the 16K cells
// 4, 5 and 6.
const EraseCase kErases[] = {
    {"Block64KOn16MB", 0x1000000, 0x10000, 0x10000, {{0, 1}}},
    {"Sector4KBeforeMiddleOf64KCell", 0x1000000, 0x1000, 0x1000, {}},
    {"Sector4KPastMiddleOf64KCell", 0x1000000, 0x9000, 0x1000, {{0, 0}}},
    {"Sector4KEndingAtMiddleOf16KCell", 0x400000, 0x1000, 0x1000, {}},
    {"Sector4KPastMiddleOf16KCell", 0x400000, 0x2000, 0x1000, {{0, 0}}},
    {"Sector4KOn8KCellsNeverRoundsUp", 0x200000, 0x5000, 0x1000, {}},
    {"Block64KOn1MB", 0x100000, 0x20000, 0x10000,
     {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7},
      {2, 8}, {2, 9}, {2, 10}, {2, 11}, {2, 12}, {2, 13}, {2, 14}, {2, 15}}},
    {"Block32KOn4MBAt64KBoundary", 0x400000, 0x10000, 0x8000, {{0, 4}, {0, 5}}},
    {"Block32KOn4MBOff64KBoundary", 0x400000, 0x13000, 0x8000, {{0, 4}, {0, 5}, {0, 6}}},
    {"LastBlockOf512KB", 0x80000, 0x70000, 0x10000,
     {{7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {7, 6}, {7, 7},
      {7, 8}, {7, 9}, {7, 10}, {7, 11}, {7, 12}, {7, 13}, {7, 14}, {7, 15}}},
    {"SpillsIntoTheNextRow", 0x100000, 0xE000, 0x4000, {{0, 14}, {0, 15}, {1, 0}, {1, 1}}},
    {"StopsAtTheEndOfTheMap", 0x80000, 0x7E000, 0x4000, {{7, 14}, {7, 15}}},
};

INSTANTIATE_TEST_SUITE_P(Flash, EraseRule, ::testing::ValuesIn(kErases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(MarkProgress, ShownAddressStartsAtThePartsTopOfMemoryPlace) {
    struct Case {
        std::uint32_t flashSize;
        std::uint32_t position;
        const char* start;
        const char* shown;
    };
    // Parts above 1 MB are shown ending at 4 GB, so 4 MB starts at FFC00000h and 0x123456 becomes
    // FFD23456h. Smaller parts use the last megabyte: their positions already start at 0x100000
    // less the size, so 0xFFF00000 is added, and the start text is FFF00000h for 512 KB too.
    const Case cases[] = {
        {0x100000, 0x12345, "FFF00000h", "FFF12345h"},
        {0x80000, 0x80000, "FFF00000h", "FFF80000h"},
        {0x80000, 0xFFFFF, "FFF00000h", "FFFFFFFFh"},
        {0x400000, 0x123456, "FFC00000h", "FFD23456h"},
        {0x1000000, 0x123456, "FF000000h", "FF123456h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        RecordingView view;
        ProgressPageModel page(view, base::Language::English);
        page.buildMap({c.flashSize, false, 0}, kGroupBox);
        page.markProgress(kStart, firstBlockAddress(c.flashSize), ProgressKind::Read, 0);
        EXPECT_EQ(view.address, c.start);
        page.markProgress(c.position, c.flashSize, ProgressKind::Read, 0x400);
        EXPECT_EQ(view.address, c.shown);
        EXPECT_EQ(page.addressText(), c.shown);
        // The end of a run puts the start address back instead of leaving the last position on
        // show.
        page.markProgress(kDone, c.flashSize, ProgressKind::Read, 0);
        EXPECT_EQ(view.address, c.start);
    }
}

TEST(MarkProgress, BiosBlocksLieBehindTheMeRegionUnlessTheMeIsBeingWritten) {
    RecordingView view;
    ProgressPageModel page(view, base::Language::English);
    // a 4 MB BIOS behind 4 MB of ME firmware: an 8 MB map of 32 KB cells
    page.buildMap({0x400000, true, 0x800000}, kGroupBox);
    EXPECT_EQ(view.caption, "BIOS Map with ME Block(Each Block is 32K)");
    EXPECT_EQ(page.layout().rowCount, 16);

    page.markProgress(kStart, 0, ProgressKind::Program, 0);
    // Half of the map belongs to the ME firmware, so position 0x8000 is moved up by 0x400000 to
    // 0x408000. With 0x80000 bytes a row that is row 8, and the remaining 0x8000 is cell 1. The
    // shown address leaves the shift out of account: 0xFFC00000 + 0x8000.
    page.markProgress(0x8000, 0x400000, ProgressKind::Program, 0x400);
    ASSERT_EQ(view.marks.size(), 1u);
    EXPECT_EQ(view.marks[0], (RecordingView::Mark{8, 1, legend::kProgram}));
    EXPECT_EQ(view.address, "FFC08000h");

    view.marks.clear();
    page.setMeWriting(true);
    // A new start follows the switch to ME writing, and the shown address now begins at 4 GB less
    // the whole 8 MB.
    page.markProgress(kStart, 0, ProgressKind::Verify, 0);
    EXPECT_EQ(view.address, "FF800000h");
    // The same position as before lands in row 0, because no shift is added while the ME firmware
    // is being written.
    page.markProgress(0x8000, 0x400000, ProgressKind::Verify, 0x400);
    ASSERT_EQ(view.marks.size(), 1u);
    EXPECT_EQ(view.marks[0], (RecordingView::Mark{0, 1, legend::kVerify}));
    EXPECT_EQ(view.address, "FF808000h");
}

TEST(MarkProgress, PositionsBeforeTheMapOrWithoutAMapMarkNothing) {
    RecordingView view;
    ProgressPageModel page(view, base::Language::English);
    page.markProgress(kStart, 0, ProgressKind::Program, 0);
    page.markProgress(0x1000, 0x100000, ProgressKind::Program, 0x400);  // no map yet
    EXPECT_TRUE(view.marks.empty());
    page.buildMap({0x100000, false, 0}, kGroupBox);
    page.markProgress(kStart, 0x80000, ProgressKind::Program, 0);
    // 0x7F000 less the base 0x80000 would wrap to 0xFFFFF000 in unsigned arithmetic, so a position
    // below the base must be refused and not turned into a huge offset.
    page.markProgress(0x7F000, 0x100000, ProgressKind::Program, 0x400);  // below the start
    // Position plus length overflows 32 bits here. An end computed by plain addition could wrap to
    // a small number, yet nothing may be marked.
    page.markProgress(0xFFFFF000, 0x100000, ProgressKind::Erase, 0xFFFFFFFF);
    EXPECT_TRUE(view.marks.empty());
}

TEST(ProgressPage, BuildMapOnceAndResetMap) {
    RecordingView view;
    ProgressPageModel page(view, base::Language::English);
    // A size of 0 leaves the map unbuilt, so a later call with the real size can still build it.
    page.buildMap({0, false, 0}, kGroupBox);  // size not known yet
    EXPECT_FALSE(page.mapBuilt());
    page.buildMap({0x80000, false, 0}, kGroupBox);
    // The second size is ignored: 16 MB would give 16 rows, but the 8 rows of 512 KB stay.
    page.buildMap({0x1000000, false, 0}, kGroupBox);
    EXPECT_EQ(page.layout().rowCount, 8);

    page.markProgress(kStart, 0x80000, ProgressKind::Verify, 0);
    page.markProgress(0x81000, 0x80000, ProgressKind::Verify, 0x400);
    EXPECT_TRUE(page.cellOn(0, 1));
    EXPECT_EQ(page.cellColour(0, 1), legend::kVerify);

    // A reset switches the cells off and turns their colour back to grey; the argument is the
    // brush for empty cells, not the colour of the cells.
    page.resetMap(0x808080);
    EXPECT_FALSE(page.cellOn(0, 1));
    EXPECT_EQ(page.cellColour(0, 1), kGrey);
    EXPECT_EQ(view.lastBrush, 0x808080);
    page.resetMap(0xFFFFFF);
    EXPECT_EQ(page.emptyColour(), 0xFFFFFFu);
    // Keeping the brush still clears the map, but the view gets a null pointer and the model's
    // empty colour stays as the previous reset left it.
    page.resetMap(ProgressPageModel::kKeepBrush);
    EXPECT_EQ(view.lastBrush, -1);
    EXPECT_EQ(page.emptyColour(), 0xFFFFFFu);
    EXPECT_EQ(view.clears, 3);
}

TEST(ProgressPage, SetStatusIgnoresTheSameTextInAnotherCase) {
    RecordingView view;
    ProgressPageModel page(view, base::Language::English);
    page.setStatus("Erasing ", "main BIOS.");
    // The text is compared with the current one without regard to case, so this call sends nothing
    // and the first spelling stays on the page.
    page.setStatus("ERASING ", "MAIN bios.");
    page.setStatus("Programming ", "main BIOS.");
    page.setStatus("Done.", "");
    EXPECT_EQ(view.stages, (std::vector<std::string>{"Erasing main BIOS.", "Programming main BIOS.", "Done."}));
}

TEST(GuiProgressRoutines, LabelRegionMapAndRepaint) {
    struct Case {
        base::Language language;
        ProgressKind kind;
        const char* region;
        const char* stage;
        Colour colour;
    };
    // The stage is the verb for the kind and language followed by the region as it stands. The
    // region brings its own space and full stop, which is why \" NVRAM\" starts with a space in
    // Chinese and \"引导块\" does not.
    const Case cases[] = {
        {base::Language::English, ProgressKind::Read, "main BIOS.", "Reading main BIOS.", legend::kRead},
        {base::Language::English, ProgressKind::Erase, "NVRAM.", "Erasing NVRAM.", legend::kErase},
        {base::Language::English, ProgressKind::Program, "EC.", "Programming EC.", legend::kProgram},
        {base::Language::English, ProgressKind::Verify, "Bootblock.", "Verifying Bootblock.", legend::kVerify},
        {base::Language::SimplifiedChinese, ProgressKind::Read, "主 BIOS", "正在读取主 BIOS", legend::kRead},
        {base::Language::SimplifiedChinese, ProgressKind::Erase, " NVRAM", "正在擦除 NVRAM", legend::kErase},
        {base::Language::SimplifiedChinese, ProgressKind::Program, "引导块", "正在写入引导块", legend::kProgram},
        {base::Language::SimplifiedChinese, ProgressKind::Verify, " EC", "正在校验 EC", legend::kVerify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        RecordingView view;
        ProgressPageModel page(view, c.language);
        GuiProgressRoutines routines;
        routines.setLanguage(c.language);
        routines.report(c.kind, c.region, kStart, 0, 0);  // no page yet: nothing happens
        EXPECT_TRUE(view.stages.empty());
        EXPECT_EQ(view.updates, 0);

        page.buildMap({0x100000, false, 0}, kGroupBox);
        // The page is declared before the routines, so it outlives the pointer they are given.
        routines.registerPage(&page);
        routines.report(c.kind, c.region, kStart, 0, 0);
        // With the base at 0 and 4K cells, 0x3000 is row 0, cell 3. The length of 0x1000 is one
        // whole cell, so erasing marks it just as the other kinds do.
        routines.report(c.kind, c.region, 0x3000, 0x100000, 0x1000);
        routines.report(c.kind, c.region, kDone, 0x100000, 0);
        EXPECT_EQ(view.stages, std::vector<std::string>{c.stage});
        ASSERT_EQ(view.marks.size(), 1u);
        EXPECT_EQ(view.marks[0], (RecordingView::Mark{0, 3, c.colour}));
        // Each of the three reports repaints, the start and the end included, while the unchanged
        // stage text went to the view once.
        EXPECT_EQ(view.updates, 3);
        EXPECT_EQ(view.address, "FFF00000h");
    }
}

/// The English routines over the page of a 1 MB map, with the view that records what they draw.
struct EnglishRoutines {
    EnglishRoutines() {
        page.buildMap({0x100000, false, 0}, kGroupBox);
        routines.setLanguage(base::Language::English);
        routines.registerPage(&page);
    }
    RecordingView view;
    ProgressPageModel page{view, base::Language::English};
    GuiProgressRoutines routines;
};

TEST(GuiProgressRoutines, TheFourRoutinesCarryTheirKinds) {
    EnglishRoutines r;
    r.routines.readProgress("main BIOS.", kStart, 0, 0);
    EXPECT_EQ(r.page.activeColour(), legend::kRead);
    r.routines.eraseProgress("main BIOS.", kStart, 0, 0);
    EXPECT_EQ(r.page.activeColour(), legend::kErase);
    r.routines.programProgress("main BIOS.", kStart, 0, 0);
    EXPECT_EQ(r.page.activeColour(), legend::kProgram);
    r.routines.verifyProgress("main BIOS.", kStart, 0x10000, 0);
    EXPECT_EQ(r.page.activeColour(), legend::kVerify);
    EXPECT_EQ(r.page.mapBase(), 0x10000u);
    EXPECT_EQ(r.page.stageText(), "Verifying main BIOS.");
}

TEST(GuiProgressRoutines, AnOperationShowsTheRegionItStartedOnAtEveryCall) {
    // the flash operations name their region once, at the start; the steps and the end show it
    // until the next start names another (the whole-flash save names none)
    EnglishRoutines r;
    GuiProgress erase(&r.routines, ProgressKind::Erase);
    GuiProgress read(&r.routines, ProgressKind::Read);
    erase.start("NVRAM.", 0);
    erase.step(0x3000, 0x100000, 0x1000);
    EXPECT_EQ(r.page.stageText(), "Erasing NVRAM.");
    erase.done(0x100000);
    EXPECT_EQ(r.page.stageText(), "Erasing NVRAM.");
    read.start("", 0);
    read.step(0x4000, 0x100000, 0x400);
    EXPECT_EQ(r.page.stageText(), "Reading ");
    EXPECT_EQ(r.view.stages, (std::vector<std::string>{"Erasing NVRAM.", "Reading "}));
    GuiProgress none(nullptr, ProgressKind::Erase);  // no Progress page yet
    none.start("main BIOS.", 0);
    none.step(0x3000, 0x100000, 0x1000);
    none.done(0x100000);
    EXPECT_EQ(r.view.stages.size(), 2u);
}

TEST(GuiProgressRoutines, ABlockLeftAloneShowsInTheReadColourUnderThePassesStage) {
    // an erase pass that erases block 3 and leaves block 4 alone, then a write pass that leaves
    // block 3's first kilobyte alone: the stage is the pass's, the cells of what was left alone
    // are in the Read colour
    EnglishRoutines r;
    GuiProgress erase(&r.routines, ProgressKind::Erase);
    // the colours of the marks a call made; the cells it marked, as a step would have
    auto marks = [&](const std::function<void()>& call) {
        const std::size_t from = r.view.marks.size();
        call();
        std::vector<std::pair<int, int>> cells;
        std::set<Colour> colours;
        for (std::size_t i = from; i < r.view.marks.size(); ++i) {
            cells.emplace_back(r.view.marks[i].row, r.view.marks[i].cell);
            colours.insert(r.view.marks[i].colour);
        }
        return std::pair{cells, colours};
    };
    erase.start("main BIOS.", 0);
    const auto erased = marks([&] { erase.step(0x30000, 0x100000, 0x10000); });
    const auto leftAlone = marks([&] { erase.skip(0x40000, 0x100000, 0x10000); });
    const auto stepped = marks([&] { erase.step(0x40000, 0x100000, 0x10000); });
    EXPECT_EQ(r.page.stageText(), "Erasing main BIOS.");
    EXPECT_EQ(erased.second, std::set<Colour>{legend::kErase});
    EXPECT_EQ(leftAlone.second, std::set<Colour>{legend::kRead});
    EXPECT_EQ(leftAlone.first, stepped.first);
    EXPECT_FALSE(leftAlone.first.empty());
    GuiProgress write(&r.routines, ProgressKind::Program);
    write.start("main BIOS.", 0);
    const auto unwritten = marks([&] { write.skip(0x30000, 0x100000, 0x10000); });
    EXPECT_EQ(r.page.stageText(), "Programming main BIOS.");
    EXPECT_EQ(unwritten.second, std::set<Colour>{legend::kRead});
    EXPECT_EQ(r.view.address, "FFF30000h");
}

}  // namespace
}  // namespace gui
