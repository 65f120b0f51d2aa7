// Named ROM holes and NCBs: saving one into a file, and writing one from a file by a
// read-modify-write of the flash blocks that hold it, which keeps the blocks' old contents and
// puts them back into the whole area when the new contents cannot be verified there, so that
// the area ends with its new contents or its old ones and the bytes around it survive. A block
// that already holds its new contents is left alone, and one whose new contents only clear bits
// is written without an erase.
#include "update/named_blocks.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>

#include "base/buffers.h"
#include "base/error_codes.h"
#include "base/file_io.h"
#include "core/flash_guards.h"
#include "core/output.h"
#include "options/slots.h"
#include "platform/flash_calls.h"
#include "platform/flash_interface.h"
#include "rom/checksums.h"
#include "update/block_change.h"
#include "update/flash_records.h"
#include "update/rom_holes.h"
#include "update/run_records.h"
#include "update/session.h"

namespace update {
namespace {

namespace slot = options::slot;

// An NCB area starts with this many header bytes. A file that carries only a body goes in behind
// them, and an NCB area or file shorter than this is refused.
constexpr std::size_t kBlockHeader = 24;
// Found at offset 0 of an NCB file, this marks a file that brings its own header, which patchArea
// then copies as it stands, checksums included.
constexpr std::string_view kNcbSignature = "QORNCBLK";
/// A board that lost its power answers nothing more: the run ends at once, nothing written back.
constexpr int kBoardPowerLost = err::kInvalidSmi;

// The operation's own warnings: each says what was and was not done. A "- Warning: " line is
// English in both builds.
constexpr const char* kNoSupportWritten = "- Warning: BIOS doesn't support ROM holes. Nothing was written.\n";
constexpr const char* kNoSupportSaved = "- Warning: BIOS doesn't support ROM holes. No file was saved.\n";
constexpr const char* kNotAnswered = "- Warning: BIOS did not answer the ROM hole request. Nothing was written.\n";
constexpr const char* kStopped = "- Warning: BIOS refused the ROM hole update. Nothing was written.\n";
constexpr const char* kHandledByBios =
    "- Warning: BIOS handles this ROM hole itself. Nothing was written by this program.\n";
constexpr const char* kRestored =
    "- Warning: the named block could not be written; the blocks around it were restored.\n";
constexpr const char* kHoldsNeither =
    "- Warning: the named block could not be written, and the blocks around it could not be restored: the area "
    "holds neither its new nor its old contents.\n";
constexpr const char* kNotReadBack =
    "- Warning: the named block could not be read back; what the area holds is not known.\n";

void warn(Session& session, const char* text) { core::print(session, "%s", text); }

/// The progress prefixes of the four steps, by kind.
struct Prefixes {
    const char* reading;
    const char* erasing;
    const char* writing;
    const char* verifying;
};
// The tables are static, so the reference that UpdateNamedBlock holds through all its steps stays
// valid.
const Prefixes& prefixes(NamedKind kind) {
    static const Prefixes hole = {"- Reading ROMHOLE ....... ", "- Erasing ROMHOLE ....... ", "- Writing ROMHOLE ....... ",
                                  "- Verifying ROMHOLE ..... "};
    static const Prefixes ncb = {"- Reading NCB ....... ", "- Erasing NCB ....... ", "- Writing NCB ....... ",
                                 "- Verifying NCB ..... "};
    return kind == NamedKind::Hole ? hole : ncb;
}

// Asked after a failed flash call to tell a dead board from a bad block: a bad block is retried or
// restored, a dead board ends the run.
bool lost(const Session& session) { return session.flash.boardPowerLost; }

/// The blocks of the area, each with its part of the buffers.
struct AreaBlock {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint32_t at = 0;  // in the buffers
};

// The parts lie back to back in block order, the layout in which the covering blocks are read.
// Three 4 KB blocks get at = 0, 0x1000 and 0x2000, and the same offsets serve the patched buffer,
// the old contents and the flash.
std::vector<AreaBlock> areaBlocks(const Session& session, const CoveringBlocks& cover) {
    std::vector<AreaBlock> list;
    std::uint32_t at = 0;
    for (std::size_t j = cover.first; j < cover.first + cover.count; ++j) {
        const platform::FlashBlock& block = session.flash.blocks[j];
        list.push_back({block.address, block.size, at});
        at += block.size;
    }
    return list;
}

/// Writes the block: at most kRepairLimit writes, each failed one followed by up to
/// kRepairLimit erases until one succeeds; only the first write makes progress calls.
bool writeBlock(Session& session, const AreaBlock& block, std::span<const std::uint8_t> data, Progress* progress) {
    Progress* callback = progress;
    for (unsigned writes = 0; writes < kRepairLimit && !lost(session); ++writes) {
        if (platform::writeFlash(session, block.address, data, callback)) return true;
        callback = nullptr;
        for (unsigned erases = 0; erases < kRepairLimit && !lost(session); ++erases)
            if (platform::eraseFlash(session, block.address, block.size, nullptr)) break;
    }
    return false;
}

/// Erases the block with up to `attempts` erases; only the first makes progress calls.
bool eraseBlock(Session& session, const AreaBlock& block, unsigned attempts, Progress* progress) {
    Progress* callback = progress;
    for (unsigned attempt = 0; attempt < std::max(attempts, 1u) && !lost(session); ++attempt) {
        if (platform::eraseFlash(session, block.address, block.size, callback)) return true;
        callback = nullptr;
    }
    return false;
}

/// Reads the block with up to `attempts` reads, as the passes read a block they keep: a read
/// that fails says nothing of what the block holds, so nothing is judged before one succeeds.
bool readBlock(Session& session, const AreaBlock& block, std::span<std::uint8_t> out, unsigned attempts,
               Progress* progress) {
    Progress* callback = progress;
    for (unsigned attempt = 0; attempt < std::max(attempts, 1u) && !lost(session); ++attempt) {
        if (platform::readFlash(session, block.address, out, callback)) return true;
        callback = nullptr;
    }
    return false;
}

/// The steps an erase of the block makes, without the call: a block that needs no erase moves
/// the erase pass's line like any other.
void eraseSteps(const Session& session, const AreaBlock& block, Progress* progress) {
    if (progress) progress->skip(block.address, session.flash.flashSize, block.size);
}

/// The steps a write of the block makes, one per kilobyte, without the calls.
void writeSteps(const Session& session, const AreaBlock& block, Progress* progress) {
    if (!progress) return;
    for (std::uint32_t offset = 0; block.size >= platform::kUnit && offset <= block.size - platform::kUnit;
         offset += platform::kUnit)
        progress->skip(block.address + offset, session.flash.flashSize, block.size);
}

/// What the update did to a block so far (its write-back after a failure aside).
enum class Done { Nothing, Skipped, WrittenWithoutErase, Erased };

/// What a block was found to hold when it was read back.
enum class Found { Wanted, Other, Unreadable };

/// Where the new contents come from: the area's address and size, and the file's bytes that
/// go over the area's current contents from its start (from byte 24 for an NCB body).
struct Contents {
    // An absolute address in the flash's address range, not an offset from flashBase.
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    // May be shorter than the area; the bytes it does not reach keep what the flash held.
    std::vector<std::uint8_t> file;
};

bool insidePart(const Session& session, std::uint32_t address, std::uint32_t size) {
    const platform::FlashState& flash = session.flash;
    // The order keeps both subtractions from wrapping: each runs only after the comparison that
    // makes it non-negative. With base 0xFF000000 and flash size 0x1000000, address 0xFFFFF000
    // with size 0x1000 passes (0xFFF000 <= 0xFFF000), while size 0x2000 fails (0xFFF000 >
    // 0xFFE000).
    return address >= flash.flashBase && size <= flash.flashSize && address - flash.flashBase <= flash.flashSize - size;
}

/// Step 3 of the update: the area and the file's bytes; 0, 80, 14 or 30.
int determineContents(Session& session, const std::string& fileName, std::string_view name, NamedKind kind,
                      Contents& out) {
    const RomHoleState& state = session.update.romHoles;
    // With this frame version the area comes from entry 0 of the BIOS's answer and the bytes from
    // the session, so the hole request must have been sent first. Other versions look the name up
    // in the layout and read the file here.
    if (platform::frameVersion(session) == 0x200) {
        const std::optional<HoleAnswerEntry> answer = holeAnswerEntry(session, 0);
        if (!answer || answer->size == 0 || (kind == NamedKind::Ncb && answer->type != kNcbArea))
            return err::kRomHoleNotExist;
        if (!insidePart(session, answer->address, answer->size)) return err::kRomHoleNotExist;
        if (state.prepared.empty() || state.prepared.size() > answer->size) return err::kRomFileSize;
        out.address = answer->address;
        out.size = answer->size;
        out.file = state.file;
        return 0;
    }
    const std::string wanted = lowerCase(name);
    std::optional<LayoutArea> last;
    // There is no break, so the last of several matching areas is taken. Only the wanted name is
    // lowered here; the comparison itself is exact.
    for (const LayoutArea& area : layoutAreas(session))
        if (area.named && area.name == wanted && (kind == NamedKind::Hole || area.type == kNcbArea)) last = area;
    if (!last || last->size == 0) return err::kRomHoleNotExist;
    // The sum is made in 64 bits so that it cannot wrap: 0xFF800000 + 0x900000 gives 0x100100000,
    // which is refused below, where 32 bits would give the plausible address 0x100000.
    const std::uint64_t address = std::uint64_t{session.flash.flashBase} + last->offset;
    if (address > 0xFFFFFFFFu || !insidePart(session, static_cast<std::uint32_t>(address), last->size))
        return err::kRomHoleNotExist;
    std::optional<std::vector<std::uint8_t>> file = base::readWholeFile(fileName);
    if (!file) return err::kOpenFileForReading;
    // A shorter file is accepted and replaces only the start of the area.
    if (file->size() > last->size) return err::kRomFileSize;
    out.address = static_cast<std::uint32_t>(address);
    out.size = last->size;
    out.file = std::move(*file);
    return 0;
}

/// Step 5: the file over the area in the buffer. An NCB body keeps the flash's block header and
/// gets both checksums anew; 14 when the area or the file cannot hold or make an NCB.
int patchArea(std::span<std::uint8_t> area, std::span<const std::uint8_t> file, NamedKind kind) {
    // A hole has no header and no checksums to keep up, so its bytes go in unchanged from the
    // start of the area.
    if (kind == NamedKind::Hole) {
        std::copy(file.begin(), file.end(), area.begin());
        return 0;
    }
    // Besides refusing short input, this keeps the subtraction of the header size below from
    // wrapping.
    if (area.size() < kBlockHeader || file.size() < kBlockHeader) return err::kRomFileSize;
    if (base::tagAt(file, 0, kNcbSignature)) {
        std::copy(file.begin(), file.end(), area.begin());
        return 0;
    }
    // In a 4096-byte area there is room for 4072 body bytes: a 100-byte file replaces bytes 24 to
    // 123, and of a 4096-byte file without the signature the last 24 bytes are left out.
    const std::size_t body = std::min(file.size(), area.size() - kBlockHeader);
    std::copy_n(file.begin(), body, area.begin() + kBlockHeader);
    // Has to follow the copy, because the checksums must match the new body.
    rom::UpdateBlockChecksums(area);
    return 0;
}

/// The named-block stage's own record, which recordNamedBlocks opens around the stage: the
/// innermost pass still open; none when the update runs outside a recorded stage.
PassRecord* stageRecord(Session& session) {
    std::vector<PassRecord>& passes = session.update.passes;
    for (auto record = passes.rbegin(); record != passes.rend(); ++record)
        if (record->open) return &*record;
    return nullptr;
}

/// The blocks the stage's record counts: skipped, written without an erase, erased.
void recordBlocks(Session& session, const std::vector<Done>& done) {
    PassRecord* record = stageRecord(session);
    if (!record) return;
    for (Done what : done) {
        if (what == Done::Skipped) ++record->skipped;
        if (what == Done::WrittenWithoutErase) ++record->writtenWithoutErase;
        if (what == Done::Erased) ++record->erased;
    }
}

/// Steps 6 to 8 of the update over the area's blocks, and the write-back of the old contents
/// when the new ones are not verified; done says what became of each block. An error code.
int programArea(Session& session, const CoveringBlocks& cover, const std::vector<std::uint8_t>& buffer,
                const std::vector<std::uint8_t>& original, const Prefixes& text, Progress* progress,
                std::vector<Done>& done) {
    const std::vector<AreaBlock> blocks = areaBlocks(session, cover);
    // the area's blocks stand for the flash size in the percentages
    core::ProgressOver over(progress, cover.total);
    Progress* shown = over.get();
    const unsigned attempts = retryCount(session);
    auto part = [](const std::vector<std::uint8_t>& bytes, const AreaBlock& block) {
        return std::span<const std::uint8_t>(bytes).subspan(block.at, block.size);
    };
    // what each block needs, from the read that came before: the read of every block succeeded
    std::vector<BlockChange> change;
    for (const AreaBlock& block : blocks) change.push_back(compareBlock(part(original, block), part(buffer, block)));
    done.assign(blocks.size(), Done::Nothing);

    // erase: up to five attempts a block; a block that keeps failing is not written, and the
    // verification finds it without the new contents. A block that holds its new contents, or
    // whose new contents only clear bits, is not erased.
    session.output.progressPrefix = text.erasing;
    if (progress) progress->start("", cover.start);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (change[i] != BlockChange::NeedsErase) {
            eraseSteps(session, blocks[i], shown);
            if (change[i] == BlockChange::Unchanged) done[i] = Done::Skipped;
            continue;
        }
        if (eraseBlock(session, blocks[i], kRepairLimit, shown)) done[i] = Done::Erased;
        if (lost(session)) return kBoardPowerLost;
    }
    if (progress) progress->done(cover.total);

