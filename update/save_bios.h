// /O and the GUI's Save button: the whole flash part, block by block, into a file.
#pragma once

#include "platform/flash_calls.h"

namespace update {

struct Session;

/// Reads every block of the flash block table and writes it at its own offset (address minus
/// flash base) into the file named by the newest /O value; 0, 22, 32, 33 or 36. Over a regular
/// file the save goes into NAME.partial first and replaces the file only when it is complete:
/// a failed save leaves the file as it was and the partial one beside it, and says so.
[[nodiscard]] int SaveBiosToFile(Session& session, platform::FlashProgress* progress);

}  // namespace update
