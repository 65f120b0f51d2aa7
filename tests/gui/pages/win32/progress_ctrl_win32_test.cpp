// The segmented row control, the legend buttons and the Progress page's view in real windows
// (under Wine): the control's messages read back from its state, its drawing read back from
// the pixels, the animation thread stopped and joined on every way out. With "--show SECONDS
// SIZE_KB [zh]" it shows a Progress page after a simulated flash for a screenshot instead.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "gui/pages/button_col.h"
#include "gui/pages/progress_ctrl.h"
#include "gui/pages/progress_page_view.h"
#include "gui/pages/win32_page_controls.h"
#include "gui/pages/window_failure.h"
#include "options/option_context.h"

namespace gui {
namespace {

// Drives the page controls through real windows and checks them by reading back their state, their
// window text or the pixels they draw. Controls sit on a host window whose procedure plays the
// page's part: it counts exceptions handed up by controls and forwards command notifications to
// the current Setup model. Tests send messages synchronously, and pump the queue where the
// animation's progress has to arrive. The Progress tests replace the dialog with plain controls on
// the host, build the map, register the model with the routines and then feed progress calls. The
// entry point either runs the tests or plays a simulated flash in a visible window.
constexpr const wchar_t* kHostClass = L"OrbPagesTestHost";

/// The Setup page model the host window hands its control notifications to, as the page's
/// dialog procedure does; null when none.
SetupPageModel* notified = nullptr;

/// The exceptions the controls on the host handed up to it, by kind.
struct HandedFailures {
    int badAlloc = 0;
    int other = 0;
} handed;

// Stands in for the page's dialog procedure. Failure messages are handled first, then commands,
// then the colour requests; everything else gets the default treatment.
LRESULT CALLBACK hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // lParam carries the address of the sender's exception_ptr, so it is read only while the
    // message is being handled. Rethrowing it is what lets the catch clauses sort the exception by
    // type.
    if (message == failureMessage() && lParam != 0) {
        try {
            std::rethrow_exception(*reinterpret_cast<const std::exception_ptr*>(lParam));
        } catch (const std::bad_alloc&) {
            ++handed.badAlloc;
        } catch (...) {
            ++handed.other;
        }
        // The reply tells the control that its parent took the failure; the default procedure
        // would not give that answer.
        return kFailureTaken;
    }
    // With no model set, commands fall through to the default procedure, so tests without a Setup
    // page are unaffected.
    if (message == WM_COMMAND && notified) {
        // The low word of wParam is the control's id and the high word the notification code.
        // EN_UPDATE arrives after the edit has changed its text but before it displays it, so the
        // model can correct the text without a flicker.
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) == BN_CLICKED) notified->onClicked(id);
        if (HIWORD(wParam) == EN_UPDATE && id == setup::kMac) notified->onMacUpdate();
        if (HIWORD(wParam) == EN_UPDATE && id == setup::kSmbiosTypes) notified->onSmbiosUpdate();
        return 0;
    }
    // Gives static and button backgrounds the host's own colour. System colour brushes belong to
    // the system and must not be deleted.
    if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN) return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    return DefWindowProcW(window, message, wParam, lParam);
}

/// A plain top-level window for the controls.
HWND makeHost(int width, int height, bool visible) {
    // A window class can be registered only once per process under one name, while each test makes
    // its own host, so the flag outlives the call.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = hostProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = kHostClass;
        RegisterClassExW(&wc);
        registered = true;
    }
    // Tests pass visible as false: sent messages and drawing into a memory bitmap work on a hidden
    // window too. Width and height include the caption and border, so the client area is smaller.
    HWND host = CreateWindowExW(0, kHostClass, L"Progress", WS_OVERLAPPED | WS_CAPTION | (visible ? WS_VISIBLE : 0),
                                0, 0, width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    return host;
}

// Empties this thread's message queue without waiting for more, so it returns as soon as nothing
// is pending. Sent messages need no pump; posted ones do.
void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

/// Pumps messages until done() holds, for at most about five seconds; whether it held.
template <class Done>
bool pumpUntil(Done done) {
    // 500 rounds of 10 ms make the five seconds. The condition is tested before each round, so a
    // condition that already holds costs no wait.
    for (int i = 0; i < 500 && !done(); ++i) {
        pump();
        Sleep(10);
    }
    // Asked once more so that the effect of the last round's messages still counts.
    return done();
}

