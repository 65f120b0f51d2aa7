// Drives the program's dialogs the way a person would, through window messages: finds a
// window by its title, reads control texts and states, clicks buttons, fills the file dialogs
// and answers message boxes. One command per start; the GUI e2e script strings them together.
//
//   gui_driver wait TITLE [SECONDS]                 the window exists (prints nothing)
//   gui_driver gone TITLE [SECONDS]                 the window has closed
//   gui_driver text TITLE CONTROL                   prints the control's text
//   gui_driver waittext TITLE CONTROL TEXT [SECONDS]  until the control shows the text
//   gui_driver enabled TITLE CONTROL                prints 1 or 0
//   gui_driver checked TITLE CONTROL                prints 1 or 0
//   gui_driver click TITLE CONTROL                  posts BM_CLICK to the button
//   gui_driver answer CAPTION BUTTON [SECONDS]      prints the message box's text, presses BUTTON
//   gui_driver file CAPTION PATH [SECONDS]          types PATH into a file dialog and presses OK
//   gui_driver page TITLE INDEX                     brings the property sheet's page to the front
//   gui_driver owner TITLE                          prints the title of the window's owner
//   gui_driver settext TITLE CONTROL TEXT           sets the control's text (WM_SETTEXT)
//   gui_driver send TITLE MESSAGE WPARAM            sends the message to the window, prints its answer
//   gui_driver tools TITLE                          prints how many tools the window's process's tooltips hold
//   gui_driver tip TITLE [SECONDS]                  prints the text of the tooltip the window's process shows
//   gui_driver hover TITLE CONTROL                  moves the mouse pointer to the middle of the control
//
// A control is found anywhere below the window (the property pages included) by its number.
// Exit value 0 on success, 1 when the window or control is not there in time.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

std::wstring windowText(HWND window) {
    // WM_GETTEXT reaches controls of another process too
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got));
    return text;
}

struct Search {
    int control;
    bool visibleOnly;
    HWND found;
};

BOOL CALLBACK findControl(HWND child, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    if (GetDlgCtrlID(child) != search->control || (search->visibleOnly && !IsWindowVisible(child))) return TRUE;
    search->found = child;
    return FALSE;
}

