// The property sheet of the main dialog and its three pages. The pages show their controls
// and keep what the dialog set on them until their windows exist (a page's window is made
// when it is first shown).
#pragma once

#include <windows.h>

#include <prsht.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/dialog_view.h"
#include "gui/pages/information_page.h"
#include "gui/pages/progress_page_model.h"
#include "gui/pages/progress_page_view.h"
#include "gui/pages/setup_page_model.h"
#include "gui/pages/win32_page_controls.h"
#include "gui/window.h"

namespace update {
struct Session;
}

namespace gui {

/// A page: its resource, and the texts, checks and enabled states set on it.
class COrbPropertyPage : public Dialog {
public:
    COrbPropertyPage(core::Session& session, int resource) : Dialog(session), resource_(resource) {}
    int resource() const { return resource_; }
    PROPSHEETPAGEW descriptor();

    void setControlText(int control, const std::string& value);
    void setControlCheck(int control, bool checked);
    void setControlEnabled(int control, bool enabled);
    bool controlChecked(int control) const;
    bool controlEnabled(int control) const;
    std::string controlText(int control) const;

protected:
    bool onInitDialog() override;

private:
    int resource_;
    std::map<int, std::string> texts_;
    std::map<int, bool> checks_;
    std::map<int, bool> enabled_;
};

/// Information (11000): what the system and the chosen ROM file are.
class COrbPropertyPage1 : public COrbPropertyPage {
public:
    explicit COrbPropertyPage1(update::Session& session);
    /// The tooltips of the fields; once the sheet is placed (tools added earlier are lost).
    void addTooltips();
    /// What brings this page to the front of the sheet (showFileInformation asks for it).
    void setShowPage(std::function<void()> showPage) { showPage_ = std::move(showPage); }
    /// The page's fields and tooltips; null until the page's window exists.
    Win32InformationView* view() { return view_.get(); }

protected:
    bool onInitDialog() override;
    void onDestroy() override;

private:
    update::Session& session_;
    std::function<void()> showPage_;
    OwnedWindow tooltip_;
    std::unique_ptr<Win32InformationView> view_;
};

/// Setup (12000): a view of the option table. Every click and edit goes to the page model,
/// which gives or clears the options; the Flash action reads the options.
class COrbPropertyPage2 : public COrbPropertyPage, public SetupHost {
public:
    COrbPropertyPage2(update::Session& session, std::function<void()> restartChoiceChanged,
                      std::function<void(bool)> enableFlash);
    /// The page model; null until the page's window exists.
    SetupPageModel* model() { return model_.get(); }
    /// The tooltips of the page's controls; once the sheet is placed.
    void addTooltips();

protected:
    bool onInitDialog() override;
    void onDestroy() override;
    void onCommand(int control, int notification, HWND from) override;

public:
    // SetupHost
    void enableFlash(bool enabled) override;
    void clearFlashStarted() override;

private:

    update::Session& session_;
    std::function<void()> restartChoiceChanged_;
    std::function<void(bool)> enableFlash_;
    std::unique_ptr<Win32SetupControls> controls_;
    std::unique_ptr<SetupPageModel> model_;
    CHexEdit mac_;
    OwnedWindow tooltip_;
    std::vector<std::wstring> tipTexts_;  // the tooltip control keeps pointers to them
    bool handling_ = false;  // a handler runs: the notifications its own changes send are its own
};

/// Progress (13000): the BIOS map, the stage and the address of the operation running, the
/// legend.
class COrbPropertyPage3 : public COrbPropertyPage {
public:
    explicit COrbPropertyPage3(update::Session& session);
    /// The map, once the flash size is known and the page's window exists.
    void buildMap();
    void resetMap(std::uint32_t colour);
    void setStatus(const std::string& label, const std::string& name);
    void setMeWriting(bool writing);
    GuiProgressRoutines& routines() { return routines_; }
    ProgressPageModel* model() { return model_.get(); }

protected:
    bool onInitDialog() override;
    void onDestroy() override;

private:
    update::Session& session_;
    std::unique_ptr<ProgressPageView> view_;
    std::unique_ptr<ProgressPageModel> model_;
    GuiProgressRoutines routines_;
};

/// The sheet, a child window of the main dialog: all three pages, or only Progress when the
/// dialog flashes by itself.
class COrbPropertySheet {
public:
    COrbPropertySheet(update::Session& session, bool autoFlash, std::function<void()> restartChoiceChanged,
                      std::function<void(bool)> enableFlash);
    /// Creates the sheet as a child of the dialog at the rectangle given in its client
    /// coordinates; false when it could not be created.
    bool create(HWND parent, POINT topLeft);
    HWND window() const { return window_.get(); }
    void show(Page page);

    COrbPropertyPage1* information() { return information_.get(); }
    COrbPropertyPage2* setup() { return setup_.get(); }
    COrbPropertyPage3* progressPage() { return progress_.get(); }

private:
    std::unique_ptr<COrbPropertyPage1> information_;
    std::unique_ptr<COrbPropertyPage2> setup_;
    std::unique_ptr<COrbPropertyPage3> progress_;
    std::vector<COrbPropertyPage*> pages_;  // in tab order; not owned
    std::wstring caption_;
    OwnedWindow window_;
};

}  // namespace gui