/// What the control draws, in a bitmap of its client size.
class Snapshot {
public:
    // Sizes the bitmap to the client area and has the control render straight into it, without
    // WM_PAINT. The screen DC serves only to create the bitmap and is released at once. The
    // picture is a copy: later changes to the control need a new Snapshot.
    explicit Snapshot(COrbProgressCtrl& control) {
        RECT client{};
        GetClientRect(control.window(), &client);
        HDC screen = GetDC(nullptr);
        canvas_.ensure(screen, client.right, client.bottom);
        ReleaseDC(nullptr, screen);
        control.render(canvas_.dc());
    }
    // The result is a COLORREF, with red in the lowest byte: 0x0000FF is red and 0xFF0000 blue. A
    // point outside the bitmap gives CLR_INVALID.
    COLORREF at(int x, int y) const { return GetPixel(canvas_.dc(), x, y); }

private:
    MemoryCanvas canvas_;
};

// Gives each test a fresh hidden host, which owns the controls created on it as child windows.
class ProgressCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = makeHost(400, 200, false);
        ASSERT_NE(host, nullptr);
    }
    void TearDown() override {
        // A test may have destroyed the host itself, as the animation test does, so the handle is
        // checked first.
        if (IsWindow(host)) DestroyWindow(host);
    }
    HWND host = nullptr;
};

TEST_F(ProgressCtrlTest, ItsOwnClassAndText) {
    COrbProgressCtrl control;
    // The rectangle holds edges, not a size: 10 to 180 and 10 to 22 give a control 170 wide and 12
    // high.
    ASSERT_TRUE(control.Create(host, 100, RECT{10, 10, 180, 22}));
    wchar_t name[64] = {};
    GetClassNameW(control.window(), name, 64);
    EXPECT_STREQ(name, L"OrbProgressCtrl");
    GetWindowTextW(control.window(), name, 64);
    EXPECT_STREQ(name, L"BusyProgressCtrl");
    EXPECT_EQ(GetDlgCtrlID(control.window()), 100);
    EXPECT_FALSE(control.Create(host, 101, RECT{10, 10, 180, 22}));  // one window per control
}

TEST_F(ProgressCtrlTest, AnExceptionInItsProcedureGoesToTheWindowItSitsOn) {
    // a paint that runs out of memory: the control's procedure hands the exception to its
    // parent (the page, whose barrier ends the run) instead of unwinding into the window system
    struct OutOfMemoryRow : COrbProgressCtrl {
        // Throws from inside the paint path, which is where the control's window procedure has to
        // catch it.
        void fillBackground(HDC, const RECT&) override { throw std::bad_alloc(); }
    } control;
    ASSERT_TRUE(control.Create(host, 100, RECT{0, 0, 170, 12}));
    // The counters are global to the program, so they are cleared before use.
    handed = {};
    // Sent rather than posted: the paint, the throw and the hand-over to the host are all finished
    // when the call returns, so the counters can be read at once.
    SendMessageW(control.window(), WM_PAINT, 0, 0);
    EXPECT_EQ(handed.badAlloc, 1);
    EXPECT_EQ(handed.other, 0);
    // a message that does not throw hands nothing up
    SendMessageW(control.window(), COrbProgressCtrl::kSetGap, 2, 0);
    // Still one, the count left by the paint, which shows that the gap message added nothing.
    EXPECT_EQ(handed.badAlloc, 1);
}