/// The control of that number below the window: a visible one first (the pages shown), else
/// one of a page not shown.
HWND control(HWND window, int id) {
    for (bool visibleOnly : {true, false}) {
        Search search{id, visibleOnly, nullptr};
        EnumChildWindows(window, findControl, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
    }
    return nullptr;
}

/// The top-level window with that exact title, waiting up to the seconds.
HWND waitWindow(const std::wstring& title, double seconds) {
    const DWORD end = GetTickCount() + static_cast<DWORD>(seconds * 1000);
    for (;;) {
        HWND window = FindWindowW(nullptr, title.c_str());
        if (window && IsWindowVisible(window)) return window;
        if (static_cast<LONG>(GetTickCount() - end) >= 0) return nullptr;
        Sleep(50);
    }
}

int fail(const std::string& what) {
    std::fprintf(stderr, "gui_driver: %s\n", what.c_str());
    return 1;
}

BOOL CALLBACK collectStatic(HWND child, LPARAM parameter) {
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    if (lstrcmpiW(className, L"Static") == 0) {
        std::wstring text = windowText(child);
        if (!text.empty()) {
            auto* out = reinterpret_cast<std::wstring*>(parameter);
            if (!out->empty()) out->push_back(L'\n');
            *out += text;
        }
    }
    return TRUE;
}

BOOL CALLBACK findTabs(HWND child, LPARAM parameter) {
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    if (lstrcmpiW(className, L"SysTabControl32") != 0) return TRUE;
    *reinterpret_cast<HWND*>(parameter) = child;
    return FALSE;
}

/// A tooltip window of that process.
bool isTooltipOf(HWND window, DWORD process) {
    wchar_t className[32] = {};
    GetClassNameW(window, className, 32);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return owner == process && lstrcmpiW(className, L"tooltips_class32") == 0;
}

struct ToolCount {
    DWORD process;
    LRESULT tools;
};

BOOL CALLBACK countTools(HWND window, LPARAM parameter) {
    auto* count = reinterpret_cast<ToolCount*>(parameter);
    if (isTooltipOf(window, count->process)) count->tools += SendMessageW(window, TTM_GETTOOLCOUNT, 0, 0);
    return TRUE;
}

struct ShownTip {
    DWORD process;
    std::wstring text;
};

BOOL CALLBACK findShownTip(HWND window, LPARAM parameter) {
    auto* tip = reinterpret_cast<ShownTip*>(parameter);
    if (!isTooltipOf(window, tip->process) || !IsWindowVisible(window)) return TRUE;
    tip->text = windowText(window);  // a tooltip answers WM_GETTEXT with the tip it shows
    return tip->text.empty();
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(argv, argv + count);
    if (args.size() < 3) return fail("usage: gui_driver COMMAND TITLE ...");
    const std::wstring& command = args[1];
    const std::wstring& title = args[2];
    auto number = [&](std::size_t i, double fallback) { return i < args.size() ? std::wcstod(args[i].c_str(), nullptr) : fallback; };

    if (command == L"gone") {
        const DWORD end = GetTickCount() + static_cast<DWORD>(number(3, 10) * 1000);
        while (FindWindowW(nullptr, title.c_str())) {
            if (static_cast<LONG>(GetTickCount() - end) >= 0) return fail("still open: " + narrow(title));
            Sleep(50);
        }
        return 0;
    }
    const double waitFor = command == L"wait" ? number(3, 10) : command == L"answer" || command == L"file" ? number(4, 10) : 5;
    HWND window = waitWindow(title, waitFor);
    if (!window) return fail("no window titled " + narrow(title));
    if (command == L"wait") return 0;

    if (command == L"owner") {
        // the title of the window that owns this one (empty when none)
        HWND owner = GetWindow(window, GW_OWNER);
        std::printf("%s\n", owner ? narrow(windowText(owner)).c_str() : "");
        return 0;
    }
    if (command == L"answer") {
        std::wstring text;
        if (HWND label = GetDlgItem(window, 0xFFFF)) text = windowText(label);
        if (text.empty()) EnumChildWindows(window, collectStatic, reinterpret_cast<LPARAM>(&text));
        std::printf("%s\n", narrow(text).c_str());
        const int button = static_cast<int>(number(3, IDOK));
        HWND target = GetDlgItem(window, button);
        if (!target) return fail("no button " + std::to_string(button));
        PostMessageW(target, BM_CLICK, 0, 0);
        return 0;
    }
    if (command == L"file") {
        // the file name field: the combo box of the Explorer-style dialog, or the plain edit
        HWND name = control(window, 0x47C);
        if (!name) name = control(window, 0x480);
        if (!name) return fail("no file name field");
        SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[3].c_str()));
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
        return 0;
    }

    if (command == L"send") {
        // a message to the window itself (the session's and the power's); its answer
        if (args.size() < 5) return fail("send needs a message and its wParam");
        const auto message = static_cast<UINT>(std::wcstoul(args[3].c_str(), nullptr, 0));
        const auto wParam = static_cast<WPARAM>(std::wcstoul(args[4].c_str(), nullptr, 0));
        DWORD_PTR answer = 0;
        // waits for the answer: a window busy programming answers at the start of its next pass
        if (!SendMessageTimeoutW(window, message, wParam, 0, SMTO_NORMAL, 30000, &answer))
            return fail("no answer to message " + std::to_string(message));
        std::printf("0x%lX\n", static_cast<unsigned long>(answer));
        return 0;
    }
    if (command == L"page") {
        HWND tabs = nullptr;
        EnumChildWindows(window, findTabs, reinterpret_cast<LPARAM>(&tabs));
        if (!tabs) return fail("no property sheet");
        // PSM_SETCURSEL by index: no pointer crosses the processes
        SendMessageW(GetParent(tabs), WM_USER + 101, static_cast<WPARAM>(number(3, 0)), 0);
        return 0;
    }
    if (command == L"tools") {
        ToolCount tools{0, 0};
        GetWindowThreadProcessId(window, &tools.process);
        EnumWindows(countTools, reinterpret_cast<LPARAM>(&tools));
        std::printf("%ld\n", static_cast<long>(tools.tools));
        return 0;
    }
    if (command == L"tip") {
        ShownTip tip{0, {}};
        GetWindowThreadProcessId(window, &tip.process);
        const DWORD end = GetTickCount() + static_cast<DWORD>(number(3, 5) * 1000);
        for (;;) {
            tip.text.clear();
            EnumWindows(findShownTip, reinterpret_cast<LPARAM>(&tip));
            if (!tip.text.empty()) break;
            if (static_cast<LONG>(GetTickCount() - end) >= 0) return fail("no tooltip is shown");
            Sleep(50);
        }
        std::printf("%s\n", narrow(tip.text).c_str());
        return 0;
    }
    if (args.size() < 4) return fail("no control given");
    const int id = static_cast<int>(number(3, 0));
    HWND item = control(window, id);
    if (command == L"waittext") {
        const std::wstring wanted = args.size() > 4 ? args[4] : L"";
        const DWORD end = GetTickCount() + static_cast<DWORD>(number(5, 20) * 1000);
        for (;;) {
            item = control(window, id);
            if (item && windowText(item) == wanted) return 0;
            if (static_cast<LONG>(GetTickCount() - end) >= 0)
                return fail("control " + std::to_string(id) + " shows \"" + (item ? narrow(windowText(item)) : "") + "\"");
            Sleep(50);
        }
    }
    if (!item) return fail("no control " + std::to_string(id));
    if (command == L"text") {
        std::printf("%s\n", narrow(windowText(item)).c_str());
        return 0;
    }
    if (command == L"enabled") {
        std::printf("%d\n", IsWindowEnabled(item) ? 1 : 0);
        return 0;
    }
    if (command == L"checked") {
        std::printf("%d\n", SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
        return 0;
    }
    if (command == L"hover") {
        RECT rect{};
        GetWindowRect(item, &rect);
        if (!SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2)) return fail("the pointer did not move");
        return 0;
    }
    if (command == L"settext") {
        const std::wstring value = args.size() > 4 ? args[4] : L"";
        SendMessageW(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
        return 0;
    }
    if (command == L"click") {
        // posted: the click may open a modal dialog, which a sent message would wait for
        PostMessageW(item, BM_CLICK, 0, 0);
        return 0;
    }
    return fail("unknown command " + narrow(command));
}
