// The ME firmware update: the ME request (item 0x55), the size and version checks of the
// ROM file, and the programming of the ME area through the BIOS flash service.
#include "update/me_firmware.h"

#include <algorithm>
#include <array>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/message_tables.h"
#include "core/flash_guards.h"
#include "core/output.h"
#include "options/slots.h"
#include "platform/flash_interface.h"
#include "update/run_records.h"
#include "update/session.h"

namespace update {
namespace {

namespace slot = options::slot;

using namespace me_function;

constexpr unsigned kAttempts = 5;
/// A board that lost its power in the middle of the update answers no call any more: the stage
/// ends at once with this code, as the block passes do.
constexpr int kBoardPowerLost = err::kInvalidSmi;
constexpr std::uint32_t kDescriptorSearch = 28;  // the signature lies at one of the offsets 0 to 27
constexpr std::uint32_t kBtsSearch = 4096;       // "$BTS" lies in the last 4 KB
constexpr std::array<std::uint8_t, 4> kDescriptorSignature = {0x5A, 0xA5, 0xF0, 0x0F};

bool given(const Session& session, int option) { return session.options.table.isGiven(option); }
bool meOption(const Session& session) { return given(session, slot::kMeIgnition) || given(session, slot::kMeEntire); }
bool entire(const Session& session) { return given(session, slot::kMeEntire); }

bool hasDescriptorSignature(std::span<const std::uint8_t> file) {
    for (std::uint32_t at = 0; at < kDescriptorSearch; ++at)
        if (file.size() >= kDescriptorSignature.size() && at <= file.size() - kDescriptorSignature.size() &&
            std::equal(kDescriptorSignature.begin(), kDescriptorSignature.end(), file.begin() + at))
            return true;
    return false;
}

bool hasBtsInLastPage(std::span<const std::uint8_t> file) {
    if (file.size() < 5) return false;
    const std::size_t last = file.size() - 5;
    const std::size_t first = file.size() > kBtsSearch ? file.size() - kBtsSearch : 0;
    for (std::size_t at = first; at <= last; ++at)
        if (base::tagAt(file, at, "$BTS")) return true;
    return false;
}

/// The ranges the record names must lie in the flash and in the file, and the service moves
/// whole kilobytes: a range the program cannot write exactly is refused before anything is
/// programmed.
bool rangesUsable(const Session& session, const MeRecord& r, std::span<const std::uint8_t> origin, bool meOnly) {
    const std::uint64_t flashSize = session.flash.flashSize;
    const auto aligned = [](std::uint64_t value) { return value % platform::kUnit == 0; };
    if (r.areaEnd < r.areaStart || r.areaEnd > flashSize) return false;
    if (entire(session))
        return r.areaStart < kMeChunk && origin.size() >= r.areaEnd && aligned(r.areaStart) && aligned(r.areaEnd);
    const std::uint64_t ignitionEnd = std::uint64_t{r.areaStart} + r.ignitionSize;
    if (ignitionEnd > r.areaEnd || !aligned(r.areaStart) || !aligned(r.ignitionSize)) return false;
    return meOnly ? origin.size() == r.ignitionSize : origin.size() >= ignitionEnd;
}

/// The bytes stage 14 writes: the image alone, the whole file (/ME) or the file from the ME
/// area start (/MEUF); empty when the file does not hold them.
std::span<const std::uint8_t> meData(const Session& session) {
    const rom::RomImage& image = session.rom.image;
    if (image.meOnly) return image.bytes;
    if (entire(session)) return image.origin;
    const MeRecord record = meRecordOf(session.update.me.record);
    if (record.areaStart > image.origin.size()) return {};
    return image.origin.subspan(record.areaStart);
}

bool lost(const Session& session) { return session.flash.boardPowerLost; }

/// How the read-back of one chunk ended: read; refused by the service on every attempt (the
/// region is locked against reads); or failed on every attempt in another way.
enum class ChunkRead { Read, Refused, Failed };

/// Reads the chunk with up to kAttempts attempts; each attempt after the first is counted in
/// retries.
ChunkRead readChunk(Session& session, std::uint32_t address, std::span<std::uint8_t> out, unsigned& retries) {
    bool refusedEvery = true;
    for (unsigned attempt = 0; attempt < kAttempts && !lost(session); ++attempt) {
        if (attempt != 0) ++retries;
        const platform::ReadResult read = platform::readFlashUnits(session, address, out, {});
        if (read == platform::ReadResult::Done) return ChunkRead::Read;
        if (read != platform::ReadResult::Refused) refusedEvery = false;
    }
    return refusedEvery ? ChunkRead::Refused : ChunkRead::Failed;
}

}  // namespace

MeRecord meRecordOf(std::span<const std::uint8_t> record) {
    // a record the BIOS gave holds all its bytes (me_record::kSize); a released or never
    // answered one is empty and reads as zeros, which nothing uses: the ME steps run only
    // while the BIOS's record is kept
    MeRecord r;
    r.areaStart = base::load32le(record, me_record::kAreaStart).value_or(0);
    r.ignitionSize = base::load32le(record, me_record::kIgnitionSize).value_or(0);
    r.areaEnd = base::load32le(record, me_record::kAreaEnd).value_or(0);
    r.biosRegionSize = base::load32le(record, me_record::kBiosRegionSize).value_or(0);
    return r;
}

int QueryMeSupport(Session& session, std::uint8_t subFunction) {
    const int refused = subFunction < kEntireSupport ? err::kMeIgnitionUnsupported : err::kMeEntireUnsupported;
    // a BIOS that answers no request frames supports no ME update
    const std::uint32_t version = platform::frameVersion(session);
    if (version == 0) return refused;
    platform::Frame frame = platform::buildFrame(static_cast<std::uint16_t>(version), kMeRequestWord);
    platform::addItem(frame, kMeItem, 1);
    const std::uint32_t bodyAt = frame.length;
    frame.bytes[bodyAt + 1] = subFunction;  // the 38-byte body lies inside the 1 KB work buffer
    platform::closeItem(frame, kMeItem, 1);
    if (!platform::sendFrame(session, frame) || !frame.handled() || frame.bytes[bodyAt] != 1) return refused;
    if (subFunction == kIgnitionSupport || subFunction == kEntireSupport) {
        MeInformation& me = session.update.me;
        me.record.assign(frame.bytes.begin() + bodyAt, frame.bytes.begin() + bodyAt + me_record::kSize);
        me.versionValid = base::tagAt(me.record, me_record::kVersionTag, "Ver0");
    }
    return 0;
}

int CheckMeDataSize(Session& session) {
    rom::RomImage& image = session.rom.image;
    const bool option = meOption(session);
    const MeRecord record = meRecordOf(session.update.me.record);
    const auto verdict = [&](int code) {
        if (option) core::print(session, code == 0 ? "ok\n" : "bad\n");
        return code;
    };
    if (option) core::print(session, "- ME Data Size checking . ");
    // the BIOS's record says where the BIOS region begins: one that ends before it starts
    // cuts nothing sensible out of any file
    if (record.areaEnd < record.areaStart) return verdict(err::kAnalyzeMeData);
    const std::span<const std::uint8_t> file = image.bytes;
    if (!hasDescriptorSignature(file)) {
        if (given(session, slot::kMeIgnition)) {
            if (file.size() != record.ignitionSize) return verdict(err::kRomFileSize);
            if (!rangesUsable(session, record, file, true)) return verdict(err::kAnalyzeMeData);
            image.meOnly = true;
            return verdict(0);
        }
        return option ? verdict(err::kRomFileSize) : 0;
    }
    const std::uint64_t d = file.size();
    const bool flashSized = d == session.flash.flashSize;
    const bool meAndBios = d >= record.areaEnd && d - record.areaEnd == record.biosRegionSize;
    if (!flashSized && !meAndBios) return option ? verdict(err::kAnalyzeMeData) : err::kRomFileSize;
    if (!hasBtsInLastPage(file)) return option ? verdict(err::kCantAnalyzeRom) : err::kCantAnalyzeRom;
    if (option && !rangesUsable(session, record, file, false)) return verdict(err::kAnalyzeMeData);
    // a file of ME area and BIOS region is programmed from its BIOS region; a flash-size one whole
    if (!flashSized) image.bytes = file.subspan(record.areaEnd, record.biosRegionSize);
    return option ? verdict(0) : 0;
}

int CheckMeVersion(Session& session, std::span<const std::uint8_t> meImage) {
    const MeInformation& me = session.update.me;
    if (!me.versionValid) return 0;
    // the record's offset is read from the start of the ME image (a record with a valid
    // version tag holds all its bytes)
    const std::uint32_t at = base::load32le(me.record, me_record::kVersionOffset).value_or(0);
    base::ByteReader version(meImage);
    version.skip(at);
    const std::uint16_t major = version.u16le();
    const std::uint16_t minor = version.u16le();
    version.skip(2);
    const std::uint16_t build = version.u16le();
    // a version record the file does not hold matches nothing
    if (!version.ok()) return err::kMeVersionMismatch;
    const std::uint16_t wantMajor = base::load16le(me.record, me_record::kMajor).value_or(0);
    const std::uint16_t wantMinor = base::load16le(me.record, me_record::kMinor).value_or(0);
    const std::uint16_t minimumBuild = base::load16le(me.record, me_record::kMinimumBuild).value_or(0);
    if (major != wantMajor || minor != wantMinor || (minimumBuild != 0 && build < minimumBuild))
        return err::kMeVersionMismatch;
    return 0;
}

int checkMeCapability(Session& session) {
    if (given(session, slot::kMeIgnition)) {
        if (int code = QueryMeSupport(session, kIgnitionSupport); code != 0) return code;
    } else {
        (void)QueryMeSupport(session, kIgnitionSupport);
        const int code = QueryMeSupport(session, kEntireSupport);
        if (given(session, slot::kMeEntire) && code != 0) return code;
    }
    if (session.update.me.record.empty()) return 0;
    if (int code = CheckMeDataSize(session); code != 0) return code;
    // the version is checked again before the ME area is written; here it keeps a file the
    // ME update will refuse from having its BIOS region programmed first
    if (meOption(session)) return CheckMeVersion(session, meData(session));
    return 0;
}

std::vector<MeChunk> meChunks(std::uint32_t length, std::uint32_t skip) {
    std::vector<MeChunk> chunks;
    for (std::uint64_t start = 0; start < length; start += kMeChunk) {
        const auto chunkLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(kMeChunk, length - start));
        const std::uint32_t left = start == 0 ? std::min(skip, chunkLength) : 0;
        if (chunkLength > left)
            chunks.push_back({static_cast<std::uint32_t>(start) + left, chunkLength - left});
    }
    return chunks;
}