    // write: each erased block, a failed write repaired by erases. A block written without an
    // erase whose write fails gets the erase it went without, then the writes as any other.
    session.output.progressPrefix = text.writing;
    if (progress) progress->start("", cover.start);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const AreaBlock& block = blocks[i];
        if (change[i] == BlockChange::Unchanged) {
            writeSteps(session, block, shown);
        } else if (change[i] == BlockChange::NeedsErase) {
            if (done[i] == Done::Erased) (void)writeBlock(session, block, part(buffer, block), shown);
        } else {
            core::StepsOnce once(shown);
            if (platform::writeFlash(session, block.address, part(buffer, block), once.get())) {
                done[i] = Done::WrittenWithoutErase;
            } else if (!lost(session) && eraseBlock(session, block, kRepairLimit, nullptr)) {
                done[i] = Done::Erased;
                (void)writeBlock(session, block, part(buffer, block), once.get());
            }
        }
        if (lost(session)) return kBoardPowerLost;
    }
    if (progress) progress->done(cover.total);

    // verify: every block read back, each failed read retried, then compared. A block written
    // without an erase that does not hold its new contents gets an erase, a write and a read
    // back besides its attempts: what it would have had with an erase.
    session.output.progressPrefix = text.verifying;
    if (progress) progress->start("", cover.start);
    std::vector<Found> found(blocks.size(), Found::Unreadable);
    std::vector<std::uint8_t> readBack;
    if (!base::assignBytes(readBack, cover.total)) return err::kAllocateMemory;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const AreaBlock& block = blocks[i];
        const std::span<std::uint8_t> now = std::span(readBack).subspan(block.at, block.size);
        const std::span<const std::uint8_t> wanted = part(buffer, block);
        auto judge = [&](bool read) {
            if (!read) return Found::Unreadable;
            return std::equal(now.begin(), now.end(), wanted.begin()) ? Found::Wanted : Found::Other;
        };
        found[i] = judge(readBlock(session, block, now, attempts, shown));
        if (lost(session)) return kBoardPowerLost;
        if (found[i] == Found::Wanted || done[i] != Done::WrittenWithoutErase) continue;
        if (eraseBlock(session, block, kRepairLimit, nullptr)) {
            done[i] = Done::Erased;
            (void)writeBlock(session, block, wanted, nullptr);
        }
        if (lost(session)) return kBoardPowerLost;
        found[i] = judge(readBlock(session, block, now, attempts, nullptr));
        if (lost(session)) return kBoardPowerLost;
    }
    if (std::all_of(found.begin(), found.end(), [](Found f) { return f == Found::Wanted; })) {
        if (progress) progress->done(cover.total);
        return 0;
    }

    // the area goes back to its old contents as a whole: each block that does not hold them
    // is erased, written and verified again (never written without an erase: what it holds
    // after a failure is not known); a block that cannot be read is not judged
    bool restored = true;
    bool unread = false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const AreaBlock& block = blocks[i];
        const std::span<std::uint8_t> now = std::span(readBack).subspan(block.at, block.size);
        const std::span<const std::uint8_t> old = part(original, block);
        if (found[i] == Found::Unreadable && !readBlock(session, block, now, attempts, {})) {
            if (lost(session)) return kBoardPowerLost;
            unread = true;
            continue;
        }
        if (std::equal(now.begin(), now.end(), old.begin())) continue;
        const bool back = countRestore(session, [&] {
            return eraseBlock(session, block, attempts, {}) && writeBlock(session, block, old, {}) &&
                   readBlock(session, block, now, attempts, {}) && std::equal(now.begin(), now.end(), old.begin());
        });
        if (lost(session)) return kBoardPowerLost;
        if (!back) restored = false;
    }
    if (!restored) {
        warn(session, kHoldsNeither);
        return err::kReadFlash;
    }
    if (unread) {
        warn(session, kNotReadBack);
        return err::kReadFlash;
    }
    warn(session, kRestored);
    return err::kVerifyFlash;
}

}  // namespace

