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
#include "gui/window.h"

namespace update {
struct Session;
}

namespace gui {

/// A page: its resource, and the texts, checks and enabled states set on it.
class COrbPropertyPage : public Dialog {
public:
    explicit COrbPropertyPage(int resource) : resource_(resource) {}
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
};

/// Setup (12000): what to program and what to do around it. A click on a box bound to one
/// option gives or clears it.
class COrbPropertyPage2 : public COrbPropertyPage {
public:
    COrbPropertyPage2(update::Session& session, std::function<void()> restartChoiceChanged);

protected:
    void onCommand(int control, int notification, HWND from) override;

private:
    update::Session& session_;
    std::function<void()> restartChoiceChanged_;
};

/// Progress (13000): the stage and the address of the operation running, the legend.
class COrbPropertyPage3 : public COrbPropertyPage {
public:
    explicit COrbPropertyPage3(update::Session& session);
    /// One of the GUI progress routines.
    void progress(ProgressKind kind, std::uint32_t position, std::uint32_t value, std::uint32_t length);
    void setStatus(const std::string& label, const std::string& name);

protected:
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    update::Session& session_;
    std::uint32_t mapBase_ = 0;
};

/// The sheet, a child window of the main dialog: all three pages, or only Progress when the
/// dialog flashes by itself.
class COrbPropertySheet {
public:
    COrbPropertySheet(update::Session& session, bool autoFlash, std::function<void()> restartChoiceChanged);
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
