// The BIOS's default options: the default-configuration request before the password check
// (the console's validation stage and the dialog's Flash action send it).
#pragma once

namespace update {

struct Session;

/// Tells the BIOS the options given and refused and adds the defaults it answers. An option
/// a rule of the command line withdrew is never added. Nothing when the BIOS answers no
/// request frames.
void applyBiosDefaults(Session& session);

}  // namespace update
