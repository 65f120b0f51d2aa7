// The property sheet and its pages.
#include "gui/orb_pages.h"

#include <commctrl.h>


#include "core/output.h"
#include "gui/dialog_ids.h"
#include "rom/rom_id.h"
#include "update/session.h"

namespace gui {
namespace {

/// What the Information page's system fields show.
SystemFacts systemFacts(const update::Session& session) {
    const platform::FlashState& flash = session.flash;
    SystemFacts facts;
    OSVERSIONINFOA version{};
    // GetVersionExA requires the size to be filled in beforehand. If the call fails, osName keeps
    // its default.
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version))
        facts.osName = osName(version.dwPlatformId, version.dwMajorVersion, version.dwMinorVersion, session.language);
    facts.chipsetName = flash.partName;
    facts.flashSize = flash.flashSize;
    facts.bootBlockSize = flash.bootBlockSize;
    facts.nvramSize = flash.nvramSize;
    // texts the BIOS keeps in its image count only when printable (an erased area is none)
    auto printable = [](const std::string& text) {
        // Accepts 0x20 to 0x7E. An erased byte 0xFF fails whether char is signed (-1, below 0x20)
        // or unsigned (255, above 0x7E). An empty text passes.
        for (char c : text)
            if (c < 0x20 || c > 0x7E) return false;
        return true;
    };
    if (printable(flash.coreVersion)) facts.coreVersion = flash.coreVersion;
    if (printable(flash.biosDate)) facts.releaseDate = flash.biosDate;
    // The ROM ID may be absent, in which case the field shows the unknown text in the session's
    // language.
    facts.systemRomId =
        flash.systemRomId ? std::string(rom::romIdText(*flash.systemRomId)) : std::string(unknownText(session.language));
    return facts;
}

/// Turns the sheet's popup template into a child control's before the sheet is created.
int CALLBACK sheetCallback(HWND, UINT message, LPARAM lParam) {
    // PSCB_PRECREATE is the one notification that passes the dialog template in memory, before the
    // window is made from it. Others are left alone.
    if (message != PSCB_PRECREATE || lParam == 0) return 0;
    constexpr DWORD kRemoved = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_DLGFRAME;
    constexpr DWORD kAdded = WS_CHILD | WS_VISIBLE | WS_TABSTOP | DS_CONTROL;
    auto* words = reinterpret_cast<WORD*>(lParam);
    // The second word tells the two layouts apart. In the extended one it is the signature 0xFFFF;
    // in the plain one it is the upper half of the style, where a real style does not have every
    // bit set.
    if (words[1] == 0xFFFF) {
        // DLGTEMPLATEEX: version, signature, help id, extended style, style
        auto* exStyle = reinterpret_cast<DWORD*>(words + 4);
        // Six words in is byte 12: version and signature take 4 bytes, the help id 4 and the
        // extended style 4.
        auto* style = reinterpret_cast<DWORD*>(words + 6);
        *style = (*style & ~kRemoved) | kAdded;
        *exStyle |= WS_EX_CONTROLPARENT;
    } else {
        auto* dialogTemplate = reinterpret_cast<DLGTEMPLATE*>(lParam);
        dialogTemplate->style = (dialogTemplate->style & ~kRemoved) | kAdded;
        // WS_EX_CONTROLPARENT lets Tab move from the dialog's own controls into those nested in
        // the sheet.
        dialogTemplate->dwExtendedStyle |= WS_EX_CONTROLPARENT;
    }
    return 0;
}

}  // namespace

// ---- a page ----

PROPSHEETPAGEW COrbPropertyPage::descriptor() {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.hInstance = GetModuleHandleW(nullptr);
    page.pszTemplate = MAKEINTRESOURCEW(resource_);
    page.pfnDlgProc = pageTrampoline;
    // The page's own address travels with the descriptor so that the shared dialog procedure can
    // find its object. The page must therefore stay at this address for as long as the sheet uses
    // it.
    page.lParam = reinterpret_cast<LPARAM>(this);
    return page;
}

void COrbPropertyPage::setControlText(int control, const std::string& value) {
    // The value is recorded even when there is no window yet, and onInitDialog replays it later.
    // This lets callers fill a page before the sheet has created it; the check and enable setters
    // work the same way.
    texts_[control] = value;
    if (window_) setText(item(control), value);
}

void COrbPropertyPage::setControlCheck(int control, bool checked) {
    checks_[control] = checked;
    if (window_) setChecked(item(control), checked);
}

void COrbPropertyPage::setControlEnabled(int control, bool enabled) {
    enabled_[control] = enabled;
    if (window_) enable(item(control), enabled);
}