int ProgramMeFirmware(Session& session, std::span<const std::uint8_t> data, platform::FlashProgress* eraseProgress,
                      platform::FlashProgress* writeProgress) {
    const MeRecord record = meRecordOf(session.update.me.record);
    const bool whole = entire(session);
    const std::uint32_t base = whole ? 0 : record.areaStart;
    const std::uint32_t length = whole ? record.areaEnd : record.ignitionSize;
    const std::uint32_t skip = whole ? record.areaStart : 0;
    // stage 7 checked the ranges; a caller that did not gets nothing written
    if (data.size() < length || record.areaEnd < record.areaStart || std::uint64_t{base} + length > session.flash.flashSize)
        return err::kAnalyzeMeData;
    const std::uint32_t flashBase = session.flash.flashBase;
    // the percentages count over the ME range
    const std::uint32_t total = base + length;
    core::ProgressOver erasingOver(eraseProgress, total), writingOver(writeProgress, total);
    platform::FlashProgress* erasing = erasingOver.get();
    platform::FlashProgress* writing = writingOver.get();
    const bool chinese = session.language == base::Language::SimplifiedChinese;
    const std::string_view regionShown = whole ? (chinese ? " ME 整体固件" : "ME Entire Firmware.")
                                               : (chinese ? " ME 启动固件" : "ME Ignition Firmware.");
    const std::string reportRegion = whole ? "ME entire firmware" : "ME ignition firmware";
    const std::vector<MeChunk> chunks = meChunks(length, skip);
    const auto addressOf = [&](const MeChunk& chunk) { return flashBase + base + chunk.offset; };

    session.output.progressPrefix = whole ? "- Erasing ME Entire Firmware ....... " : "- Erasing ME Ignition Firmware ....... ";
    if (eraseProgress) eraseProgress->start(regionShown, 0);
    const std::size_t erasePass = beginPass(session, reportRegion, "erase");
    for (const MeChunk& chunk : chunks) {
        ++passRecord(session, erasePass).blocks;
        unsigned attempt = 0;
        while (!platform::eraseFlash(session, addressOf(chunk), chunk.length, erasing)) {
            if (lost(session)) return finishPass(session, erasePass, kBoardPowerLost);
            if (++attempt == kAttempts) return finishPass(session, erasePass, err::kEraseFlash);
            ++passRecord(session, erasePass).retries;
        }
    }
    (void)finishPass(session, erasePass, 0);
    if (eraseProgress) eraseProgress->done(length);

    session.output.progressPrefix = whole ? "- Writing ME Entire Firmware ....... " : "- Writing ME Ignition Firmware ....... ";
    if (writeProgress) writeProgress->start(regionShown, 0);
    const std::size_t writePass = beginPass(session, reportRegion, "write");
    for (const MeChunk& chunk : chunks) {
        ++passRecord(session, writePass).blocks;
        const std::uint32_t address = addressOf(chunk);
        unsigned writes = 1;
        while (!platform::writeFlash(session, address, data.subspan(chunk.offset, chunk.length), writing)) {
            if (lost(session)) return finishPass(session, writePass, kBoardPowerLost);
            if (writes == kAttempts) return finishPass(session, writePass, err::kWriteFlash);
            for (unsigned erase = 0; erase < kAttempts; ++erase)
                if (platform::eraseFlash(session, address, chunk.length, nullptr)) break;
            if (lost(session)) return finishPass(session, writePass, kBoardPowerLost);
            ++writes;
            ++passRecord(session, writePass).retries;
        }
    }
    (void)finishPass(session, writePass, 0);

    // what the service reported written is read back, every chunk before the verdict: a
    // difference, or a chunk that cannot be read, fails the update; a board that locks the ME
    // region against reads cannot be checked, and says so once the writing is done
    const std::size_t verifyPass = beginPass(session, reportRegion, "verify");
    bool differs = false;
    bool refused = false;
    std::vector<std::uint8_t> readBack;
    for (const MeChunk& chunk : chunks) {
        ++passRecord(session, verifyPass).blocks;
        const std::span<const std::uint8_t> bytes = data.subspan(chunk.offset, chunk.length);
        readBack.assign(chunk.length - chunk.length % platform::kUnit, 0);
        const ChunkRead read = readChunk(session, addressOf(chunk), readBack, passRecord(session, verifyPass).retries);
        if (lost(session)) return finishPass(session, verifyPass, kBoardPowerLost);
        const bool same = read == ChunkRead::Read && std::equal(readBack.begin(), readBack.end(), bytes.begin());
        if (read == ChunkRead::Refused) refused = true;
        if (read == ChunkRead::Failed || (read == ChunkRead::Read && !same)) differs = true;
    }
    if (differs) return finishPass(session, verifyPass, err::kVerifyFlash);
    (void)finishPass(session, verifyPass, 0);
    if (writeProgress) writeProgress->done(length);
    if (refused)
        core::print(session, "- Warning: The BIOS does not read the ME region back: the ME firmware could not be verified.\n");
    return 0;
}

