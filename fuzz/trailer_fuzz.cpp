// Fuzzes the executable's trailer reader on arbitrary file bytes: the container search, every
// record's search and data (stored or lh5-packed, into a buffer of exactly its size), the
// record listing, and the embedded command line built from a "@CMD" record.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "options/exec_records.h"
#include "options/option_table.h"
#include "options/trailer.h"
#include "rom/expand_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const options::UnpackStream unpack = [](std::span<std::uint8_t> out, std::span<const std::uint8_t> stream) {
        return rom::ExpandStream(out, stream);
    };
    constexpr std::uint64_t kBound = 1u << 20;
    options::Trailer trailer;
    if (trailer.findContainer(std::span<const std::uint8_t>(data, size)) != options::trailer_status::kFound) return 0;
    const auto container = trailer.container();
    if (container.size() < options::kContainerHeaderSize || container.size() > size) __builtin_trap();
    for (std::string_view tag : {"@VER", "@ROM", "@W64", "@W32", "@VXD", "@CMD", "@UII"}) {
        auto record = trailer.findRecord(tag);
        auto extracted = trailer.extractRecord(tag, unpack, kBound);
        if (extracted && (!record || extracted->size() != record->unpackedSize)) __builtin_trap();
    }
    for (const options::RecordInfo& r : trailer.listRecords()) {
        if (r.offset >= container.size()) __builtin_trap();
        (void)trailer.extract(r, unpack, kBound);
    }
    if (auto command = trailer.extractRecord("@CMD", unpack, kBound)) {
        options::OptionTable table;
        table.buildMainTable();
        options::ExecutableRecords records;
        options::buildEmbeddedCommandLine(
            std::string_view(reinterpret_cast<const char*>(command->data()), command->size()), table,
            {"ORBWIN", "BIOS.ROM", "/X"}, "C:\\ORBWIN.exe", records);
        if (!records.effectiveArgs.empty() && records.effectiveArgs.front() != "C:\\ORBWIN.exe") __builtin_trap();
    }
    return 0;
}
