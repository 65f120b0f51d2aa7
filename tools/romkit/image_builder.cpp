// Lays out a ROM image from its description.
#include "tools/romkit/image_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/byte_reader.h"
#include "rom/checksums.h"
#include "rom/rom_image_model.h"
#include "tools/romkit/lh5_encoder.h"

namespace romkit {
namespace {

// Ends a chain of modules and marks an empty one. The same value stands in a record 0x40 in place
// of an address when a slot is given by ordinal.
constexpr std::uint32_t kEnd = 0xFFFFFFFF;

/// A field the plan places outside the image stops the build, as any other misplaced part does.
void mustFit(bool stored) {
    if (!stored) throw std::runtime_error("field outside the image");
}
// Writes the characters without a terminating zero, so what follows them in the image stays as it
// was.
void putText(std::vector<std::uint8_t>& v, std::size_t at, std::string_view text) {
    if (at + text.size() > v.size()) throw std::runtime_error("text outside the image");
    std::memcpy(v.data() + at, text.data(), text.size());
}
// Rounds up to a multiple of 16: 0x21 becomes 0x30, and 0x30 stays 0x30.
std::uint32_t align16(std::uint32_t x) { return (x + 15) & ~15u; }

/// One module as it will be written: its stored bytes and its pieces (fragments).
struct Encoded {
    // Not owned: the plan must stay in place until write() has run, so the vector holding it may
    // not grow after encode().
    const ModulePlan* plan = nullptr;
    std::vector<std::uint8_t> stored;   // compressed stream or the data as is
    // The parts add up to stored.size(), and headers gets one entry for each of them.
    std::vector<std::uint32_t> parts;   // bytes following each header
    std::uint32_t size = 0;             // bytes in the image
    std::vector<std::uint32_t> headers; // image offsets of the headers, once placed
};

// Prepares a module without deciding where it goes: place() sets the positions afterwards, and
// write() needs both steps done.
Encoded encode(const ModulePlan& plan) {
    Encoded e;
    e.plan = &plan;
    // A link has no data of its own. It takes two headers, its own and one naming the target, but
    // counts as a single part because only the first is in the chain.
    if (plan.link) {
        e.parts = {0};
        e.size = 2 * rom::kModuleHeaderSize;
        return e;
    }
    e.stored = plan.compress ? packStream(plan.data) : plan.data;
    const unsigned fragments = std::max(1u, plan.fragments);
    const auto total = static_cast<std::uint32_t>(e.stored.size());
    std::uint32_t share = total / fragments;
    // The last part takes the remainder of the division: 100 bytes in 3 fragments give 33, 33 and
    // 34. With fewer bytes than fragments the share is 0 and the last part holds everything.
    for (unsigned i = 0; i < fragments; ++i) e.parts.push_back(i + 1 == fragments ? total - share * i : share);
    // Each fragment is rounded up so that the next header starts on a 16-byte boundary. With 20
    // header bytes, the parts 33, 33 and 34 end at 64, 128 and 192.
    for (auto p : e.parts) e.size = align16(e.size + static_cast<std::uint32_t>(rom::kModuleHeaderSize) + p);
    return e;
}

// Fixes the image offset of each header. The first one stands exactly at the given position, the
// others on the next 16-byte boundary: from 0x40, the parts 33, 33 and 34 get headers at 0x40,
// 0x80 and 0xC0.
void place(Encoded& e, std::uint32_t at) {
    e.headers.clear();
    for (std::size_t i = 0; i < e.parts.size(); ++i) {
        e.headers.push_back(at);
        at = align16(at + static_cast<std::uint32_t>(rom::kModuleHeaderSize) + e.parts[i]);
    }
}

// Chain pointers name an anchor inside the header and not its start. Calling this before place()
// would read an empty list.
std::uint32_t anchorOf(const Encoded& e) { return e.headers.front() + rom::kAnchorOffset; }

// Writes the 20 bytes of a header with a zero checksum at offset 4. Callers sum the header in that
// state and store the checksum afterwards, so the zero is needed for a correct sum.
void writeHeader(std::vector<std::uint8_t>& img, std::uint32_t at, std::uint32_t length, std::uint32_t next,
                 const ModulePlan& s, std::uint8_t attributes) {
    mustFit(base::store32le(img, at, length));
    mustFit(base::store32le(img, at + 4, 0));
    mustFit(base::store32le(img, at + 8, next));
    mustFit(base::store16le(img, at + 12, s.reserved));
    img.at(at + 14) = s.type;
    img.at(at + 15) = attributes;
    mustFit(base::store16le(img, at + 16, s.idLow));
    mustFit(base::store16le(img, at + 18, s.idHigh));
}

/// Writes the module's headers and data; `next` is the chain pointer after its last header
/// and `pointer` turns an anchor offset into the pointer form in use.
template <typename Pointer>
void write(std::vector<std::uint8_t>& img, const Encoded& e, std::uint32_t next, Pointer pointer) {
    const ModulePlan& s = *e.plan;
    if (s.link) {
        const std::uint32_t at = e.headers.front();
        writeHeader(img, at, 0, next, s, static_cast<std::uint8_t>(rom::attribute::kLink | rom::attribute::kStored | s.extraAttributes));
        // A scratch plan that carries only the target's type and ID lets writeHeader() produce the
        // second header, which ends with no successor.
        ModulePlan target;
        target.type = s.type;
        target.idLow = s.linkIdLow;
        target.idHigh = s.linkIdHigh;
        writeHeader(img, at + 20, 0, kEnd, target, rom::attribute::kStored);
        // The negated sum makes the dwords of the link's own header add up to zero modulo 2^32.
        // The target header behind it is not part of the sum.
        mustFit(base::store32le(img, at + 4, 0u - rom::dwordSum(std::span(img).subspan(at, 20))));
        return;
    }
    const std::uint8_t base = static_cast<std::uint8_t>((s.compress ? 0 : rom::attribute::kStored) | s.extraAttributes);
    const auto total = static_cast<std::uint32_t>(e.stored.size());
    std::uint32_t copied = 0;
    for (std::size_t i = 0; i < e.parts.size(); ++i) {
        const bool last = i + 1 == e.parts.size();
        const std::uint32_t at = e.headers[i];
        // Fragments are chained among themselves; only the last one leaves the module, through the
        // caller's next pointer. The kSplit attribute on the earlier ones tells that more follows.
        const std::uint32_t chainNext = last ? next : pointer(e.headers[i + 1] + rom::kAnchorOffset);
        const std::uint8_t attributes = static_cast<std::uint8_t>(base | (last ? 0 : rom::attribute::kSplit));
        // The last header carries the length of the whole stored data, the earlier ones only their
        // own part: 33, 33 and 100 for 100 bytes in three fragments.
        writeHeader(img, at, last ? total : e.parts[i], chainNext, s, attributes);
        if (at + 20 + e.parts[i] > img.size()) throw std::runtime_error("module outside the image");
        std::copy_n(e.stored.begin() + copied, e.parts[i], img.begin() + at + 20);
        copied += e.parts[i];
        // Headers before the last keep all ones here, since only the last one holds a checksum.
        std::uint32_t checksum = 0xFFFFFFFF;
        if (last) {
            // Covers the last header and the stored data of all fragments together, not just the
            // last piece. It must follow writeHeader(), because the length, pointer and attributes
            // are part of the sum.
            std::uint32_t sum = rom::dwordSum(std::span(img).subspan(at, 20)) + rom::dwordSum(e.stored);
            checksum = 0u - sum;
            // Flipping one bit after the calculation guarantees a mismatch whatever the data is.
            if (s.badChecksum) checksum ^= 0x01000000;
        }
        mustFit(base::store32le(img, at + 4, checksum));
    }
}

// Builds a layout record: a link word, the type, the element size, the count and then the
// elements, so the header takes 5 bytes. The link starts as 0xFFFF, and layOut() replaces it once
// the position is known, unless direct links are asked for.
std::vector<std::uint8_t> record(std::uint8_t type, std::uint8_t size, std::uint8_t count,
                                 const std::vector<std::uint8_t>& elements) {
    base::ByteWriter r;
    r.u16le(0xFFFF).u8(type).u8(size).u8(count).bytes(elements);
    return r.take();
}

// Gives a fixed 16-byte field: shorter names are padded with zeros, longer ones are cut, and a
// name of exactly 16 characters has no terminating zero.
std::vector<std::uint8_t> name16(const std::string& name) {
    std::vector<std::uint8_t> v(16, 0);
    std::memcpy(v.data(), name.data(), std::min<std::size_t>(16, name.size()));
    return v;
}

/// Lays out modules inside a block from `at`, chained by offsets from the block's start.
void writeBlockModules(std::vector<std::uint8_t>& img, std::vector<Encoded>& modules, std::uint32_t blockStart,
                       std::uint32_t at, std::uint32_t firstField) {
    // All modules get their positions before any is written, because each one stores a pointer to
    // the anchor of the next.
    for (auto& m : modules) {
        place(m, at);
        at += m.size;
    }
    // Also handed to write(), so the pointers between fragments inside a block count from its
    // start as well.
    auto relative = [&](std::uint32_t anchor) { return anchor - blockStart; };
    for (std::size_t i = 0; i < modules.size(); ++i) {
        std::uint32_t next = i + 1 < modules.size() ? relative(anchorOf(modules[i + 1])) : kEnd;
        write(img, modules[i], next, relative);
    }
    mustFit(base::store32le(img, firstField, modules.empty() ? kEnd : relative(anchorOf(modules.front()))));
}

/// xorshift32 bytes of a run: the same seed and start, the same bytes; other seeds or starts,
/// other bytes.
std::vector<std::uint8_t> fillerBytes(std::size_t n, std::uint32_t seed, std::uint32_t start) {
    std::vector<std::uint8_t> out(n);
    std::uint32_t x = (seed * 0x9E3779B1u) ^ (start * 0x85EBCA77u);
    // Zero is a fixed point of xorshift and would give nothing but zero bytes; seed 0 with start 0
    // leads there.
    if (x == 0) x = 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 11);
    }
    return out;
}

