// Hands the flash operations' progress calls to the GUI progress routines, with the region the
// operation started on.
#include "gui/pages/gui_progress.h"

namespace gui {

void GuiProgress::start(std::string_view region, std::uint32_t base) {
    region_ = std::string(region);
    if (routines_) routines_->report(kind_, region_, kProgressStart, base, 0);
}

void GuiProgress::step(std::uint32_t position, std::uint32_t total, std::uint32_t length) {
    if (routines_) routines_->report(kind_, region_, position, total, length);
}

void GuiProgress::skip(std::uint32_t position, std::uint32_t, std::uint32_t length) {
    if (routines_) routines_->reportSkipped(kind_, region_, position, length);
}

void GuiProgress::done(std::uint32_t total) {
    if (routines_) routines_->report(kind_, region_, kProgressDone, total, 0);
}

}  // namespace gui
