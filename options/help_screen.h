// The help screen: usage lines and the paged option list.
#pragma once

namespace core {
struct Session;
}

namespace options {

void printUsage(core::Session& session);

}  // namespace options
