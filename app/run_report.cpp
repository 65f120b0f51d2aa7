// The run report.
#include "app/run_report.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/exit_path.h"
#include "app/session.h"
#include "base/file_io.h"
#include "core/output.h"
#include "options/slots.h"
#include "update/run_records.h"

namespace app {
namespace {

namespace slot = options::slot;
using nlohmann::json;

/// The values of an option, oldest first (the table keeps them newest first, joined by '<').
json optionValues(const std::string& list) {
    // Walks the list from its end, with end as the exclusive limit of the part still to be read.
    // For "c<b<a" the cuts fall at 3 and 1, which gives "a", "b" and "c". An empty list yields a
    // single empty string.
    json values = json::array();
    std::size_t end = list.size();
    for (;;) {
        // The search starts one before end, so the separator found last time is not found again.
        const std::size_t cut = list.rfind('<', end == 0 ? 0 : end - 1);
        if (cut == std::string::npos || end == 0) {
            values.push_back(list.substr(0, end));
            break;
        }
        values.push_back(list.substr(cut + 1, end - cut - 1));
        end = cut;
    }
    return values;
}

json givenOptions(const Session& session) {
    json options = json::array();
    for (const options::OptionRecord& row : session.options.table.rows()) {
        // the ROM file has a field of its own
        if (!(row.state & options::state::kGiven) || row.slot == slot::kRomFile) continue;
        std::string name = "/" + row.name;
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        json option = {{"name", name}};
        // Both fields are optional: "values" is left out for an option without a list, and
        // "numbers" when it is 0. Readers of the report have to expect either to be absent.
        if (row.valueList) option["values"] = optionValues(*row.valueList);
        if (row.numbers != 0) option["numbers"] = row.numbers;
        options.push_back(std::move(option));
    }
    return options;
}

json passRecords(Session& session) {
    update::settleOpenPasses(session);
    json passes = json::array();
    for (const update::PassRecord& pass : session.update.passes) {
        json record = {{"region", pass.region},
                       {"pass", pass.pass},
                       {"blocks", pass.blocks},
                       {"erases", pass.erases},
                       {"writes", pass.writes},
                       {"reads", pass.reads},
                       {"verifyReads", pass.verifyReads},
                       {"retries", pass.retries},
                       {"skipped", pass.skipped},
                       {"writtenWithoutErase", pass.writtenWithoutErase},
                       {"erased", pass.erased},
                       {"milliseconds", pass.milliseconds},
                       // a pass the run ended inside has no result of its own
                       {"result", pass.open ? json(nullptr) : json(pass.result)}};
        if (pass.pass == "restore") record["failed"] = pass.failed;
        if (pass.pass == "transfer") record["bytes"] = pass.bytes;
        passes.push_back(std::move(record));
    }
    return passes;
}

json warnings(const Session& session) {
    json raised = json::array();
    // Warning numbers start at 1 and the last one is included. A number without an entry is
    // skipped, as is a warning that was not raised.
    for (int id = 1; id <= warn::kLastWarning; ++id) {
        const base::WarningEntry* entry = session.options.warnings.find(id);
        if (entry && (entry->flags & warn::kRaised)) raised.push_back({{"number", entry->number}, {"text", entry->text}});
    }
    return raised;
}

json nullOr(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

}  // namespace

std::string runReportText(Session& session, int code) {
    const int recorded = recordedCode(session, code);
    const options::OptionTable& table = session.options.table;
    json report;
    // the version as the banner shows it, the suffix after a dot
    std::string version(core::programVersion());
    if (session.output.hasVersionSuffix) version += "." + session.output.versionSuffix;
    report["program"] = {{"version", version},
                         {"build", sizeof(void*) == 8 ? "64-bit" : "32-bit"},
                         {"language", session.language == base::Language::SimplifiedChinese ? "zh" : "en"},
                         {"mode", session.guiMode ? "gui" : "console"},
                         {"simulated", session.driver.standIn != nullptr}};
    report["options"] = givenOptions(session);
    report["romFile"] = table.isGiven(slot::kRomFile) ? nullOr(table.valueText(slot::kRomFile).value_or("")) : json(nullptr);
    report["romId"] = session.rom.fileRomIdRead ? nullOr(std::string(rom::romIdText(session.rom.fileRomId)))
                                                : nullOr(session.run.fileRomId);
    report["systemRomId"] =
        session.flash.systemRomId ? nullOr(std::string(rom::romIdText(*session.flash.systemRomId))) : json(nullptr);
    report["passes"] = passRecords(session);
    report["warnings"] = warnings(session);
    report["warningLines"] = session.output.warningLines;
    report["code"] = recorded;
    report["exitValue"] = core::exitValue(session, recorded);
    report["message"] = recorded == 0 ? std::string("No Error") : core::errorMessage(session, recorded);
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool writeRunReport(Session& session, int code) {
    const std::string target = session.system.environmentVariable(kReportVariable).value_or("");
    // An unset or empty variable means that no report is wanted, which counts as success.
    if (target.empty()) return true;
    const std::string text = runReportText(session, code);
    const std::filesystem::path path = base::pathFromUtf8(target);
    std::filesystem::path temporary = path;
    // Appends to the whole name, so "run.json" is first written as "run.json.tmp" in the same
    // directory. The rename then puts the finished text in place, and a failed write leaves an
    // earlier report as it was.
    temporary += ".tmp";
    std::error_code ec;
    if (!base::writeWholeFile(temporary, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
        // The overload with an error code does not throw, and its outcome is ignored since the
        // function already reports failure.
        std::filesystem::remove(temporary, ec);
        return false;
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        // This overwrites the rename's error, which is no longer needed once the branch is taken.
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace app
