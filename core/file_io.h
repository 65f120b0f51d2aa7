// Whole-file reads and writes for paths held as UTF-8 (converted to wide paths on Windows).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace core {

/// The whole file, or nothing when it cannot be opened or fully read.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& utf8Path);
/// Creates or truncates the file and writes the bytes; false on any failure.
[[nodiscard]] bool writeWholeFile(const std::string& utf8Path, std::span<const std::uint8_t> bytes);

}  // namespace core
