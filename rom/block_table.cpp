// The regions of a ROM image outside the main chain: the boot block and extended boot block,
// non-critical blocks and the BBFS block with their modules, and the ROM holes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/byte_reader.h"
#include "rom/analysis_status.h"
#include "rom/model_internal.h"
#include "rom/rom_image_model.h"

namespace rom {
namespace {

using base::ByteReader;

// Testing length first keeps size - length from wrapping below zero. An empty range at offset ==
// size passes.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return length <= size && offset <= size - length;
}

/// The header copy of a block the program describes itself: no modules of its own.
void rewriteHeader(BlockEntry& block, std::string_view signature) {
    // The fields add up to 24 bytes: signature, header size, a zero at 10, the length at 12, a
    // zero at 16 and the first module offset at 20. The zeros are the two fields
    // UpdateBlockChecksums fills. The signature must hold at least 8 characters.
    base::ByteWriter w;
    w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), 8));
    w.u16le(static_cast<std::uint16_t>(kBlockHeaderSize));
    w.u16le(0);
    w.u32le(block.length);
    w.u32le(0);
    w.u32le(kEndOfChain);
    std::copy_n(w.data().begin(), kBlockHeaderSize, block.header.begin());
}

// The block goes into the table before its modules are read, because AddBlockModules counts them
// in the table entry. If the walk fails, the block and the modules read so far stay in the model.
int appendBlock(RomImageModel& model, BlockEntry block) {
    if (model.blocks.size() + 1 > kMaxBlocks) return status::kTooManyBlocks;
    model.blocks.push_back(block);
    return AddBlockModules(model, model.blocks.size() - 1);
}

// Modules refer to their block by its 16-byte name, not by index, so this count still holds after
// blocks have moved.
std::uint8_t modulesNamed(const RomImageModel& model, const Name16& name) {
    std::size_t n = 0;
    for (const ModuleEntry& e : model.modules)
        if (std::memcmp(e.blockName.data(), name.data(), name.size()) == 0) ++n;
    return static_cast<std::uint8_t>(std::min(n, kMaxBlockModules));
}

}  // namespace

// Follows the module chain from the dword at offset 20 of the block header to kEndOfChain,
// appending to model.modules. Chain offsets count from the start of the block, whose name and
// offset must already be set.
int AddBlockModules(RomImageModel& model, std::size_t blockIndex) {
    const BlockEntry block = model.blocks[blockIndex];
    std::uint32_t offset = ByteReader(block.header).sub(20, 4).u32le();
    // a module chain inside a block cannot be longer than the block has room for headers
    const std::uint64_t stepLimit = block.length / kModuleHeaderSize + 2;
    std::optional<std::uint32_t> slots = FindLayoutRecord(model, 0x41);
    std::uint8_t ordinal = 0;
    std::uint64_t fragmentBytes = 0;  // data of the split fragments right before this module
    for (std::uint64_t steps = 0; offset != kEndOfChain; ++steps) {
        // Even a block of length 0 has a limit of 2, so three modules pass and a fourth ends the
        // walk.
        if (steps > stepLimit) return status::kChainLoops;
        // The sum is made in 64 bits because two 32-bit offsets could wrap to a low address.
        const std::uint64_t anchor = std::uint64_t{block.offset} + offset;
        ModuleEntry entry;
        if (int s = buildModuleEntry(model, anchor, entry, fragmentBytes); s != 0) return s;
        const ModuleHeader fields = entry.fields();
        // Split modules of 0x8000 and 0x4000 bytes followed by an unsplit one are built with 0,
        // 0x8000 and 0xC000 bytes before them. The unsplit one then resets the total to 0.
        fragmentBytes = (fields.attributes & attribute::kSplit) ? fragmentBytes + fields.dataLength : 0;
        entry.blockName = block.name;
        if (slots) {
            ByteReader record(std::span<const std::uint8_t>(model.layout.data(), model.layoutLength));
            // From 4 bytes into the record come a count byte and triples of block index, module
            // ordinal and slot. If several triples match a module, the last one sets the slot, but
            // each of them raises slotInsideCount.
            record.seek(*slots + 4);
            const std::uint8_t count = record.u8();
            for (unsigned i = 0; i < count && record.ok(); ++i) {
                const std::uint8_t index = record.u8();
                const std::uint8_t moduleOrdinal = record.u8();
                const std::uint8_t slot = record.u8();
                // The index is compared with the block's place during this call, so a BBFS block
                // is matched at the end of the table, before ReadBlocksAndHolesRecord moves it to
                // the front.
                if (!record.ok() || index != blockIndex || moduleOrdinal != ordinal) continue;
                if (model.slotInsideCount + 1u > kSlotLimit) return status::kSlotCounter;
                entry.slot = slot;
                ++model.slotInsideCount;
            }
        }
        const std::uint32_t next = fields.next;
        if (model.modules.size() + 1 > kMaxModules) return status::kTooManyModules;
        model.modules.push_back(std::move(entry));
        if (model.blocks[blockIndex].moduleCount + 1u > kMaxBlockModules) return status::kTooManyBlockModules;
        ++model.blocks[blockIndex].moduleCount;
        offset = next;
        ++ordinal;
    }
    return 0;
}

