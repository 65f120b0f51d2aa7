// The romkit dump: analyses the image with the program's own model and prints its tables.
#include "tools/romkit/dump.h"

#include <cstdio>

#include "rom/checksums.h"
#include "rom/rom_id.h"
#include "rom/rom_image_model.h"

namespace romkit {

// Runs the model's analysis once and prints the tables it filled. They are printed whatever the
// status is, so that a rejected image still shows how far the analysis came.
std::string dumpImage(std::span<const std::uint8_t> bytes) {
    std::string out;
    // One buffer is reused for each formatted line; snprintf cuts a line that would be longer
    // instead of running past the end.
    char line[256];
    auto add = [&](const char* text) { out += text; };

    rom::RomState state;
    (void)rom::CreateRomImageModel(state);
    // The model is reached through the state, so it has to be created by the call above first.
    rom::RomImageModel& model = *state.model;
    int status = rom::AnalyseRomImage(model, bytes);
    std::snprintf(line, sizeof line, "analysis status: 0x%X\nimage length: 0x%X, address base: 0x%X, %s pointers\n",
                  static_cast<unsigned>(status), model.imageLength, model.addressBase, model.pointers32 ? "32-bit" : "far");
    add(line);
    // The precision in %.4s stops after four characters, so the version does not need a
    // terminating zero.
    std::snprintf(line, sizeof line, "directory at 0x%X, layout version %.4s, layout data %u bytes, boot block 0x%X bytes\n",
                  model.directory, model.layoutVersion.data(), model.layoutLength, model.bootBlockLength);
    add(line);
    add("modules:\n  #    type id         attr anchor     length     expanded   split link slot position   block\n");
    for (std::size_t i = 0; i < model.modules.size(); ++i) {
        const rom::ModuleEntry& e = model.modules[i];
        // The header fields come decoded from fields(); the remaining columns come from the table
        // entry itself.
        const rom::ModuleHeader h = e.fields();
        std::snprintf(line, sizeof line, "  %-4zu 0x%02X %04X:%04X  0x%02X 0x%08X 0x%08X 0x%08X %-5u %-4u %-4u 0x%08X %.16s\n", i,
                      h.type, h.idHigh, h.idLow, h.attributes, e.anchor, h.dataLength, e.expandedLength, e.splitState,
                      e.link, e.slot, e.position, e.blockName.data());
        add(line);
    }
    add("blocks:\n");
    for (const rom::BlockEntry& b : model.blocks) {
        // %-16.16s both pads and cuts the name to 16 characters, which keeps the columns aligned
        // and bounds the read of an unterminated name.
        std::snprintf(line, sizeof line, "  %-16.16s kind %u offset 0x%08X length 0x%08X attribute 0x%02X modules %u\n",
                      b.name.data(), b.kind, b.offset, b.length, b.attribute, b.moduleCount);
        add(line);
    }
    add("holes:\n");
    for (const rom::HoleEntry& h : model.holes) {
        std::snprintf(line, sizeof line, "  %-16.16s offset 0x%08X length 0x%08X attribute 0x%02X %s\n", h.name.data(),
                      h.offset, h.length, h.attribute, h.data.empty() ? "blank" : "data");
        add(line);
    }
    // The ROM ID and the checksums are asked for only after a successful analysis, as they work on
    // the model it filled. The numeric code is printed beside the ID so that a failed lookup can
    // be recognised.
    if (status == 0) {
        rom::RomId id{};
        int code = rom::GetFileRomId(model, id);
        std::snprintf(line, sizeof line, "file ROM ID: %s (code %d)\n", id.data(), code);
        add(line);
        add(rom::CheckBootBlockChecksum(model) ? "- Bootblock checksum .... ok\n" : "- Bootblock checksum .... bad\n");
        add(rom::CheckModuleChecksums(model, std::nullopt).ok ? "- Module checksums ...... ok\n"
                                                              : "- Module checksums ...... bad\n");
    }
    return out;
}

}  // namespace romkit
