// The Setup page's binding table.
#include "gui/pages/setup_bindings.h"

#include "options/slots.h"

namespace gui {
namespace {

namespace slot = options::slot;

// Ties each control of the page to its option slot and to the rule its handler follows, in one
// constant table that is handed out whole or searched by control number. Several rows may share a
// slot and differ only in their bit: the NCB boxes share one mask, and so do the four CMOS load
// radios. Those radios' masks 1, 2, 4 and 8 must stay in step with their consecutive control
// numbers, because the page's initialisation computes the radio from the bit's position.
constexpr Binding kBindings[] = {
    {setup::kProgramAll, std::nullopt, BindingRule::ProgramAll},
    {setup::kMainBios, slot::kMainBios, BindingRule::Box},
    {setup::kBootBlock, slot::kBootBlock, BindingRule::Box},
    {setup::kNvram, slot::kNvram, BindingRule::Box},
    {setup::kEcBlock, slot::kEcBlock, BindingRule::Box},
    {setup::kMeIgnition, slot::kMeIgnition, BindingRule::Box},
    {setup::kMeEntire, slot::kMeEntire, BindingRule::Box},
    {setup::kAllNcb, slot::kAllNcb, BindingRule::AllNcb},
    {12011, slot::kNcbNumbers, BindingRule::NcbNumber, 1u << 0},
    {12012, slot::kNcbNumbers, BindingRule::NcbNumber, 1u << 1},
    {12013, slot::kNcbNumbers, BindingRule::NcbNumber, 1u << 2},
    {12014, slot::kNcbNumbers, BindingRule::NcbNumber, 1u << 3},
    {12015, slot::kNcbNumbers, BindingRule::NcbNumber, 1u << 4},
    {12016, slot::kNcbNumbers, BindingRule::NcbNumber, 1u << 5},
    {12017, slot::kNcbNumbers, BindingRule::NcbNumber, 1u << 6},
    {12018, slot::kNcbNumbers, BindingRule::NcbNumber, 1u << 7},
    {setup::kCmosNothing, std::nullopt, BindingRule::CmosNothing},
    {setup::kCurrentOptimal, slot::kLoadCmos, BindingRule::CmosLoad, 1},
    {setup::kCurrentFailsafe, slot::kLoadCmos, BindingRule::CmosLoad, 2},
    {setup::kRomFileOptimal, slot::kLoadCmos, BindingRule::CmosLoad, 4},
    {setup::kRomFileFailsafe, slot::kLoadCmos, BindingRule::CmosLoad, 8},
    {setup::kDestroyCmos, slot::kDestroyCmos, BindingRule::CmosDestroy},
    {setup::kNoRomIdCheck, slot::kNoRomIdCheck, BindingRule::Box},
    {setup::kRestart, slot::kReboot, BindingRule::Box},
    {setup::kSmbiosTypes, slot::kSmbiosAll, BindingRule::Edit, 0, setup::kSmbiosLabel},
    {setup::kMac, slot::kMac, BindingRule::Edit, 0, setup::kMacLabel},
    {setup::kForceRestart, slot::kForceReboot, BindingRule::Box},
};

}  // namespace

std::span<const Binding> setupBindings() { return kBindings; }

const Binding* findBinding(int control) {
    // The returned pointer refers to the static table, so it stays valid and callers may keep it.
    for (const Binding& b : kBindings)
        if (b.control == control) return &b;
    return nullptr;
}

// This relies on the six radios having consecutive numbers, 12020 to 12025, as do the loops that
// walk the group.
bool isCmosRadio(int control) { return control >= setup::kCmosNothing && control <= setup::kDestroyCmos; }

}  // namespace gui
