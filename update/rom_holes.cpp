// ROM holes: the BIOS's layout entries, the blocks that hold a named area, the ROM-hole request
// (item 0x50) and the preservation of the holes the BIOS keeps across a main BIOS update.
#include "update/rom_holes.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "base/buffers.h"
#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/file_io.h"
#include "core/output.h"
#include "options/slots.h"
#include "platform/flash_calls.h"
#include "platform/flash_interface.h"
#include "update/block_selection.h"
#include "update/flash_records.h"
#include "update/session.h"

namespace update {
namespace {

// Finds areas of the flash by name or address, reads them through the blocks that cover them, and
// exchanges them with the BIOS in a request frame. Before a main BIOS update, the image is copied
// into the session, the copy's holes are offered to the BIOS, and the contents it wants kept are
// merged back into that copy. The request function leaves its flags and answer in the session,
// where the answer and text readers look for them, so those readers describe the latest request
// only. Areas come from the layout records, while the holes to preserve come from the ROM file's
// model.
constexpr std::uint8_t kHoleItem = 0x50;
constexpr std::size_t kRecordHeader = 5;  // u16 next, type, element size, count
constexpr std::size_t kEntryElement = 10;
constexpr std::size_t kNameElement = 18;
constexpr std::size_t kNameLength = 16;
/// With request-frame version 0x200 the holes' data follow the frame's kilobyte in the SMI buffer.
constexpr std::uint32_t kDataOffset = 1024;

/// The element count of a kept layout record, bounded by the bytes it holds.
std::size_t elementCount(const std::vector<std::uint8_t>& record, std::size_t elementSize) {
    // Besides rejecting a short record, this keeps the unsigned subtraction below from wrapping. A
    // 25-byte record of 10-byte elements yields at most (25 - 5) / 10 = 2, even if its count byte
    // says 3.
    if (record.size() < kRecordHeader) return 0;
    return std::min<std::size_t>(record[4], (record.size() - kRecordHeader) / elementSize);
}

std::string nameOf(std::span<const std::uint8_t> name16) {
    return lowerCase(base::cStringAt(name16, 0, kNameLength));
}

/// The flash address of an image offset, when it is one the part can have.
std::optional<std::uint32_t> flashAddress(const Session& session, std::uint64_t offset) {
    // The sum is made in 64 bits so that an overflow shows. With base 0xFF000000, offset
    // 0x00FFFFFF gives 0xFFFFFFFF and is accepted; offset 0x01000000 gives 0x100000000 and is
    // refused.
    const std::uint64_t address = std::uint64_t{session.flash.flashBase} + offset;
    if (address > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(address);
}

/// The SMI buffer replaced by one of the length; the CMOS-defaults probe then runs again with
/// the new buffer. 0, 25 or 24.
int replaceSmiBuffer(Session& session, std::uint32_t length) {
    if (int code = platform::replaceSmiBuffer(session, length); code != 0) return code;
    (void)platform::probeCmosDefaults(session);
    return 0;
}

/// One entry of the request.
struct RequestEntry {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint8_t type = kHoleArea;
    // This is a view into the session's hole image or prepared data, so neither may be resized
    // until the bytes have been copied to the SMI buffer.
    std::span<const std::uint8_t> data;  // version 0x200: what goes after the frame
    std::uint32_t imageOffset = 0;       // word 8: where the hole lies in the image
};

/// The frame's kilobyte holds the header, the item header, the entries and the end marker.
bool entriesFit(std::size_t count, std::uint32_t entrySize, std::uint16_t version) {
    const std::size_t header = version == 0x200 ? 18 + 4 : 14 + 2;
    // The count also has to fit the frame's one-byte field. With version 0x200 and 14-byte
    // entries, 71 entries take 22 + 994 + 4 = 1020 bytes and fit; 72 would take 1034.
    return count <= 0xFF && header + count * entrySize + 4 <= kDataOffset;
}

/// A hole's name as the image gives it, for a message: up to its NUL, control bytes shown as '?'.
std::string shownName(const rom::Name16& raw) {
    std::string name(raw.data(), std::find(raw.begin(), raw.end(), '\0'));
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return name;
}


/// A hole whose current contents cannot be read is not judged kept or not: the run ends with
/// 36 before anything is written (22 when memory fails).
int holeNotRead(Session& session, std::string_view name, int code) {
    if (code == err::kAllocateMemory) return code;
    const std::string shown(name);
    core::print(session, "- Warning: the current contents of ROM hole %s could not be read. Nothing was written.\n",
                shown.c_str());
    return err::kReadFlash;
}

/// The image's holes that the main BIOS pass could program, with their flash addresses: for
/// each block that the pass selects, in table order, the holes that start inside it.
std::vector<std::pair<std::size_t, std::uint32_t>> holesInMainBlocks(Session& session) {
    std::vector<std::pair<std::size_t, std::uint32_t>> found;
    const std::vector<rom::HoleEntry>& holes = session.rom.model->holes;
    std::vector<bool> listed(holes.size(), false);
    for (std::size_t index = 0; index < session.flash.blocks.size() && index <= 0xFFFF; ++index) {
        const std::optional<SelectedBlock> selected = SelectBlock(session, static_cast<std::uint16_t>(index), RegionKind::MainBios);
        if (!selected) continue;
        const SelectedBlock& block = *selected;
        for (std::size_t j = 0; j < holes.size(); ++j) {
            const std::optional<std::uint32_t> address = flashAddress(session, holes[j].offset);
            if (listed[j] || !address || *address < block.address || *address - block.address >= block.size) continue;
            listed[j] = true;
            found.emplace_back(j, *address);
        }
    }
    return found;
}

}  // namespace

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a signed char above 0x7F would become.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Joins two records by position: name i belongs to entry i. Entries past the last name are still
// returned, with named left false, so callers must test that before using the name.
std::vector<LayoutArea> layoutAreas(const Session& session) {
    const platform::LayoutInfo& layout = session.flash.layout;
    const std::size_t entries = elementCount(layout.entries, kEntryElement);
    const std::size_t names = elementCount(layout.names, kNameElement);
    std::vector<LayoutArea> areas;
    for (std::size_t i = 0; i < entries; ++i) {
        // the elements lie inside the record (elementCount): the fields are always there
        std::span<const std::uint8_t> element = std::span(layout.entries).subspan(kRecordHeader + i * kEntryElement, kEntryElement);
        LayoutArea area;
        area.type = element[0];
        area.offset = base::load32le(element, 2).value_or(0);
        area.size = base::load32le(element, 6).value_or(0);
        if (i < names) {
            area.named = true;
            area.name = nameOf(std::span(layout.names).subspan(kRecordHeader + i * kNameElement + 2, kNameLength));
        }
        areas.push_back(std::move(area));
    }
    return areas;
}

bool layoutNamesPresent(const Session& session) { return elementCount(session.flash.layout.names, kNameElement) > 0; }

// Finds the block holding the address, then walks forward until the range is covered. With
// 0x1000-byte blocks from 0xFFFF0000, address 0xFFFF0800 and size 0x1000 give offset 0x800, count
// 2 and total 0x2000. The walk needs the table in ascending order without gaps over the range.
std::optional<CoveringBlocks> coveringBlocks(const Session& session, std::uint32_t address, std::uint32_t size) {
    const std::vector<platform::FlashBlock>& blocks = session.flash.blocks;
    if (size == 0) return std::nullopt;
    std::optional<std::size_t> first;
    for (std::size_t j = 0; j < blocks.size() && !first; ++j) {
        if (blocks[j].address > address) continue;
        // The next block's address bounds every block but the last, which uses its own size. An
        // address in a gap therefore still picks the block before it, and the walk below then
        // refuses the range.
        if (j + 1 < blocks.size() ? blocks[j + 1].address > address : address - blocks[j].address < blocks[j].size)
            first = j;
    }
    if (!first) return std::nullopt;
    CoveringBlocks cover;
    cover.first = *first;
    cover.start = blocks[*first].address;
    cover.offset = address - cover.start;
    // A range may end exactly at 4 GB: 0xFFFFF000 + 0x1000 is 0x100000000, which would wrap to 0
    // in 32 bits.
    const std::uint64_t end = std::uint64_t{address} + size;
    std::uint64_t reached = cover.start;
    for (std::size_t j = *first; j < blocks.size() && reached < end; ++j) {
        if (blocks[j].address != reached || blocks[j].size == 0) return std::nullopt;  // a gap
        reached += blocks[j].size;
        ++cover.count;
    }
    if (reached < end || reached - cover.start > 0xFFFFFFFFu) return std::nullopt;
    cover.total = static_cast<std::uint32_t>(reached - cover.start);
    return cover;
}

int readCoveringBlocks(Session& session, const CoveringBlocks& cover, std::vector<std::uint8_t>& out,
                       Progress* progress) {
    if (!base::assignBytes(out, cover.total)) return err::kAllocateMemory;
    // the blocks' total stands for the flash size in the percentages
    core::ProgressOver over(progress, cover.total);
    Progress* shown = over.get();
    if (progress) progress->start("", cover.start);
    std::uint32_t at = 0;
    for (std::size_t j = cover.first; j < cover.first + cover.count; ++j) {
        const platform::FlashBlock& block = session.flash.blocks[j];
        if (!platform::readFlash(session, block.address, std::span(out).subspan(at, block.size), shown))
            return err::kReadFlash;
        at += block.size;
    }
    if (progress) progress->done(cover.total);
    return 0;
}

int ReadNamedHole(Session& session, std::string_view name, std::vector<std::uint8_t>& out,
                  std::optional<std::uint32_t> address, std::uint32_t size) {
    if (!layoutNamesPresent(session)) return err::kGetRomHoleSize;
    const std::string wanted = lowerCase(name);
    std::optional<LayoutArea> selected;
    for (const LayoutArea& area : layoutAreas(session)) {
        if (!area.named) break;  // the names come first to last; the rest have none
        if (address) {
            const std::optional<std::uint32_t> at = flashAddress(session, area.offset);
            if (at && *at == *address && area.size == size) selected = area;
        } else if (area.name == wanted) {
            selected = area;
        }
        if (selected) break;
    }
    if (!selected) return err::kGetRomHoleSize;
    const std::optional<std::uint32_t> at = flashAddress(session, selected->offset);
    const std::optional<CoveringBlocks> cover = at ? coveringBlocks(session, *at, selected->size) : std::nullopt;
    if (!cover) return err::kGetRomHoleSize;
    std::vector<std::uint8_t> blocks;
    if (int code = readCoveringBlocks(session, *cover, blocks, nullptr); code != 0) return code;
    if (!base::assignBytes(out, selected->size)) return err::kAllocateMemory;
    std::copy_n(blocks.begin() + cover->offset, selected->size, out.begin());
    return 0;
}

HoleRequest SendHoleRequest(Session& session, std::uint32_t requestWord, std::string_view name) {
    UpdateState& update = session.update;
    RomHoleState& state = update.romHoles;
    update.romHoleFlags = 0;
    state.answer.clear();
    state.prepared.clear();
    state.file.clear();
    const std::uint16_t version = static_cast<std::uint16_t>(platform::frameVersion(session));
    if (version != 0x100 && version != 0x200) return {};
    const bool withData = version == 0x200;
    const std::uint32_t entrySize = platform::itemElementSize(kHoleItem, version);
    const std::uint32_t flashSize = session.flash.flashSize;

    std::vector<RequestEntry> entries;
    if (requestWord == kPreserveRequest) {
        if (!session.rom.model || session.rom.model->holes.empty()) return {};
        std::uint64_t total = 0;
        for (const rom::HoleEntry& hole : session.rom.model->holes) {
            const std::optional<std::uint32_t> address = flashAddress(session, hole.offset);
            // the hole image holds the holes' bytes (the analysis kept them inside the image)
            if (!address || hole.length > state.image.size() || hole.offset > state.image.size() - hole.length) return {};
            RequestEntry entry{*address, hole.length, kHoleArea, std::span(state.image).subspan(hole.offset, hole.length),
                               hole.offset};
            entries.push_back(entry);
            total += hole.length;
        }
        // the data lie in a buffer sized from these sizes: bounded by the part
        if (total > flashSize) return {};
    } else if (requestWord == kUpdateRequest) {
        if (!layoutNamesPresent(session)) return {};
        const std::string wanted = lowerCase(name);
        RequestEntry entry{0, 0, 0, {}, 0};
        bool found = false;
        for (const LayoutArea& area : layoutAreas(session)) {
            if (!area.named || area.name != wanted) continue;
            const std::optional<std::uint32_t> address = flashAddress(session, area.offset);
            if (!address) break;
            entry = {*address, area.size, area.type, {}, 0};
            found = true;
            break;
        }
        if (withData) {
            std::vector<std::uint8_t> current;
            if (found) {
                if (int code = ReadNamedHole(session, name, current); code != 0)
                    return {false, holeNotRead(session, name, code)};
            }
            std::optional<std::vector<std::uint8_t>> file =
                base::readWholeFile(session.options.table.valueText(options::slot::kRomFile).value_or(""));
            if (!file || file->empty()) return {false, err::kOpenFileForReading};
            if (found) {
                if (file->size() > current.size()) return {false, err::kRomFileSize};
                std::copy(file->begin(), file->end(), current.begin());
                state.prepared = std::move(current);
            } else {
                if (file->size() > flashSize) return {false, err::kRomFileSize};
                state.prepared = *file;
            }
            state.file = std::move(*file);
            entry.data = state.prepared;
        }
        entries.push_back(entry);
    } else {
        return {};
    }
    if (!entriesFit(entries.size(), entrySize, version)) return {};

    platform::FlashState& flash = session.flash;
    if (withData) {
        std::uint64_t total = 0;
        for (const RequestEntry& entry : entries) total += entry.data.size();
        if (int code = replaceSmiBuffer(session, static_cast<std::uint32_t>(total + kDataOffset)); code != 0)
            return {false, code};
        std::uint8_t* data = flash.smiBuffer.user + kDataOffset;
        for (const RequestEntry& entry : entries) data = std::copy(entry.data.begin(), entry.data.end(), data);
    }

    platform::Frame frame = platform::buildFrame(version, requestWord);
    const auto count = static_cast<std::uint8_t>(entries.size());
    platform::addItem(frame, kHoleItem, count);
    const std::size_t entriesAt = frame.length;
    std::uint32_t dataAt = flash.smiBuffer.physical + kDataOffset;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        base::ByteWriter element;
        element.u8(0).u32le(entries[i].address).u32le(entries[i].size);
        if (withData) {
            element.u8(requestWord == kPreserveRequest ? kHoleArea : entries[i].type).u32le(dataAt);
            dataAt += static_cast<std::uint32_t>(entries[i].data.size());
        }
        // the entries fit the frame's kilobyte (entriesFit)
        std::copy(element.data().begin(), element.data().end(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(entriesAt + i * entrySize));
    }
    platform::closeItem(frame, kHoleItem, count);
    if (!platform::sendFrame(session, frame)) return {};

    update.romHoleFlags = frame.status();
    state.answer = frame.bytes;
    state.entriesAt = entriesAt;
    state.entrySize = entrySize;
    state.entryCount = count;
    const bool answered = (update.romHoleFlags & hole_flag::kAnswered) != 0;
    if (answered && withData && requestWord == kPreserveRequest) {
        // the BIOS may have put the holes' current contents into their data
        const std::uint8_t* data = flash.smiBuffer.user + kDataOffset;
        for (const RequestEntry& entry : entries) {
            std::copy_n(data, entry.size, state.image.begin() + entry.imageOffset);
            data += entry.size;
        }
    }
    return {answered, 0};
}

std::optional<HoleAnswerEntry> holeAnswerEntry(const Session& session, std::size_t index) {
    const RomHoleState& state = session.update.romHoles;
    // Nine bytes are the least an entry needs, as the size field ends at byte 9. The type is
    // filled in only for the longer form.
    if (index >= state.entryCount || state.entrySize < 9) return std::nullopt;
    const std::size_t at = state.entriesAt + index * state.entrySize;
    if (!base::fitsIn(state.answer.size(), at, state.entrySize)) return std::nullopt;
    std::span<const std::uint8_t> element = std::span(state.answer).subspan(at, state.entrySize);
    // the element holds 9 bytes at least (checked above): the fields are always there
    HoleAnswerEntry entry;
    entry.kept = element[0];
    entry.address = base::load32le(element, 1).value_or(0);
    entry.size = base::load32le(element, 5).value_or(0);
    if (state.entrySize >= 10) entry.type = element[9];
    return entry;
}

void printHoleText(Session& session) {
    if ((session.update.romHoleFlags & hole_flag::kText) == 0) return;
    const std::vector<std::uint8_t>& answer = session.update.romHoles.answer;
    // the text follows the frame, at its length field; it ends at a NUL or with the kilobyte
    // (the answer is the whole 1 KB work buffer: the field is always there)
    const std::size_t at = base::load16le(answer, 6).value_or(0);
    const std::string text = base::cStringAt(answer, at);
    if (!text.empty()) core::print(session, "- %s\n", text.c_str());
}

HolePreparation PrepareHolePreservation(Session& session, std::span<const std::uint8_t> image) {
    UpdateState& update = session.update;
    RomHoleState& state = update.romHoles;
    state.image.clear();
    update.preservedHoles.clear();
    if (!romHolesSupported(session) || !session.rom.model || session.rom.model->holes.empty()) return {};
    const std::vector<rom::HoleEntry>& holes = session.rom.model->holes;
    update.preservedHoles.assign(holes.size(), PreservedHole{});
    if (!base::assignBytes(state.image, image.size())) return {0, err::kAllocateMemory};
    std::copy(image.begin(), image.end(), state.image.begin());

    const HoleRequest request = SendHoleRequest(session, kPreserveRequest, "");
    if (request.code != 0) return {0, request.code};
    if (!request.answered) {
        // nobody keeps them: each hole the main BIOS pass reaches gets the image's contents
        for (const auto& [j, address] : holesInMainBlocks(session)) {
            const std::string name = shownName(holes[j].name);
            core::print(session,
                        "- Warning: ROM hole %s will be programmed from the ROM file; its current contents are not "
                        "kept.\n",
                        name.c_str());
        }
        state.image.clear();
        return {};
    }
    printHoleText(session);
    const std::uint16_t flags = update.romHoleFlags;
    if (flags & hole_flag::kStop) return {kRomHolesDone, 0};
    if (flags & hole_flag::kPreserve) {
        // with version 0x200 the BIOS's answer data hold the kept holes' contents (already in
        // the hole image); older versions read them from the flash
        const bool fromAnswer = platform::frameVersion(session) == 0x200;
        for (const auto& [j, address] : holesInMainBlocks(session)) {
            const std::optional<HoleAnswerEntry> answer = holeAnswerEntry(session, j);
            if (!answer || answer->kept != 1) continue;
            if (!fromAnswer) {
                std::vector<std::uint8_t> contents;
                const rom::Name16& raw = holes[j].name;
                const std::string name(raw.data(), std::find(raw.begin(), raw.end(), '\0'));
                if (int code = ReadNamedHole(session, name, contents, address, holes[j].length); code != 0)
                    return {0, holeNotRead(session, shownName(raw), code)};
                if (!base::fitsIn(state.image.size(), holes[j].offset, contents.size())) continue;
                std::copy(contents.begin(), contents.end(), state.image.begin() + holes[j].offset);
            }
            update.preservedHoles[j] = {address, holes[j].length};
        }
    }
    return {};
}

void releaseNamedBlockLists(Session& session) {
    UpdateState& update = session.update;
    update.preservedHoles.clear();
    update.preservedHoles.shrink_to_fit();
    // Drops the hole image and the last answer together with the list, so anything still needed
    // from them has to be used before this call.
    update.romHoles = {};
}

}  // namespace update