int SaveNamedBlock(Session& session, const std::string& fileName, std::string_view name, NamedKind kind,
                   Progress* progress) {
    if (!romHolesSupported(session)) {
        warn(session, kNoSupportSaved);
        return 0;
    }
    if (!layoutNamesPresent(session)) return err::kGetRomHoleSize;
    const std::string wanted = lowerCase(name);
    std::optional<LayoutArea> found;
    for (const LayoutArea& area : layoutAreas(session)) {
        if (area.named && area.name == wanted && (kind == NamedKind::Hole || area.type == kNcbArea)) {
            found = area;
            break;
        }
    }
    if (!found || found->size == 0) return err::kGetRomHoleSize;
    core::print(session, kind == NamedKind::Hole ? "- Saving ROMHOLE into file: %s\n" : "- Saving NCB into file: %s\n",
                fileName.c_str());
    const std::uint64_t address = std::uint64_t{session.flash.flashBase} + found->offset;
    const std::optional<CoveringBlocks> cover =
        address <= 0xFFFFFFFFu ? coveringBlocks(session, static_cast<std::uint32_t>(address), found->size) : std::nullopt;
    if (!cover) return err::kGetRomHoleSize;
    session.output.progressPrefix = prefixes(kind).reading;
    std::vector<std::uint8_t> blocks;
    if (int code = readCoveringBlocks(session, *cover, blocks, progress); code != 0) return code;

    const std::filesystem::path path = base::pathFromUtf8(fileName);
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (fileName.empty() || !file.is_open()) return err::kOpenFileToWrite;
    file.write(reinterpret_cast<const char*>(blocks.data() + cover->offset), static_cast<std::streamsize>(found->size));
    file.close();
    if (!file) {
        // a file cut short is no copy of the area
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return err::kWriteFile;
    }
    return 0;
}