/// The filler for the erased runs of an image built without it. A run keeps a margin of erased
/// bytes at each end, so that a structure that ends in 0xFF bytes (an end pointer, a checksum
/// written last) keeps them; a run shorter than kShortestRun stays erased. ROM holes stay as
/// planned, and a block written without a header keeps an erased one (it holds no modules).
std::vector<Patch> fillerFor(const ImagePlan& plan, const std::vector<std::uint8_t>& bare, std::uint32_t seed) {
    constexpr std::size_t kShortestRun = 0x100;
    constexpr std::size_t kMargin = 0x20;
    std::vector<bool> free(bare.size());
    // An erased byte is known only by its value, so 0xFF bytes belonging to real contents are
    // marked free too; the run length and the margins below keep the filler off short ones.
    for (std::size_t at = 0; at < bare.size(); ++at) free[at] = bare[at] == 0xFF;
    auto keep = [&](std::size_t offset, std::size_t length) {
        // Comparing the distance with the length, instead of adding offset and length, cannot
        // wrap, and the second test stops at the end of the image.
        for (std::size_t at = offset; at - offset < length && at < free.size(); ++at) free[at] = false;
    };
    for (const HolePlan& h : plan.holes) keep(h.offset, h.length);
    for (const BlockPlan& b : plan.blocks)
        if (!b.writeHeader) keep(b.offset, rom::kBlockHeaderSize);
    std::vector<Patch> fill;
    for (std::size_t at = 0; at < bare.size();) {
        if (!free[at]) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < bare.size() && free[end]) ++end;
        if (end - at >= kShortestRun) {
            // A run from 0x1000 to 0x1200 is filled from 0x1020 for 0x1C0 bytes, ending at 0x11E0.
            // The shortest accepted run still leaves 0xC0 bytes after both margins, so the
            // subtraction cannot go below zero.
            const auto start = static_cast<std::uint32_t>(at + kMargin);
            fill.push_back({start, fillerBytes(end - at - 2 * kMargin, seed, start)});
        }
        at = end;
    }
    return fill;
}

