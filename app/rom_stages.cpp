// The ROM image stages: loading the ROM file, validating it and releasing the model at
// cleanup.
#include "app/rom_stages.h"

#include <algorithm>
#include <optional>

#include "app/exit_path.h"
#include "app/session.h"
#include "base/error_codes.h"
#include "base/file_io.h"
#include "core/output.h"
#include "options/slots.h"
#include "platform/flash_interface.h"
#include "update/me_firmware.h"
#include "rom/checksums.h"
#include "rom/expand_stream.h"
#include "rom/rom_id.h"
#include "rom/rom_image_model.h"
#include "update/bios_defaults.h"
#include "update/flash_action.h"
#include "update/password.h"
#include "update/rom_checks.h"

namespace app {
namespace {

namespace slot = options::slot;

// The search for a ROM ID in a separately named file is limited to this many bytes at its end.
constexpr std::size_t kRomIdFileTail = 4096;

bool given(const Session& session, int option) { return session.options.table.isGiven(option); }

/// /HOLE:, /HOLEOUT:, /NCB:, /NCBOUT: and /EC work without the ROM image stages.
bool namedBlockOrEcRun(const Session& session) {
    return given(session, slot::kHoleIn) || given(session, slot::kHoleOut) || given(session, slot::kNcbIn) ||
           given(session, slot::kNcbOut) || given(session, slot::kEcFlashType);
}

void analyseImage(Session& session) {
    // A failure ends the process inside failWith, so the next line can rely on the model being
    // there.
    if (rom::CreateRomImageModel(session.rom) != 0) failWith(session, err::kCantAnalyzeRom);
    if (rom::AnalyseRomImage(*session.rom.model, session.rom.image.bytes) != 0) failWith(session, err::kCantAnalyzeRom);
}

std::optional<std::uint32_t> systemBootBlockSize(const Session& session) {
    // Without a flash description the size is unknown rather than 0, and the module check is told
    // so by an empty value.
    if (!session.flash.described) return std::nullopt;
    return session.flash.bootBlockSize;
}

/// Prints a check's label and "ok" or "bad"; the verdict.
bool printCheck(Session& session, const char* label, bool ok) {
    core::print(session, "%s%s\n", label, ok ? "ok" : "bad");
    return ok;
}

void checkImage(Session& session) {
    // Needs the model that analyseImage creates, so it must not be called for an image that was
    // not analysed.
    const rom::RomImageModel& model = *session.rom.model;
    if (!printCheck(session, "- Bootblock checksum .... ", rom::CheckBootBlockChecksum(model)))
        failWith(session, err::kBootblockChecksum);
    const rom::ModuleChecksums modules = rom::CheckModuleChecksums(model, systemBootBlockSize(session));
    // a module chain that reaches into the system's boot block takes the boot block with it,
    // unless a rule of the command line withdrew it (/D verifies only)
    if (modules.reachesBootBlock) session.options.table.giveByRun(slot::kBootBlock);
    if (!printCheck(session, "- Module checksums ...... ", modules.ok)) failWith(session, err::kBiosChecksum);
    // An image without such blocks withdraws the flag, whatever it was set to before.
    if (model.blocks.empty()) session.rom.ncbPresent = false;
}

void showRomIds(Session& session) {
    rom::RomState& rom = session.rom;
    if (given(session, slot::kShowSystemRomId)) {
        // An unknown system ID is replaced by an empty one, so the line is printed in any case.
        // The IDs are printed with %s and therefore have to be zero-terminated.
        const rom::RomId system = session.flash.systemRomId.value_or(rom::RomId{});
        core::print(session, "- ROM ID of current system: %s\n", system.data());
    }
    // In the legacy syntax the option's value names a file of its own, which is read here
    // independently of the image to be programmed.
    if (given(session, slot::kShowFileRomId) && session.options.legacySyntax) {
        const std::string name = session.options.table.valueText(slot::kShowFileRomId).value_or("");
        auto file = base::readWholeFile(name);
        if (!file) failWith(session, err::kCantOpenRomIdFile);
        std::span<const std::uint8_t> tail(*file);
        // Of a 65536-byte file only bytes 61440 to 65535 are searched; a file of 4096 bytes or
        // fewer is searched whole.
        if (tail.size() > kRomIdFileTail) tail = tail.last(kRomIdFileTail);
        (void)rom::FindBootBlockRomId(session.options.warnings, tail, rom.fileRomId);
        // Marks the ID as known, so the block below does not replace it with the one from the
        // image.
        rom.fileRomIdRead = true;
        core::print(session, "- ROM ID in %s: %s\n", name.c_str(), rom.fileRomId.data());
    }
    if (rom.image.exists() && !rom.fileRomIdRead && rom.model) {
        failWith(session, rom::GetFileRomId(*rom.model, rom.fileRomId));
        rom.fileRomIdRead = true;
        // The comparison needs both IDs; when the system's is unknown the image's is still kept
        // and may be shown.
        if (session.flash.systemRomId) failWith(session, update::checkRomId(session));
        if (given(session, slot::kShowFileRomId)) core::print(session, "- ROM ID in file:\t%s\n", rom.fileRomId.data());
    }
}

/// /D: the ROM file checks without programming; the run goes on after the three lines.
void verifyOnly(Session& session) {
    // Only the file size is tested here. The checksum and ID checks come earlier, in checkImage
    // and showRomIds, and a failure there ends the run before these lines are printed.
    failWith(session, update::checkRomFileSize(session));
    core::print(session, "- ROM File Size checking ........ ok\n");
    core::print(session, "- ROM ID checking ............... ok\n");
    core::print(session, "- ROM File verification status .. ok\n");
}

}  // namespace

void loadRomImage(Session& session) {
    rom::RomImage& image = session.rom.image;
    if (namedBlockOrEcRun(session)) return;
    if (!image.embedded.empty()) {
        image.bytes = image.embedded;
        image.fromMemory = true;
        image.loaded = true;
        return;
    }
    if (!given(session, slot::kRomFile)) return;
    image.fromMemory = false;
    switch (update::readRomFile(session)) {
    case update::RomRead::Read: break;
    case update::RomRead::NotOpened: failWith(session, err::kOpenFileForReading); break;
    case update::RomRead::TooLarge: failWith(session, err::kRomFileSize); break;
    }
    image.loaded = true;
    switch (update::expandPackedImage(session)) {
    case update::RomExpansion::NotPacked:
    case update::RomExpansion::Expanded: break;
    case update::RomExpansion::TooLarge: failWith(session, err::kAllocateMemory); break;
    case update::RomExpansion::Broken: failWith(session, err::kOpenFileForReading); break;
    }
}

void validateRomImage(Session& session) {
    rom::RomImage& image = session.rom.image;
    // When true, the image checks are passed over and the stage goes directly to the BIOS defaults
    // and the password.
    bool toDefaults = namedBlockOrEcRun(session);
    if (!toDefaults && given(session, slot::kEcBlock)) {
        const std::uint32_t flashSize = session.flash.described ? session.flash.flashSize : 0;
        // With no EC present, an image smaller than the flash leaves the whole stage, including
        // defaults and password: 131072 bytes against a flash of 8388608, for example. An
        // undescribed flash counts as size 0 and switches this test off.
        if (!session.flash.ecPresent && flashSize != 0 && image.bytes.size() < flashSize) return;
        toDefaults = session.flash.ecOnlyFile;
    }
    if (!toDefaults) {
        if (image.exists()) {
            image.origin = image.bytes;
            failWith(session, update::checkMeCapability(session));
            // Leaves after the ME check alone: checksums, ROM IDs, defaults and password are all
            // skipped.
            if (given(session, slot::kSanta)) return;
            // Such an image is not analysed, so no model is created for it and the ID checks are
            // skipped too.
            if (image.meOnly) {
                toDefaults = true;
            } else {
                analyseImage(session);
                checkImage(session);
            }
        }
        // Also reached without any image, so that the system's ROM ID can be shown on its own.
        if (!toDefaults) {
            showRomIds(session);
            if (given(session, slot::kVerifyOnly)) verifyOnly(session);
        }
    }
    update::applyBiosDefaults(session);
    if (platform::frameVersion(session) != 0) failWith(session, update::CheckBiosPassword(session));
    session.options.embedded.defaultConfig.reset();
}

void releaseRomModel(Session& session) {
    rom::RomState& rom = session.rom;
    (void)rom::DestroyRomImageModel(rom);
    // The report is written after cleanup, when the ID below has been cleared, so a copy is kept.
    // A second call finds the flag false and leaves that copy as it is.
    if (rom.fileRomIdRead) session.run.fileRomId = std::string(rom::romIdText(rom.fileRomId));  // for the run report
    rom.fileRomIdRead = false;
    rom.fileRomId = {};
    if (!rom.image.unpacked.empty()) {
        // loadRomImage sets bytes from the unpacked buffer and validateRomImage sets origin from
        // bytes, so both are reset before the buffer is given up.
        rom.image.bytes = {};
        rom.image.origin = {};
        rom.image.unpacked.clear();
        rom.image.unpacked.shrink_to_fit();
    }
}

}  // namespace app