TEST_F(ProgressCtrlTest, MessagesSetTheState) {
    COrbProgressCtrl control;
    ASSERT_TRUE(control.Create(host, 100, RECT{0, 0, 170, 12}));
    HWND w = control.window();
    SendMessageW(w, COrbProgressCtrl::kSetSegmentCount, 16, 0);
    EXPECT_EQ(control.state().segmentCount(), 16);
    // Each cell gives up one gap, so the width is (client width - cells * gap) / cells. With the
    // initial gap of 1 that is (170 - 16) / 16 = 9.625; it stays fractional and is not rounded to
    // pixels.
    EXPECT_DOUBLE_EQ(control.state().cellWidth(), (170.0 - 16) / 16);
    EXPECT_EQ(control.state().cellHeight(), 12);
    SendMessageW(w, COrbProgressCtrl::kSetGap, 2, 0);
    EXPECT_EQ(control.state().gap(), 2);
    // The wider gap is taken out of the cells, as the control keeps its size: (170 - 32) / 16 =
    // 8.625.
    EXPECT_DOUBLE_EQ(control.state().cellWidth(), (170.0 - 32) / 16);
    SendMessageW(w, COrbProgressCtrl::kSetInterval, 20, 0);
    EXPECT_EQ(control.state().intervalMs(), 20);
    SendMessageW(w, COrbProgressCtrl::kSetRange, 3, 40);
    EXPECT_EQ(control.state().rangeLow(), 3u);
    EXPECT_EQ(control.state().rangeHigh(), 40u);
    SendMessageW(w, COrbProgressCtrl::kSetPosition, 5, 0);
    EXPECT_EQ(control.state().position(), 5);
    // A step moves the position on by one, here from 5 to 6.
    SendMessageW(w, COrbProgressCtrl::kStep, 0, 0);
    EXPECT_EQ(control.state().position(), 6);
    SendMessageW(w, COrbProgressCtrl::kSetMode, row_mode::kMap, 0);
    EXPECT_EQ(control.state().mode(), row_mode::kMap);
    // Cells count from 0, so 16 is the first index past the end. The call is ignored altogether
    // and leaves the position at 6.
    control.setCell(16, true);  // outside the 16 cells
    EXPECT_EQ(control.state().position(), 6);
    control.setCell(3, true);
    EXPECT_TRUE(control.state().cellOn(3));
    // Setting a valid cell also moves the position to that cell.
    EXPECT_EQ(control.state().position(), 3);
    // the map mode has no animation
    SendMessageW(w, COrbProgressCtrl::kStartAnimation, 0, 0);
    EXPECT_FALSE(control.animating());
    // resizing lays the cells out again
    MoveWindow(w, 0, 0, 330, 20, FALSE);
    // Segment count and gap survive the resize and only the cell size is worked out anew: (330 -
    // 32) / 16 = 18.625.
    EXPECT_DOUBLE_EQ(control.state().cellWidth(), (330.0 - 32) / 16);
    EXPECT_EQ(control.state().cellHeight(), 20);
}

TEST_F(ProgressCtrlTest, DrawsTheMapCellsInTheirColours) {
    COrbProgressCtrl control;
    // Exactly, (162 - 32) / 16 gives cells of 8.125, so they start 10.125 apart.
    ASSERT_TRUE(control.Create(host, 100, RECT{0, 0, 162, 10}));  // 16 cells of 8 pixels, 2 apart
    HWND w = control.window();
    SendMessageW(w, COrbProgressCtrl::kSetMode, row_mode::kMap, 0);
    SendMessageW(w, COrbProgressCtrl::kSetSegmentCount, 16, 0);
    SendMessageW(w, COrbProgressCtrl::kSetGap, 2, 0);
    control.setEmptyCellColour(kGrey);
    control.setPenColour(0);
    control.setCellColour(3, 0x0000FF);
    control.setCell(3, true);
    control.setCellColour(15, 0x00FF00);
    control.setCell(15, true);
    Snapshot shot(control);
    // Uses a whole pitch of 10, which drifts from the true one by an eighth of a pixel per cell.
    // At cell 15 it gives x = 154, while the cell starts near 152, so the point still lies inside
    // the outline.
    auto centre = [](int cell) { return cell * 10 + 4; };
    EXPECT_EQ(shot.at(centre(0), 5), kGrey);          // empty: the empty-cell brush
    EXPECT_EQ(shot.at(centre(3), 5), 0x0000FFu);      // red
    EXPECT_EQ(shot.at(centre(15), 5), 0x00FF00u);     // green
    EXPECT_EQ(shot.at(3 * 10, 0), 0u);                // the black pen's outline
    // Cell 3 starts at about 30.4 and ends at 38.5, so x = 39 falls in the gap before cell 4.
    EXPECT_EQ(shot.at(3 * 10 + 9, 5), GetSysColor(COLOR_BTNFACE));  // the gap: background

    control.clearCells();
    // The first snapshot keeps its old pixels, so the cleared row has to be drawn into a second
    // one.
    Snapshot cleared(control);
    EXPECT_EQ(cleared.at(centre(3), 5), kGrey);
}

