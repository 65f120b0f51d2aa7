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
//   gui_driver rect TITLE CONTROL                   prints the control's screen rectangle: left top right bottom
//                                                   (CONTROL "sheet": the property sheet)
//   gui_driver fits TITLE CONTROL                   a single-line edit: prints the index of its first
//                                                   visible character with the caret at the end (0: the
//                                                   whole text shows), the text's width in pixels and
//                                                   the client area's
//   gui_driver labels TITLE FACE POINTS             prints every label below the window whose text
//                                                   does not fit its control on one line and does not wrap
//                                                   between words (nothing when all fit); the controls'
//                                                   own font, else FACE at POINTS as the dialog template has it
//
// A control is found anywhere below the window (the property pages included) by its number.
// Exit value 0 on success, 1 when the window or control is not there in time.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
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

/// The text a label shows: "&x" is the mnemonic x, "&&" an ampersand.
std::wstring shownText(const std::wstring& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size()) ++i;
        out.push_back(text[i]);
    }
    return out;
}

/// A CJK ideograph or full-width sign: a line may break before or after one.
bool cjk(wchar_t c) { return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF); }

/// A sign no line begins with (the break moves before the character ahead of it).
bool closing(wchar_t c) {
    return std::wstring_view(L"\uFF1A\uFF0C\u3002\u3001\uFF09\uFF1B\uFF01\uFF1F)").find(c) != std::wstring_view::npos;
}

int textWidth(HDC dc, const std::wstring& text) {
    SIZE size{};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
    return size.cx;
}

struct LabelCheck {
    HDC dc;
    HFONT fallback;  // the template's font, made here
    std::vector<std::string> problems;
};

/// What is wrong with one paragraph of a label that wraps, in lines of that width: a break
/// that falls inside a word (between two CJK characters, or inside a word too long for a line);
/// counts the lines.
std::string wrapProblem(HDC dc, const std::wstring& paragraph, int width, int& lines) {
    std::size_t start = 0;
    while (start < paragraph.size()) {
        ++lines;
        const std::wstring rest = paragraph.substr(start);
        int fit = 0;
        SIZE size{};
        GetTextExtentExPointW(dc, rest.data(), static_cast<int>(rest.size()), width, &fit, nullptr, &size);
        if (static_cast<std::size_t>(fit) >= rest.size()) return {};
        // the last place within the line where a line may end: after a blank, or between
        // characters of which one is CJK
        std::size_t blank = 0, ideograph = 0;
        for (std::size_t i = 1; i <= static_cast<std::size_t>(fit) && i < rest.size(); ++i) {
            if (rest[i - 1] == L' ') blank = i;
            else if ((cjk(rest[i - 1]) || cjk(rest[i])) && !closing(rest[i])) ideograph = i;
        }
        if (ideograph > blank) return "wraps inside a word after \"" + narrow(rest.substr(0, ideograph)) + "\"";
        if (blank == 0) return "has a word wider than its line: \"" + narrow(rest.substr(0, static_cast<std::size_t>(fit))) + "\"";
        start += blank;
    }
    return {};
}

