// Checksums of the boot block, the modules and the block headers.
#include "rom/checksums.h"

#include <algorithm>
#include <vector>

#include "base/byte_reader.h"

namespace rom {
namespace {

// Little-endian, with bytes past the end read as 0: 01 02 03 gives 0x00030201.
std::uint32_t paddedDword(std::span<const std::uint8_t> data, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && offset + i < data.size(); ++i) v |= std::uint32_t{data[offset + i]} << (8 * i);
    return v;
}

bool beginsWithExtendedBootBlock(std::span<const std::uint8_t> data) {
    return base::tagAt(data, 0, kExtendedBootBlockSignature);
}

/// The boot block without an extended boot block at its start.
std::span<const std::uint8_t> withoutExtendedBootBlock(std::span<const std::uint8_t> data) {
    if (!beginsWithExtendedBootBlock(data)) return data;
    std::uint32_t extended = base::ByteReader(data).sub(12, 4).u32le();
    // An extension said to be longer than the data leaves an empty span.
    if (extended > data.size()) return {};
    return data.subspan(extended);
}

}  // namespace

std::uint16_t NegWordSum(std::span<const std::uint8_t> data) {
    // Without this, size - 1 below would wrap for empty data.
    if (data.empty()) return 0;
    std::uint16_t sum = 0;
    const std::size_t words = (data.size() - 1) / 2 + 1;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint16_t low = data[2 * i];
        std::uint16_t high = 2 * i + 1 < data.size() ? data[2 * i + 1] : 0;
        sum = static_cast<std::uint16_t>(sum + (low | (high << 8)));
    }
    // Stored in a word that was 0 while summing, the negated sum brings the total to 0.
    return static_cast<std::uint16_t>(0u - sum);
}

std::uint32_t NegDwordSum(std::span<const std::uint8_t> data) {
    if (data.empty()) return 0;
    std::uint32_t sum = 0;
    // Rounds up: 6 bytes make 2 dwords, so 01 00 00 00 02 00 sums to 3 and returns 0xFFFFFFFD.
    const std::size_t dwords = (data.size() - 1) / 4 + 1;
    for (std::size_t i = 0; i < dwords; ++i) sum += paddedDword(data, 4 * i);
    return 0u - sum;
}

std::uint32_t dwordSum(std::span<const std::uint8_t> data) { return base::sumOfDwords(data); }

// Sum and result add up to 0xFFFFFFFF, not to 0 as with NegDwordSum.
std::uint32_t transferChecksum(std::span<const std::uint8_t> data) { return ~dwordSum(data); }

bool CheckBootBlockChecksum(const RomImageModel& model) {
    std::span<const std::uint8_t> data = withoutExtendedBootBlock(model.bootBlock);
    return data.size() < 4 || dwordSum(data) == 0;
}

// Stops at the first module that does not sum to zero, so reachesBootBlock then covers the modules
// up to that one.
ModuleChecksums CheckModuleChecksums(const RomImageModel& model, std::optional<std::uint32_t> systemBootBlockSize) {
    ModuleChecksums result;
    const double version = model.layoutVersionNumber();
    // The pointer holds a real-mode segment and offset: 0xF0001234 becomes 0xF0000 + 0x1234 =
    // 0xF1234.
    auto farAddress = [](std::uint32_t pointer) { return (pointer >> 16) * 16u + (pointer & 0xFFFF); };
    std::uint32_t tracked = farAddress(base::ByteReader(model.directoryHeader).sub(28, 4).u32le());
    bool lastWasFragment = false;
    for (const ModuleEntry& e : model.modules) {
        const ModuleHeader h = e.fields();
        // tracked is still the address of this module here; the next line moves it on. A boot
        // block of 0x10000 bytes puts the limit at 0xF0000, and the cap at 0x100000 keeps the
        // subtraction from wrapping.
        if (systemBootBlockSize && tracked >= 0x100000 - std::min<std::uint32_t>(*systemBootBlockSize, 0x100000))
            result.reachesBootBlock = true;
        tracked = h.next == kEndOfChain ? 0 : farAddress(h.next);
        // Links are left out of the sums, but only after tracked has moved past them.
        if (e.link) continue;
        const std::size_t length = std::min<std::size_t>(h.dataLength, e.data.size());
        std::uint32_t sum = dwordSum(std::span(e.data).first(length));
        // A split fragment with an all-ones checksum field has no sum of its own to test. A chain
        // that ends on one is incomplete, so ok stays false.
        lastWasFragment = h.checksum == 0xFFFFFFFF && (h.attributes & attribute::kSplit);
        if (lastWasFragment) continue;
        sum += dwordSum(e.header);
        // In layouts below 4.05, modules that belong to a block pass whatever their sum.
        if (version < 4.05 && e.blockName[0] != '\0') sum = 0;
        if (sum != 0) return result;
    }
    result.ok = !lastWasFragment;
    return result;
}

std::optional<std::size_t> bootBlockChecksumPosition(std::span<const std::uint8_t> data) {
    // The bound of 8 leaves room for the tag and the 4 checksum bytes after it.
    for (std::size_t i = 0; i + 8 <= data.size(); ++i)
        if (base::tagAt(data, i, "$BCS")) return i + 4;
    if (data.size() < 176) return std::nullopt;
    return data.size() - 176;
}

void UpdateBootBlockChecksum(std::span<std::uint8_t> data) {
    auto position = bootBlockChecksumPosition(data);
    if (!position) return;
    // The old checksum must be zero while summing, or it would be counted into the new one.
    std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(*position), 4, std::uint8_t{0});
    std::size_t skip = 0;
    // The extension stays out of the sum, as in CheckBootBlockChecksum.
    if (beginsWithExtendedBootBlock(data)) skip = std::min<std::size_t>(base::ByteReader(data).sub(12, 4).u32le(), data.size());
    std::uint32_t sum = NegDwordSum(std::span<const std::uint8_t>(data).subspan(skip));
    (void)base::store32le(data, *position, sum);  // the position leaves room for the checksum
}

// The order matters. The block sum is taken with both fields at zero, and the header sum then
// includes the block checksum just stored. Swapping the two would leave a header checksum that no
// longer fits.
void UpdateBlockChecksums(std::span<std::uint8_t> block) {
    if (block.size() < kBlockHeaderSize) return;
    std::fill_n(block.begin() + 10, 2, std::uint8_t{0});
    std::fill_n(block.begin() + 16, 4, std::uint8_t{0});
    // both fields lie inside the header, which the block holds (checked above)
    const std::uint32_t whole = NegDwordSum(block);
    (void)base::store32le(block, 16, whole);
    const std::uint16_t header = NegWordSum(block.first(kBlockHeaderSize));
    (void)base::store16le(block, 10, header);
}

// Recomputes both fields on a copy and compares them with the stored ones. The header sum is made
// over the fresh block checksum, so a changed byte in the body can fail both flags. A block
// shorter than its header fails both.
BlockChecksums CheckBlockChecksums(std::span<const std::uint8_t> block) {
    if (block.size() < kBlockHeaderSize) return {};
    std::vector<std::uint8_t> copy(block.begin(), block.end());
    UpdateBlockChecksums(copy);
    return {std::equal(copy.begin() + 10, copy.begin() + 12, block.begin() + 10),
            std::equal(copy.begin() + 16, copy.begin() + 20, block.begin() + 16)};
}

}  // namespace rom