int UpdateNamedBlock(Session& session, const std::string& fileName, std::string_view name, NamedKind kind,
                     Progress* progress) {
    if (!romHolesSupported(session)) {
        warn(session, kNoSupportWritten);
        return 0;
    }
    if (!layoutNamesPresent(session)) return err::kGetRomHoleSize;
    const HoleRequest request = SendHoleRequest(session, kUpdateRequest, name);
    if (request.code != 0) return request.code;
    if (!request.answered) {
        warn(session, kNotAnswered);
        return 0;
    }
    printHoleText(session);
    const std::uint16_t flags = session.update.romHoleFlags;
    const std::optional<HoleAnswerEntry> answer = holeAnswerEntry(session, 0);
    if (flags & hole_flag::kStop) {
        warn(session, kStopped);
        return 0;
    }
    if (answer && answer->kept == 1) {
        warn(session, kHandledByBios);
        return 0;
    }
    // an area the BIOS reports write-protected is not erased: the stage reports 34
    if (flags & hole_flag::kWriteProtected) return 0;

    Contents contents;
    if (int code = determineContents(session, fileName, name, kind, contents); code != 0) return code;
    if (kind == NamedKind::Ncb && (contents.size < kBlockHeader || contents.file.size() < kBlockHeader))
        return err::kRomFileSize;
    const std::optional<CoveringBlocks> cover = coveringBlocks(session, contents.address, contents.size);
    if (!cover) return err::kGetRomHoleSize;

    session.output.progressPrefix = prefixes(kind).reading;
    std::vector<std::uint8_t> buffer;
    if (int code = readCoveringBlocks(session, *cover, buffer, progress); code != 0) return code;
    std::vector<std::uint8_t> original;
    try {
        original = buffer;
    } catch (const std::bad_alloc&) {
        return err::kAllocateMemory;
    }
    if (int code = patchArea(std::span(buffer).subspan(cover->offset, contents.size), contents.file, kind); code != 0)
        return code;

    std::vector<Done> done;
    const int result = programArea(session, *cover, buffer, original, prefixes(kind), progress, done);
    recordBlocks(session, done);
    return result;
}

