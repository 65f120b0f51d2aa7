// The configuration records appended to the executable: version suffix, embedded ROM image,
// driver images and the embedded command line.
#pragma once

namespace core {
struct Session;
}

namespace options {

/// Reads the records and builds the effective argument vector.
void readExecutableRecords(core::Session& session);

}  // namespace options
