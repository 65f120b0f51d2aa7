// Writes the benchmark's data files, and expands one stream file to standard output so that
// ExpandStream can be timed as a command beside lhasa and bsdtar.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "rom/expand_stream.h"
#include "tools/romkit/lh5_encoder.h"

namespace {

void writeSet(const std::string& dir, const std::string& name, const std::vector<std::uint8_t>& data) {
    // one encoding: the stream carries exactly the coded data of the archive
    const std::vector<std::uint8_t> archive = romkit::lzhArchive(data, name + ".bin");
    bench::writeFile(dir + "/" + name + ".bin", data);
    bench::writeFile(dir + "/" + name + ".lzh", archive);
    bench::writeFile(dir + "/" + name + ".stream", bench::streamAround(bench::codedDataOf(archive), data.size()));
}

/// A buffer of uninitialised bytes in whole 2 MiB pages where the system offers them, so that
/// a 16 MiB output costs eight page faults instead of four thousand.
struct PageBuffer {
    explicit PageBuffer(std::size_t bytes) : size(bytes) {
        constexpr std::size_t kHugePage = std::size_t{2} << 20;
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        data = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded == 0 ? kHugePage : rounded));
        if (!data) throw std::bad_alloc();
        madvise(data, rounded, MADV_HUGEPAGE);  // a hint: without it the buffer works the same
    }
    ~PageBuffer() { std::free(data); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    std::uint8_t* data;
    std::size_t size;
};

/// Writes all the bytes to the descriptor; false on an error.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size != 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

int expandToOutput(const std::string& path) {
    // the file mapped from the page cache whole: no copy, no zeroed buffer, no page faults
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size < 8) throw std::runtime_error("cannot read " + path);
    const auto fileSize = static_cast<std::size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) throw std::runtime_error("cannot read " + path);
    const std::span<const std::uint8_t> coded(static_cast<const std::uint8_t*>(mapped), fileSize);
    const rom::StreamHeader header = rom::readStreamHeader(coded);
    // left uninitialised, as a caller that is about to overwrite it would leave it
    PageBuffer out(header.expandedLength);
    const std::uint32_t produced = rom::ExpandStream({out.data, out.size}, coded);
    const bool written = writeAll(STDOUT_FILENO, out.data, produced);
    ::munmap(mapped, fileSize);
    if (!written) return 1;
    return produced == header.expandedLength ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "write") {
            writeSet(args[1], "code", bench::x86LikeCode(bench::kCodeLength, 86));
            writeSet(args[1], "mixed", bench::mixed(bench::kMixedLength, 4));
            bench::writeFile(args[1] + "/image.rom", bench::romImage());
            return 0;
        }
        if (args.size() == 2 && args[0] == "expand") return expandToOutput(args[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbwin_bench_tool: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: orbwin_bench_tool write DIR | expand FILE.stream\n");
    return 1;
}
