// What an operation does to the blocks it reports: the four GUI progress routines and the
// legend colours are one each.
#pragma once

namespace gui {

enum class ProgressKind : int { Read = 1, Erase = 2, Program = 3, Verify = 4 };

}  // namespace gui
