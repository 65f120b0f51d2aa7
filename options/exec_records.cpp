// Executable records: start-up reads the trailer of its own file and applies the version
// suffix, the embedded ROM image, the driver image and the embedded command line.
#include "options/exec_records.h"

#include <algorithm>
#include <cstring>

#include "options/matcher.h"
#include "options/option_table.h"
#include "options/slots.h"
#include "os/system.h"

namespace options {
namespace {

constexpr std::uint32_t kPlatformWin32Nt = 2;  // VER_PLATFORM_WIN32_NT
// driver records and the command line are small; only "@ROM" may be as large as a flash part
constexpr std::uint64_t kMaxSmallRecord = 16u << 20;

std::vector<std::string> splitAtSpaces(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) tokens.emplace_back(text.substr(start, i - start));
    }
    return tokens;
}

bool namesFile(const std::string& argument) {
    return !argument.empty() && argument.front() != '/' && argument.front() != '-';
}

}  // namespace

void buildEmbeddedCommandLine(std::string_view text, OptionTable& table, const std::vector<std::string>& args,
                              const std::string& ownPath, ExecutableRecords& records) {
    // a zero ends the text as it ends the payload's string
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    std::vector<std::string> tokens = splitAtSpaces(text);
    records.effectiveArgs.clear();
    records.configBehaviour = -1;
    if (tokens.empty()) return;

    std::size_t kept = 1;  // s: where the first token lands
    std::optional<std::size_t> behaviourToken;
    const std::optional<std::size_t> row = table.rowIndex(slot::kConfigBehaviour);
    if (row) {
        for (std::size_t i = 0; i < tokens.size() && !behaviourToken; ++i)
            if (valueMatcher(table, *row, tokens[i])) behaviourToken = i;
    }
    if (behaviourToken && table.isGiven(slot::kConfigBehaviour)) {
        const std::string value = table.valueText(slot::kConfigBehaviour).value_or("");
        if (value == "0") {
            records.configBehaviour = 0;
            if (args.size() > 1 && namesFile(args[1])) kept = 2;
        } else if (value == "1") {
            records.configBehaviour = 1;
        } else {
            table.withdraw(slot::kConfigBehaviour);
        }
    }
    std::vector<std::string> effective;
    effective.push_back(ownPath);
    if (kept == 2) effective.push_back(args[1]);
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (!behaviourToken || i != *behaviourToken) effective.push_back(std::move(tokens[i]));
    if (effective.size() > kept) {
        records.effectiveArgs = std::move(effective);
    } else {
        records.configBehaviour = -1;
    }
}

std::uint64_t recordSizeBound(std::string_view tag, const RecordReading& reading) {
    return tag == "@ROM" ? reading.maxRomSize : kMaxSmallRecord;  // the bounds applyTrailer passes
}

void applyTrailer(const Trailer& trailer, os::System& system, OptionTable& table, const std::vector<std::string>& args,
                  const std::string& ownPath, const RecordReading& reading, ExecutableRecords& records) {
    if (auto version = trailer.extractRecord("@VER", reading.unpack, kMaxSmallRecord); version && !version->empty()) {
        // the text ends at its first zero within the first 64 bytes, or is cut to 63 characters
        std::size_t length = std::min(version->size(), kMaxVersionSuffix);
        const auto zero = std::find(version->begin(), version->begin() + static_cast<std::ptrdiff_t>(length), 0);
        length = static_cast<std::size_t>(zero - version->begin());
        records.versionSuffix = std::string(version->begin(), version->begin() + static_cast<std::ptrdiff_t>(length));
    }
    if (auto image = trailer.extractRecord("@ROM", reading.unpack, reading.maxRomSize)) records.romImage = std::move(*image);

    // the driver for this Windows: asked only when the trailer carries a driver at all
    const bool anyDriver = trailer.findRecord("@W64") || trailer.findRecord("@W32") || trailer.findRecord("@VXD");
    if (anyDriver) {
        const bool nt = system.windowsVersion().platformId == kPlatformWin32Nt;
        const bool is64 = nt && (reading.build64 || system.isWow64Process().value_or(false));
        const char* tag = !nt ? "@VXD" : is64 ? "@W64" : "@W32";
        if (auto driver = trailer.extractRecord(tag, reading.unpack, kMaxSmallRecord); driver && !driver->empty()) {
            records.driverImage = std::move(*driver);
            records.driverFileName = !nt ? "HALIXVXD.VXD" : is64 ? "HALIXW64.SYS" : "HALIXSYS.SYS";
        }
    }

    if (auto command = trailer.extractRecord("@CMD", reading.unpack, kMaxSmallRecord)) {
        buildEmbeddedCommandLine(std::string_view(reinterpret_cast<const char*>(command->data()), command->size()),
                                 table, args, ownPath, records);
    }
}

ExecutableRecords readExecutableRecords(os::System& system, OptionTable& table, const std::vector<std::string>& args,
                                        const RecordReading& reading) {
    ExecutableRecords records;
    const os::ModulePath own = system.modulePath();
    if (!own.path) {
        records.ownPathError = own.error;
        return records;
    }
    Trailer trailer;
    if (trailer.findContainer(*own.path) != trailer_status::kFound) return records;
    applyTrailer(trailer, system, table, args, *own.path, reading, records);
    return records;
}

}  // namespace options
