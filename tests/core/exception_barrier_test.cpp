// The exception barrier: the code of each kind of exception, handed to the exit path once.
#include "core/exception_barrier.h"

#include <filesystem>
#include <ios>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "core/session.h"
#include "os/fake_system.h"

namespace core {
namespace {

TEST(ExceptionBarrier, HandsTheCodeOfTheExceptionToTheExitPath) {
    struct Case {
        const char* name;
        void (*thrower)();
        int code;
    };
    const Case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, err::kAllocateMemory},
        {"length_error", [] { throw std::length_error("vector"); }, err::kAllocateMemory},
        {"runtime_error", [] { throw std::runtime_error("other"); }, err::kAllocateMemory},
        {"ios_base::failure", [] { throw std::ios_base::failure("read"); }, err::kReadFile},
        {"filesystem_error",
         [] { throw std::filesystem::filesystem_error("read", std::make_error_code(std::errc::io_error)); },
         err::kReadFile},
        {"no standard type", [] { throw 7; }, err::kAllocateMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::FakeSystem system;
        Session session(system);
        std::vector<int> handed;
        session.failureExit = [&](int code) { handed.push_back(code); };
        // an exit path that returns: the barrier ends the process itself with the exit value
        try {
            exceptionBarrier(session, c.thrower);
            ADD_FAILURE() << "the barrier returned";
        } catch (const os::ProcessExit& exit) {
            EXPECT_EQ(exit.value, c.code);
        }
        EXPECT_EQ(handed, std::vector<int>{c.code});
    }
}

TEST(ExceptionBarrier, ReturnsTheBodysValueAndLetsTheProcessExitThrough) {
    os::FakeSystem system;
    Session session(system);
    int handed = 0;
    session.failureExit = [&](int) { ++handed; };
    EXPECT_EQ(exceptionBarrier(session, [] { return 42; }), 42);
    try {
        exceptionBarrier(session, [] { throw os::ProcessExit{38}; });
        ADD_FAILURE() << "the barrier returned";
    } catch (const os::ProcessExit& exit) {
        EXPECT_EQ(exit.value, 38);
    }
    EXPECT_EQ(handed, 0);
}

TEST(ExceptionBarrier, WithoutAnExitPathTheProcessEndsWithTheCode) {
    os::FakeSystem system;
    Session session(system);
    try {
        exceptionBarrier(session, [] { throw std::bad_alloc(); });
        ADD_FAILURE() << "the barrier returned";
    } catch (const os::ProcessExit& exit) {
        EXPECT_EQ(exit.value, err::kAllocateMemory);
    }
    EXPECT_EQ(system.calls.back(), "ExitProcess 22");
}

}  // namespace
}  // namespace core
