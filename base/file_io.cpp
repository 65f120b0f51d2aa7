// Whole-file reads and writes for paths held as UTF-8.
#include "base/file_io.h"

#include <fstream>
#include <limits>

namespace base {

// Moves whole files between disk and memory in binary mode, for paths given either as filesystem
// paths or as UTF-8 text. The UTF-8 overloads convert the name and hand over to the path versions,
// so the stream handling stands in one place. Each call opens its own stream and closes it on
// return, and failures come back as an empty optional or false.
std::filesystem::path pathFromUtf8(const std::string& utf8Path) {
    return std::filesystem::path(std::u8string(utf8Path.begin(), utf8Path.end()));
}

namespace {

/// A directory opens as a stream on some systems, and its stream size is no file's size.
bool isDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path) {
    if (isDirectory(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // a file larger than this process can hold is a file it cannot read
    if (size < 0 || static_cast<std::uintmax_t>(size) > std::numeric_limits<std::streamsize>::max()) return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return data;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& utf8Path) {
    return readWholeFile(pathFromUtf8(utf8Path));
}

bool writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Opening already empties an existing file, so a later write failure does not bring the old
    // contents back.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the answer brings out errors of bytes still buffered, which the destructor
    // would swallow.
    return static_cast<bool>(out.flush());
}

bool writeWholeFile(const std::string& utf8Path, std::span<const std::uint8_t> bytes) {
    return writeWholeFile(pathFromUtf8(utf8Path), bytes);
}

std::optional<std::uintmax_t> openedFileSize(const std::string& utf8Path) {
    if (isDirectory(pathFromUtf8(utf8Path))) return std::nullopt;
    std::ifstream in(pathFromUtf8(utf8Path), std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    return static_cast<std::uintmax_t>(size);
}

FileKind fileKind(const std::string& utf8Path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(pathFromUtf8(utf8Path), error);
    if (status.type() == std::filesystem::file_type::not_found) return FileKind::Missing;
    // a path whose kind cannot be told is not treated as a regular file
    if (error) return FileKind::Other;
    return status.type() == std::filesystem::file_type::regular ? FileKind::Regular : FileKind::Other;
}

bool replaceFile(const std::string& utf8From, const std::string& utf8To) {
    std::error_code error;
    std::filesystem::rename(pathFromUtf8(utf8From), pathFromUtf8(utf8To), error);
    return !error;
}

}  // namespace base
