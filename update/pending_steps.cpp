// The steps of operations not built yet: each succeeds and changes nothing; and the options
// that ask for them, refused before anything is touched.
#include "update/pending_steps.h"

#include <string>

#include "base/error_codes.h"
#include "options/slots.h"
#include "update/session.h"

namespace update {
namespace {

namespace slot = options::slot;

/// An option whose operation is one of the empty steps below.
struct Unbuilt {
    int slot;
    const char* name;                        // as the message names it
    const char* chineseName = nullptr;       // the 32-bit build's text, where the name is words
    const char* legacyName = nullptr;        // the legacy syntax's name, where it has the option
    bool (*asks)(const Session&) = nullptr;  // a condition beyond being given; null: none
};

bool namesEcFirmwareFile(const Session& session) { return session.flash.ecOnlyFile; }

// One line per option: the change that builds an operation removes the lines of its options
// together with its empty step.
// /ECX comes before /EC, which it selects.
constexpr Unbuilt kUnbuilt[] = {
    {slot::kEcThirdParty, "/ECX"},                        // updateEcFlashType
    {slot::kEcFlashType, "/EC"},                          // updateEcFlashType
    {slot::kEcBlock, "/E with an EC firmware file", "/E 配合 EC 固件文件", nullptr,
     namesEcFirmwareFile},                                // updateEcFromFile
    {slot::kMeIgnition, "/MEUF"},                         // updateMeFirmware
    {slot::kMeEntire, "/ME"},                             // updateMeFirmware
};

std::string subject(const Session& session, const Unbuilt& unbuilt) {
    if (session.options.legacySyntax && unbuilt.legacyName) return unbuilt.legacyName;
    if (unbuilt.chineseName && session.language == base::Language::SimplifiedChinese) return unbuilt.chineseName;
    return unbuilt.name;
}

}  // namespace

int refuseUnbuiltOperations(Session& session) {
    for (const Unbuilt& unbuilt : kUnbuilt) {
        if (!session.options.table.isGiven(unbuilt.slot)) continue;
        if (unbuilt.asks && !unbuilt.asks(session)) continue;
        session.output.errorSubject = subject(session, unbuilt);
        return err::kNotSupportedByThisVersion;
    }
    return 0;
}

bool refusesOption(const Session& session, int slot) {
    for (const Unbuilt& unbuilt : kUnbuilt)
        if (unbuilt.slot == slot && (!unbuilt.asks || unbuilt.asks(session))) return true;
    return false;
}

int updateEcFromFile(Session&) { return 0; }
int updateEcFlashType(Session&) { return 0; }
int updateMeFirmware(Session&) { return 0; }
void queryMeCapabilities(Session&) {}
void releaseMeInformation(Session& session) { session.update.me = {}; }

}  // namespace update
