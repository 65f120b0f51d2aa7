// What block programming reads of the discovery's records: the EC block record "$ECB", the
// flash descriptor record "$iFD" and the ROM-hole layout facts.
#pragma once

#include <optional>

#include "platform/flash_state.h"

namespace update {

struct Session;

const std::optional<platform::EcRecord>& ecBlockRecord(const Session& session);
const std::optional<platform::FlashDescriptorRecord>& descriptorRecord(const Session& session);
/// The BIOS reported a usable ROM-hole layout.
bool romHolesSupported(const Session& session);
/// The BIOS's layout information was found but could not be analysed.
bool layoutAnalysisFailed(const Session& session);

}  // namespace update