// Declared early because buildImage() stands between the two parts of the unnamed namespace and
// calls it.
std::vector<std::uint8_t> layOut(const ImagePlan& plan, const std::vector<Patch>& filler);

}  // namespace

// Builds in one pass without a seed and in two with one: the first pass shows which bytes stay
// erased, the second repeats the layout and puts the filler there. Positions do not depend on the
// filler, so the offsets found in the first pass hold in the second.
std::vector<std::uint8_t> buildImage(const ImagePlan& plan) {
    if (!plan.fillSeed) return layOut(plan, {});
    // the free space is what an image without filler leaves erased
    ImagePlan bare = plan;
    bare.fillSeed.reset();
    // The free runs are measured in a single copy, as the filler is applied before the image is
    // doubled.
    bare.doubled = false;
    return layOut(plan, fillerFor(plan, layOut(bare, {}), *plan.fillSeed));
}

namespace {

// Encodes and places the modules, builds the layout records from their positions, and only then
// writes. Later writes win where parts overlap: modules, directory, holes, filler, blocks, boot
// block tags, NVRAM records, signature, patches and last the boot block checksum.
std::vector<std::uint8_t> layOut(const ImagePlan& plan, const std::vector<Patch>& filler) {
    // The directory header takes 32 bytes, so it must fit completely and start on a multiple of
    // its size.
    if (plan.size % 32 != 0 || plan.directoryOffset % 32 != 0 || plan.directoryOffset + 32 > plan.size)
        throw std::runtime_error("bad image size or directory offset");
    // Starts as erased flash; fillerFor() relies on 0xFF to recognise what nothing was written to.
    std::vector<std::uint8_t> img(plan.size, 0xFF);
    const std::uint32_t base = rom::addressBaseFor(plan.size);
    // Places the image so that it ends at 1 MB: a size of 0x40000 gives 0xC0000, and a full
    // 0x100000 gives 0.
    const std::uint32_t chainBase = (0x100000 - plan.size) & 0xFFFFF;  // what the header walk assumes
    if (!plan.pointers32 && plan.size > 0x100000) throw std::runtime_error("far pointers reach 1 MB only");
    (void)base;
    auto pointer = [&](std::uint32_t anchor) {
        if (plan.pointers32) return anchor;
        // Packs a linear address as segment and offset, with the offset below 16. In a 0x40000
        // image the anchor 0x1234 is at 0xC1234, which becomes 0xC1230004.
        std::uint32_t linear = chainBase + anchor;
        return ((linear >> 4) << 16) | (linear & 0xF);
    };

    // main chain: the layout module first, then the described modules
    std::vector<ModulePlan> chainSpecs = plan.modules;
    if (plan.romIdModule) {
        ModulePlan id;
        id.type = rom::module_type::kRomId;
        id.data.assign(plan.romIdModule->begin(), plan.romIdModule->end());
        chainSpecs.push_back(id);
    }
    // chainSpecs is complete at this point; the encoded modules keep pointers into it, so nothing
    // may be added to it any more.
    std::vector<Encoded> chain;
    for (const auto& m : chainSpecs) chain.push_back(encode(m));
    std::uint32_t at = plan.directoryOffset + 32;
    for (auto& m : chain) {
        // An explicit position moves the cursor as well, so the modules after it follow on from
        // there.
        if (m.plan->at) at = *m.plan->at;
        place(m, at);
        at += m.size;
    }
    // The layout module lies behind the last placed module although it comes first in the chain,
    // so its length does not move any other module.
    const std::uint32_t layoutAt = align16(at);

    // blocks and the extended boot block
    const BootBlockPlan& bb = plan.bootBlock;
    if (bb.size > plan.size || bb.extendedSize > bb.size) throw std::runtime_error("boot block larger than the image");
    // The boot block always ends with the image, so its start follows from its size.
    const std::uint32_t bootStart = plan.size - bb.size;
    std::vector<std::vector<Encoded>> blockModules;
    for (const auto& b : plan.blocks) {
        std::vector<Encoded> list;
        // Iterating by reference matters: the encoded modules point at the plans inside the
        // caller's ImagePlan, and a copy would be gone after the loop.
        for (const auto& m : b.modules) list.push_back(encode(m));
        blockModules.push_back(std::move(list));
    }
    std::vector<Encoded> ebbModules;
    for (const auto& m : bb.extendedModules) ebbModules.push_back(encode(m));

    // layout records
    std::vector<std::vector<std::uint8_t>> records;
    if (plan.layout.version) {
        std::string v = *plan.layout.version;
        // The record has one element of 4 bytes, so the version is padded with blanks or cut to
        // fit.
        v.resize(4, ' ');
        records.push_back(record(0x60, 4, 1, std::vector<std::uint8_t>(v.begin(), v.end())));
    }
    std::uint8_t offsetsFlag = plan.layout.offsetsFlag.value_or(0);
    // Both flags share one record, so giving either writes both. A missing offsets flag becomes 0,
    // and missing pointer flags follow the pointer form of the image.
    if (plan.layout.offsetsFlag || plan.layout.pointerFlags)
        records.push_back(record(0x10, 2, 1, {offsetsFlag, plan.layout.pointerFlags.value_or(plan.pointers32 ? 1 : 0)}));
    if (plan.layout.bootBlockRecord) {
        base::ByteWriter e;
        e.u32le(bb.size).u32le(0);
        records.push_back(record(0x30, 8, 1, e.data()));
    }
    const std::uint32_t layoutAnchor = layoutAt + rom::kAnchorOffset;
    // Offsets are used only if the flag is set, the image is below 1 MB and the layout pointer
    // itself is a value within the image. In a 0x40000 image a far pointer is at least 0xC0000000,
    // so the last test fails there.
    const bool positionsAreOffsets = offsetsFlag != 0 && plan.size < 0x100000 && pointer(layoutAnchor) < plan.size;
    {
        base::ByteWriter e;
        std::uint8_t count = 0;
        // chain headers are counted from 0, the layout module's first; every fragment is a header
        std::uint32_t ordinal = plan.layout.omit ? 0 : 1;
        for (const auto& m : chain) {
            if (m.plan->fixed || m.plan->slotByOrdinal) {
                std::uint32_t data = anchorOf(m) + rom::kDataAfterAnchor;
                e.u8(static_cast<std::uint8_t>(ordinal)).u8(m.plan->slot);
                // A slot given by ordinal leaves the address field at all ones, so the module is
                // identified by the ordinal alone. Otherwise the field holds the start of the
                // module's data, as an offset or with the address base added.
                e.u32le(m.plan->slotByOrdinal ? kEnd : positionsAreOffsets ? data : base + data);
                ++count;
            }
            // Each fragment has a header in the chain and takes a number. With the layout module
            // at 0, a first module in three fragments gets 1 and the next one gets 4.
            if (m.plan->inChain) ordinal += static_cast<std::uint32_t>(m.parts.size());
        }
        if (count) records.push_back(record(0x40, 6, count, e.data()));
    }
    {
        std::vector<std::uint8_t> e;
        std::uint8_t count = 0;
        // An extended boot block takes block number 0 and moves the described blocks up by one.
        const std::size_t first = bb.extendedSize ? 1 : 0;
        for (std::size_t b = 0; b < plan.blocks.size(); ++b)
            for (std::size_t k = 0; k < plan.blocks[b].slotsForModules.size(); ++k)
                if (plan.blocks[b].slotsForModules[k] != 0) {
                    e.push_back(static_cast<std::uint8_t>(first + b));
                    e.push_back(static_cast<std::uint8_t>(k));
                    e.push_back(plan.blocks[b].slotsForModules[k]);
                    ++count;
                }
        if (count) records.push_back(record(0x41, 3, count, e));
    }
    if (!plan.blocks.empty() || !plan.holes.empty()) {
        // the holes in the first record 0x50, each block in the record its plan names
        unsigned blockRecords = 1;
        // The highest record named by a block decides how many are written. Records in between are
        // written even when empty: a single block in record 2 gives three records, and leaving one
        // out would renumber the rest.
        for (const auto& b : plan.blocks) blockRecords = std::max(blockRecords, b.layoutRecord + 1u);
        for (unsigned r = 0; r < blockRecords; ++r) {
            base::ByteWriter e;
            std::size_t count = 0;
            for (const auto& b : plan.blocks)
                if (b.layoutRecord == r) {
                    // Ten bytes an entry, matching the element size passed to record(): kind,
                    // attribute, offset and length. Blocks are kind 2 and the holes below kind 0.
                    e.u8(2).u8(b.attribute).u32le(b.offset).u32le(b.length);
                    ++count;
                }
            if (r == 0)
                for (const auto& h : plan.holes) {
                    e.u8(0).u8(h.attribute).u32le(h.offset).u32le(h.length);
                    ++count;
                }
            records.push_back(record(0x50, 10, static_cast<std::uint8_t>(count), e.data()));
        }
    }
    {
        std::vector<std::uint8_t> e;
        std::uint8_t count = 0;
        for (std::size_t i = 0; i < plan.holes.size(); ++i)
            if (!plan.holes[i].name.empty()) {
                e.push_back(0);
                // The index is the hole's position among all holes, named or not, which is their
                // order in the first record 0x50.
                e.push_back(static_cast<std::uint8_t>(i));
                auto n = name16(plan.holes[i].name);
                e.insert(e.end(), n.begin(), n.end());
                ++count;
            }
        for (const auto& n : plan.layout.names) {
            e.push_back(n.kind);
            e.push_back(n.index);
            auto v = name16(n.name);
            e.insert(e.end(), v.begin(), v.end());
            ++count;
        }
        if (count) records.push_back(record(0x51, 18, count, e));
    }
    for (const auto& r : plan.layout.extraRecords) records.push_back(record(r.type, r.elementSize, r.count, r.elements));

    std::vector<std::uint8_t> layoutData;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The link of a record is the offset of the byte after it: a first record of 9 bytes gets
        // 9, and the last one gets the length of all the data.
        const std::size_t start = layoutData.size();
        layoutData.insert(layoutData.end(), records[i].begin(), records[i].end());
        if (!plan.layout.directLinks)
            mustFit(base::store16le(layoutData, start, static_cast<std::uint16_t>(start + records[i].size())));
    }

