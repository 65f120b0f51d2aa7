// The Information page's texts, the tooltips of both pages in both languages, and
// showFileInformation.
#include "gui/pages/information_page.h"

#include "options/slots.h"

namespace gui {
namespace {

// Supplies the texts of the Information page and brings both pages up to date after a ROM file was
// loaded. The text functions choose between English and Chinese through isChinese and keep no
// state. showFileInformation works on the page model's facts, option table and controls: it stores
// what the file holds, resets the page from the options, opens or locks controls by the kind of
// image, and last fills in the file name and shows the Information page. The order matters, since
// the enabling steps build on the reset page.
bool isChinese(base::Language language) { return language == base::Language::SimplifiedChinese; }

// One row of the tooltip table, found by its control number; both texts are string literals, so
// views of them stay valid for the whole run.
struct Tooltip {
    int control;
    const char* english;
    const char* chinese;
};

// The Chinese texts explain the terms NVRAM, EC, ME, SMBIOS and MAC where they first appear.
constexpr Tooltip kTooltips[] = {
    {11001, "Current Operating System.", "当前操作系统。"},
    {11002, "BIOS chipset name.", "BIOS 芯片组名称。"},
    {11003, "BIOS size in bytes.", "BIOS 大小(字节)。"},
    {11004, "BIOS bootblock size in bytes.", "BIOS 引导块大小(字节)。"},
    {11005, "BIOS Non-Volatile-RAM size in bytes.", "BIOS NVRAM(非易失性存储区)大小(字节)。"},
    {11006, "BIOS core version.", "BIOS 核心版本。"},
    {11007, "BIOS release date.", "BIOS 发布日期。"},
    {11008, "BIOS ID of current system.", "当前系统的 BIOS ID。"},
    {11009, "BIOS file = Unknown.", "BIOS 文件 = 未知。"},
    {11010, "BIOS ID of file = Unknown.", "文件的 BIOS ID = 未知。"},
    {12001, "Check this to program all blocks.", "选中此项将写入所有块。"},
    {12002, "Check this to program main BIOS image.", "选中此项将写入主 BIOS 映像。"},
    {12003, "Check this to program bootblock.", "选中此项将写入引导块。"},
    {12004, "Check this to program Non-Volatile-RAM.", "选中此项将写入 NVRAM(非易失性存储区,保存 BIOS 设置等数据)。"},
    {12005, "If available, check this to program embedded controller.",
     "如可用,选中此项将写入 EC(嵌入式控制器)固件。"},
    {12006,
     "If BIOS supports the ME Ignition Firmware update, check this to program it. NOTE: Disable it when ROM File "
     "doesn't contains ME firmware data.",
     "如 BIOS 支持 ME(管理引擎)启动固件(Ignition)更新,选中此项将写入该固件。注意:ROM 文件不含 ME 固件数据时请勿选中。"},
    {12007,
     "If BIOS supports the ME Entire Firmware update, check this to program entire image. NOTE: Disable it when ROM "
     "File doesn't contains ME firmware data.",
     "如 BIOS 支持 ME(管理引擎)完整固件更新,选中此项将写入完整映像。注意:ROM 文件不含 ME 固件数据时请勿选中。"},
    {12010, "If system has Non-Critical-Block(s), check this to program all of them.",
     "如系统有非关键块,选中此项将写入全部非关键块。"},
    {12011, "If system has Non-Critical-Block 1, check this to program it.", "如系统有非关键块 1,选中此项将写入该块。"},
    {12012, "If system has Non-Critical-Block 2, check this to program it.", "如系统有非关键块 2,选中此项将写入该块。"},
    {12013, "If system has Non-Critical-Block 3, check this to program it.", "如系统有非关键块 3,选中此项将写入该块。"},
    {12014, "If system has Non-Critical-Block 4, check this to program it.", "如系统有非关键块 4,选中此项将写入该块。"},
    {12015, "If system has Non-Critical-Block 5, check this to program it.", "如系统有非关键块 5,选中此项将写入该块。"},
    {12016, "If system has Non-Critical-Block 6, check this to program it.", "如系统有非关键块 6,选中此项将写入该块。"},
    {12017, "If system has Non-Critical-Block 7, check this to program it.", "如系统有非关键块 7,选中此项将写入该块。"},
    {12018, "If system has Non-Critical-Block 8, check this to program it.", "如系统有非关键块 8,选中此项将写入该块。"},
    {12020, "Do nothing to CMOS.", "不对 CMOS 做任何操作。"},
    {12021, "If available, load current system's CMOS optimal default.", "如可用,载入当前系统的 CMOS 最佳默认值。"},
    {12022, "If available, load current system's CMOS failsafe default.", "如可用,载入当前系统的 CMOS 安全默认值。"},
    {12023,
     "If available, load ROM file's CMOS optimal default. NOTE: Using this feature will enable main BIOS and bootblock "
     "programming.",
     "如可用,载入 ROM 文件的 CMOS 最佳默认值。注意:使用此功能将同时写入主 BIOS 和引导块。"},
    {12024,
     "If available, load ROM file's CMOS failsafe default. NOTE: Using this feature will enable main BIOS and "
     "bootblock programming.",
     "如可用,载入 ROM 文件的 CMOS 安全默认值。注意:使用此功能将同时写入主 BIOS 和引导块。"},
    {12025, "Destroy CMOS. You will need to setup your CMOS upon next reboot.",
     "破坏 CMOS 校验和。下次重启时需要重新设置 CMOS。"},
    {12026, "Do not check ROM file's ROM ID against system's ROM ID before programming.",
     "写入前不将 ROM 文件的 ROM ID 与系统的 ROM ID 比较。"},
    {12027, "Check this will restart Windows after programming.", "选中此项将在写入后重新启动 Windows。"},
    {12028,
     "Only available if NVRAM programming is enabled. Type in SMBIOS data type(s) you want to preserve. For example: "
     "\"0 10\" will preserve type 0 and 10. Hit 'A' to preserve all types.",
     "仅在写入 NVRAM 时可用。输入要保留的 SMBIOS(系统管理 BIOS 信息结构)类型。例如:\"0 10\" 将保留类型 0 和 "
     "10。按 'A' 保留所有类型。"},
    {12029,
     "If BIOS supports, onboard ethernet adapter's MAC address can be updated here. NOTE: Use only hexadecimal values "
     "and fill in full length.",
     "如 BIOS 支持,可在此更新板载网卡的 MAC(网卡物理地址)。注意:只能输入十六进制数字,并须填满全部长度。"},
    {12032,
     "Check this will force restart the Windows after programming. NOTE: Using this would cause the windows generated "
     "the system event log of shutdown error after reboot.",
     "选中此项将在写入后强制重新启动 Windows。注意:这会使 Windows 在重启后记录一条关机错误的系统事件日志。"},
};

}  // namespace

std::string_view unknownText(base::Language language) { return isChinese(language) ? "未知" : "Unknown"; }

// Chooses by platform first, then by major and minor. Platform 2 with 6.1 gives "Windows 7", while
// 6.2 leaves the switch and ends at the unknown text, as does a platform number the enum does not
// hold.
std::string osName(std::uint32_t platformId, std::uint32_t major, std::uint32_t minor, base::Language language) {
    switch (static_cast<OsPlatform>(platformId)) {
    case OsPlatform::Win32s: return "Windows 3.1";
    // major plays no part here: any minor other than 0 and 10 counts as Windows ME.
    case OsPlatform::Windows9x:
        if (minor == 0) return "Windows 95";
        if (minor == 10) return "Windows 98";
        return "Windows ME";
    case OsPlatform::Nt:
        if (major == 4 && minor == 0) return "Windows NT";
        if (major == 5 && minor == 0) return "Windows 2000";
        if (major == 5 && minor == 1) return "Windows XP";
        if (major == 5 && minor == 2) return "Windows 2003";
        if (major == 6 && minor == 0) return "Windows Vista/Longhorn";
        if (major == 6 && minor == 1) return "Windows 7";
        break;
    }
    return std::string(unknownText(language));
}

SystemFieldTexts systemFieldTexts(const SystemFacts& facts, base::Language language) {
    const std::string unknown(unknownText(language));
    const char* bytes = " bytes";  // in both builds: the Chinese build's fields say " bytes" too
    SystemFieldTexts out;
    out.texts[0] = facts.osName.empty() ? unknown : facts.osName;
    out.texts[1] = facts.chipsetName.empty() ? unknown : facts.chipsetName;
    out.texts[2] = std::to_string(facts.flashSize) + bytes;
    out.texts[3] = std::to_string(facts.bootBlockSize) + bytes;
    out.texts[4] = std::to_string(facts.nvramSize) + bytes;
    // A version needs at least four characters and a date at least eight; anything shorter shows
    // as unknown.
    out.texts[5] = facts.coreVersion.size() > 3 ? facts.coreVersion : unknown;
    out.texts[6] = facts.releaseDate.size() > 7 ? facts.releaseDate : unknown;
    // Taken as it is: an empty ROM ID gives an empty field, not the unknown text.
    out.texts[7] = facts.systemRomId;
    return out;
}

// A control number without a row, such as 12008, gives nullopt rather than an empty text.
std::optional<std::string_view> tooltipText(int control, base::Language language) {
    for (const Tooltip& t : kTooltips)
        if (t.control == control) return isChinese(language) ? t.chinese : t.english;
    return std::nullopt;
}

void showFileInformation(SetupPageModel& setup, InformationView& information, const LoadedFile& file,
                         base::Language language) {
    namespace slot = options::slot;
    // References, not copies: the writes below reach the objects the page model works with.
    options::OptionContext& options = setup.options();
    options::OptionTable& table = options.table;
    SetupControls& controls = setup.controls();
    SetupFacts& facts = setup.facts();
    // Stored before the reset, so that the model already holds the new file's facts when
    // resetFromOptions and the later clicks run.
    facts.meOnlyImage = file.meOnlyImage;
    facts.meDataRecognised = file.meDataRecognised;
    facts.ncbCount = file.ncbCount;
    facts.macLength = file.macLength;

    // 1. the Setup page from the options, with the file now loaded
    setup.resetFromOptions();
    table.markGiven(slot::kRomFile);
    // 2. /CFGBHV:0 keeps every control as the configuration fixed it
    const bool enabling = !(table.isGiven(slot::kConfigBehaviour) && setup.configBehaviour() == 0);
    // enabling is false only when the configuration behaviour was given and is 0; not given, or
    // given as 1, it is true. When it is false, both branches skip their setEnabled and clickTo
    // calls, but locking, forgetting options and showing texts still happen.
    if (file.meOnlyImage) {
        // 3. a bare ME image programs nothing but the ME firmware
        setup.lock();
        if (options.embedded.presetFromEmbedded) {
            // A slot stays only if its snapshot entry is 1; one past the end of a short snapshot
            // counts as not given and is forgotten. The size test must come first, or the lookup
            // would read out of range.
            const auto& snapshot = options.embedded.givenSnapshot;
            for (int s : {slot::kMainBios, slot::kBootBlock, slot::kNvram, slot::kEcBlock, slot::kAllNcb,
                          slot::kNcbNumbers})
                if (static_cast<std::size_t>(s) >= snapshot.size() || snapshot[static_cast<std::size_t>(s)] != 1)
                    table.forget(s);
            // Counts through control numbers, so it relies on the boxes to be cleared lying
            // between kMainBios and kNcb8.
            for (int box = setup::kMainBios; box <= setup::kNcb8; ++box) controls.setChecked(box, false);
        }
        if (enabling) {
            // Must follow lock. The two choices that load CMOS defaults from the ROM file are left
            // out of this list.
            for (int c : {setup::kProgramAll, setup::kRestart, setup::kForceRestart, setup::kCmosNothing,
                          setup::kCurrentOptimal, setup::kCurrentFailsafe, setup::kDestroyCmos})
                controls.setEnabled(c, true);
            // Needs both the support recorded in facts and permission in the option table. The
            // click goes through the model rather than only ticking the box, so that the option
            // follows it.
            if (facts.meIgnitionSupported && table.isAllowed(slot::kMeIgnition)) {
                controls.setEnabled(setup::kMeIgnition, true);
                setup.clickTo(setup::kMeIgnition, true);
            }
        }
    } else {
        // 4. what the image holds
        if (enabling) {
            // Without support for CMOS defaults the two controls keep the state the reset left
            // them in.
            if (facts.cmosDefaultsSupported) {
                controls.setEnabled(setup::kRomFileOptimal, true);
                controls.setEnabled(setup::kRomFileFailsafe, true);
            }
            controls.setEnabled(setup::kSmbiosLabel, true);
            // A MAC address in the image is not enough: the label must be enabled too, so its
            // state after the reset helps decide whether the field opens.
            const bool mac = file.macLength > 0 && controls.isEnabled(setup::kMacLabel);
            controls.setEnabled(setup::kMac, mac);
            // Two hexadecimal digits per byte: a 6-byte address limits the field to 12 characters.
            if (mac) controls.setTextLimit(setup::kMac, 2 * file.macLength);
            controls.setEnabled(setup::kAllNcb, file.ncbCount > 0);
            // With ncbCount 3, k from 0 to 2 enables the first three boxes and the other five are
            // disabled; a count above eight enables all eight.
            for (int k = 0; k < 8; ++k) controls.setEnabled(setup::kNcb1 + k, k < file.ncbCount);
        }
        information.setField(information_page::kFileRomId, file.fileRomId);
        const std::string prefix = isChinese(language) ? "文件 ROM ID: " : "File ROM ID: ";
        information.setTooltip(information_page::kFileRomId, prefix + file.fileRomId);
        // Last in this branch, so that the click acts on controls already set up for the file.
        if (enabling) setup.clickTo(setup::kMainBios, true);
    }
    // 5. the file's name, and the page that shows it
    information.setField(information_page::kInputRomFile, file.name);
    information.setTooltip(information_page::kInputRomFile, file.name);
    information.showPage();
}

}  // namespace gui
