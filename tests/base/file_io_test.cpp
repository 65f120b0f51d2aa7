// The whole-file reader: a file comes back whole; what is no file (missing, a directory) gives
// nothing, also where a directory opens as a stream with a size of its own.
#include "base/file_io.h"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/pseudo_random.h"
#include "support/test_files.h"

namespace {

TEST(FileIo, AWholeFileAndWhatIsNoFile) {
    const std::vector<std::uint8_t> bytes = testing_support::pseudoRandom(4099, 17);
    const std::string file = testing_support::writeTestFile("file.bin", bytes);
    const std::string empty = testing_support::writeTestFile("empty.bin", {});
    const std::string directory = testing_support::testFileName("directory");
    std::filesystem::create_directory(directory);

    EXPECT_EQ(base::readWholeFile(file), bytes);
    EXPECT_EQ(base::openedFileSize(file), bytes.size());
    EXPECT_EQ(base::readWholeFile(empty), std::vector<std::uint8_t>{});
    EXPECT_EQ(base::openedFileSize(empty), 0u);
    for (const std::string& none : {directory, testing_support::testFileName("missing.bin")}) {
        SCOPED_TRACE(none);
        EXPECT_EQ(base::readWholeFile(none), std::nullopt);
        EXPECT_EQ(base::openedFileSize(none), std::nullopt);
    }

    std::remove(file.c_str());
    std::remove(empty.c_str());
    std::filesystem::remove(directory);
}

}  // namespace