TEST_F(ProgressCtrlTest, DrawsTheRangeWithAPartialCell) {
    COrbProgressCtrl control;
    // No gap is sent, so the initial gap of 1 applies: (104 - 4) / 4 = 25, and the cells start at
    // 0, 26, 52 and 78.
    ASSERT_TRUE(control.Create(host, 100, RECT{0, 0, 104, 10}));  // 4 cells of 25, 1 apart
    HWND w = control.window();
    SendMessageW(w, COrbProgressCtrl::kSetMode, row_mode::kRange, 0);
    SendMessageW(w, COrbProgressCtrl::kSetSegmentCount, 4, 0);
    SendMessageW(w, COrbProgressCtrl::kSetRange, 0, 100);
    // 60 of 100 over 4 cells is 2.4: cells 0 and 1 are full and cell 2 is filled for 0.4 * 25 = 10
    // pixels, from 52 to about 62. Hence x = 55 reads the fill, x = 70 the rest of cell 2, and x =
    // 90 the empty cell 3.
    SendMessageW(w, COrbProgressCtrl::kSetPosition, 60, 0);  // 2.4 cells
    Snapshot shot(control);
    EXPECT_EQ(shot.at(12, 5), kGrey);
    EXPECT_EQ(shot.at(38, 5), kGrey);
    EXPECT_EQ(shot.at(55, 5), 0xFFDCBEu);  // the partial fill
    EXPECT_EQ(shot.at(70, 5), 0xDCBEA0u);  // the rest of that cell: the empty-cell brush
    EXPECT_EQ(shot.at(90, 5), 0xDCBEA0u);
}