std::span<const std::uint8_t> meFirmwareData(const Session& session) { return meData(session); }

namespace {

/// The ME update's exchange with the BIOS: the version check, the begin request, the chunks
/// and the end request. The dialog enters the flash-time guards before the version check and
/// leaves them after the end request; the console holds them around the chunks alone.
int exchangeMeUpdate(Session& session, std::span<const std::uint8_t> data, bool guardsAroundRequests,
                     platform::FlashProgress* eraseProgress, platform::FlashProgress* writeProgress,
                     const std::function<void(bool)>& writing) {
    const bool whole = entire(session);
    if (guardsAroundRequests) core::enterFlashGuards(session);
    int code = CheckMeVersion(session, data);
    if (code == 0) code = QueryMeSupport(session, whole ? kEntireBegin : kIgnitionBegin);
    if (code == 0) {
        if (!guardsAroundRequests) core::enterFlashGuards(session);
        if (writing) writing(true);
        code = ProgramMeFirmware(session, data, eraseProgress, writeProgress);
        if (writing) writing(false);
        if (!guardsAroundRequests) core::leaveFlashGuards(session);
        if (code == 0) (void)QueryMeSupport(session, whole ? kEntireEnd : kIgnitionEnd);
    }
    if (guardsAroundRequests) core::leaveFlashGuards(session);
    return code;
}

}  // namespace

