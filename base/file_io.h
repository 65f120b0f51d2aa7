// Whole-file reads and writes for paths held as UTF-8 (converted to wide paths on Windows).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace base {

/// The path a UTF-8 text names, on every platform.
std::filesystem::path pathFromUtf8(const std::string& utf8Path);

/// The whole file, or nothing when it cannot be opened or fully read (a directory is no file).
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path);
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& utf8Path);
/// Creates or truncates the file and writes the bytes; false on any failure.
[[nodiscard]] bool writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
[[nodiscard]] bool writeWholeFile(const std::string& utf8Path, std::span<const std::uint8_t> bytes);
/// The size of a file that opens for reading (it is closed again at once), or nothing; a
/// directory is no file.
std::optional<std::uintmax_t> openedFileSize(const std::string& utf8Path);

/// What a path names: nothing there, a regular file, or something else (a directory, a link, a
/// device such as NUL, a pipe).
enum class FileKind { Missing, Regular, Other };
FileKind fileKind(const std::string& utf8Path);
/// Renames the file over the target, which it replaces when there is one; false on failure.
[[nodiscard]] bool replaceFile(const std::string& utf8From, const std::string& utf8To);

}  // namespace base