bool COrbPropertyPage::controlChecked(int control) const {
    // Once the window exists the control itself is asked, because the user may have changed it
    // since the last recorded value. A control missing from the page reads as unchecked.
    if (window_) return item(control) && isChecked(item(control));
    auto it = checks_.find(control);
    return it != checks_.end() && it->second;
}

bool COrbPropertyPage::controlEnabled(int control) const {
    if (window_) return item(control) && IsWindowEnabled(item(control));
    auto it = enabled_.find(control);
    // A control nobody has recorded counts as enabled, whereas an unrecorded check box counts as
    // unchecked.
    return it == enabled_.end() || it->second;
}

std::string COrbPropertyPage::controlText(int control) const {
    if (window_) return item(control) ? text(item(control)) : std::string();
    auto it = texts_.find(control);
    return it == texts_.end() ? std::string() : it->second;
}

bool COrbPropertyPage::onInitDialog() {
    // Replays everything recorded before the window existed. Derived pages call this first, before
    // they build their views and models.
    for (const auto& [control, value] : texts_) setText(item(control), value);
    for (const auto& [control, checked] : checks_) setChecked(item(control), checked);
    for (const auto& [control, enabled] : enabled_) enable(item(control), enabled);
    return true;
}

// ---- Information ----

COrbPropertyPage1::COrbPropertyPage1(update::Session& session)
    : COrbPropertyPage(session, IDD_INFORMATION_PAGE), session_(session) {
    const SystemFieldTexts fields = systemFieldTexts(systemFacts(session), session.language);
    for (int i = 0; i < 8; ++i) setControlText(information_page::kOs + i, fields.texts[i]);
    setControlText(information_page::kInputRomFile, std::string(unknownText(session.language)));
    setControlText(information_page::kFileRomId, std::string(unknownText(session.language)));
}

bool COrbPropertyPage1::onInitDialog() {
    COrbPropertyPage::onInitDialog();
    // Created before the view, which is given its handle.
    tooltip_ = OwnedWindow(CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                                           nullptr, GetModuleHandleW(nullptr), nullptr));
    view_ = std::make_unique<Win32InformationView>(window_, tooltip_.get(), [this] {
        // The callback is set by the sheet after construction, so it is tested before use.
        if (showPage_) showPage_();
    });
    return true;
}

void COrbPropertyPage1::addTooltips() {
    if (view_) view_->addTooltips(session_.language);
}

void COrbPropertyPage1::onDestroy() {
    // The view goes first because it was given the tooltip's handle.
    view_.reset();
    tooltip_.reset();
}

// ---- Setup ----

COrbPropertyPage2::COrbPropertyPage2(update::Session& session, std::function<void()> restartChoiceChanged,
                                     std::function<void(bool)> enableFlash)
    : COrbPropertyPage(session, IDD_SETUP_PAGE),
      session_(session),
      restartChoiceChanged_(std::move(restartChoiceChanged)),
      enableFlash_(std::move(enableFlash)) {}

bool COrbPropertyPage2::onInitDialog() {
    // Notifications raised while the recorded values are replayed find model_ still null, so
    // onCommand drops them.
    COrbPropertyPage::onInitDialog();
    controls_ = std::make_unique<Win32SetupControls>(window_);
    // The model works through the controls object, which therefore has to exist first. This page
    // is passed as well and receives the model's enableFlash and clearFlashStarted calls.
    model_ = std::make_unique<SetupPageModel>(session_.options, *controls_, *this);
    // The facts are filled in before initialise runs, so the model starts with what this system
    // supports.
    SetupFacts& facts = model_->facts();
    facts.cmosDefaultsSupported = session_.flash.cmosDefaultsSupported;
    facts.ecRecordPresent = session_.flash.ecPresent;
    const std::uint8_t me = session_.update.me.capabilities;
    // Each bit is tested separately: a capabilities value of 0x02 gives entire support without
    // ignition, and 0x03 gives both.
    facts.meIgnitionSupported = (me & 0x01) != 0;
    facts.meEntireSupported = (me & 0x02) != 0;
    mac_.attach(item(setup::kMac), [this] {
        // handling_ blocks re-entry. The model may change controls while it handles an event, and
        // the notifications this raises would otherwise call it again from within itself.
        if (!model_ || handling_) return;
        handling_ = true;
        model_->onMacCharacter();
        handling_ = false;
    });
    // The same guard covers initialisation, when the model sets controls that can notify the page.
    handling_ = true;
    model_->initialise();
    handling_ = false;
    return true;
}

