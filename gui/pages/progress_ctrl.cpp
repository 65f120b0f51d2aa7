// The segmented row control's window procedure, painting and animation thread.
#include "gui/pages/progress_ctrl.h"

#include <chrono>
#include <cstdint>

#include "gui/pages/window_failure.h"

namespace gui {
namespace {

// Shows a row of cells in a window of its own and runs its animation. Messages and setter calls
// change row_ and invalidate the window; the next WM_PAINT renders row_ into an off-screen canvas
// and copies that over. In bouncing mode a second thread posts kTick at an interval, and the step
// is taken when the window handles the message, so the thread never touches row_. The window class
// must be registered before a window is created, and the thread must be joined before the object
// goes.
bool registerRowClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (GetClassInfoExW(instance, COrbProgressCtrl::kClassName, &wc)) return true;
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = COrbProgressCtrl::kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

COrbProgressCtrl::COrbProgressCtrl() { row_.colours().background = GetSysColor(COLOR_BTNFACE); }

// DestroyWindow sends WM_NCDESTROY before it returns, so the second stopAnimation normally finds
// nothing to do. It matters if the window could not be destroyed: a std::thread destroyed while
// joinable ends the program.
COrbProgressCtrl::~COrbProgressCtrl() {
    if (window_) DestroyWindow(window_);  // WM_NCDESTROY stops the thread
    stopAnimation();
}

// One object holds one window, so a call while window_ is set fails. Passing this as the last
// argument lets windowProc tie the window to the object; for a child window the menu argument
// carries the control id.
bool COrbProgressCtrl::Create(HWND parent, int id, const RECT& rect, DWORD style) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (window_ || !registerRowClass(instance, &COrbProgressCtrl::windowProc)) return false;
    HWND created = CreateWindowExW(0, kClassName, kWindowText, style | WS_CLIPSIBLINGS, rect.left, rect.top,
                                   rect.right - rect.left, rect.bottom - rect.top, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
    if (!created) return false;
    onSize();
    return true;
}

LRESULT CALLBACK COrbProgressCtrl::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return controlBarrier(window, [&] { return route(window, message, wParam, lParam); });
}

LRESULT COrbProgressCtrl::route(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<COrbProgressCtrl*>(create->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<COrbProgressCtrl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        self->stopAnimation();
        self->canvas_.reset();
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->handle(message, wParam, lParam);
}

LRESULT COrbProgressCtrl::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: onPaint(); return 0;
    case WM_ERASEBKGND: return 1;  // the paint covers every pixel
    case WM_SIZE: onSize(); return 0;
    case kSetSegmentCount:
        row_.setSegmentCount(static_cast<int>(static_cast<INT_PTR>(wParam)));
        repaint();
        return 0;
    case kSetPosition:
        row_.setPosition(static_cast<int>(static_cast<INT_PTR>(wParam)));
        repaint();
        return 0;
    case kSetGap:
        row_.setGap(static_cast<int>(static_cast<INT_PTR>(wParam)));
        repaint();
        return 0;
    // A running animation keeps its pace: startAnimation copies the interval when the thread
    // starts.
    case kSetInterval: row_.setIntervalMs(static_cast<int>(static_cast<INT_PTR>(wParam))); return 0;
    case kSetRange:
        row_.setRange(static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam));
        repaint();
        return 0;
    case kSetMode:
        stopAnimation();
        row_.changeMode(static_cast<int>(static_cast<INT_PTR>(wParam)));
        repaint();
        return 0;
    case kStartAnimation:
        stopAnimation();
        if (row_.mode() & row_mode::kBouncing) startAnimation();
        return 0;
    case kStopAnimation: stopAnimation(); return 0;
    case kStep:
        row_.step();
        repaint();
        return 0;
    case kTick:
        if (wParam == run_ && animating()) {
            row_.step();
            repaint();
        }
        return 0;
    default: return DefWindowProcW(window_, message, wParam, lParam);
    }
}