BOOL CALLBACK checkLabel(HWND child, LPARAM parameter) {
    auto* check = reinterpret_cast<LabelCheck*>(parameter);
    // hidden ones too: a control the options hide on this board shows on another
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    const std::wstring text = shownText(windowText(child));
    if (text.empty()) return TRUE;
    RECT client{};
    GetClientRect(child, &client);
    int width = client.right - client.left;
    bool wraps = false;
    if (lstrcmpiW(className, L"Static") == 0) {
        const LONG type = style & SS_TYPEMASK;
        if (type > SS_RIGHT && type != SS_LEFTNOWORDWRAP) return TRUE;  // pictures, frames
        if ((style & SS_ELLIPSISMASK) != 0) return TRUE;                  // shortened on purpose
        wraps = type != SS_LEFTNOWORDWRAP;
    } else if (lstrcmpiW(className, L"Button") == 0) {
        const LONG type = style & BS_TYPEMASK;
        if (type == BS_OWNERDRAW) return TRUE;
        if (type == BS_GROUPBOX)
            width -= 18;  // the frame's corner and the gap either side of the caption
        else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ||
                 type == BS_3STATE || type == BS_AUTO3STATE)
            width -= 17;  // the box and the gap after it
        else
            width -= 8;   // a push button's edges
        wraps = (style & BS_MULTILINE) != 0;
    } else {
        return TRUE;
    }
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
    LOGFONTW described{};
    HFONT own = font && GetObjectW(font, sizeof described, &described) ? CreateFontIndirectW(&described) : nullptr;
    HGDIOBJ previous = SelectObject(check->dc, own ? own : check->fallback);
    TEXTMETRICW metrics{};
    GetTextMetricsW(check->dc, &metrics);
    std::string problem;
    int lines = 0;
    std::size_t start = 0;
    while (problem.empty() && start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring paragraph = text.substr(start, end - start);
        if (!paragraph.empty() && paragraph.back() == L'\r') paragraph.pop_back();
        if (wraps) {
            int paragraphLines = 0;
            problem = wrapProblem(check->dc, paragraph, width, paragraphLines);
            lines += std::max(paragraphLines, 1);  // an empty paragraph is a line too
        } else if (textWidth(check->dc, paragraph) > width) {
            problem = "needs " + std::to_string(textWidth(check->dc, paragraph)) + " of " + std::to_string(width) + " pixels";
        }
        start = end + 1;
    }
    if (problem.empty() && wraps && lines * metrics.tmHeight > client.bottom - client.top)
        problem = "needs " + std::to_string(lines) + " lines of " + std::to_string(metrics.tmHeight) + " in " +
                  std::to_string(client.bottom - client.top) + " pixels";
    SelectObject(check->dc, previous);
    if (own) DeleteObject(own);
    if (!problem.empty())
        check->problems.push_back(std::to_string(GetDlgCtrlID(child)) + " \"" + narrow(text) + "\" " + problem + (own ? "" : " (template font)"));
    return TRUE;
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
    if (command == L"labels") {
        if (args.size() < 5) return fail("labels needs the template's font face and size");
        LabelCheck check{CreateCompatibleDC(nullptr), nullptr, {}};
        LOGFONTW template_{};
        template_.lfHeight = -MulDiv(static_cast<int>(number(4, 8)), GetDeviceCaps(check.dc, LOGPIXELSY), 72);
        template_.lfWeight = FW_NORMAL;
        template_.lfCharSet = static_cast<BYTE>(number(5, DEFAULT_CHARSET));
        lstrcpynW(template_.lfFaceName, args[3].c_str(), LF_FACESIZE);
        check.fallback = CreateFontIndirectW(&template_);
        EnumChildWindows(window, checkLabel, reinterpret_cast<LPARAM>(&check));
        for (const std::string& problem : check.problems) std::printf("%s\n", problem.c_str());
        DeleteObject(check.fallback);
        DeleteDC(check.dc);
        return 0;
    }
    if (args.size() < 4) return fail("no control given");
    if (command == L"rect") {
        HWND target = nullptr;
        if (args[3] == L"sheet") {
            HWND tabs = nullptr;
            EnumChildWindows(window, findTabs, reinterpret_cast<LPARAM>(&tabs));
            target = tabs ? GetParent(tabs) : nullptr;
        } else {
            target = control(window, static_cast<int>(number(3, 0)));
        }
        if (!target) return fail("no control " + narrow(args[3]));
        RECT rect{};
        GetWindowRect(target, &rect);
        std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
        return 0;
    }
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
    if (command == L"fits") {
        // the caret at the end scrolls the edit as far as the text needs
        const auto length = static_cast<WPARAM>(SendMessageW(item, WM_GETTEXTLENGTH, 0, 0));
        SendMessageW(item, EM_SETSEL, length, length);
        SendMessageW(item, EM_SCROLLCARET, 0, 0);
        const LRESULT first = SendMessageW(item, EM_GETFIRSTVISIBLELINE, 0, 0);
        const LRESULT start = SendMessageW(item, EM_POSFROMCHAR, 0, 0);
        const LRESULT last = length > 0 ? SendMessageW(item, EM_POSFROMCHAR, length - 1, 0) : start;
        // the text's width: from its first character (left of the client area when scrolled)
        // to the last one's left edge, and the last character as wide as the others on average
        const int startX = static_cast<short>(LOWORD(start));
        const int lastX = static_cast<short>(LOWORD(last));
        const int width = length > 1 ? (lastX - startX) * static_cast<int>(length) / static_cast<int>(length - 1) : 0;
        SendMessageW(item, EM_SETSEL, 0, 0);
        SendMessageW(item, EM_SCROLLCARET, 0, 0);
        RECT client{};
        GetClientRect(item, &client);
        std::printf("%ld %d %ld\n", static_cast<long>(first), width, client.right - client.left);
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
