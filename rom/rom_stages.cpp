// The ROM image stages: loading the ROM file (stage 6), validating it (stage 7) and releasing
// the model at cleanup.
#include "rom/rom_stages.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "core/exit_path.h"
#include "base/file_io.h"
#include "core/output.h"
#include "core/session.h"
#include "options/default_config.h"
#include "options/slots.h"
#include "platform/flash_interface.h"
#include "rom/checksums.h"
#include "rom/expand_stream.h"
#include "rom/rom_id.h"
#include "rom/rom_image_model.h"
#include "update/rom_checks.h"

namespace rom {
namespace {

namespace slot = options::slot;

constexpr std::size_t kRomIdFileTail = 4096;

bool given(const core::Session& session, int option) { return session.options.table.isGiven(option); }

/// /HOLE:, /HOLEOUT:, /NCB:, /NCBOUT: and /EC work without the ROM image stages.
bool namedBlockOrEcRun(const core::Session& session) {
    return given(session, slot::kHoleIn) || given(session, slot::kHoleOut) || given(session, slot::kNcbIn) ||
           given(session, slot::kNcbOut) || given(session, slot::kEcFlashType);
}

bool romImageExists(const core::Session& session) {
    // The flag covers a loaded but empty file, whose byte range alone would look like no image.
    return session.rom.imageLoaded || !session.run.romImage.empty();
}

void analyseImage(core::Session& session) {
    // The model must exist before the analysis fills it through a reference. It keeps a view of
    // run.romImage, so those bytes have to stay alive and unchanged while the model is used.
    if (CreateRomImageModel(session.rom) != 0) core::failWith(session, err::kCantAnalyzeRom);
    if (AnalyseRomImage(*session.rom.model, session.run.romImage) != 0) core::failWith(session, err::kCantAnalyzeRom);
}

void checkImage(core::Session& session) {
    const RomImageModel& model = *session.rom.model;
    if (!CheckBootBlockChecksum(session, model)) core::failWith(session, err::kBootblockChecksum);
    if (!CheckModuleChecksums(session, model, session.rom.flash.bootBlockSize))
        core::failWith(session, err::kBiosChecksum);
    if (model.blocks.empty()) session.run.ncbPresent = false;
}

void showRomIds(core::Session& session) {
    RomState& rom = session.rom;
    if (given(session, slot::kShowSystemRomId)) {
        // Without a system ID the fallback is all NULs, which prints as an empty string.
        const RomId system = rom.flash.systemRomId.value_or(RomId{});
        core::print(session, "- ROM ID of current system: %s\n", system.data());
    }
    if (given(session, slot::kShowFileRomId) && session.options.legacySyntax) {
        const std::string name = session.options.table.valueText(slot::kShowFileRomId).value_or("");
        auto file = base::readWholeFile(name);
        if (!file) core::failWith(session, err::kCantOpenRomIdFile);
        std::span<const std::uint8_t> tail(*file);
        // A longer file is searched only in its last 4096 bytes: for 10000 bytes the search starts
        // at offset 5904. A shorter one is searched whole.
        if (tail.size() > kRomIdFileTail) tail = tail.last(kRomIdFileTail);
        (void)FindBootBlockRomId(session, tail, rom.fileRomId);
        // Keeps the block below from replacing this ID with the one from the model.
        rom.fileRomIdRead = true;
        core::print(session, "- ROM ID in %s: %s\n", name.c_str(), rom.fileRomId.data());
    }
    // The model is null when no analysis ran, so it is tested before the dereference.
    if (romImageExists(session) && !rom.fileRomIdRead && rom.model) {
        core::failWith(session, GetFileRomId(*rom.model, rom.fileRomId));
        rom.fileRomIdRead = true;
        if (rom.flash.systemRomId) core::failWith(session, CheckRomId(session));
        if (given(session, slot::kShowFileRomId)) core::print(session, "- ROM ID in file:\t%s\n", rom.fileRomId.data());
    }
}

/// /D: the ROM file checks without programming; the run goes on after the three lines.
void verifyOnly(core::Session& session) {
    // Only the size is checked here; validateRomImage has already run the checksum and ROM ID
    // steps by this point.
    core::failWith(session, update::checkRomFileSize(session));
    core::print(session, "- ROM File Size checking ........ ok\n");
    core::print(session, "- ROM ID checking ............... ok\n");
    core::print(session, "- ROM File verification status .. ok\n");
}

void applyBiosDefaults(core::Session& session) {
    if (platform::frameVersion(session) == 0) return;
    if (session.run.defaultConfig) options::applyDefaultBehaviour(session, *session.run.defaultConfig);
}

}  // namespace

void loadRomImage(core::Session& session) {
    core::RunContext& run = session.run;
    if (namedBlockOrEcRun(session)) return;
    if (!session.options.embeddedRomImage.empty()) {
        // An embedded image takes precedence: the return below means a ROM file option is not even
        // looked at.
        run.romImage = session.options.embeddedRomImage;
        run.romImageFromMemory = true;
        session.rom.imageLoaded = true;
        return;
    }
    if (!given(session, slot::kRomFile)) return;
    run.romImageFromMemory = false;
    auto file = session.options.loadRomFile();
    if (!file) core::failWith(session, err::kOpenFileForReading);
    session.rom.imageLoaded = true;
    const StreamHeader header = readStreamHeader(*file);
    // A file counts as packed only when its header states exactly the file's own size: a
    // streamLength of 5000 in a 5001-byte file leaves it a plain image, as does any file under 8
    // bytes.
    if (file->size() < 8 || header.streamLength != file->size()) {
        run.romImage = *file;
        return;
    }
    // a packed ROM file: the whole image as one compressed stream
    if (header.expandedLength > kMaxExpandedLength) core::failWith(session, err::kAllocateMemory);
    // The length comes from the file, so the check above caps it at 64 << 20 = 67108864 bytes
    // before anything is allocated.
    run.unpackedImage.assign(header.expandedLength, 0);
    const std::uint32_t produced = ExpandStream(run.unpackedImage, *file);
    // A partial expansion is refused, with the same code as a file that can't be opened.
    if (produced != header.expandedLength) core::failWith(session, err::kOpenFileForReading);
    run.romImage = run.unpackedImage;
}

void validateRomImage(core::Session& session) {
    core::RunContext& run = session.run;
    // When true, the image steps are skipped and control goes straight to the default options.
    bool toDefaults = namedBlockOrEcRun(session);
    if (!toDefaults && given(session, slot::kEcBlock)) {
        const auto flashSize = session.rom.flash.flashSize;
        // With no EC, an image smaller than the known flash size ends the stage here, before the
        // defaults are applied or reset; an unknown flash size lets it go on.
        if (!run.ecPresent && flashSize && run.romImage.size() < *flashSize) return;
        toDefaults = run.ecFileMode;
    }
    if (!toDefaults) {
        if (romImageExists(session)) {
            // Recorded before the branches below, so the early return and the ME-only path have it
            // too.
            run.romImageOrigin = run.romImage;
            if (given(session, slot::kSanta)) return;
            if (run.meOnlyImage) {
                toDefaults = true;
            } else {
                analyseImage(session);
                checkImage(session);
            }
        }
        // Tested again because the ME-only branch may have just set it. Runs without an image also
        // get here, so the system ROM ID can be shown without a file.
        if (!toDefaults) {
            showRomIds(session);
            if (given(session, slot::kVerifyOnly)) verifyOnly(session);
        }
    }
    applyBiosDefaults(session);
    // Dropped even when applyBiosDefaults did not use it.
    run.defaultConfig.reset();
}

void releaseRomModel(core::Session& session) {
    (void)DestroyRomImageModel(session.rom);
    // While this flag is set showRomIds skips reading the ID from the model, so it is cleared
    // together with the model.
    session.rom.fileRomIdRead = false;
    session.rom.fileRomId = {};
    if (!session.run.unpackedImage.empty()) {
        // Both may refer to the unpacked buffer, so they are emptied before its storage goes. An
        // image held elsewhere is left as it is.
        session.run.romImage = {};
        session.run.romImageOrigin = {};
        session.run.unpackedImage.clear();
        // clear() alone keeps the capacity; this asks for the memory itself to be given back.
        session.run.unpackedImage.shrink_to_fit();
    }
}

}  // namespace rom