    ModulePlan layoutPlan;
    layoutPlan.type = rom::module_type::kLayout;
    layoutPlan.data = layoutData;
    layoutPlan.compress = plan.layout.compress;
    Encoded layout = encode(layoutPlan);
    place(layout, layoutAt);

    // the chain: layout, then every module that is in the chain, in order
    std::vector<Encoded*> order;
    // Pointers and not copies, since the positions set by place() are needed. Without the layout
    // module the chain starts at the first described module in it.
    if (!plan.layout.omit) order.push_back(&layout);
    for (auto& m : chain)
        if (m.plan->inChain) order.push_back(&m);
    for (auto& m : chain)
        if (!m.plan->inChain) write(img, m, kEnd, pointer);
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::uint32_t next = i + 1 < order.size() ? pointer(anchorOf(*order[i + 1])) : kEnd;
        write(img, *order[i], next, pointer);
    }

    // directory header
    const std::uint32_t d = plan.directoryOffset;
    // The whole header is cleared first, so the bytes not set below are zero and not erased.
    std::fill_n(img.begin() + d, 32, std::uint8_t{0});
    img[d + 5] = plan.headerOffsetsFlag;
    img[d + 6] = plan.pointers32 ? 1 : 0;
    putText(img, d + 10, rom::kDirectorySignature);
    // Entry to the chain: the pointer to the first anchor, or the end marker when there is no
    // module at all.
    mustFit(base::store32le(img, d + 28, order.empty() ? kEnd : pointer(anchorOf(*order.front()))));

    // holes
    for (const auto& h : plan.holes) {
        // Added in 64 bits, since two 32-bit values could wrap to a small sum and pass the test.
        if (std::uint64_t{h.offset} + h.length > plan.size) throw std::runtime_error("hole outside the image");
        std::fill_n(img.begin() + h.offset, h.length, h.attribute);
        // Shorter data leaves the attribute byte in the rest of the hole; longer data is cut at
        // its length.
        std::copy_n(h.data.begin(), std::min<std::size_t>(h.data.size(), h.length), img.begin() + h.offset);
    }

    // the filler goes in before the blocks, whose checksums then cover it
    for (const auto& p : filler) std::copy(p.bytes.begin(), p.bytes.end(), img.begin() + p.offset);

    // blocks with their headers, modules and checksums
    auto writeBlock = [&](std::uint32_t offset, std::uint32_t length, std::string_view signature,
                          std::vector<Encoded>& modules, bool badHeader, bool badBlock) {
        // The header takes 24 bytes even if the stated length is smaller, so room for at least
        // that much is required.
        if (std::uint64_t{offset} + std::max<std::uint32_t>(length, 24) > plan.size)
            throw std::runtime_error("block outside the image");
        putText(img, offset, signature);
        mustFit(base::store16le(img, offset + 8, 24));
        mustFit(base::store32le(img, offset + 12, length));
        writeBlockModules(img, modules, offset, offset + 24, offset + 20);
        // Runs after the length, the modules and the first pointer are in place, since later
        // changes would not be covered. The deliberate damage below must follow it for the same
        // reason.
        rom::UpdateBlockChecksums(std::span(img).subspan(offset, std::max<std::uint32_t>(length, 24)));
        if (badHeader) img[offset + 10] ^= 1;
        if (badBlock) img[offset + 16] ^= 1;
    };
    for (std::size_t b = 0; b < plan.blocks.size(); ++b) {
        const BlockPlan& block = plan.blocks[b];
        // A block without a header gets only its layout record: its modules are not written
        // either.
        if (block.writeHeader)
            writeBlock(block.offset, block.length, rom::kNcbSignature, blockModules[b], block.badHeaderChecksum,
                       block.badBlockChecksum);
    }

    // boot block: ROM ID tag, checksum tag, extended boot block
    const std::uint32_t properStart = bootStart + bb.extendedSize;
    // The part after the extended boot block. With an image of 0x40000, a boot block of 0x8000 and
    // an extended part of 0x2000, it starts at 0x3A000 and has 0x6000 bytes.
    const std::uint32_t properSize = bb.size - bb.extendedSize;
    if (bb.romId && properSize >= 0x20) {
        putText(img, properStart + 0x10, "$BTS");
        // At most 8 characters are written, ending at 0x1C, before the checksum tag at 0x20.
        putText(img, properStart + 0x14, bb.romId->substr(0, 8));
    }
    if (bb.checksumTag && properSize >= 0x30) putText(img, properStart + 0x20, "$BCS");
    if (bb.extendedSize) writeBlock(bootStart, bb.extendedSize, rom::kExtendedBootBlockSignature, ebbModules, false, false);

    if (bb.maData) {
        const std::vector<std::uint8_t>& data = *bb.maData;
        if (std::uint64_t{bb.maOffset} + 4 + data.size() > properSize) throw std::runtime_error("MA record outside the boot block");
        putText(img, properStart + bb.maOffset, "$MA");
        // The default length counts the three letters and this byte itself, so 10 bytes of data
        // give 14.
        img[properStart + bb.maOffset + 3] = bb.maLength.value_or(static_cast<std::uint8_t>(4 + data.size()));
        std::copy(data.begin(), data.end(), img.begin() + properStart + bb.maOffset + 4);
    }
    std::uint32_t recordAt = plan.nvramRecordOffset;
    for (const NvramRecordPlan& record : plan.nvramRecords) {
        // The header of 16 bytes counts as used. The record's size may be larger, and the rest
        // then stays erased.
        const std::size_t used = 16 + record.data.size();
        if (record.size < used || std::uint64_t{recordAt} + record.size > plan.size)
            throw std::runtime_error("NVRAM record outside its size or the image");
        base::ByteWriter header;
        // Five words and six zero bytes make up the 16 header bytes; the fourth word is the
        // distance from the first record, so it is 0 there.
        header.u16le(record.type).u16le(0).u16le(record.size)
            .u16le(static_cast<std::uint16_t>(recordAt - plan.nvramRecordOffset)).u16le(static_cast<std::uint16_t>(used))
            .fill(6, 0);
        std::fill_n(img.begin() + recordAt, record.size, std::uint8_t{0xFF});
        std::copy(header.data().begin(), header.data().end(), img.begin() + recordAt);
        std::copy(record.data.begin(), record.data.end(), img.begin() + recordAt + 16);
        // Records follow each other without gaps, stepping by their full size and not by the used
        // part.
        recordAt += record.size;
    }
    if (plan.flashDescriptor) {
        const std::uint8_t signature[4] = {0x5A, 0xA5, 0xF0, 0x0F};
        // Needs no range test: the directory check at the start already requires an image of at
        // least 32 bytes.
        std::copy_n(signature, 4, img.begin() + 16);
    }
    // Patches come after the module and block checksums, so a patch inside those parts leaves
    // their stored checksums as they were. The boot block checksum is calculated afterwards and
    // takes patches into account.
    for (const auto& p : plan.patches) {
        if (std::uint64_t{p.offset} + p.bytes.size() > plan.size) throw std::runtime_error("patch outside the image");
        std::copy(p.bytes.begin(), p.bytes.end(), img.begin() + p.offset);
    }
    if (properSize > 0) {
        auto proper = std::span(img).subspan(properStart, properSize);
        rom::UpdateBootBlockChecksum(proper);
        if (bb.badChecksum) {
            // Looks up the stored checksum in the finished boot block and flips a bit in it; if no
            // position is found, nothing is damaged.
            auto position = rom::bootBlockChecksumPosition(proper);
            if (position) proper[*position] ^= 1;
        }
    }
    if (plan.doubled) {
        // Offsets in the plan refer to one copy, so doubling must be the last step; the result has
        // twice the planned size.
        std::vector<std::uint8_t> twice(img);
        twice.insert(twice.end(), img.begin(), img.end());
        return twice;
    }
    return img;
}

}  // namespace

