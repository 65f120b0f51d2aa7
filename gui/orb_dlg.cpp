// The main dialog's window: the buttons, the timer, the sheet at static 10103, the power and
// session messages, the message pump of the flash passes.
#include "gui/orb_dlg.h"

#include <array>

#include "core/output.h"
#include "gui/dialog_ids.h"
#include "gui/pages/gui_progress.h"
#include "gui/prompts.h"
#include "options/slots.h"
#include "rom/rom_image_model.h"
#include "update/session.h"

namespace gui {
namespace {

// The identifier is scoped to the dialog's window, so zero is a usable value here. onTimer and
// killTimer compare with or pass the same constant.
constexpr UINT_PTR kTimer = 0;
constexpr UINT kTimerPeriodMs = 500;
/// BROADCAST_QUERY_DENY: the answer that refuses a suspend request.
constexpr LRESULT kBroadcastQueryDeny = 0x424D5144;

int buttonControl(Button button) {
    switch (button) {
    case Button::Open: return IDC_OPEN;
    case Button::Flash: return IDC_FLASH;
    case Button::Save: return IDC_SAVE;
    case Button::Exit: return IDC_EXIT;
    }
    // Reached only by a value outside the four enumerators, which the switch does not catch.
    return IDC_EXIT;
}

/// ShutdownBlockReasonCreate or ShutdownBlockReasonDestroy of USER32.DLL in the system
/// directory, looked up by name (older Windows have neither).
FARPROC user32Function(HMODULE& library, const char* name) {
    wchar_t directory[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    std::wstring path(directory, length);
    // The system directory comes without a trailing backslash unless it is a root, so
    // C:\Windows\System32 gets one before the file name is added.
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    path += L"USER32.DLL";
    // The handle goes back through the reference even when the name is not found, so the caller
    // has to free it in both cases, and only after the function has been called.
    library = LoadLibraryW(path.c_str());
    return library ? GetProcAddress(library, name) : nullptr;
}

}  // namespace

COrbDlg::COrbDlg(update::Session& session) : Dialog(session), session_(session), logic_(session, *this) {}

COrbDlg::~COrbDlg() { (void)rom::DestroyRomImageModel(session_.rom); }

// The logic initialises first because its answer decides which pages the sheet gets. At that
// moment sheet_ is still null, so what it sets on the title and buttons takes effect, while calls
// meant for a page fall through the null checks below.
bool COrbDlg::onInitDialog() {
    const bool autoFlash = logic_.initialise();
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    sheet_ = std::make_unique<COrbPropertySheet>(
        session_, autoFlash, [this] { logic_.restartChoiceChanged(); },
        [this](bool enabled) { enableButton(Button::Flash, enabled); });
    // the sheet takes the place of static 10103, 5 units of the dialog up and to the left
    RECT place{};
    GetWindowRect(item(IDC_SHEET_PLACE), &place);
    // A null source window means screen coordinates, and the RECT is converted as two points. A
    // static whose corner maps to (15, 40) in the client area puts the sheet at (10, 35).
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&place), 2);
    if (!sheet_->create(window_, POINT{place.left - 5, place.top - 5})) {
        // Failure leaves before the timer is started and before the message box owner is set, so
        // neither needs undoing here.
        EndDialog(window_, -1);
        return false;
    }
    // Started only once the sheet exists, because a tick can load a file or begin a flash, and
    // both report to the pages. The result is kept so that killTimer acts only on a timer that was
    // really created.
    timerRunning_ = SetTimer(window_, kTimer, kTimerPeriodMs, nullptr) != 0;
    // the message boxes belong to the dialog while it exists
    session_.system.setMessageBoxOwner(reinterpret_cast<std::uintptr_t>(window_));
    return true;
}

void COrbDlg::onCommand(int control, int notification, HWND) {
    // Focus and other notifications arrive through the same message and must not start an action.
    if (notification != BN_CLICKED) return;
    switch (control) {
    case IDC_OPEN: logic_.onOpen(); break;
    case IDC_FLASH: logic_.onFlash(); break;
    case IDC_SAVE: logic_.onSave(); break;
    case IDC_EXIT: logic_.onExit(); break;
    case IDCANCEL:
        // Escape and Close end the dialog, never while an action runs
        if (!logic_.busy()) EndDialog(window_, IDCANCEL);
        break;
    default: break;
    }
}