void COrbPropertyPage2::addTooltips() {
    if (!window_ || tooltip_.get()) return;
    tooltip_ = OwnedWindow(CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                                           nullptr, GetModuleHandleW(nullptr), nullptr));
    HWND tooltip = tooltip_.get();
    if (!tooltip) return;
    SendMessageW(tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(0x7FFF, 0));
    SendMessageW(tooltip, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(0, 0));
    tipTexts_.assign(setup::kLastControl - setup::kFirstControl + 1, std::wstring());
    for (int control = setup::kFirstControl; control <= setup::kLastControl; ++control) {
        HWND field = item(control);
        const auto tip = tooltipText(control, session_.language);
        if (!field || !tip) continue;
        std::wstring& text = tipTexts_[static_cast<std::size_t>(control - setup::kFirstControl)];
        text = widen(std::string(*tip));
        // a tool over the control's rectangle of the page: the page has the mouse messages over
        // a disabled control
        TTTOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;  // the common controls without a manifest refuse the larger record
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = window_;
        tool.uId = static_cast<UINT_PTR>(control);
        GetWindowRect(field, &tool.rect);
        MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&tool.rect), 2);
        tool.lpszText = text.data();
        SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        // an enabled button or edit takes the mouse messages itself, so it is a tool of its own
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.uId = reinterpret_cast<UINT_PTR>(field);
        SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    SendMessageW(tooltip, TTM_ACTIVATE, TRUE, 0);
}

void COrbPropertyPage2::onDestroy() {
    tooltip_.reset();
    // The model holds a reference to the controls object, so it must be destroyed first.
    model_.reset();
    controls_.reset();
}

void COrbPropertyPage2::onCommand(int control, int notification, HWND) {
    if (!model_ || handling_) return;
    handling_ = true;
    // Only bound controls that are not edit fields react to clicks. The two edit fields are
    // followed through EN_UPDATE, which comes before the changed text is drawn.
    if (notification == BN_CLICKED && findBinding(control) && findBinding(control)->rule != BindingRule::Edit)
        model_->onClicked(control);
    else if (notification == EN_UPDATE && control == setup::kMac)
        model_->onMacUpdate();
    else if (notification == EN_UPDATE && control == setup::kSmbiosTypes)
        model_->onSmbiosUpdate();
    handling_ = false;
}

void COrbPropertyPage2::enableFlash(bool enabled) {
    if (enableFlash_) enableFlash_(enabled);
}

void COrbPropertyPage2::clearFlashStarted() {
    // Leads to the dialog's restartChoiceChanged, so that Exit does not restart until another
    // Flash action has passed its checks.
    if (restartChoiceChanged_) restartChoiceChanged_();
}

// ---- Progress ----

COrbPropertyPage3::COrbPropertyPage3(update::Session& session) : COrbPropertyPage(session, IDD_PROGRESS_PAGE), session_(session) {
    routines_.setLanguage(session.language);
}

bool COrbPropertyPage3::onInitDialog() {
    COrbPropertyPage::onInitDialog();
    view_ = std::make_unique<ProgressPageView>(window_);
    model_ = std::make_unique<ProgressPageModel>(*view_, session_.language);
    // From here on the progress routines draw through this model, so the registration must end
    // before the model does.
    routines_.registerPage(model_.get());
    buildMap();
    return true;
}

void COrbPropertyPage3::onDestroy() {
    // Unregistered first, so that the routines never hold a pointer to a destroyed model.
    routines_.registerPage(nullptr);
    model_.reset();
    view_.reset();
}

void COrbPropertyPage3::buildMap() {
    // Safe to call repeatedly: the map is built once, and only when the flash size is known. With
    // a size of zero nothing happens, and resetMap tries again later.
    if (!model_ || model_->mapBuilt() || session_.flash.flashSize == 0) return;
    MapFacts facts;
    facts.flashSize = session_.flash.flashSize;
    facts.meCapable = session_.update.me.capabilities != 0;
    facts.meInclusiveSize = session_.update.me.ignitionValues[0] + session_.update.me.ignitionValues[1];
    model_->buildMap(facts, view_->mapGroupBox());
}

void COrbPropertyPage3::resetMap(std::uint32_t colour) {
    buildMap();
    // The keep marker is translated into the model's own. Any other colour is widened without a
    // sign, so 0xFF000000 becomes 4278190080 and not a negative number.
    if (model_) model_->resetMap(colour == kKeepColour ? ProgressPageModel::kKeepBrush : std::int64_t{colour});
}

void COrbPropertyPage3::setStatus(const std::string& label, const std::string& name) {
    if (model_) model_->setStatus(label, name);
}

