// Fuzzes the driver image slots a packaging step fills in the executable: the slot area comes
// from the input, and the driver installation writes the slot's image for the Windows the
// input names. An image is never longer than its slot's room, and lies inside the area.
//
// Input: the Windows (platform id, major version, 64-bit), then the slot area.
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/session.h"
#include "os/fake_system.h"
#include "platform/driver.h"
#include "platform/driver_slots.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::span<const std::uint8_t> area(data + 3, size - 3);
    for (std::string_view tag : {platform::kSlotTagNt32, platform::kSlotTagNt64, platform::kSlotTagWin9x}) {
        const std::span<const std::uint8_t> image = platform::driverSlotImage(area, tag);
        if (image.size() > platform::kDriverSlotRoom) __builtin_trap();
        if (!image.empty() && (image.data() < area.data() || image.data() + image.size() > area.data() + area.size()))
            __builtin_trap();
    }
    (void)platform::allDriverSlotsFilled(area);

    os::FakeSystem system;
    system.version.platformId = data[0] % 3;
    system.version.major = data[1] % 11;
    system.wow64 = (data[2] & 1) != 0;
    app::Session session(system, base::Language::English);
    session.driver.driverSlots = area;
    session.driver.build64 = (data[2] & 2) != 0;
    try {
        (void)platform::installDriver(session);
        for (const auto& [path, bytes] : system.files)
            if (bytes.size() > platform::kDriverSlotRoom) __builtin_trap();
        (void)platform::removeDriver(session);
    } catch (const os::ProcessExit&) {
    }
    return 0;
}