TEST_F(ProgressCtrlTest, AnimationMovesAndStopsOnEveryWayOut) {
    // Held by pointer so that the test can end the control's life at a chosen moment, with its
    // window either already gone or still there.
    auto control = std::make_unique<COrbProgressCtrl>();
    ASSERT_TRUE(control->Create(host, 100, RECT{0, 0, 100, 10}));
    HWND w = control->window();
    SendMessageW(w, COrbProgressCtrl::kSetSegmentCount, 5, 0);
    SendMessageW(w, COrbProgressCtrl::kSetInterval, 5, 0);

    // +7 starts, the indicator moves, +8 stops
    SendMessageW(w, COrbProgressCtrl::kStartAnimation, 0, 0);
    EXPECT_TRUE(control->animating());
    // The position has to be awaited with a running message loop; a plain sleep would leave this
    // thread's queue unserved.
    EXPECT_TRUE(pumpUntil([&] { return control->state().position() >= 2; }));
    SendMessageW(w, COrbProgressCtrl::kStopAnimation, 0, 0);
    EXPECT_FALSE(control->animating());
    // Read after the stop and compared after two pumps with a 30 ms sleep between them, six
    // intervals of 5 ms. This covers ticks already queued as well as any that a thread still
    // running would add.
    const int stoppedAt = control->state().position();
    pump();
    Sleep(30);
    pump();
    EXPECT_EQ(control->state().position(), stoppedAt);  // late ticks of the stopped thread are dropped

    // +7 twice keeps one thread; +6 stops it and changes the mode
    SendMessageW(w, COrbProgressCtrl::kStartAnimation, 0, 0);
    SendMessageW(w, COrbProgressCtrl::kStartAnimation, 0, 0);
    EXPECT_TRUE(control->animating());
    SendMessageW(w, COrbProgressCtrl::kSetMode, row_mode::kRange, 0);
    EXPECT_FALSE(control->animating());
    EXPECT_EQ(control->state().mode(), row_mode::kRange);
    SendMessageW(w, COrbProgressCtrl::kStartAnimation, 0, 0);  // not bouncing: no thread
    EXPECT_FALSE(control->animating());

    // destroying the window stops it
    SendMessageW(w, COrbProgressCtrl::kSetMode, row_mode::kBouncing, 0);
    SendMessageW(w, COrbProgressCtrl::kStartAnimation, 0, 0);
    ASSERT_TRUE(control->animating());
    // Destroying the host destroys the control's window with it, while the control object lives
    // on. The object must then drop its handle, so that its own end does not act on a dead window.
    DestroyWindow(host);
    EXPECT_FALSE(control->animating());
    EXPECT_EQ(control->window(), nullptr);
    control.reset();

    // and so does the control's end while its window lives
    host = makeHost(400, 200, false);
    // A new host is needed because the first was destroyed above; assigning it to the fixture's
    // member leaves it to TearDown.
    control = std::make_unique<COrbProgressCtrl>();
    ASSERT_TRUE(control->Create(host, 100, RECT{0, 0, 100, 10}));
    SendMessageW(control->window(), COrbProgressCtrl::kSetSegmentCount, 5, 0);
    SendMessageW(control->window(), COrbProgressCtrl::kStartAnimation, 0, 0);
    ASSERT_TRUE(control->animating());
    // The handle is copied first, since the control can no longer be asked for it after the reset.
    HWND window = control->window();
    control.reset();  // joins the thread, destroys the window
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(ProgressCtrlTest, LegendButtonDrawsItsColour) {
    HWND button = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 9, 9, host,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(13006)), GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(button, nullptr);
    {
        // The inner block ends the legend's life before the button's, so that the checks after it
        // see the button once released.
        CButtonCol legend;
        ASSERT_TRUE(legend.attach(button));
        // The button type is a value in the low style bits, not a set of flags, so it is masked
        // out and compared whole. Attaching turned the push button into an owner-drawn one.
        EXPECT_EQ(GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
        EXPECT_EQ(legend.fillColour(), GetSysColor(COLOR_BTNFACE));
        EXPECT_EQ(legend.textColour(), GetSysColor(COLOR_BTNTEXT));
        legend.setFillColour(0x0000FF);
        CButtonCol second;
        EXPECT_FALSE(second.attach(button));  // one owner per button

        HDC screen = GetDC(nullptr);
        MemoryCanvas canvas;
        // A bitmap of the button's own 9 by 9 size, so the corner, edge and centre pixels read
        // below match the button's.
        ASSERT_TRUE(canvas.ensure(screen, 9, 9));
        ReleaseDC(nullptr, screen);
        // the button's own paint, through WM_PRINTCLIENT's stand-in: its erase and its drawing
        SendMessageW(button, WM_ERASEBKGND, reinterpret_cast<WPARAM>(canvas.dc()), 0);
        EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), 0x0000FFu);
        legend.DrawItem(canvas.dc(), RECT{0, 0, 9, 9});
        EXPECT_EQ(GetPixel(canvas.dc(), 4, 4), 0x0000FFu);
        // x = 0 is the left edge: the frame is drawn in black over the fill, while the erase alone
        // had left the edge red.
        EXPECT_EQ(GetPixel(canvas.dc(), 0, 4), 0u);  // its frame
    }
    // the button has its own procedure back and still works
    EXPECT_EQ(GetPropW(button, L"OrbButtonCol"), nullptr);
    SendMessageW(button, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"x"));
    wchar_t text[4] = {};
    GetWindowTextW(button, text, 4);
    EXPECT_STREQ(text, L"x");
}

/// A stand-in for the Progress page dialog: the controls of its template, at its places.
struct FakeProgressPage {
    HWND page;
    // The host itself serves as the page and owns the controls, so nothing needs freeing here.
    // Scale multiplies positions and sizes alike, which keeps the layout's proportions in the
    // larger screenshot window.
    explicit FakeProgressPage(HWND host, int scale = 1) : page(host) {
        // Labels that are never looked up pass -1 as their id, so lookups by id are meant for the
        // other controls.
        auto add = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w, int h) {
            CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x * scale, y * scale, w * scale, h * scale, page,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
        };
        add(L"STATIC", L"Address:", 0, -1, 8, 8, 50, 12);
        add(L"STATIC", L"0", 0, progress_page::kAddress, 60, 8, 90, 12);
        add(L"STATIC", L"Stage:", 0, -1, 8, 24, 50, 12);
        add(L"STATIC", L"None", 0, progress_page::kStage, 60, 24, 200, 12);
        add(L"BUTTON", L"Legend", BS_GROUPBOX, -1, 270, 4, 110, 50);
        const struct {
            int id;
            const wchar_t* label;
            int x, y;
        } legend[] = {{progress_page::kReadLegend, L"Read", 278, 18},
                      {progress_page::kEraseLegend, L"Erase", 330, 18},
                      {progress_page::kProgramLegend, L"Program", 278, 34},
                      {progress_page::kVerifyLegend, L"Verify", 330, 34}};
        for (const auto& l : legend) {
            add(L"BUTTON", L"", BS_PUSHBUTTON, l.id, l.x, l.y, 9, 9);
            add(L"STATIC", l.label, 0, -1, l.x + 12, l.y - 1, 40, 12);
        }
        // Given as position and size: 8 + 372 and 58 + 230 put its right and bottom edges at 380
        // and 288, the box the page view test expects.
        add(L"BUTTON", L"BIOS Map(Each Block is 4K)", BS_GROUPBOX, progress_page::kMapGroup, 8, 58, 372, 230);
    }
    std::wstring text(int id) const {
        // Longer text is cut to 127 characters and the terminating zero; a missing control reads
        // as empty.
        wchar_t buffer[128] = {};
        GetDlgItemTextW(page, id, buffer, 128);
        return buffer;
    }
};