int updateMeFirmware(Session& session) {
    if (!meOption(session)) {
        releaseMeInformation(session);
        return 0;
    }
    if (!session.rom.image.exists()) return err::kOpenFileForReading;
    const bool whole = entire(session);
    core::ConsoleProgress console(session);
    if (int code = exchangeMeUpdate(session, meData(session), false, &console, &console, {}); code != 0) return code;
    if (whole) {
        const base::WarningEntry* warning = session.options.warnings.find(warn::kPowerOffRequired);
        if (warning) core::print(session, "- %s\n", warning->text.c_str());
    }
    releaseMeInformation(session);
    return 0;
}

int updateMeFirmwareKeepingRecord(Session& session, platform::FlashProgress* eraseProgress,
                                  platform::FlashProgress* writeProgress, const std::function<void(bool)>& writing) {
    MeInformation& me = session.update.me;
    const bool whole = entire(session);
    // the start-up's last answer was about ME Entire when the BIOS supports it: that record's
    // version offset counts from the whole area, and an Ignition update needs the Ignition
    // record (its area, its size, its version offset), so it asks for that one for the update
    // and keeps the start-up's for the next Flash
    const std::vector<std::uint8_t> record = me.record;
    const bool versionValid = me.versionValid;
    struct RecordScope {
        MeInformation& me;
        const std::vector<std::uint8_t>& record;
        bool versionValid;
        ~RecordScope() {
            me.record = record;
            me.versionValid = versionValid;
        }
    } keep{me, record, versionValid};
    if (!whole && (me.capabilities & me_capability::kEntire) != 0) {
        if (const int code = QueryMeSupport(session, kIgnitionSupport); code != 0) return code;
    }
    const std::span<const std::uint8_t> data = meData(session);
    if (data.empty()) return err::kAnalyzeMeData;
    return exchangeMeUpdate(session, data, true, eraseProgress, writeProgress, writing);
}

void queryMeCapabilities(Session& session) {
    MeInformation& me = session.update.me;
    if (QueryMeSupport(session, kIgnitionSupport) == 0) {
        // the answer was kept whole as the record
        me.ignitionValues[0] = base::load32le(me.record, me_record::kAreaStart).value_or(0);
        me.ignitionValues[1] = base::load32le(me.record, me_record::kIgnitionSize).value_or(0);
        me.capabilities |= me_capability::kIgnition;
    }
    if (QueryMeSupport(session, kEntireSupport) == 0) me.capabilities |= me_capability::kEntire;
}

void releaseMeInformation(Session& session) { session.update.me = {}; }

}  // namespace update
