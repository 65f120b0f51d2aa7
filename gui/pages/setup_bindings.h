// The Setup page's controls and the option each one stands for: the one table that both the
// page's initialisation and its click handlers walk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace gui {

/// Control numbers of the Setup page (dialog 12000).
namespace setup {
inline constexpr int kProgramAll = 12001;
inline constexpr int kMainBios = 12002;
inline constexpr int kBootBlock = 12003;
inline constexpr int kNvram = 12004;
inline constexpr int kEcBlock = 12005;
inline constexpr int kMeIgnition = 12006;
inline constexpr int kMeEntire = 12007;
inline constexpr int kAllNcb = 12010;
inline constexpr int kNcb1 = 12011;  // to kNcb8
inline constexpr int kNcb8 = 12018;
inline constexpr int kCmosNothing = 12020;
inline constexpr int kCurrentOptimal = 12021;
inline constexpr int kCurrentFailsafe = 12022;
inline constexpr int kRomFileOptimal = 12023;
inline constexpr int kRomFileFailsafe = 12024;
inline constexpr int kDestroyCmos = 12025;
inline constexpr int kNoRomIdCheck = 12026;
inline constexpr int kRestart = 12027;
inline constexpr int kSmbiosTypes = 12028;
inline constexpr int kMac = 12029;
inline constexpr int kSmbiosLabel = 12030;
inline constexpr int kMacLabel = 12031;
inline constexpr int kForceRestart = 12032;
inline constexpr int kFirstControl = 12001;
inline constexpr int kLastControl = 12032;
}  // namespace setup

/// What a control does besides giving or clearing its option.
enum class BindingRule {
    Box,          // a check box: checked gives the option, unchecked clears it
    ProgramAll,   // 12001: sets the block boxes 12002 to 12010
    AllNcb,       // 12010: a box for /K that also sets the NCB boxes 12011 to 12018
    NcbNumber,    // a box for one bit of the /Kn mask
    CmosNothing,  // radio: clears /C and /Ln
    CmosLoad,     // radio: gives /Ln with its mask
    CmosDestroy,  // radio: gives /C, clears /Ln
    Edit,         // an edit field with its label
};

struct Binding {
    int control;
    std::optional<int> slot;     // the option; none for 12001 and "Nothing"
    BindingRule rule;
    std::uint32_t numbers = 0;   // NcbNumber: the /Kn bit; CmosLoad: the /Ln mask
    int label = 0;               // Edit: its label's control
};

/// Every bound control of the page, in control order.
std::span<const Binding> setupBindings();
/// The row of a control; null for a control that is not bound.
const Binding* findBinding(int control);
bool isCmosRadio(int control);

}  // namespace gui
