// A fresh session over a FakeSystem, and helpers to run the program until it exits.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/pipeline.h"
#include "core/session.h"
#include "os/fake_system.h"

namespace testing_support {

struct RunFixture {
    explicit RunFixture(core::Language language = core::Language::English) : session(system, language) {}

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
        return exitValueOf([&] { core::runPipeline(session, std::move(args)); });
    }

    std::optional<os::FakeSystem::RegistryValue> record(const std::string& name) const {
        return system.registryValue(os::RegistryRoot::LocalMachine, "Software\\QOR\\ORBWIN", name);
    }

    os::FakeSystem system;
    core::Session session;
};

}  // namespace testing_support