// Writes a segment table and names, then the optional $SDS and $SDSPOST parts. The order is fixed,
// since each part is appended where the previous one ended.
std::vector<std::uint8_t> buildSetupData(const SetupPlan& plan) {
    base::ByteWriter v;
    const auto n = static_cast<std::uint16_t>(plan.segments.size());
    constexpr std::uint16_t firstOffset = 0x100;
    v.u16le(n).u16le(firstOffset);
    // Eight bytes a segment: a zero dword, then 0x10 with the top bit set when the segment is
    // present.
    for (const auto& [name, present] : plan.segments) v.u32le(0).u32le(0x10 | (present ? 0x80000000u : 0));
    v.fill(33, 0);
    for (const auto& [name, present] : plan.segments) v.fill(3, 0).text(name).u8(0);
    // Reserves 16 bytes for each segment from 0x100, so three segments end at 0x130. The padding
    // is added only while the table and names are shorter than that.
    const std::size_t segmentsEnd = firstOffset + std::size_t{0x10} * n;
    if (v.size() < segmentsEnd) v.fill(segmentsEnd - v.size(), 0);
    const std::uint16_t L = plan.lastRegister;
    if (plan.withSds) {
        v.text("$SDS").u16le(0).u16le(0).u16le(0).u16le(L);
        // A zero word ends each of the two lists, so a register number of 0 inside one would look
        // like its end.
        for (auto r : plan.excluded) v.u16le(r);
        v.u16le(0);
        for (auto r : plan.secondList) v.u16le(r);
        v.u16le(0);
        std::vector<std::uint8_t> failsafe = plan.failsafe;
        if (failsafe.empty())
            for (unsigned r = 16; r < L; ++r) failsafe.push_back(static_cast<std::uint8_t>(r * 7 + 1));
        // Covers registers 16 up to but not including the last one; a given list is cut or padded
        // with zeros to that length.
        failsafe.resize(L >= 16 ? L - 16u : 0, 0);
        v.bytes(failsafe).fill(3, 0).u16le(plan.checksumEnd);
    }
    if (plan.withPost) {
        v.text("$SDSPOST").u16le(0).u8(plan.layoutChecksum);
        std::vector<std::uint8_t> optimal = plan.optimal;
        if (optimal.empty())
            for (unsigned r = 16; r <= L; ++r) optimal.push_back(static_cast<std::uint8_t>(r * 3 + 2));
        // One byte longer than the failsafe values because the last register is included: with 127
        // as the last register there are 112 values here and 111 there.
        optimal.resize(L >= 15 ? L - 15u : 0, 0);
        v.bytes(optimal);
    }
    return v.take();
}

}  // namespace romkit