void COrbDlg::onTimer(UINT_PTR timer) {
    if (timer == kTimer) logic_.onTimer();
}

void COrbDlg::onDestroy() {
    killTimer();
    // The window is going away, so later message boxes must no longer name it as their owner.
    session_.system.setMessageBoxOwner(0);
}

// Returning true makes result the answer to the message; returning false leaves the message
// without an answer from here. Shutdown and suspend are refused only while flashing, whereas
// closing is also refused while saving.
bool COrbDlg::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_QUERYENDSESSION:
        if (!logic_.refusesShutdown()) return false;
        result = FALSE;
        return true;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMQUERYSUSPEND && logic_.refusesShutdown()) {
            result = kBroadcastQueryDeny;
            return true;
        }
        if (wParam == PBT_APMRESUMESUSPEND) logic_.onResume();
        return false;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of wParam internally, so they are masked off before
        // comparing: 0xF063 still counts as SC_CLOSE, 0xF060.
        if ((wParam & 0xFFF0) == SC_CLOSE && logic_.busy()) {
            result = 0;
            return true;
        }
        return false;
    case WM_CLOSE:
        // WM_CLOSE can be sent without passing through the system menu, so the busy check is
        // needed here as well.
        if (!logic_.busy()) return false;
        result = 0;
        return true;
    default:
        return Dialog::handleMessage(message, wParam, lParam, result);
    }
}

