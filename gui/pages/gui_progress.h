// The GUI progress routines in the form the flash operations take a progress routine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gui/pages/progress_page_model.h"
#include "platform/flash_calls.h"

namespace gui {

/// The progress routine of one kind for the save, program, verify and ME operations in GUI
/// mode: each call goes to the routines' report with the region the operation started on.
/// Without routines (no Progress page yet) it does nothing.
class GuiProgress final : public platform::FlashProgress {
public:
    GuiProgress() = default;
    GuiProgress(GuiProgressRoutines* routines, ProgressKind kind) : routines_(routines), kind_(kind) {}  // not owned

    void start(std::string_view region, std::uint32_t base) override;
    void step(std::uint32_t position, std::uint32_t total, std::uint32_t length) override;
    void done(std::uint32_t total) override;
    void skip(std::uint32_t position, std::uint32_t total, std::uint32_t length) override;

private:
    GuiProgressRoutines* routines_ = nullptr;  // not owned
    ProgressKind kind_ = ProgressKind::Read;
    std::string region_;
};

}  // namespace gui
