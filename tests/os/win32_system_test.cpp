// The Win32 adapter against the real (Wine) registry, resources and code-page conversion.
#include "os/win32_system.h"

#include <gtest/gtest.h>

namespace os {
namespace {

TEST(Win32System, RegistryRoundTripUnderCurrentUser) {
    Win32System system;
    const std::string path = "Software\\QOR\\ORBWIN-adapter-test";
    {
        RegistryKey key = system.createKey(RegistryRoot::CurrentUser, path);
        ASSERT_TRUE(key);
        EXPECT_TRUE(system.setDword(key, "Number", 46));
        EXPECT_TRUE(system.setString(key, "Text", "错误: 程序已经运行"));
    }
    RegistryKey key = system.openKey(RegistryRoot::CurrentUser, path, false);
    ASSERT_TRUE(key);
    EXPECT_EQ(system.queryDword(key, "Number"), 46u);
    EXPECT_FALSE(system.queryDword(key, "Text"));  // a string is not a DWORD
    EXPECT_FALSE(system.queryDword(key, "Missing"));
    EXPECT_TRUE(system.valueExists(key, "Number"));
    EXPECT_TRUE(system.valueExists(key, "Text"));  // of any type
    EXPECT_FALSE(system.valueExists(key, "Missing"));
    EXPECT_FALSE(system.openKey(RegistryRoot::CurrentUser, path + "\\absent", false));
}

TEST(Win32System, StringResourcesOfTheBuild) {
    Win32System system;
    EXPECT_EQ(system.loadString(10108), "Software\\QOR\\ORBWIN");
    EXPECT_EQ(system.loadString(10110), "ErrorCode");
    EXPECT_EQ(system.loadString(10111), "ErrorMessage");
    auto notice = system.loadString(10109);
    ASSERT_TRUE(notice);
#if defined(ORBWIN_CHINESE)
    EXPECT_EQ(notice->rfind("为确保", 0), 0u);
#else
    EXPECT_EQ(notice->rfind("To ensure that no other program interferes with the BIOS update process,\n", 0), 0u);
#endif
    EXPECT_FALSE(system.loadString(4242));
}

TEST(Win32System, ChineseTextsBecomeCodePage936Bytes) {
    // "错误" in code page 936
    EXPECT_EQ(narrow(widen("错误"), 936), "\xB4\xED\xCE\xF3");
    EXPECT_EQ(narrow(widen("- Error: Unknown command"), 1252), "- Error: Unknown command");
}

}  // namespace
}  // namespace os