void COrbPropertyPage3::setMeWriting(bool writing) {
    if (model_) model_->setMeWriting(writing);
}

// ---- the sheet ----

COrbPropertySheet::COrbPropertySheet(update::Session& session, bool autoFlash, std::function<void()> restartChoiceChanged,
                                     std::function<void(bool)> enableFlash) {
    // An automatic flash gets the Progress page alone. Otherwise the order is Information 0, Setup
    // 1, Progress 2. pages_ holds plain pointers; the unique pointers own the pages.
    if (!autoFlash) {
        information_ = std::make_unique<COrbPropertyPage1>(session);
        information_->setShowPage([this] { show(Page::Information); });
        setup_ = std::make_unique<COrbPropertyPage2>(session, std::move(restartChoiceChanged), std::move(enableFlash));
        pages_.push_back(information_.get());
        pages_.push_back(setup_.get());
    }
    progress_ = std::make_unique<COrbPropertyPage3>(session);
    pages_.push_back(progress_.get());
    wchar_t caption[64] = L"Property Sheet";
    LoadStringW(GetModuleHandleW(nullptr), IDS_SHEET_CAPTION, caption, 64);
    caption_ = caption;
}

bool COrbPropertySheet::create(HWND parent, POINT topLeft) {
    std::vector<PROPSHEETPAGEW> descriptors;
    // Descriptors follow the order of pages_, so a position in pages_ is also the page index that
    // show passes to the sheet.
    for (COrbPropertyPage* page : pages_) descriptors.push_back(page->descriptor());
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
    // PSH_MODELESS makes the call return the sheet's window instead of waiting for it to close,
    // and PSH_USECALLBACK is needed for sheetCallback to run at all.
    header.dwFlags = PSH_MODELESS | PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_USECALLBACK;
    header.hwndParent = parent;
    header.hInstance = GetModuleHandleW(nullptr);
    header.pszCaption = caption_.c_str();
    header.nPages = static_cast<UINT>(descriptors.size());
    header.ppsp = descriptors.data();
    header.pfnCallback = sheetCallback;
    const INT_PTR created = PropertySheetW(&header);
    if (created <= 0) return false;
    window_ = OwnedWindow(reinterpret_cast<HWND>(created));
    HWND sheet = window_.get();
    SetWindowLongPtrW(sheet, GWL_EXSTYLE, GetWindowLongPtrW(sheet, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    SetWindowLongPtrW(sheet, GWL_STYLE, GetWindowLongPtrW(sheet, GWL_STYLE) | WS_TABSTOP);
    // a sheet inside a dialog has no buttons of its own: the dialog's are its buttons
    RECT tab{};
    HWND tabControl = PropSheet_GetTabControl(sheet);
    GetWindowRect(tabControl, &tab);
    MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&tab), 2);
    for (int button : {IDOK, IDCANCEL, IDHELP, 0x3021 /* Apply */}) {
        if (HWND control = GetDlgItem(sheet, button)) ShowWindow(control, SW_HIDE);
    }
    RECT client{};
    GetWindowRect(sheet, &client);
    // The width is kept, but the height ends 4 pixels below the tab control, which cuts off the
    // row of hidden buttons: a tab bottom of 300 gives a height of 304.
    SetWindowPos(sheet, nullptr, topLeft.x, topLeft.y, client.right - client.left, tab.bottom + 4,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // every page's window now, so that the pages hold their state from the start: the Flash
    // action reads the options the Setup page set, and the routines draw on the Progress page
    for (int i = static_cast<int>(pages_.size()) - 1; i >= 0; --i) PropSheet_SetCurSel(sheet, nullptr, i);
    // The loop above ran from the last page to the first, selecting 2, 1 and 0, so the first page
    // is the one in front when the sheet is shown.
    ShowWindow(sheet, SW_SHOW);
    // tooltips added before the sheet is placed do not show
    if (information_) information_->addTooltips();
    if (setup_) setup_->addTooltips();
    return true;
}

void COrbPropertySheet::show(Page page) {
    // Information and Setup are null in an automatic flash. As pages_ never contains null, asking
    // for one of them then matches nothing and the current page stays.
    COrbPropertyPage* wanted = page == Page::Information ? static_cast<COrbPropertyPage*>(information_.get())
                               : page == Page::Setup    ? static_cast<COrbPropertyPage*>(setup_.get())
                                                        : static_cast<COrbPropertyPage*>(progress_.get());
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i] == wanted) PropSheet_SetCurSel(window_.get(), nullptr, static_cast<int>(i));
}

}  // namespace gui
