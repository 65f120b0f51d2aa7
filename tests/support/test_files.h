// Files that whole-run tests hand to the program. ctest runs every test as a process of its
// own, in parallel, in one working directory: each file is named after the running test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "base/file_io.h"

namespace testing_support {

/// A relative name (the parser reads a leading '/' as an option) unique to the running test.
inline std::string testFileName(const std::string& stem) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "orbwin_";
    if (test) name += std::string(test->test_suite_name()) + "_" + test->name() + "_";
    name += stem;
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; }, '_');
    return name;
}

/// Writes the bytes into the running test's file of that stem and returns its name.
inline std::string writeTestFile(const std::string& stem, std::span<const std::uint8_t> bytes) {
    const std::string name = testFileName(stem);
    EXPECT_TRUE(base::writeWholeFile(name, bytes)) << name;
    return name;
}

}  // namespace testing_support