// Fewer than 8 bytes leave the model as it was and count as success. ReadBlocksAndHolesRecord
// tells BBFS from NCB by the bootBlockLength set here, so this record has to be read first.
int ReadBootBlockRecord(RomImageModel& model, std::span<const std::uint8_t> elements) {
    if (elements.size() < 8) return 0;
    const std::uint32_t length = ByteReader(elements).u32le();
    if (length > model.imageLength) return status::kBootBlockOutsideImage;
    model.bootBlockLength = length;
    // The boot block ends with the image, and an extension takes up its first bytes. With an image
    // of 0x100000, a length of 0x14000 and an extension of 0x4000, the extension starts at 0xEC000
    // and bootBlockLength becomes 0x10000.
    const std::uint32_t start = model.imageLength - length;
    if (!base::tagAt(model.image, start, kExtendedBootBlockSignature)) return 0;
    if (!inside(start, kBlockHeaderSize, model.imageLength)) return status::kBlockOutsideImage;
    const std::uint32_t extended = ByteReader(model.image).sub(start + 12, 4).u32le();
    if (extended > length) return status::kBlockOutsideImage;
    model.bootBlockLength = length - extended;
    BlockEntry block;
    block.name = makeName("EBB");
    block.kind = block_kind::kExtendedBootBlock;
    block.offset = start;
    block.length = extended;
    block.attribute = 0xFF;
    std::copy_n(model.image.begin() + start, kBlockHeaderSize, block.header.begin());
    return appendBlock(model, block);
}

