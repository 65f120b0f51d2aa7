// A fresh session over a FakeSystem, served by a simulated board, and helpers to run the
// program until it exits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/pipeline.h"
#include "app/session.h"
#include "core/output.h"
#include "os/fake_system.h"
#include "sim/bios.h"
#include "sim/board.h"
#include "sim/simulated_hardware.h"
#include "support/filled_image.h"
#include "support/pseudo_random.h"

namespace testing_support {

/// The ROM ID of the default board; romkit's test images carry the same.
inline constexpr const char* kDefaultBoardRomId = "BRDX1000";

/// A board from the default description with the patch merged in, its factory data (ROM ID,
/// BIOS date, layout information) written into the flash and its BIOS powered on. The patch
/// must describe a board that can be built.
inline std::unique_ptr<sim::Board> makeBoard(const nlohmann::json& patch = nlohmann::json::object()) {
    nlohmann::json description = sim::Board::defaultDescription();
    // 512 KB like romkit's images, so that they pass the ROM file size check
    description["flash"] = {{"size", "0x80000"}, {"blockSize", "0x10000"}};
    description["bios"] = {{"romId", kDefaultBoardRomId}, {"biosDate", "12/21/2026"}};
    description.merge_patch(patch);
    std::string error;
    std::unique_ptr<sim::Board> board = sim::Board::fromDescription(description, error);
    EXPECT_TRUE(board) << error;
    if (board) sim::writeFactoryData(*board);
    return board;
}

/// A 512 KB image of the default board's line, one module of random data, its free space
/// filled: every block holds data of the seed's own.
inline std::vector<std::uint8_t> boardLineImage(std::uint32_t seed) {
    romkit::ImagePlan plan;
    plan.size = 0x80000;
    plan.bootBlock.size = 0x10000;
    plan.bootBlock.romId = kDefaultBoardRomId;
    plan.romIdModule = kDefaultBoardRomId;
    romkit::ModulePlan module;
    module.type = 0x22;
    module.data = pseudoRandom(0x3000, seed);
    plan.modules.push_back(module);
    return buildFilledImage(plan, seed);
}

struct RunFixture {
    explicit RunFixture(base::Language language = base::Language::English) : session(system, language) {
        useBoard(makeBoard());
    }

    /// Serves the session's hardware requests from this board from now on (none when null).
    sim::Board* useBoard(std::unique_ptr<sim::Board> replacement) {
        session.hardware = nullptr;
        hardware.reset();
        board = std::move(replacement);
        if (board) {
            // a refused SMI prints what the driver client (and the simulator backend) prints
            hardware = std::make_unique<sim::SimulatedHardware>(
                *board, [this](std::string_view line) { core::printText(session, line); });
            session.hardware = hardware.get();
        }
        return board.get();
    }

    /// Runs the body and returns the exit value it ended the process with; fails the test
    /// when the body returns without exiting.
    int exitValueOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const os::ProcessExit& exit) {
            return exit.value;
        }
        ADD_FAILURE() << "the process did not exit";
        return -1;
    }

    /// A whole run of the program with these arguments (argument 0 is the program path).
    int run(std::vector<std::string> args) {
        return exitValueOf([&] { app::runPipeline(session, std::move(args)); });
    }

    std::optional<os::FakeSystem::RegistryValue> record(const std::string& name) const {
        return system.registryValue(os::RegistryRoot::LocalMachine, "Software\\QOR\\ORBWIN", name);
    }

    os::FakeSystem system;
    app::Session session;
    std::unique_ptr<sim::Board> board;
    std::unique_ptr<sim::SimulatedHardware> hardware;
};

}  // namespace testing_support