TEST_F(ProgressCtrlTest, ThePageViewFollowsTheModel) {
    FakeProgressPage page(host);
    ProgressPageView view(page.page);
    ProgressPageModel model(view, base::Language::SimplifiedChinese);
    GuiProgressRoutines routines;
    routines.setLanguage(base::Language::SimplifiedChinese);
    const PixelRect group = view.mapGroupBox();
    EXPECT_EQ(group, (PixelRect{8, 58, 380, 288}));
    // The part is 1 MB. With 4 KB to a cell that makes 256 cells, or 16 rows of 16, so one row
    // stands for 64 KB. The map is built before the page is registered, so the rows exist when
    // progress arrives.
    model.buildMap({0x100000, false, 0}, group);
    routines.registerPage(&model);
    ASSERT_EQ(view.rows().size(), 16u);
    EXPECT_EQ(page.text(progress_page::kMapGroup), L"BIOS 映射(每块表示 4K)");
    const COrbProgressCtrl& first = *view.rows()[0];
    EXPECT_EQ(first.state().mode(), row_mode::kMap);
    EXPECT_EQ(first.state().segmentCount(), 16);
    EXPECT_EQ(first.state().gap(), 2);
    EXPECT_EQ(first.state().colours().emptyCell, kGrey);
    EXPECT_EQ(first.state().colours().pen, 0u);
    RECT r{};
    GetWindowRect(first.window(), &r);
    // Turns screen coordinates into the page's own. The first row then sits 4 pixels right of the
    // group box's left edge and 15 below its top: 8 + 4 = 12 and 58 + 15 = 73.
    MapWindowPoints(HWND_DESKTOP, page.page, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 12);
    EXPECT_EQ(r.top, 73);

    routines.eraseProgress("主 BIOS", 0xFFFFFFFE, 0, 0);
    // 64 KB from 0x10000 covers exactly the second row, cells 0 to 15.
    routines.eraseProgress("主 BIOS", 0x10000, 0x100000, 0x10000);
    routines.programProgress("主 BIOS", 0xFFFFFFFE, 0, 0);
    // 0x10400 / 0x1000 is block 16, which is row 1, cell 0. The 1 KB written touches only that
    // cell, so it alone changes from the erase to the program colour.
    routines.programProgress("主 BIOS", 0x10400, 0x100000, 0x400);
    EXPECT_EQ(page.text(progress_page::kStage), L"正在写入主 BIOS");
    // The address is shown as if the part ended at 4 GB: 0x100000000 - 0x100000 + 0x10400 =
    // 0xFFF10400.
    EXPECT_EQ(page.text(progress_page::kAddress), L"FFF10400h");
    const COrbProgressCtrl& second = *view.rows()[1];
    for (int cell = 0; cell < 16; ++cell) {
        SCOPED_TRACE(cell);
        EXPECT_TRUE(second.state().cellOn(cell));
        EXPECT_EQ(second.state().cellColour(cell), cell == 0 ? legend::kProgram : legend::kErase);
        // The model's record and the control's state must agree, since the view only mirrors the
        // model.
        EXPECT_EQ(second.state().cellColour(cell), model.cellColour(1, cell));
    }
    EXPECT_FALSE(first.state().cellOn(0));
    model.resetMap(0x808080);
    EXPECT_FALSE(second.state().cellOn(0));
}


