// Fuzzes the checks of the files beside the BIOS: the EC file's header search and checksum, and
// the ME size and version checks of a ROM file against an ME record the BIOS could answer.
//
// Input: flags (1 /MEUF, 2 /ME), the flash size in 64 KB (at least one), the 38-byte ME record,
// then the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bios_fuzz_support.h"
#include "app/session.h"
#include "base/byte_reader.h"
#include "options/slots.h"
#include "os/fake_system.h"
#include "update/ec_firmware.h"
#include "update/me_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input in({data, size});
    const std::uint8_t flags = in.u8();
    const std::uint32_t flashSize = std::max<std::uint32_t>(in.u8(), 1) * 0x10000;
    const std::span<const std::uint8_t> record = in.bytes(update::me_record::kSize);
    const std::span<const std::uint8_t> file = in.bytes(size);

    os::FakeSystem system;
    app::Session session(system, base::Language::English);
    session.options.table.buildMainTable();

    update::EcFile context;
    update::loadEcBytes(context, file);
    if (context.paddedSize % update::kEcPadding != 0 || context.buffer.size() != std::size_t{context.paddedSize} + 1)
        __builtin_trap();
    (void)update::CheckEcHeader(session, context, false);
    if (context.headerAt && *context.headerAt + update::kEcHeaderSize > file.size()) __builtin_trap();
    (void)update::ecFileChecksum(context);

    if (record.size() < update::me_record::kSize) return 0;
    if (flags & 1) session.options.table.markGiven(options::slot::kMeIgnition);
    if (flags & 2) session.options.table.markGiven(options::slot::kMeEntire);
    session.flash.flashSize = flashSize;
    session.update.me.record.assign(record.begin(), record.end());
    session.update.me.versionValid = base::tagAt(record, update::me_record::kVersionTag, "Ver0");
    session.rom.image.bytes = file;
    if (update::CheckMeDataSize(session) == 0) {
        // what is left to program lies in the file
        const std::span<const std::uint8_t> left = session.rom.image.bytes;
        if (!left.empty() && (left.data() < file.data() || left.data() + left.size() > file.data() + file.size()))
            __builtin_trap();
    }
    (void)update::CheckMeVersion(session, file);
    return 0;
}