int ReadBlocksAndHolesRecord(RomImageModel& model, std::span<const std::uint8_t> elements) {
    ByteReader reader(elements);
    // NCBs are numbered across the whole layout: a later record 0x50 goes on from the NCBs
    // of the records before it
    unsigned ncbNumber = static_cast<unsigned>(std::count_if(
        model.blocks.begin(), model.blocks.end(), [](const BlockEntry& b) { return b.kind == block_kind::kNcb; }));
    // Each element takes 10 bytes; a shorter tail is ignored.
    while (reader.remaining() >= 10) {
        const std::uint8_t kind = reader.u8();
        const std::uint8_t attributeByte = reader.u8();
        const std::uint32_t offset = reader.u32le();
        const std::uint32_t length = reader.u32le();
        if (kind & 2) {
            // A block shorter than its header must still have room for a whole one, since the
            // header is copied below whatever the length.
            if (!inside(offset, std::max<std::uint64_t>(length, kBlockHeaderSize), model.imageLength))
                return status::kBlockOutsideImage;
            BlockEntry block;
            // The comparison is strict: with the boot block at 0xF0000, a block at 0xF0000 is an
            // NCB and one at 0xF0010 a BBFS.
            const bool inBootBlock = offset > model.imageLength - model.bootBlockLength;
            if (inBootBlock) {
                block.name = makeName("BBFS");
                block.kind = block_kind::kBbfs;
            } else {
                char name[17];
                std::snprintf(name, sizeof name, "NCB%02u", ncbNumber++ & 0xFFu);
                block.name = makeName(name);
                block.kind = block_kind::kNcb;
            }
            block.offset = offset;
            block.length = length;
            block.attribute = attributeByte;
            std::copy_n(model.image.begin() + offset, kBlockHeaderSize, block.header.begin());
            if (int s = appendBlock(model, block); s != 0) return s;
            if (inBootBlock) {
                BlockEntry moved = model.blocks.back();
                model.blocks.pop_back();
                // This has to follow appendBlock: the new header says end of chain at offset 20,
                // so the modules could no longer be found through it.
                rewriteHeader(moved, kNcbSignature);
                // Moving the block to the front raises the index of the other blocks by one.
                model.blocks.insert(model.blocks.begin(), moved);
                for (BlockEntry& b : model.blocks) b.moduleCount = modulesNamed(model, b.name);
            }
        } else {
            if (!inside(offset, length, model.imageLength)) return status::kHoleOutsideImage;
            if (model.holes.size() + 1 > kMaxHoles) return status::kTooManyHoles;
            HoleEntry hole;
            hole.offset = offset;
            // Rounds up to 16 bytes, so 0x21 becomes 0x30. The data kept below has the unrounded
            // length.
            hole.length = static_cast<std::uint32_t>((std::uint64_t{length} + 15) & ~std::uint64_t{15});
            hole.attribute = attributeByte;
            auto bytes = std::span<const std::uint8_t>(model.image).subspan(offset, length);
            // A hole filled with its attribute byte keeps no data, as that byte is enough to
            // rebuild it. An empty hole counts as blank too.
            bool blank = std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == attributeByte; });
            if (!blank) hole.data.assign(bytes.begin(), bytes.end());
            model.holes.push_back(std::move(hole));
        }
    }
    return 0;
}

// Elements are a kind (0 hole, 1 block), an index and a 16-byte name; other kinds are skipped. The
// tables must be filled first, and block indexes mean the order after a BBFS has moved to the
// front.
int ReadNamesRecord(RomImageModel& model, std::span<const std::uint8_t> elements) {
    ByteReader reader(elements);
    while (reader.remaining() >= 18) {
        const std::uint8_t kind = reader.u8();
        const std::uint8_t index = reader.u8();
        Name16 name{};
        auto raw = reader.bytes(16);
        std::memcpy(name.data(), raw.data(), 16);
        // an index beyond its table names nothing
        if (kind == 0 && index < model.holes.size()) {
            model.holes[index].name = name;
        } else if (kind == 1 && index < model.blocks.size()) {
            const Name16 old = model.blocks[index].name;
            // The modules must take the new name along with the block, or modulesNamed would no
            // longer find them.
            for (ModuleEntry& e : model.modules)
                if (std::memcmp(e.blockName.data(), old.data(), old.size()) == 0) e.blockName = name;
            model.blocks[index].name = name;
        }
    }
    return 0;
}

// An index at or past the end appends. The entry's header is replaced by one without modules, and
// both checksum fields in it are zero.
int InsertBlockEntry(RomImageModel& model, std::size_t index, BlockEntry entry) {
    if (model.blocks.size() + 1 > kMaxBlocks) return status::kTooManyBlocks;
    rewriteHeader(entry, entry.kind == block_kind::kExtendedBootBlock ? kExtendedBootBlockSignature : kNcbSignature);
    if (index >= model.blocks.size())
        model.blocks.push_back(entry);
    else
        model.blocks.insert(model.blocks.begin() + static_cast<std::ptrdiff_t>(index), entry);
    return 0;
}

// Takes out the block entry alone; model.modules is not touched. Later blocks move down by one
// index.
int RemoveBlockEntry(RomImageModel& model, std::size_t index) {
    if (model.blocks.empty()) return status::kRemoveBlockFromEmpty;
    if (index >= model.blocks.size()) return status::kRemoveBlockIndex;
    model.blocks.erase(model.blocks.begin() + static_cast<std::ptrdiff_t>(index));
    return 0;
}

}  // namespace rom