// Plays the dialog around the Setup page, keeping the last enableFlash request.
class NoHost : public SetupHost {
public:
    void enableFlash(bool enabled) override { flash = enabled; }
    void clearFlashStarted() override {}
    bool flash = false;
};

TEST_F(ProgressCtrlTest, TheSetupPageInRealControls) {
    auto add = [&](const wchar_t* cls, DWORD style, int id, int y) {
        return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, 10, y, 120, 14, host,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    };
    int y = 0;
    // The controls overlap, 2 pixels apart, which does no harm because input goes to each window
    // directly. They must exist before the model is initialised, as it works on them by id.
    for (int id : {12001, 12002, 12003, 12004, 12005, 12026, 12027, 12032}) add(L"BUTTON", BS_AUTOCHECKBOX, id, y += 2);
    // Consecutive automatic radio buttons form one group, so clicking one clears the others
    // without help from the model.
    for (int id = 12020; id <= 12025; ++id) add(L"BUTTON", BS_AUTORADIOBUTTON, id, y += 2);
    HWND smbios = add(L"EDIT", ES_AUTOHSCROLL, setup::kSmbiosTypes, y += 2);
    HWND mac = add(L"EDIT", ES_AUTOHSCROLL, setup::kMac, y += 2);
    add(L"STATIC", 0, setup::kSmbiosLabel, y += 2);
    add(L"STATIC", 0, setup::kMacLabel, y += 2);

    options::OptionContext options(base::Language::English);
    options.table.markGiven(options::slot::kRomFile);
    Win32SetupControls controls(host);
    NoHost dialog;
    SetupPageModel model(options, controls, dialog);
    model.initialise();
    // Set only after initialise, so notifications raised while the controls are first filled do
    // not reach the model.
    notified = &model;
    CHexEdit hex;
    ASSERT_TRUE(hex.attach(mac, [&] { model.onMacCharacter(); }));
    EXPECT_TRUE(controls.isChecked(12020));  // "Nothing" once per dialog
    EXPECT_FALSE(IsWindowEnabled(smbios));   // until NVRAM is checked

    // BM_CLICK toggles an automatic check box and sends BN_CLICKED to the host, which calls the
    // model, all before the call returns.
    SendMessageW(GetDlgItem(host, 12004), BM_CLICK, 0, 0);
    EXPECT_TRUE(options.table.isGiven(options::slot::kNvram));
    EXPECT_TRUE(IsWindowEnabled(smbios));
    // One click brings more than its own option: the EC block is given as well and box 12003
    // becomes checked.
    SendMessageW(GetDlgItem(host, 12001), BM_CLICK, 0, 0);
    EXPECT_TRUE(options.table.isGiven(options::slot::kMainBios));
    EXPECT_TRUE(options.table.isGiven(options::slot::kEcBlock));
    EXPECT_TRUE(controls.isChecked(12003));
    SendMessageW(GetDlgItem(host, 12004), BM_CLICK, 0, 0);
    EXPECT_FALSE(options.table.isGiven(options::slot::kNvram));
    // Checks the box again, since the SMBIOS edit is typed into below and is enabled only with
    // NVRAM.
    SendMessageW(GetDlgItem(host, 12004), BM_CLICK, 0, 0);

    // typed keys: a letter after F is refused, the caret stays after the accepted text
    for (wchar_t c : {L'0', L'a', L'F', L'G'}) SendMessageW(mac, WM_CHAR, c, 0);
    EXPECT_EQ(windowTextUtf8(mac), "0aF");
    DWORD start = 0, end = 0;
    SendMessageW(mac, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 3u);
    SendMessageW(mac, WM_CHAR, L'9', 0);
    EXPECT_EQ(windowTextUtf8(mac), "0aF9");

    for (wchar_t c : {L'0', L' ', L' ', L'1', L'1'}) SendMessageW(smbios, WM_CHAR, c, 0);
    // Of the two spaces typed in a row only one is kept.
    EXPECT_EQ(windowTextUtf8(smbios), "0 11");
    EXPECT_EQ(options.table.valueAt(options::slot::kSmbiosAll, 0), "11");
    // A letter turns the whole list into ALL. The option then stays given but carries no value
    // text, unlike the typed list, which had values.
    SendMessageW(smbios, WM_CHAR, L'a', 0);
    EXPECT_EQ(windowTextUtf8(smbios), "ALL");
    EXPECT_TRUE(options.table.isGiven(options::slot::kSmbiosAll));
    EXPECT_FALSE(options.table.valueText(options::slot::kSmbiosAll));

    // a radio's real click: the ROM file's defaults bring the main BIOS and boot block
    SendMessageW(GetDlgItem(host, 12001), BM_CLICK, 0, 0);
    // The second click on 12001 unchecked it again; the boot block must be absent here, before the
    // radio is tried.
    EXPECT_FALSE(options.table.isGiven(options::slot::kBootBlock));
    SendMessageW(GetDlgItem(host, 12024), BM_CLICK, 0, 0);
    EXPECT_EQ(options.table.numbers(options::slot::kLoadCmos), 8u);
    EXPECT_TRUE(controls.isChecked(12002));
    EXPECT_TRUE(controls.isChecked(12003));
    EXPECT_FALSE(controls.isChecked(12020));
    // The host outlives the model, so the pointer is cleared before the model leaves scope.
    notified = nullptr;
}

