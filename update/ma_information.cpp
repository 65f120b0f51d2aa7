// The MA information and MAC update: which of the system's and the file's "$MA" records
// exist and whether /M gives a new address decide what the image's boot block gets.
#include "update/ma_information.h"

#include <algorithm>
#include <string>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "core/output.h"
#include "options/slots.h"
#include "rom/checksums.h"
#include "update/session.h"
#include "update/smbios.h"

namespace update {
namespace {

namespace slot = options::slot;

// the case code's bits
constexpr unsigned kSystemHasMa = 1;
constexpr unsigned kNewMac = 2;
constexpr unsigned kFileHasMa = 4;

bool given(const Session& session, int option) { return session.options.table.isGiven(option); }

/// The image's boot block: the last boot-block-size bytes of the image; empty when it is shorter.
std::span<std::uint8_t> imageBootBlock(std::span<std::uint8_t> image, std::uint32_t bootBlockSize) {
    if (bootBlockSize == 0 || image.size() < bootBlockSize) return {};
    return image.last(bootBlockSize);
}

std::span<const std::uint8_t> constImageBootBlock(std::span<const std::uint8_t> image, std::uint32_t bootBlockSize) {
    if (bootBlockSize == 0 || image.size() < bootBlockSize) return {};
    return image.last(bootBlockSize);
}

/// The MA information the system has: a record with data (a record of length 4 holds none).
std::optional<MaRecord> systemMaRecord(const Session& session) {
    std::optional<MaRecord> record = findMaRecord(session.flash.bootBlockData);
    if (record && record->dataLength() == 0) return std::nullopt;
    return record;
}

std::optional<MaRecord> fileMaRecord(const Session& session) {
    const std::span<const std::uint8_t> image = session.rom.image.bytes;
    if (image.empty()) return std::nullopt;
    return findMaRecord(constImageBootBlock(image, session.flash.bootBlockSize));
}

unsigned caseCode(const Session& session) {
    unsigned code = 0;
    if (systemMaRecord(session)) code |= kSystemHasMa;
    if (given(session, slot::kMac)) code |= kNewMac;
    if (fileMaRecord(session)) code |= kFileHasMa;
    return code;
}

/// /O saves and /U shows the file's ROM ID: neither programs.
bool maStepSkipped(const Session& session) {
    if (given(session, slot::kSave)) return true;
    return given(session, slot::kShowFileRomId) && !session.options.legacySyntax;
}

// /MAI shows and programs nothing: the NCB numbers, the newer-EC update and the event-log
// clearing are taken back with the regions
constexpr int kWithdrawnByMaInformation[] = {slot::kMainBios,      slot::kBootBlock,      slot::kNvram,
                                             slot::kAllNcb,        slot::kNcbNumbers,     slot::kEcBlock,
                                             slot::kEcUpdateNewer, slot::kClearEventLog,  slot::kMac};

/// A ROM file's boot block holds the new MAC address only in its own MA record: the system's
/// boot block takes it in place of the file's only when no ROM file is given.
bool romFileGiven(const Session& session) { return !session.rom.image.bytes.empty(); }

void refuseMacWithoutFileRecord(Session& session) {
    core::print(session, "- No MA information in given ROM File.\n  /M can't be given with it.\n");
}

void printMaData(Session& session, std::span<const std::uint8_t> bootBlock, const MaRecord& record) {
    std::string line;
    for (std::uint32_t i = 0; i < record.dataLength(); ++i) line += core::format("%02X ", bootBlock[record.offset + 4 + i]);
    core::print(session, "%s\n", line.c_str());
}

void showMaInformation(Session& session) {
    if (!session.rom.image.bytes.empty()) {
        const std::span<const std::uint8_t> bootBlock = constImageBootBlock(session.rom.image.bytes, session.flash.bootBlockSize);
        if (std::optional<MaRecord> file = findMaRecord(bootBlock)) {
            core::print(session, "- ROM File MA information:   ");
            printMaData(session, bootBlock, *file);
        } else {
            core::print(session, "- No MA information in given ROM File.\n");
        }
    }
    if (std::optional<MaRecord> system = systemMaRecord(session)) {
        core::print(session, "- System ROM MA information: ");
        printMaData(session, session.flash.bootBlockData, *system);
    } else {
        core::print(session, "- No MA information in current system ROM.\n");
    }
    auto& table = session.options.table;
    for (int option : kWithdrawnByMaInformation) table.withdraw(option);
}

void writeMac(std::span<std::uint8_t> bootBlock, const MaRecord& record, std::span<const std::uint8_t> mac) {
    std::copy(mac.begin(), mac.end(), bootBlock.begin() + record.offset + 4);
}

/// Case 3: the system's own boot block at the top of an erased flash-size image, with the new
/// MAC address in its MA data.
int programSystemBootBlock(Session& session, const MaRecord& system, std::span<const std::uint8_t> mac) {
    const platform::FlashState& flash = session.flash;
    if (mac.size() > system.dataLength()) return err::kInvalidMac;
    if (flash.bootBlockData.size() > flash.flashSize) return err::kMacNotSupported;
    UpdateState& state = session.update;
    state.editedImage.assign(flash.flashSize, 0xFF);
    std::copy(flash.bootBlockData.begin(), flash.bootBlockData.end(),
              state.editedImage.end() - static_cast<std::ptrdiff_t>(flash.bootBlockData.size()));
    session.rom.image.bytes = state.editedImage;
    std::span<std::uint8_t> bootBlock = std::span(state.editedImage).last(flash.bootBlockData.size());
    writeMac(bootBlock, system, mac);
    rom::UpdateBootBlockChecksum(bootBlock);
    auto& table = session.options.table;
    table.markGiven(slot::kBootBlock);
    table.markGiven(slot::kNoRomIdCheck);
    for (int option : {slot::kAllNcb, slot::kNcbNumbers, slot::kMainBios, slot::kEcBlock}) table.withdraw(option);
    return 0;
}

}  // namespace

std::optional<MaRecord> findMaRecord(std::span<const std::uint8_t> bootBlock) {
    const std::optional<std::uint32_t> at = base::findTag(bootBlock, "$MA", static_cast<std::uint32_t>(bootBlock.size()));
    if (!at || !base::fitsIn(bootBlock.size(), *at, 4)) return std::nullopt;
    const std::uint8_t length = bootBlock[*at + 3];
    if (length < 4 || !base::fitsIn(bootBlock.size(), *at, length)) return std::nullopt;
    return MaRecord{*at, length};
}

std::vector<std::uint8_t> macAddressBytes(std::string_view digits) {
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(value(digits[i]) * 16 + value(digits[i + 1])));
    return bytes;
}

