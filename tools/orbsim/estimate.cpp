// The estimate's run: the pipeline over a FakeSystem, whose clock the part's time moves on.
#include "tools/orbsim/estimate.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>

#include "app/pipeline.h"
#include "app/run_report.h"
#include "base/file_io.h"
#include "app/session.h"
#include "core/output.h"
#include "os/fake_system.h"
#include "platform/driver_stand_in.h"
#include "platform/session.h"
#include "sim/board.h"
#include "sim/board_directory.h"
#include "sim/simulated_hardware.h"

namespace orbsim {
namespace {

std::string seconds(std::uint64_t microseconds) {
    char text[40];
    std::snprintf(text, sizeof text, "%llu.%03llu s", static_cast<unsigned long long>(microseconds / 1000000),
                  static_cast<unsigned long long>(microseconds / 1000 % 1000));
    return text;
}

std::string kilobytes(std::uint64_t bytes) {
    char text[40];
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
    return text;
}

/// The board in memory in the driver's place, as the simulator backend stands in for it in
/// a rehearsal, except that nothing is saved when the run closes it.
class BoardInMemory : public platform::DriverStandIn {
public:
    explicit BoardInMemory(sim::Board& board) : board_(board) {}
    platform::HardwareAccess* open(platform::Session& session) override {
        // a refused SMI prints what the driver client prints
        hardware_ = std::make_unique<sim::SimulatedHardware>(
            board_, [&session](std::string_view line) { core::printText(session, line); });
        return hardware_.get();
    }
    bool close(platform::Session&) override {
        hardware_.reset();
        return true;
    }

private:
    sim::Board& board_;
    std::unique_ptr<sim::SimulatedHardware> hardware_;
};

}  // namespace

Estimate estimateUpdate(const std::filesystem::path& directory, const std::vector<std::string>& arguments) {
    Estimate estimate;
    sim::OpenedBoard opened = sim::openBoardDirectory(directory);
    if (!opened.board) {
        estimate.error = opened.error;
        return estimate;
    }
    sim::Board& board = *opened.board;
    estimate.timedPart = !board.flash.timing.zero();
    os::FakeSystem system;
    // the part's time passes on the run's clock, as the simulator backend makes the real
    // clock wait for it; what is left of a millisecond is carried to the next operation
    std::uint64_t carried = 0;
    board.flash.pace = [&system, &carried](std::uint64_t microseconds) {
        carried += microseconds;
        system.clockMs += static_cast<std::uint32_t>(carried / 1000);
        carried %= 1000;
    };
    app::Session session(system, base::Language::English);
    BoardInMemory standIn(board);
    session.driver.standIn = &standIn;
    std::vector<std::string> args{"ORBWIN.exe"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // the run's own report gives its message as the program words it
    const std::filesystem::path report =
        std::filesystem::temp_directory_path() / ("orbsim-estimate-" + std::to_string(std::random_device{}()) + ".json");
    system.environment[app::kReportVariable] = report.string();
    const std::uint32_t start = system.clockMs;
    try {
        app::runPipeline(session, std::move(args));
    } catch (const os::ProcessExit& exit) {
        estimate.exitValue = exit.value;
    }
    estimate.runMilliseconds = system.clockMs - start;
    for (const sim::FlashOperation& operation : board.flash.log) {
        OperationTime& kind = operation.op == sim::FlashOp::Erase     ? estimate.erases
                              : operation.op == sim::FlashOp::Program ? estimate.programs
                                                                      : estimate.reads;
        ++kind.operations;
        kind.bytes += operation.length;
        kind.microseconds += operation.microseconds;
    }
    estimate.partMicroseconds = board.flash.chargedMicroseconds;
    if (std::optional<std::vector<std::uint8_t>> text = base::readWholeFile(report)) {
        const nlohmann::json record = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
        if (record.is_object() && record.value("message", nlohmann::json()).is_string())
            estimate.message = record["message"].get<std::string>();
    }
    std::error_code ignored;
    std::filesystem::remove(report, ignored);
    return estimate;
}

std::string estimateText(const Estimate& estimate) {
    std::string text;
    auto line = [&text](const char* label, const OperationTime& kind) {
        char row[160];
        std::snprintf(row, sizeof row, "%-10s %8zu  %12s  %14s\n", label, kind.operations, kilobytes(kind.bytes).c_str(),
                      seconds(kind.microseconds).c_str());
        text += row;
    };
    line("erases", estimate.erases);
    line("programs", estimate.programs);
    line("reads", estimate.reads);
    text += "the part's time: " + seconds(estimate.partMicroseconds) +
            (estimate.timedPart ? "\n" : " (the board's part takes no time: flash.timing is none)\n");
    text += "the whole run:   " + seconds(estimate.runMilliseconds * 1000) +
            " (the part's time and the program's own waits)\n";
    text += "exit value:      " + std::to_string(estimate.exitValue);
    if (!estimate.message.empty()) text += " (" + estimate.message + ")";
    text += "\n";
    return text;
}

}  // namespace orbsim