// Runs inside a Flash action, which would otherwise keep the window from repainting or answering.
// Button clicks and close requests are dispatched here too, in the middle of that action, which is
// why the logic has to refuse them while busy.
void COrbDlg::pumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // The quit message has been removed from the queue, so it is posted again with its
            // exit code; otherwise the outer message loop would never see it.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        // IsDialogMessageW handles Tab, Escape and the like and dispatches what it accepts, so
        // only messages it declines are dispatched here.
        if (!window_ || !IsDialogMessageW(window_, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

void COrbDlg::setTitle(const std::string& title) { setText(window_, title); }

void COrbDlg::enableButton(Button button, bool enabled) { enable(item(buttonControl(button)), enabled); }

bool COrbDlg::buttonEnabled(Button button) { return IsWindowEnabled(item(buttonControl(button))) != FALSE; }

std::optional<std::string> COrbDlg::chooseRomFile() {
    const bool chinese = session_.language == base::Language::SimplifiedChinese;
    return openFileDialog(window_,
                          chinese ? "ROM 文件 (*.ROM)|*.ROM|BIN 文件 (*.BIN)|*.BIN|所有文件 (*.*)|*.*||"
                                  : "ROM Files (*.ROM)|*.ROM|BIN Files (*.BIN)|*.BIN|All Files (*.*)|*.*||",
                          OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_ENABLESIZING);
}

std::optional<std::string> COrbDlg::chooseSaveFile() {
    const bool chinese = session_.language == base::Language::SimplifiedChinese;
    return saveFileDialog(window_,
                          chinese ? "ROM 文件 (*.ROM)|*.ROM|所有文件 (*.*)|*.*||" : "ROM Files (*.ROM)|*.ROM|All Files (*.*)|*.*||",
                          OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
}

void COrbDlg::setField(int control, const std::string& text) {
    if (COrbPropertyPage1* page = sheet_ ? sheet_->information() : nullptr) page->setControlText(control, text);
}

// A ticked box that is disabled counts as not checked, and so does every box when there is no
// Setup page, as in an automatic flash.
bool COrbDlg::setupChecked(int control) {
    COrbPropertyPage2* page = sheet_ ? sheet_->setup() : nullptr;
    return page && page->controlEnabled(control) && page->controlChecked(control);
}

void COrbDlg::setSetupCheck(int control, bool checked) {
    if (COrbPropertyPage2* page = sheet_ ? sheet_->setup() : nullptr) page->setControlCheck(control, checked);
}

void COrbDlg::setSetupEnabled(int control, bool enabled) {
    if (COrbPropertyPage2* page = sheet_ ? sheet_->setup() : nullptr) page->setControlEnabled(control, enabled);
}

std::string COrbDlg::macText() {
    COrbPropertyPage2* page = sheet_ ? sheet_->setup() : nullptr;
    return page ? page->controlText(IDC_SETUP_MAC) : std::string();
}

void COrbDlg::showPage(Page page) {
    if (sheet_) sheet_->show(page);
}

bool COrbDlg::showLoadedFile(const LoadedFile& file) {
    COrbPropertyPage1* information = sheet_ ? sheet_->information() : nullptr;
    COrbPropertyPage2* setup = sheet_ ? sheet_->setup() : nullptr;
    // The view and the model exist only between a page's initialisation and its destruction, so
    // both are tested along with the pages. False tells the caller that nothing was shown.
    if (!information || !information->view() || !setup || !setup->model()) return false;
    gui::showFileInformation(*setup->model(), *information->view(), file, session_.language);
    return true;
}

void COrbDlg::resetMap(std::uint32_t colour) {
    if (sheet_) sheet_->progressPage()->resetMap(colour);
}

void COrbDlg::setStatus(const std::string& label, const std::string& name) {
    if (sheet_) sheet_->progressPage()->setStatus(label, name);
}

void COrbDlg::setMeWriting(bool writing) {
    if (sheet_) sheet_->progressPage()->setMeWriting(writing);
}

platform::FlashProgress* COrbDlg::progress(ProgressKind kind) {
    COrbPropertyPage3* page = sheet_ ? sheet_->progressPage() : nullptr;
    GuiProgress& routine = progress_[static_cast<std::size_t>(kind)];
    routine = GuiProgress(page ? &page->routines() : nullptr, kind);
    return &routine;
}

void COrbDlg::refresh() {
    // RDW_UPDATENOW paints before the call returns, so the window is up to date even if no
    // messages are pumped afterwards.
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

int COrbDlg::runModelessDialog(int resource) {
    if (resource != IDD_CMOS_LAYOUT) return kPromptClosed;
    CmosLayoutPrompt prompt(session_, cmosLayoutPromptText(session_, session_.options.table.isGiven(options::slot::kBootBlock)));
    return runModeless(prompt, resource, window_) ? prompt.result() : kPromptClosed;
}

bool COrbDlg::enterPassword(update::SecretText& typed) {
    PasswordPrompt prompt(session_, typed);
    return runModeless(prompt, IDD_PASSWORD, window_) && prompt.result() == 1;
}

void COrbDlg::postClick(Button button) {
    const int control = buttonControl(button);
    // The click is posted, not sent, so the current handler finishes before onCommand sees it as
    // an ordinary button press.
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(control, BN_CLICKED), reinterpret_cast<LPARAM>(item(control)));
}

void COrbDlg::killTimer() {
    // Both the logic and onDestroy call this; the flag makes a second call harmless.
    if (timerRunning_ && window_) KillTimer(window_, kTimer);
    timerRunning_ = false;
}

void COrbDlg::closeDialog() { EndDialog(window_, IDCANCEL); }

// This only supplies the text Windows shows to the user; the refusal itself is the answer to
// WM_QUERYENDSESSION. Where USER32 lacks the functions, nothing happens.
void COrbDlg::setShutdownBlockReason(bool set) {
    HMODULE library = nullptr;
    if (set) {
        using Create = BOOL(WINAPI*)(HWND, LPCWSTR);
        wchar_t reason[260] = {};
        MultiByteToWideChar(CP_ACP, 0, "A transaction is in process. Do not shut down.", -1, reason, 260);
        if (auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(user32Function(library, "ShutdownBlockReasonCreate"))))
            create(window_, reason);
    } else {
        using Destroy = BOOL(WINAPI*)(HWND);
        if (auto destroy = reinterpret_cast<Destroy>(reinterpret_cast<void*>(user32Function(library, "ShutdownBlockReasonDestroy"))))
            destroy(window_);
    }
    // Placed after both branches because the library may be loaded even though the lookup failed.
    if (library) FreeLibrary(library);
}

}  // namespace gui
