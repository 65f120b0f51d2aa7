// What block programming reads of the discovery's records: the EC block record "$ECB", the
// flash descriptor record "$iFD" and the ROM-hole layout facts.
#pragma once

#include <optional>

#include "platform/flash_state.h"

namespace core {
struct Session;
}

namespace update {

const std::optional<platform::EcRecord>& ecBlockRecord(const core::Session& session);
const std::optional<platform::FlashDescriptorRecord>& descriptorRecord(const core::Session& session);
/// The BIOS reported a usable ROM-hole layout.
bool romHolesSupported(const core::Session& session);
/// The BIOS's layout information was found but could not be analysed.
bool layoutAnalysisFailed(const core::Session& session);

}  // namespace update