int updateNamedBlocks(Session& session) {
    const options::OptionTable& table = session.options.table;
    auto given = [&](int option) { return table.isGiven(option); };
    core::ConsoleProgress console(session);
    Progress* progress = &console;
    const std::string fileName = table.valueText(slot::kRomFile).value_or("");
    if (given(slot::kHoleIn) || given(slot::kNcbIn)) {
        core::enterFlashGuards(session);
        const bool hole = given(slot::kHoleIn);
        const std::string name = lowerCase(table.valueText(hole ? slot::kHoleIn : slot::kNcbIn).value_or(""));
        if (int code = UpdateNamedBlock(session, fileName, name, hole ? NamedKind::Hole : NamedKind::Ncb, progress);
            code != 0)
            return code;
        if (session.update.romHoleFlags & hole_flag::kWriteProtected) return err::kWriteProtected;
        core::leaveFlashGuards(session);
    }
    if (given(slot::kHoleOut) || given(slot::kNcbOut)) {
        const bool hole = given(slot::kHoleOut);
        const std::string name = lowerCase(table.valueText(hole ? slot::kHoleOut : slot::kNcbOut).value_or(""));
        if (int code = SaveNamedBlock(session, fileName, name, hole ? NamedKind::Hole : NamedKind::Ncb, progress);
            code != 0)
            return code;
    }
    return 0;
}

}  // namespace update
