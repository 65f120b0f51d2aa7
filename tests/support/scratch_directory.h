// A directory of the test's own under the system's temporary directory: created new (a name
// no other process, checkout or test holds at that moment), removed with everything in it when
// the test ends.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace testing_support {

class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& stem = "orbwin") {
        std::random_device entropy;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            std::filesystem::path candidate = base / (stem + "-" + std::to_string(entropy()) + std::to_string(entropy()));
            std::error_code ec;
            // create_directory answers false for a name that exists: that one belongs to another
            if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
        }
        EXPECT_FALSE(path_.empty()) << "no scratch directory under " << base;
    }
    ~ScratchDirectory() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace testing_support
