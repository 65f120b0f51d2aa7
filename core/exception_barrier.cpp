// The code of an exception and its way to the exit path.
#include "core/exception_barrier.h"

#include <cstdlib>
#include <filesystem>
#include <ios>

#include "base/error_codes.h"
#include "core/output.h"
#include "core/session.h"

namespace core {

int codeOfCurrentException() noexcept {
    try {
        throw;
    } catch (const std::ios_base::failure&) {
        return err::kReadFile;
    } catch (const std::filesystem::filesystem_error&) {
        return err::kReadFile;
    } catch (...) {
        // what else the standard library throws here comes from sizing or allocating memory;
        // anything else that reaches a boundary is treated the same way
        return err::kAllocateMemory;
    }
}

void endRunOnException(Session& session) {
    const int code = codeOfCurrentException();
    if (session.failureExit) session.failureExit(code);
    session.system.exitProcess(exitValue(session, code));
    std::abort();  // exitProcess does not return; the compiler cannot see that through the seam
}

}  // namespace core
