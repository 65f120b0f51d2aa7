// The one exception barrier of the program: the stages of the run pipeline and every window
// and dialog procedure run their work through it, so that an exception from any layer ends the
// run through the exit path (the guards restored, the driver removed, the registry record
// written) instead of past it.
#pragma once

#include <exception>
#include <utility>

#include "os/system.h"

namespace core {

struct Session;

/// The error code that stands for the exception being handled (call it inside a catch
/// block): 31 for a file that could not be read, 22 for everything else, which here comes from
/// sizing or allocating memory.
int codeOfCurrentException() noexcept;

/// From inside a catch block: hands the code of the exception being handled to the exit path
/// the session was given (`Session::failureExit`). Never returns; without an exit path it ends
/// the process with the code's exit value.
[[noreturn]] void endRunOnException(Session& session);

/// Runs the body; an exception that leaves it ends the run through the exit path. The end of
/// the process that the test system throws passes through untouched.
template <class Body>
decltype(auto) exceptionBarrier(Session& session, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const os::ProcessExit&) {
        throw;
    } catch (...) {
        endRunOnException(session);
    }
}

}  // namespace core
