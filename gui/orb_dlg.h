// The main dialog (resource 10100): the Win32 side of MainDialog. It routes the buttons, the
// timer and the power and session messages to the decisions and shows what they set.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "gui/dialog_view.h"
#include "gui/main_dialog.h"
#include "gui/orb_pages.h"
#include "gui/pages/gui_progress.h"
#include "gui/window.h"

namespace update {
struct Session;
}

namespace gui {

class COrbDlg : public Dialog, public DialogView {
public:
    explicit COrbDlg(update::Session& session);
    ~COrbDlg() override;

    /// Dispatches the pending messages (the flash passes call it at the start of each pass).
    void pumpMessages();
    /// The decisions behind the windows (the CMOS-layout question goes to them).
    MainDialog& logic() { return logic_; }

    // DialogView
    void setTitle(const std::string& title) override;
    void enableButton(Button button, bool enabled) override;
    bool buttonEnabled(Button button) override;
    std::optional<std::string> chooseRomFile() override;
    std::optional<std::string> chooseSaveFile() override;
    void setField(int control, const std::string& text) override;
    bool setupChecked(int control) override;
    void setSetupCheck(int control, bool checked) override;
    void setSetupEnabled(int control, bool enabled) override;
    std::string macText() override;
    void showPage(Page page) override;
    bool showLoadedFile(const LoadedFile& file) override;
    void resetMap(std::uint32_t colour) override;
    void setStatus(const std::string& label, const std::string& name) override;
    void setMeWriting(bool writing) override;
    platform::FlashProgress* progress(ProgressKind kind) override;
    void refresh() override;
    int runModelessDialog(int resource) override;
    bool enterPassword(update::SecretText& typed) override;
    void postClick(Button button) override;
    void killTimer() override;
    void closeDialog() override;
    void setShutdownBlockReason(bool set) override;

protected:
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool onInitDialog() override;
    void onCommand(int control, int notification, HWND from) override;
    void onTimer(UINT_PTR timer) override;
    void onDestroy() override;

private:
    update::Session& session_;
    MainDialog logic_;
    std::unique_ptr<COrbPropertySheet> sheet_;
    /// The routines progress() hands out, by kind (index: the kind's value).
    std::array<GuiProgress, 5> progress_;
    bool timerRunning_ = false;
};

}  // namespace gui
