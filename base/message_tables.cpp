// The error and warning tables of both builds, text for text.
#include "base/message_tables.h"

namespace base {
namespace {

constexpr std::uint32_t kNoIndex = 0x11111111;
// codes 0 to 89; 88 has a slot but no entry, 89 is the refusal of an option whose operation
// is not built yet
constexpr std::size_t kErrorSlots = 90;
constexpr std::size_t kWarningSlots = warn::kLastWarning + 1;  // ids 0 to the last

// A row of the static error table. The code is what the program passes around and looks up; the
// exit value is kept apart because the two can differ.
struct ErrorText {
    int code;
    int exitCode;
    const char* english;
    const char* chinese;
};

// Rows may stand in any order, as lookups go by code, but a code needs a slot below kErrorSlots to
// be found. Code 47 is the one row whose exit value differs from its code: it exits with 46, like
// code 46. Code 0 is missing here because the constructor adds it.
constexpr ErrorText kErrors[] = {
    {1, 1, "Error: Unknown command", "错误: 未知的命令"},
    {2, 2, "Error: Can't open ROM ID file", "错误: 无法打开 ROM ID 文件"},
    {3, 3, "Error: ROM ID file is not a ROM file", "错误: ROM ID 文件不是一个 ROM 文件"},
    {4, 4, "Error: Invalid MAC address", "错误: MAC 地址无效"},
    {5, 5, "Error: Invalid retry count", "错误: 重计数无效"},
    {6, 6, "Error: System doesn't support MAC programming", "错误: 系统不支持 MAC 刷写"},
    {7, 7, "Error: This program can not run under this operating system", "错误: 软件不能运行在此操作系统上"},
    {8, 8, "Error: Flash part is not supported", "错误: 芯片元件未被支持"},
    {9, 9, "Error: Problem extracting module from ROM file", "错误: 提取 ROM 文件中的模块出错"},
    {10, 10, "Error: Can not analyze ROM file. ROM file may be corrupted.", "错误: 无法分析 ROM 文件，ROM 文件可能已被损坏。"},
    {11, 11, "Error: NCB error", "错误: NCB 错误"},
    {12, 12, "Error: Invalid option", "错误: 选项无效"},
    {13, 13, "Error: BIOS does not support ORB.", "错误: BIOS 不支持 ORB。"},
    {14, 14, "Error: ROM file size incorrect", "错误: ROM 文件容量不正确"},
    {15, 15, "Error: File ROM ID incorrect", "错误: 文件 ROM ID 不正确"},
    {16, 16, "Error: Bootblock error", "错误: 引导块错误"},
    {17, 17, "Error: Loading driver", "错误: 加载驱动程序"},
    {18, 18, "Error: Unloading driver", "错误: 卸载驱动程序"},
    {19, 19, "Error: Invalid NCB", "错误: NCB 无效"},
    {20, 20, "Error: Initializing memory manager", "错误: 初始化内存管理程序"},
    {21, 21, "Error: Closing memory manager", "错误: 关闭内存管理程序"},
    {22, 22, "Error: Problem allocating memory", "错误: 内存分配出错"},
    {23, 23, "Error: Problem freeing memory", "错误: 释放内存出错"},
    {24, 24, "Error: Problem allocating BIOS buffer", "错误: BIOS 缓存分配出错"},
    {25, 25, "Error: Problem freeing BIOS buffer", "错误: 释放 BIOS 缓存出错"},
    {26, 26, "Error: Problem freeing mapping BIOS", "错误: 释放 BIOS 映射出错"},
    {27, 27, "Error: Problem freeing unmapping BIOS", "错误: 释放取消映射 BIOS 出错"},
    {28, 28, "Error: Problem mapping BIOS data", "错误: 映射 BIOS 数据出错"},
    {29, 29, "Error: Problem unmapping BIOS data", "错误: 取消映射 BIOS 数据出错"},
    {30, 30, "Error: Problem opening file for reading", "错误: 打开文件读取出错"},
    {31, 31, "Error: Problem reading file", "错误: 读取文件出错"},
    {32, 32, "Error: Problem opening file to write", "错误: 打开文件写入出错"},
    {33, 33, "Error: Problem writting file", "错误: 写入文件出错"},
    {34, 34, "Error: BIOS is write-protected", "错误: BIOS 已被写保护"},
    {35, 35, "Error: Can not close flash interface", "错误: 不能关闭芯片接口"},
    {36, 36, "Error: Problem reading flash", "错误: 读取芯片出错"},
    {37, 37, "Error: Problem erasing flash", "错误: 擦写芯片出错"},
    {38, 38, "Error: Problem writting flash", "错误: 写入芯片出错"},
    {39, 39, "Error: Problem verifying flash", "错误: 校验芯片出错"},
    {40, 40, "Error: Accessing registry", "错误: 注册访问"},
    {41, 41, "Error: BSD access IO", "错误: BSD 访问 IO"},
    {42, 42, "Error: BIOS checksum error", "错误: BIOS 校验和错误"},
    {43, 43, "Error: Size of system ROM mismatches size of ROM file", "错误: 系统 ROM 容量与 ROM 文件容量不匹配"},
    {44, 44, "Error: ROM ID mismatch", "错误: ROM ID 不匹配"},
    {45, 45, "Error: Bootblock checksum error", "错误: 引导块校验和错误"},
    {46, 46, "Error: Invalid load CMOS option", "错误: 加载 CMOS 选项无效"},
    {47, 46, "Error: Invalid load current CMOS option", "错误: 加载当前 CMOS 选项无效"},
    {48, 48, "Error: Loading CMOS defaults", "错误: 加载 CMOS 默认值无效"},
    {49, 49, "Error: Current system doesn't support loading CMOS defaults", "错误: 当前系统不支持加载 CMOS 默认值"},
    {50, 50, "Error: This system doesn't support loading CMOS defaults", "错误: 这个系统不支持加载 CMOS 默认值"},
    {51, 51, "Error: Getting CMOS size", "错误: 获取 CMOS 容量"},
    {52, 52, "Error: Reading CMOS data", "错误: 读取 CMOS 数据"},
    {53, 53, "Error: Writting CMOS data", "错误: 写入 CMOS 数据"},
    {54, 54, "Error: Verifying CMOS data", "错误: 校验 CMOS 数据"},
    {55, 55, "Error: Loading optimal CMOS default", "错误: 加载优化 CMOS 默认值"},
    {56, 56, "Error: Loading failsafe CMOS default", "错误: 加载安全 CMOS 默认值"},
    {57, 57, "Error: Closing CMOS defaults", "错误: 关闭 CMOS 默认值"},
    {58, 58, "Error: EC does not permit BIOS update", "错误: EC 不允许 BIOS 更新"},
    {59, 59, "Error: EC bootblock does not match flash part's block size.", "错误: EC 引导块与刷写单元块容量不匹配。"},
    {60, 60, "Error: EC block does not match flash part's block size.", "错误: EC 块与刷写单元块容量不匹配。"},
    {61, 61, "Error: Initializing Windows GUI", "错误: 初始化 Windows GUI"},
    {62, 62, "Error: Program already running", "错误: 程序已经运行"},
    {63, 63, "Error: Invalid defined ROM ID length", "错误: ROM ID 长度定义无效"},
    {64, 64, "Error: Invalid input for Change Flash Utility Version function.", "错误: 更改刷写工具版本功能输入无效。"},
    {65, 65, "Error: Unable to shutdown the system.", "错误: 无法关闭系统。"},
    {66, 66, "Error: Invalid Event Log.", "错误: 事件日志无效。"},
    {67, 67, "Error: Invalid EC ROM file.", "错误: EC ROM 文件无效。"},
    {68, 68, "Error: EC ROM file checksum error.", "错误: EC ROM 文件校验和错误。"},
    {69, 69, "Error: Can't entry EC flash mode.", "错误: 无法进入 EC 刷写模式。"},
    {70, 70, "Error: Erasing EC flash memory fail.", "错误: 擦除 EC 闪存失败。"},
    {71, 71, "Error: Initial EC programming fail.", "错误: 初始化 EC 刷写失败。"},
    {72, 72, "Error: EC flash data transmit error.", "错误: EC 刷写数据传送错误。"},
    {73, 73, "Error: Writting EC flash memory fail.", "错误: 写入 EC 闪存失败。"},
    {74, 74, "Error: Exit EC programming mode fail.", "错误: 退出 EC 刷写模式失败。"},
    {75, 75, "Error: ROM Chip ID mismatch.", "错误: ROM 芯片 ID 不匹配。"},
    {76, 76, "Error: Invalid EC Header Table.", "错误: EC 头表无效。"},
    {77, 77, "Error: Invalid SMI", "错误: SMI 无效"},
    {78, 78, "Error: Getting ROMHOLE size", "错误: 获取 ROMHOLE 容量"},
    {79, 79, "Error: Invalid Password.", "错误: 密码无效。"},
    {80, 80, "Error: ROMHOLE not exist", "错误: ROMHOLE 不存在"},
    {81, 81, "Error: Can't analyze the IIM Information.", "错误: 无法分析 IIM 信息。"},
    {82, 82, "Update Cancel.", "取消更新。"},
    {83, 83, "Error: Unable to restart the system.", "错误: 无法重启系统。"},
    {84, 84, "Error: Can not analyze the ME Data. ROM file may be corrupted.", "错误: 无法分析 ME 数据，ROM 文件可能已被损坏。"},
    {85, 85, "Error: BIOS does not support ME Entire Firmware update", "错误: BIOS 不支持 ME 整体固件更新"},
    {86, 86, "Error: BIOS does not support ME Ignition Firmware update", "错误: BIOS 不支持 ME 启动固件更新"},
    {87, 87, "Error: ME firmware version doesn't match!", "错误: ME 固件版本不匹配!"},
    // %s is the option refused (the session's error subject)
    {89, 89, "Error: %s is not supported by this version.", "错误: 此版本不支持 %s。"},
};

// A row of the static warning table. The id selects the index slot, the number is carried along as
// data, and the flags are only the starting state of the entry built from the row.
struct WarningText {
    int id;
    int number;
    std::uint32_t flags;
    const char* english;
    const char* chinese;
};

constexpr WarningText kWarnings[] = {
    {0, 400, 7, "No abnormal status has Found!", "未发现异常状况!"},
    {1, 401, 11, "ROM ID can't be found in BootBlock!", "ROM ID 在引导块中无法找到!"},
    {2, 402, 11, "ROM ID can't be found in Runtime Segment!", "ROM ID 在 Runtime 区段中无法找到!"},
    {3, 403, 11, "ROM ID found in BootBlck mismatches ROM ID in Runtime Segment!",
     "引导块 ROM ID 与 Runtime 区段中 ROM ID 不匹配!"},
    {4, 404, 11, "WARNING : System must power-off to have the changes take effect!",
     "警告 : 要使更改生效，必须关闭系统!"},
    // raised by a programming run whose flash block table leaves part of the flash out
    {5, 405, 19, "BIOS block table leaves part of the flash unprogrammed!", "BIOS 块表使部分芯片未被刷写!"},
    // raised when the BIOS answers the ROM-hole request of a programming run with stop
    {6, 406, 19, "BIOS stopped the programming; nothing was written to the flash!", "BIOS 停止了刷写，未向芯片写入任何内容!"},
    // raised by a programming run whose /RETRY: asks for more attempts than a block gets
    {7, 407, 19, "Retry count above 100 was run as 100!", "重计数超过 100，已按 100 执行!"},
};

}  // namespace

// The index is sized and filled with the marker before any entry is added, because append writes
// only into slots that already exist. The fallback text ends in a newline, unlike the texts of the
// table.
ErrorTable::ErrorTable(Language language)
    : indexByCode_(kErrorSlots, kNoIndex),
      undefined_(language == Language::SimplifiedChinese ? "未定义的错误 ID\n" : "Undefined Error ID\n") {
    // Code 0 gets an entry of its own with an empty message and exit value 0; otherwise asking for
    // its message would give the undefined-error text.
    append(0, 0, "");
    for (const ErrorText& e : kErrors)
        append(e.code, e.exitCode, language == Language::SimplifiedChinese ? e.chinese : e.english);
}

// Adds the entry first, so its position is the new size less one. With code 0 at position 0 and
// codes 1 to 87 following, code 89 lands at position 88, and the index bridges the gap. A code
// outside the slots is stored but cannot be found, and a code added twice is found as its latest
// entry.
void ErrorTable::append(int code, int exitCode, std::string_view message) {
    entries_.push_back({code, exitCode, std::string(message)});
    if (code >= 0 && static_cast<std::size_t>(code) < indexByCode_.size())
        indexByCode_[static_cast<std::size_t>(code)] = static_cast<std::uint32_t>(entries_.size() - 1);
}

// Gives null for a code outside the slots or without an entry. The pointer leads into the table's
// own entries, so the table must outlive it.
const ErrorEntry* ErrorTable::find(int code) const {
    if (code < 0 || static_cast<std::size_t>(code) >= indexByCode_.size()) return nullptr;
    std::uint32_t index = indexByCode_[static_cast<std::size_t>(code)];
    // The marker of an unused slot is caught by this same bounds check: for code 88 the index
    // holds 0x11111111, far above the 89 entries loaded at construction.
    return index < entries_.size() ? &entries_[index] : nullptr;
}

// Never fails: a code without an entry gets the fallback text. The reference is to a string inside
// the table. The message of code 89 comes back with its %s still in place, to be filled in by the
// caller.
const std::string& ErrorTable::message(int code) const {
    const ErrorEntry* e = find(code);
    return e ? e->message : undefined_;
}

// A code without an entry gives 0, the same value as code 0, so only find tells the two apart.
int ErrorTable::exitValue(int code) const {
    const ErrorEntry* e = find(code);
    return e ? e->exitCode : 0;
}

// Copies the flags of each row, so every table starts from the static state and raising a warning
// in one does not touch another.
WarningTable::WarningTable(Language language) : indexById_(kWarningSlots, kNoIndex) {
    for (const WarningText& w : kWarnings) {
        entries_.push_back({w.id, w.number, w.flags,
                            language == Language::SimplifiedChinese ? w.chinese : w.english});
        indexById_[static_cast<std::size_t>(w.id)] = static_cast<std::uint32_t>(entries_.size() - 1);
    }
}

// Works as the error lookup does: null for an id outside the slots or a slot never filled.
const WarningEntry* WarningTable::find(int id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= indexById_.size()) return nullptr;
    std::uint32_t index = indexById_[static_cast<std::size_t>(id)];
    return index < entries_.size() ? &entries_[index] : nullptr;
}

// Reuses the const lookup so the range checks exist once. Casting const away is valid because this
// method runs only on a table that is not const.
WarningEntry* WarningTable::findMutable(int id) {
    return const_cast<WarningEntry*>(static_cast<const WarningTable*>(this)->find(id));
}

// Raising a warning also withdraws the "no abnormal status" entry, so the two are not reported
// side by side. An unknown id is ignored, and raising the same warning again changes nothing.
void WarningTable::raise(int id) {
    WarningEntry* w = findMutable(id);
    // A warning whose enabled flag is not set stays unraised; the other flag bits are kept.
    if (w && (w->flags & warn::kEnabled)) w->flags |= warn::kRaised;
    WarningEntry* none = findMutable(warn::kNoAbnormalStatus);
    // This runs after the flag above is set, so passing kNoAbnormalStatus itself ends with its
    // raised flag cleared when that entry is enabled.
    if (none && (none->flags & warn::kEnabled)) none->flags &= ~warn::kRaised;
}

}  // namespace base
