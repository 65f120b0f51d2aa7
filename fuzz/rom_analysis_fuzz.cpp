// Fuzzes the analysis of a ROM image, then runs the checks and ROM ID lookups on what it accepts.
#include <cstddef>
#include <cstdint>

#include "base/language.h"
#include "base/message_tables.h"
#include "rom/checksums.h"
#include "rom/rom_id.h"
#include "rom/rom_image_model.h"
#include "rom/setup_data.h"

// The results of the later calls are dropped, so an input fails only by crashing or tripping a
// sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept for the whole process, unlike the state below, which
    // starts fresh each time.
    static base::WarningTable warnings(base::Language::English);
    rom::RomState state;
    (void)rom::CreateRomImageModel(state);
    std::span<const std::uint8_t> image(data, size);
    // Nonzero means the image was refused, so the lookups below run only on an accepted model.
    if (rom::AnalyseRomImage(*state.model, image) != 0) return 0;
    const rom::RomImageModel& model = *state.model;
    (void)rom::CheckBootBlockChecksum(model);
    (void)rom::CheckModuleChecksums(model, 0x10000);
    rom::RomId id{};
    (void)rom::GetFileRomId(model, id);
    (void)rom::FindBootBlockRomId(warnings, model.bootBlock, id);
    (void)rom::GetLayoutChecksum(model);
    // Copies the view, not the bytes: changing this span leaves `image` as it was.
    std::span<const std::uint8_t> file = image;
    (void)rom::ClassifyRomFile(state, file, static_cast<std::uint32_t>(size), {});
    return 0;
}
