// The error and warning tables in both languages.
#include "base/message_tables.h"

#include <gtest/gtest.h>

namespace core {
namespace {

// One row states what both language tables must return for a code. The exit value has its own
// column because it can differ from the code: 47 exits with 46, and codes without an entry, such
// as 88, 90 and -1, exit with 0.
struct ErrorCase {
    int code;
    int exitValue;
    const char* english;
    const char* chinese;
};

TEST(ErrorTable, MessagesAndExitValuesInBothLanguages) {
    const ErrorCase cases[] = {
        {0, 0, "", ""},
        {1, 1, "Error: Unknown command", "错误: 未知的命令"},
        {10, 10, "Error: Can not analyze ROM file. ROM file may be corrupted.", "错误: 无法分析 ROM 文件，ROM 文件可能已被损坏。"},
        {33, 33, "Error: Problem writting file", "错误: 写入文件出错"},
        {46, 46, "Error: Invalid load CMOS option", "错误: 加载 CMOS 选项无效"},
        {47, 46, "Error: Invalid load current CMOS option", "错误: 加载当前 CMOS 选项无效"},
        {82, 82, "Update Cancel.", "取消更新。"},
        {87, 87, "Error: ME firmware version doesn't match!", "错误: ME 固件版本不匹配!"},
        {88, 0, "Undefined Error ID\n", "未定义的错误 ID\n"},
        {89, 89, "Error: %s is not supported by this version.", "错误: 此版本不支持 %s。"},
        {90, 0, "Undefined Error ID\n", "未定义的错误 ID\n"},
        {-1, 0, "Undefined Error ID\n", "未定义的错误 ID\n"},
    };
    base::ErrorTable english(base::Language::English);
    base::ErrorTable chinese(base::Language::SimplifiedChinese);
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.code);
        // The text is compared as stored, so code 89 must still hold its %s placeholder and the
        // undefined-code text must keep its trailing newline.
        EXPECT_EQ(english.message(c.code), c.english);
        EXPECT_EQ(chinese.message(c.code), c.chinese);
        EXPECT_EQ(english.exitValue(c.code), c.exitValue);
        EXPECT_EQ(chinese.exitValue(c.code), c.exitValue);
    }
}

TEST(ErrorTable, EveryCodeFromOneTo87HasAnErrorOrCancelMessage) {
    base::ErrorTable english(base::Language::English);
    EXPECT_EQ(english.size(), 89u);  // entry 0, codes 1 to 87 and the refusal, 89
    for (int code = 1; code <= 87; ++code) {
        SCOPED_TRACE(code);
        const std::string& text = english.message(code);
        // rfind with start position 0 can match at the very start and nowhere else, so this is a
        // prefix test. Code 82 is exempt because its text is a plain cancel notice.
        EXPECT_TRUE(text.rfind("Error: ", 0) == 0 || code == 82) << text;
        if (code != 47) {
            EXPECT_EQ(english.exitValue(code), code);
        }
    }
}

TEST(WarningTable, RaisingClearsTheNoWarningEntry) {
    base::WarningTable table(base::Language::English);
    EXPECT_EQ(table.find(warn::kNoAbnormalStatus)->flags, 7u);
    EXPECT_EQ(table.find(3)->number, 403);
    EXPECT_EQ(table.find(3)->text, "ROM ID found in BootBlck mismatches ROM ID in Runtime Segment!");
    table.raise(3);
    EXPECT_EQ(table.find(3)->flags, 11u | warn::kRaised);
    EXPECT_EQ(table.find(warn::kNoAbnormalStatus)->flags, 3u);
    EXPECT_EQ(table.find(7), nullptr);
    table.raise(7);  // an id without an entry changes nothing else
    EXPECT_EQ(table.find(1)->flags, 11u);
}

TEST(WarningTable, ChineseTexts) {
    base::WarningTable table(base::Language::SimplifiedChinese);
    EXPECT_EQ(table.find(4)->text, "警告 : 要使更改生效，必须关闭系统!");
    EXPECT_EQ(table.find(4)->number, 404);
}

}  // namespace
}  // namespace core
