// Saving the current BIOS: each block of the flash block table read through the flash service
// and written to the file at the block's offset in the part.
#include "update/save_bios.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include "base/buffers.h"
#include "base/error_codes.h"
#include "base/file_io.h"
#include "core/output.h"
#include "update/session.h"
#include "options/slots.h"

namespace update {
namespace {

constexpr std::uint32_t kChunk = 4096;
constexpr const char* kReadingPrefix = "- Reading flash ......... ";
/// Beside an existing file, the save goes into a file of its name and this suffix.
constexpr const char* kPartialSuffix = ".partial";

/// Writes the chunk as 4-byte items at the offset; false when fewer bytes than the chunk's
/// length were written (a length that is not a multiple of 4 leaves its tail unwritten).
bool writeChunk(std::fstream& file, std::uint64_t offset, std::span<const std::uint8_t> chunk) {
    file.seekp(static_cast<std::streamoff>(offset), std::ios::beg);
    const std::size_t items = chunk.size() / 4;
    file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(items * 4));
    return file.good() && items * 4 == chunk.size();
}

int saveBlocks(Session& session, std::fstream& file, platform::FlashProgress* progress) {
    const platform::FlashState& flash = session.flash;
    for (const platform::FlashBlock& current : flash.blocks) {
        std::vector<std::uint8_t> buffer;
        if (!base::assignBytes(buffer, current.size)) return err::kAllocateMemory;
        // a block the part does not hold cannot be read; its offset would lie outside the file
        const bool inPart = current.address >= flash.flashBase && current.size <= flash.flashSize &&
                            current.address - flash.flashBase <= flash.flashSize - current.size;
        if (!inPart || !platform::readFlash(session, current.address, buffer, progress)) {
            core::print(session, "\nUnable to read block: %08Xh\n", static_cast<unsigned>(current.address));
            return err::kReadFlash;
        }
        const std::uint32_t fileOffset = current.address - flash.flashBase;
        for (std::uint32_t done = 0; done < current.size; done += kChunk) {
            const std::uint32_t length = std::min(kChunk, current.size - done);
            if (!writeChunk(file, std::uint64_t{fileOffset} + done, std::span(buffer).subspan(done, length)))
                return err::kWriteFile;
        }
    }
    return 0;
}

}  // namespace

int SaveBiosToFile(Session& session, platform::FlashProgress* progress) {
    const std::string name = session.options.table.valueText(options::slot::kSave).value_or("");
    core::print(session, "- Saving current BIOS into file: %s\n", name.c_str());
    if (name.empty()) return err::kOpenFileToWrite;
    // a file already there (an earlier backup) gives way only to a complete save: the save goes
    // into a file beside it, renamed over it at the end; a device or a pipe is written directly
    const bool beside = base::fileKind(name) == base::FileKind::Regular;
    const std::string target = beside ? name + kPartialSuffix : name;
    std::fstream file(base::pathFromUtf8(target), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return err::kOpenFileToWrite;
    session.output.progressPrefix = kReadingPrefix;
    const std::vector<platform::FlashBlock>& blocks = session.flash.blocks;
    // the save reads the whole flash: it names no region
    if (progress) progress->start("", blocks.empty() ? 0 : blocks.front().address);
    int result = saveBlocks(session, file, progress);
    file.close();
    // what the stream still held must have reached the file
    if (result == 0 && file.fail()) result = err::kWriteFile;
    if (beside) {
        if (result != 0) {
            core::print(session, "- Warning: The save is incomplete: %s keeps its previous contents, the partial file is %s\n",
                        name.c_str(), target.c_str());
        } else if (!base::replaceFile(target, name)) {
            core::print(session, "- Warning: %s could not be replaced: it keeps its previous contents, the saved file is %s\n",
                        name.c_str(), target.c_str());
            result = err::kWriteFile;
        }
    }
    if (result == 0 && progress) progress->done(session.flash.flashSize);
    return result;
}

}  // namespace update
