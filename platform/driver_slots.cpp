// The driver image slots: the reserved area in the program's data and reading a slot.
#include "platform/driver_slots.h"

#include <array>

#include "base/byte_reader.h"

namespace platform {
namespace {

using SlotArea = std::array<std::uint8_t, kDriverSlotStride * kDriverSlotCount>;

constexpr SlotArea makeSlotArea() {
    SlotArea area{};
    const std::string_view tags[kDriverSlotCount] = {kSlotTagNt32, kSlotTagNt64, kSlotTagWin9x};
    for (std::size_t slot = 0; slot < kDriverSlotCount; ++slot)
        for (std::size_t i = 0; i < 4; ++i) area[slot * kDriverSlotStride + i] = static_cast<std::uint8_t>(tags[slot][i]);
    return area;
}

}  // namespace

// Read only through builtInDriverSlots() from other files, so that the compiler cannot fold
// the empty lengths into the code: a slot a packaging step filled is seen at run time.
alignas(16) const SlotArea kDriverSlotArea = makeSlotArea();

std::span<const std::uint8_t> builtInDriverSlots() { return kDriverSlotArea; }

std::span<const std::uint8_t> driverSlotImage(std::span<const std::uint8_t> area, std::string_view tag) {
    for (std::size_t slot = 0; slot < kDriverSlotCount; ++slot) {
        base::ByteReader reader = base::ByteReader(area).sub(slot * kDriverSlotStride, kDriverSlotStride);
        std::span<const std::uint8_t> slotTag = reader.bytes(4);
        if (!reader.ok() || std::string_view(reinterpret_cast<const char*>(slotTag.data()), 4) != tag) continue;
        std::uint32_t length = reader.u32le();
        reader.skip(8);
        if (length == 0 || length > kDriverSlotRoom) return {};
        return reader.bytes(length);
    }
    return {};
}

bool allDriverSlotsFilled(std::span<const std::uint8_t> area) {
    return !driverSlotImage(area, kSlotTagNt32).empty() && !driverSlotImage(area, kSlotTagNt64).empty() &&
           !driverSlotImage(area, kSlotTagWin9x).empty();
}

}  // namespace platform
