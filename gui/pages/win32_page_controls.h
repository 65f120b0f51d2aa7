// The Setup and Information pages' Win32 side: the Setup page's controls as SetupControls, the
// MAC field's hexadecimal edit (CHexEdit) and the Information page's fields and tooltips.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/language.h"
#include "gui/pages/information_page.h"
#include "gui/pages/setup_page_model.h"

namespace gui {

/// A window's text as UTF-8.
std::string windowTextUtf8(HWND window);

/// The controls of a Setup page dialog, by their numbers.
class Win32SetupControls : public SetupControls {
public:
    explicit Win32SetupControls(HWND page) : page_(page) {}  // not owned
    bool exists(int control) const override;
    bool isChecked(int control) const override;
    void setChecked(int control, bool checked) override;
    bool isEnabled(int control) const override;
    void setEnabled(int control, bool enabled) override;
    void setVisible(int control, bool visible) override;
    std::string text(int control) const override;
    void setText(int control, std::string_view text) override;
    void setTextLimit(int control, int characters) override;
    void restoreText(int control, std::string_view text) override;
    void beep() override;

private:
    HWND item(int control) const { return GetDlgItem(page_, control); }
    HWND page_;
};

/// The MAC field: after the edit took a typed character, afterCharacter runs (the page's
/// SetupPageModel::onMacCharacter), which keeps or refuses the new text.
class CHexEdit {
public:
    CHexEdit() = default;
    ~CHexEdit();
    CHexEdit(const CHexEdit&) = delete;
    CHexEdit& operator=(const CHexEdit&) = delete;

    bool attach(HWND edit, std::function<void()> afterCharacter);
    HWND window() const { return edit_; }

private:
    static LRESULT CALLBACK subclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void detach();

    HWND edit_ = nullptr;
    WNDPROC original_ = nullptr;
    std::function<void()> afterCharacter_;
};

/// The Information page's fields and its tooltip control (tools numbered by the field).
class Win32InformationView : public InformationView {
public:
    /// tooltip: the page's tooltip control, or null; showPage: brings the page to the front.
    Win32InformationView(HWND page, HWND tooltip, std::function<void()> showPage)
        : page_(page), tooltip_(tooltip), showPage_(std::move(showPage)) {}
    /// Adds a tool over every field 11001 to 11010 with its tooltip text.
    void addTooltips(base::Language language);
    void setField(int control, std::string_view text) override;
    void setTooltip(int control, std::string_view text) override;
    void showPage() override {
        if (showPage_) showPage_();
    }

private:
    HWND page_;     // not owned
    HWND tooltip_;  // not owned
    std::function<void()> showPage_;
    std::wstring tipText_[information_page::kFieldCount];  // the tooltip keeps a pointer to its text
};

}  // namespace gui
