// How much a line of output weighs: an ordinary message, or the line of an error that ends or
// interrupts the run (the GUI shows those in a message box).
#pragma once

namespace base {

enum class Severity { Info, Error };

}  // namespace base