bool showsMaInformation(const Session& session) { return given(session, slot::kMaInfo) && !maStepSkipped(session); }

std::span<const int> optionsWithdrawnByMaInformation() { return kWithdrawnByMaInformation; }

int RefuseBootBlockOnlyConflicts(Session& session) {
    if (maStepSkipped(session) || given(session, slot::kMaInfo)) return 0;
    if (caseCode(session) != (kSystemHasMa | kNewMac)) return 0;
    if (romFileGiven(session)) {
        refuseMacWithoutFileRecord(session);
        return err::kInvalidOption;
    }
    for (auto [option, name] : {std::pair{slot::kNvram, "/N"}, std::pair{slot::kSmbiosAll, "/R"},
                                std::pair{slot::kClearEventLog, "/CLNEVNLOG"}, std::pair{slot::kEcUpdateNewer, "/ECUF"}}) {
        if (!given(session, option)) continue;
        core::print(session,
                    "- A new MAC address without an MA record in the ROM file programs the system's own boot block only:\n"
                    "  %s can't be given with it.\n",
                    name);
        return err::kInvalidOption;
    }
    return 0;
}

int UpdateMaInformation(Session& session) {
    if (maStepSkipped(session)) return 0;
    const unsigned code = caseCode(session);
    if (given(session, slot::kMaInfo)) {
        showMaInformation(session);
        return 0;
    }
    std::vector<std::uint8_t> mac;
    if (given(session, slot::kMac)) mac = macAddressBytes(session.options.table.valueText(slot::kMac).value_or(""));
    const std::optional<MaRecord> system = systemMaRecord(session);
    auto& table = session.options.table;
    switch (code) {
    case kNewMac:
        return err::kMacNotSupported;
    case kSystemHasMa | kNewMac:
        if (romFileGiven(session)) {
            refuseMacWithoutFileRecord(session);
            return err::kInvalidOption;
        }
        return programSystemBootBlock(session, *system, mac);
    case kSystemHasMa | kFileHasMa:
    case kNewMac | kFileHasMa:
    case kSystemHasMa | kNewMac | kFileHasMa:
        break;
    default:
        return 0;
    }
    const std::uint32_t bootBlockSize = session.flash.bootBlockSize;
    std::span<std::uint8_t> bootBlock = imageBootBlock(editableRomImage(session), bootBlockSize);
    const MaRecord file = *findMaRecord(bootBlock);
    if (code == (kSystemHasMa | kFileHasMa)) {
        const std::span<const std::uint8_t> systemBlock = session.flash.bootBlockData;
        if (system->length == file.length) {
            std::copy_n(systemBlock.begin() + system->offset, system->length, bootBlock.begin() + file.offset);
        } else if (given(session, slot::kForceMaBackup)) {
            const std::uint32_t n = std::min(file.dataLength(), system->dataLength());
            std::copy_n(systemBlock.begin() + system->offset + 4, n, bootBlock.begin() + file.offset + 4);
        } else {
            return 0;
        }
    } else if (code == (kNewMac | kFileHasMa)) {
        if (mac.size() > file.dataLength()) return err::kInvalidMac;
        writeMac(bootBlock, file, mac);
        table.markGiven(slot::kBootBlock);
        table.markGiven(slot::kMainBios);
    } else {
        if (mac.size() > system->dataLength() || system->length != file.length) return err::kInvalidMac;
        writeMac(bootBlock, file, mac);
        table.markGiven(slot::kBootBlock);
    }
    rom::UpdateBootBlockChecksum(bootBlock);
    return 0;
}

}  // namespace update