void COrbProgressCtrl::repaint() {
    if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void COrbProgressCtrl::onSize() {
    RECT client{};
    if (window_) GetClientRect(window_, &client);
    row_.layout(client.right - client.left, client.bottom - client.top);
    canvas_.reset();  // made again at the new size by the next paint
    repaint();
}

void COrbProgressCtrl::onPaint() {
    PaintScope paint(window_);
    RECT client{};
    GetClientRect(window_, &client);
    if (!canvas_.ensure(paint.dc(), client.right, client.bottom)) return;
    render(canvas_.dc());
    BitBlt(paint.dc(), 0, 0, client.right, client.bottom, canvas_.dc(), 0, 0, SRCCOPY);
}

void COrbProgressCtrl::render(HDC dc) {
    RECT client{};
    if (window_) GetClientRect(window_, &client);
    fillBackground(dc, client);
    Pen pen(CreatePen(PS_SOLID, 0, row_.colours().pen));
    Brush brush(CreateSolidBrush(row_.colours().emptyCell));
    // Locals are destroyed in reverse order, so both selections end before the pen and brush go;
    // GDI objects must not be deleted while selected into a DC.
    Selection penSelected(dc, pen.get());
    Selection brushSelected(dc, brush.get());
    for (const CellPaint& cell : row_.paint()) {
        const RECT r{cell.left, cell.top, cell.right, cell.bottom};
        switch (cell.kind) {
        case CellPaint::Kind::Empty: drawEmptyCell(dc, r); break;
        case CellPaint::Kind::Filled: drawFilledCell(dc, r, cell.colour); break;
        case CellPaint::Kind::Partial: drawPartialCell(dc, r, cell.partialRight, cell.colour); break;
        }
    }
}

void COrbProgressCtrl::fillBackground(HDC dc, const RECT& client) {
    Brush background(CreateSolidBrush(row_.colours().background));
    FillRect(dc, &client, background.get());
}

void COrbProgressCtrl::drawEmptyCell(HDC dc, const RECT& cell) {
    Rectangle(dc, cell.left, cell.top, cell.right, cell.bottom);
}

void COrbProgressCtrl::drawFilledCell(HDC dc, const RECT& cell, Colour colour) {
    Brush fill(CreateSolidBrush(colour));
    Selection selected(dc, fill.get());
    Rectangle(dc, cell.left, cell.top, cell.right, cell.bottom);
}

void COrbProgressCtrl::drawPartialCell(HDC dc, const RECT& cell, int partialRight, Colour colour) {
    drawEmptyCell(dc, cell);
    // One pixel in from the border, so the outline stays visible. FillRect leaves out the right
    // and bottom edges: a cell from 10 to 30 with partialRight 20 is filled from x = 11 to 19, and
    // with partialRight 11 not at all.
    const RECT part{cell.left + 1, cell.top + 1, partialRight, cell.bottom - 1};
    if (part.right <= part.left || part.bottom <= part.top) return;
    Brush fill(CreateSolidBrush(colour));
    FillRect(dc, &part, fill.get());
}

void COrbProgressCtrl::setCell(int index, bool on) {
    if (row_.setCell(index, on)) repaint();
}

void COrbProgressCtrl::setCellColour(int index, Colour colour) {
    if (row_.setCellColour(index, colour)) repaint();
}

void COrbProgressCtrl::clearCells() {
    row_.clearCells();
    repaint();
}

void COrbProgressCtrl::setEmptyCellColour(Colour colour) {
    row_.colours().emptyCell = colour;
    repaint();
}

void COrbProgressCtrl::setPenColour(Colour colour) {
    row_.colours().pen = colour;
    repaint();
}

void COrbProgressCtrl::startAnimation() {
    if (!window_ || thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopRequested_ = false;
    }
    const WPARAM run = ++run_;
    const HWND target = window_;
    const auto interval = std::chrono::milliseconds(row_.intervalMs());
    // the thread only ticks: the step itself runs on the window's thread, which owns the state
    thread_ = std::thread([this, run, target, interval] {
        std::unique_lock<std::mutex> lock(stopMutex_);
        while (!stopRequested_) {
            // Posted, not sent: SendMessageW would wait for the window's thread while this one
            // holds stopMutex_, and stopAnimation on the window's thread could be waiting for that
            // mutex. The first tick goes out at once, before any wait.
            PostMessageW(target, kTick, run, 0);
            // Waiting releases the mutex, so a stop can get in and cut the interval short; the
            // predicate ignores spurious wake-ups.
            stopSignal_.wait_for(lock, interval, [this] { return stopRequested_; });
        }
    });
}

void COrbProgressCtrl::stopAnimation() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        // Set under the mutex, so the change cannot fall between the thread's check of the flag
        // and its wait, where the notification would be lost. The lock is released before the join
        // because the thread needs it to leave its wait.
        stopRequested_ = true;
    }
    stopSignal_.notify_all();
    thread_.join();
    // The first start makes run_ 1, this stop makes it 2 and the next start 3, so a late tick
    // carrying 1 matches neither.
    ++run_;  // ticks already posted by the stopped thread are dropped
}

}  // namespace gui