/// Shows a Progress page after a simulated flash of a part of sizeKb, for a screenshot.
int showPage(int seconds, std::uint32_t sizeKb, bool chinese) {
    const base::Language language = chinese ? base::Language::SimplifiedChinese : base::Language::English;
    HWND host = makeHost(800, 660, true);
    FakeProgressPage page(host, 2);
    // the page dialog's font: SimSun in the Chinese build (Wine draws it with a CJK font)
    HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                             chinese ? L"WenQuanYi Micro Hei" : L"MS Sans Serif");
    // Runs before the map is built, so it reaches the template's controls and not the rows added
    // later.
    for (HWND child = GetWindow(host, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ProgressPageView view(page.page);
    ProgressPageModel model(view, language);
    GuiProgressRoutines routines;
    routines.setLanguage(language);
    const std::uint32_t size = sizeKb * 1024;
    model.buildMap({size, false, 0}, view.mapGroupBox());
    routines.registerPage(&model);
    // Parts up to 1 MB are placed to end at 1 MB, larger ones start at 0: 512 KB gives base
    // 0x80000, 8192 KB gives 0.
    const std::uint32_t base = size <= 0x100000 ? 0x100000 - size : 0;
    // erase and program the whole part, verify its first three quarters, read nothing
    routines.eraseProgress("main BIOS.", 0xFFFFFFFE, base, 0);
    for (std::uint32_t at = 0; at < size; at += 0x10000) routines.eraseProgress("main BIOS.", base + at, size, 0x10000);
    routines.eraseProgress("main BIOS.", 0xFFFFFFFF, size, 0);
    routines.programProgress("main BIOS.", 0xFFFFFFFE, base, 0);
    // Programs the first half of the part in 1 KB steps, four calls to each 4 KB block. For 1024
    // KB that is 512 calls, and the upper half stays merely erased.
    for (std::uint32_t at = 0; at < size / 2; at += 0x400) routines.programProgress("main BIOS.", base + at, size, 0x400);
    routines.verifyProgress("main BIOS.", 0xFFFFFFFE, base, 0);
    // Verifies the first quarter, so the finished map shows the phases side by side.
    for (std::uint32_t at = 0; at < size / 4; at += 0x400) routines.verifyProgress("main BIOS.", base + at, size, 0x400);
    // Twenty rounds of 50 ms make a second; pumping in each keeps the window painted while it is
    // on show.
    for (int i = 0; i < seconds * 20; ++i) {
        pump();
        Sleep(50);
    }
    DestroyWindow(host);
    // Controls use the font handle they were given without copying it, so the font may go only
    // after their windows.
    DeleteObject(font);
    return 0;
}

}  // namespace
}  // namespace gui

int main(int argc, char** argv) {
    // Both the seconds and the size must follow the switch; with fewer arguments the tests run
    // instead. This is settled before the test framework sees the command line.
    if (argc >= 4 && std::string(argv[1]) == "--show")
        return gui::showPage(std::atoi(argv[2]), static_cast<std::uint32_t>(std::atoi(argv[3])),
                             argc >= 5 && std::string(argv[4]) == "zh");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
