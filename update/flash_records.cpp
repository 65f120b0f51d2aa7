// The discovery's records as block programming reads them.
#include "update/flash_records.h"

#include "update/session.h"

namespace update {

const std::optional<platform::EcRecord>& ecBlockRecord(const Session& session) { return session.flash.ecRecord; }

const std::optional<platform::FlashDescriptorRecord>& descriptorRecord(const Session& session) {
    return session.flash.descriptorRecord;
}

bool romHolesSupported(const Session& session) { return session.flash.layout.supported; }
bool layoutAnalysisFailed(const Session& session) { return session.flash.layout.failed; }

}  // namespace update
