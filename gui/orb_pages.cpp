// The property sheet and its pages.
#include "gui/orb_pages.h"

#include <commctrl.h>

#include <cstdio>

#include "core/output.h"
#include "gui/dialog_ids.h"
#include "options/slots.h"
#include "update/session.h"

namespace gui {
namespace {

namespace slot = options::slot;

bool chinese(const update::Session& session) { return session.language == base::Language::SimplifiedChinese; }

std::string unknown(const update::Session& session) { return chinese(session) ? "未知" : "Unknown"; }

std::string bytes(std::uint32_t count) { return std::to_string(count) + " bytes"; }

/// A text the BIOS keeps in its image, shown only when it is printable ASCII (an erased or
/// foreign area is no date).
bool printable(const std::string& text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

/// The Setup page's boxes that stand for one option each.
struct BoxBinding {
    int control;
    int option;
};
constexpr BoxBinding kBoxes[] = {
    {IDC_SETUP_MAIN_BIOS, slot::kMainBios},       {IDC_SETUP_BOOT_BLOCK, slot::kBootBlock},
    {IDC_SETUP_NVRAM, slot::kNvram},              {IDC_SETUP_EC_BLOCK, slot::kEcBlock},
    {IDC_SETUP_NO_ROM_ID_CHECK, slot::kNoRomIdCheck}, {IDC_SETUP_RESTART, slot::kReboot},
    {IDC_SETUP_FORCE_RESTART, slot::kForceReboot},
};

/// The legend's colours (COLORREF, blue in the high byte): read, erase, program, verify.
COLORREF legendColour(int control) {
    switch (control) {
    case IDC_LEGEND_READ: return 0xFFDCBE;
    case IDC_LEGEND_ERASE: return 0xFFFFFF;
    case IDC_LEGEND_PROGRAM: return 0x0000FF;
    default: return 0x00FF00;
    }
}

/// Turns the sheet's popup template into a child control's before the sheet is created.
int CALLBACK sheetCallback(HWND, UINT message, LPARAM lParam) {
    if (message != PSCB_PRECREATE || lParam == 0) return 0;
    constexpr DWORD kRemoved = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_DLGFRAME;
    constexpr DWORD kAdded = WS_CHILD | WS_VISIBLE | WS_TABSTOP | DS_CONTROL;
    auto* words = reinterpret_cast<WORD*>(lParam);
    if (words[1] == 0xFFFF) {
        // DLGTEMPLATEEX: version, signature, help id, extended style, style
        auto* exStyle = reinterpret_cast<DWORD*>(words + 4);
        auto* style = reinterpret_cast<DWORD*>(words + 6);
        *style = (*style & ~kRemoved) | kAdded;
        *exStyle |= WS_EX_CONTROLPARENT;
    } else {
        auto* dialogTemplate = reinterpret_cast<DLGTEMPLATE*>(lParam);
        dialogTemplate->style = (dialogTemplate->style & ~kRemoved) | kAdded;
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
    page.lParam = reinterpret_cast<LPARAM>(this);
    return page;
}

void COrbPropertyPage::setControlText(int control, const std::string& value) {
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
    if (window_) return item(control) && isChecked(item(control));
    auto it = checks_.find(control);
    return it != checks_.end() && it->second;
}

bool COrbPropertyPage::controlEnabled(int control) const {
    if (window_) return item(control) && IsWindowEnabled(item(control));
    auto it = enabled_.find(control);
    return it == enabled_.end() || it->second;
}

std::string COrbPropertyPage::controlText(int control) const {
    if (window_) return item(control) ? text(item(control)) : std::string();
    auto it = texts_.find(control);
    return it == texts_.end() ? std::string() : it->second;
}

bool COrbPropertyPage::onInitDialog() {
    for (const auto& [control, value] : texts_) setText(item(control), value);
    for (const auto& [control, checked] : checks_) setChecked(item(control), checked);
    for (const auto& [control, enabled] : enabled_) enable(item(control), enabled);
    return true;
}

// ---- Information ----

COrbPropertyPage1::COrbPropertyPage1(update::Session& session) : COrbPropertyPage(IDD_INFORMATION_PAGE) {
    const platform::FlashState& flash = session.flash;
    for (int field = IDC_INFO_OS; field <= IDC_INFO_FILE_ROM_ID; ++field) setControlText(field, unknown(session));
    if (!flash.partName.empty()) setControlText(IDC_INFO_CHIP, flash.partName);
    setControlText(IDC_INFO_BIOS_SIZE, bytes(flash.flashSize));
    setControlText(IDC_INFO_BOOT_BLOCK_SIZE, bytes(flash.bootBlockSize));
    setControlText(IDC_INFO_NVRAM_SIZE, bytes(flash.nvramSize));
    if (flash.coreVersion.size() > 3 && printable(flash.coreVersion)) setControlText(IDC_INFO_CORE_VERSION, flash.coreVersion);
    if (flash.biosDate.size() > 7 && printable(flash.biosDate)) setControlText(IDC_INFO_RELEASE_DATE, flash.biosDate);
    if (flash.systemRomId) setControlText(IDC_INFO_SYSTEM_ROM_ID, std::string(rom::romIdText(*flash.systemRomId)));
}

// ---- Setup ----

COrbPropertyPage2::COrbPropertyPage2(update::Session& session, std::function<void()> restartChoiceChanged)
    : COrbPropertyPage(IDD_SETUP_PAGE), session_(session), restartChoiceChanged_(std::move(restartChoiceChanged)) {
    setControlCheck(IDC_SETUP_CMOS_NOTHING, true);
    const options::OptionTable& table = session.options.table;
    for (const BoxBinding& box : kBoxes) {
        if (table.isGiven(box.option)) setControlCheck(box.control, true);
        if (!table.isAllowed(box.option)) setControlEnabled(box.control, false);
    }
}

void COrbPropertyPage2::onCommand(int control, int notification, HWND) {
    if (notification != BN_CLICKED) return;
    options::OptionTable& table = session_.options.table;
    for (const BoxBinding& box : kBoxes) {
        if (box.control != control || !table.isAllowed(box.option)) continue;
        const bool checked = controlChecked(control);
        if (checked)
            table.markGiven(box.option);
        else
            table.forget(box.option);
        if (control == IDC_SETUP_RESTART || control == IDC_SETUP_FORCE_RESTART) {
            // the two restart boxes exclude each other
            const int other = control == IDC_SETUP_RESTART ? IDC_SETUP_FORCE_RESTART : IDC_SETUP_RESTART;
            if (checked) {
                setControlCheck(other, false);
                table.forget(other == IDC_SETUP_RESTART ? slot::kReboot : slot::kForceReboot);
            }
            if (restartChoiceChanged_) restartChoiceChanged_();
        }
    }
}

// ---- Progress ----

COrbPropertyPage3::COrbPropertyPage3(update::Session& session) : COrbPropertyPage(IDD_PROGRESS_PAGE), session_(session) {
    setControlText(IDC_PROGRESS_ADDRESS, "0");
    setControlText(IDC_PROGRESS_STAGE, chinese(session) ? "无" : "None");
}

void COrbPropertyPage3::setStatus(const std::string& label, const std::string& name) {
    const std::string wanted = label + name;
    const std::string shown = controlText(IDC_PROGRESS_STAGE);
    if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, widen(wanted).c_str(), -1, widen(shown).c_str(), -1) !=
        CSTR_EQUAL)
        setControlText(IDC_PROGRESS_STAGE, wanted);
}

void COrbPropertyPage3::progress(ProgressKind kind, std::uint32_t position, std::uint32_t value, std::uint32_t) {
    static constexpr const char* kLabels[] = {"Reading ", "Erasing ", "Programming ", "Verifying "};
    static constexpr const char* kChineseLabels[] = {"正在读取", "正在擦除", "正在写入", "正在校验"};
    const std::size_t index = static_cast<std::size_t>(kind) - 1;
    setStatus(chinese(session_) ? kChineseLabels[index] : kLabels[index], session_.output.regionName);
    const std::uint32_t size = session_.flash.flashSize;
    // the flash lies at the top of the 4 GB address space
    const std::uint32_t start = size <= 0x100000 ? 0xFFF00000u : 0u - size;
    std::uint32_t shown = start;
    if (position == core::kProgressStart)
        mapBase_ = value;
    else if (position != core::kProgressDone)
        shown = position | start;
    char address[16];
    std::snprintf(address, sizeof address, "%08Xh", shown);
    setControlText(IDC_PROGRESS_ADDRESS, address);
    if (window_) UpdateWindow(window_);
}

bool COrbPropertyPage3::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == WM_DRAWITEM) {
        // the legend buttons: a box filled with the colour they stand for
        const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        GdiObject<HBRUSH> brush(CreateSolidBrush(legendColour(static_cast<int>(draw->CtlID))));
        FillRect(draw->hDC, &draw->rcItem, brush.get());
        FrameRect(draw->hDC, &draw->rcItem, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        result = TRUE;
        return true;
    }
    (void)wParam;
    return COrbPropertyPage::handleMessage(message, wParam, lParam, result);
}

// ---- the sheet ----

COrbPropertySheet::COrbPropertySheet(update::Session& session, bool autoFlash, std::function<void()> restartChoiceChanged) {
    if (!autoFlash) {
        information_ = std::make_unique<COrbPropertyPage1>(session);
        setup_ = std::make_unique<COrbPropertyPage2>(session, std::move(restartChoiceChanged));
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
    for (COrbPropertyPage* page : pages_) descriptors.push_back(page->descriptor());
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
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
    SetWindowPos(sheet, nullptr, topLeft.x, topLeft.y, client.right - client.left, tab.bottom + 4,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(sheet, SW_SHOW);
    return true;
}

void COrbPropertySheet::show(Page page) {
    COrbPropertyPage* wanted = page == Page::Information ? static_cast<COrbPropertyPage*>(information_.get())
                               : page == Page::Setup    ? static_cast<COrbPropertyPage*>(setup_.get())
                                                        : static_cast<COrbPropertyPage*>(progress_.get());
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i] == wanted) PropSheet_SetCurSel(window_.get(), nullptr, static_cast<int>(i));
}

}  // namespace gui
