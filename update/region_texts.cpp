// Region names of both builds and the console labels of the three passes and of the write-back.
#include "update/region_texts.h"

namespace update {
namespace {

// Maps each region to its fixed texts and to the block kind that the passes select by. The table
// holds one row per region, and the lookups pick a column from that row by language or by pass.
// The views returned point at string literals, so callers may keep them for the whole run and must
// not free them.
struct RegionTexts {
    const char* english;
    const char* chinese;
    const char* erase;
    const char* write;
    const char* verify;
    const char* restore;  // the line of the write-back after a failed erase or write pass
};

// indexed by Region
constexpr RegionTexts kTexts[] = {
    {"NCB.", " NCB", "- Erasing NCB ........... ", "- Writing NCB ........... ", "- Verifying NCB ......... ",
     "- Restoring NCB ......... "},
    {"main BIOS.", "主 BIOS", "- Erasing flash ......... ", "- Writing flash ......... ",
     "- Verifying flash ....... ", "- Restoring flash ....... "},
    {"NVRAM.", " NVRAM", "- Erasing NVRAM ......... ", "- Writing NVRAM ......... ", "- Verifying NVRAM ....... ",
     "- Restoring NVRAM ....... "},
    {"EVENT_LOG.", " EVENT_LOG", "- Erasing EVENT_LOG ......... ", "- Writing EVENT_LOG ......... ",
     "- Verifying EVENT_LOG ....... ", "- Restoring EVENT_LOG ....... "},
    {"Bootblock.", "引导块", "- Erasing Bootblock ..... ", "- Writing Bootblock ..... ",
     "- Verifying Bootblock ... ", "- Restoring Bootblock ... "},
    {"EC.", " EC", "- Erasing EC ............ ", "- Writing EC ............ ", "- Verifying EC .......... ",
     "- Restoring EC .......... "},
};

// The enumerator's value is the row number and nothing checks its range, so a region added to or
// moved in the enum needs the same change in kTexts.
const RegionTexts& textsOf(Region region) { return kTexts[static_cast<int>(region)]; }

}  // namespace

// RegionKind starts at 1 and has its own order, so a cast cannot replace this switch. EventLog and
// Nvram give the same kind, so both select by RegionKind::Nvram.
RegionKind kindOf(Region region) {
    switch (region) {
    case Region::Ncb: return RegionKind::Ncb;
    case Region::MainBios: return RegionKind::MainBios;
    case Region::Nvram:
    case Region::EventLog: return RegionKind::Nvram;
    case Region::BootBlock: return RegionKind::BootBlock;
    case Region::Ec: return RegionKind::Ec;
    }
    return RegionKind::MainBios;
}

std::string_view regionName(Region region, base::Language language) {
    const RegionTexts& texts = textsOf(region);
    // Any language other than SimplifiedChinese gets the English text.
    return language == base::Language::SimplifiedChinese ? texts.chinese : texts.english;
}

std::string_view progressPrefix(Region region, Pass pass) {
    const RegionTexts& texts = textsOf(region);
    switch (pass) {
    case Pass::Erase: return texts.erase;
    case Pass::Write: return texts.write;
    case Pass::Verify: return texts.verify;
    }
    return texts.erase;
}

std::string_view restorePrefix(Region region) { return textsOf(region).restore; }

}  // namespace update
