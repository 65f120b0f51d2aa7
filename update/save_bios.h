// /O and the GUI's Save button: the whole flash part, block by block, into a file.
#pragma once

#include "platform/flash_calls.h"

namespace update {

struct Session;

/// Reads every block of the flash block table and writes it at its own offset (address minus
/// flash base) into the file named by the newest /O value; 0, 22, 32, 33 or 36.
[[nodiscard]] int SaveBiosToFile(Session& session, const platform::FlashProgress& progress);

}  // namespace update
