// The steps of operations not built yet: each succeeds and changes nothing; and the options
// that ask for them, refused before anything is touched.
#include "update/pending_steps.h"

#include <bit>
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

// One line per option: the change that builds an operation removes the lines of its options
// together with its empty step.
constexpr Unbuilt kUnbuilt[] = {
    {slot::kDestroyCmos, "/C", nullptr, "/Pc"},           // destroyCmosChecksum
    {slot::kLoadCmos, "/Ln"},                             // loadCmosDefaults
    {slot::kSmbiosAll, "/R"},                             // preserveSmbios
    {slot::kMaInfo, "/MAI"},                              // updateMaInformation
    {slot::kMac, "/M"},                                   // updateMaInformation
    {slot::kForceMaBackup, "/FUMA"},                      // updateMaInformation
    {slot::kHoleIn, "/HOLE:"},                            // updateNamedBlocks
    {slot::kHoleOut, "/HOLEOUT:"},                        // updateNamedBlocks
    {slot::kNcbIn, "/NCB:"},                              // updateNamedBlocks
    {slot::kNcbOut, "/NCBOUT:"},                          // updateNamedBlocks
};

std::string subject(const Session& session, const Unbuilt& unbuilt) {
    if (session.options.legacySyntax && unbuilt.legacyName) return unbuilt.legacyName;
    if (unbuilt.chineseName && session.language == base::Language::SimplifiedChinese) return unbuilt.chineseName;
    // /L2 names the load it asks for; several numbers together keep the option's own name
    const std::uint32_t numbers = session.options.table.numbers(unbuilt.slot);
    if (unbuilt.slot == slot::kLoadCmos && std::has_single_bit(numbers))
        return "/L" + std::to_string(std::countr_zero(numbers));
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

int checkCmosLayoutDifference(Session&) { return 0; }
int preserveSmbios(Session&) { return 0; }
int preserveNvramCmos(Session&) { return 0; }
int updateMaInformation(Session&) { return 0; }
std::uint32_t prepareRomHoles(Session&) { return 0; }
void destroyCmosChecksum(Session&) {}
int loadCmosDefaults(Session&) { return 0; }
int updateNamedBlocks(Session&) { return 0; }
void releaseNamedBlockLists(Session&) {}

}  // namespace update
