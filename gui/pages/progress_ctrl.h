// COrbProgressCtrl: the segmented row control. A window class of its own, drawing a
// SegmentRow double-buffered; in its bouncing mode a thread of its own ticks the indicator on.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "gui/pages/gdi_handles.h"
#include "gui/pages/segment_row.h"

namespace gui {

class COrbProgressCtrl {
public:
    /// The control's messages; wParam carries the value (+5: wParam low end, lParam high end).
    static constexpr UINT kSetSegmentCount = WM_USER + 1;
    static constexpr UINT kSetPosition = WM_USER + 2;
    static constexpr UINT kSetGap = WM_USER + 3;
    static constexpr UINT kSetInterval = WM_USER + 4;
    static constexpr UINT kSetRange = WM_USER + 5;
    static constexpr UINT kSetMode = WM_USER + 6;
    static constexpr UINT kStartAnimation = WM_USER + 7;
    static constexpr UINT kStopAnimation = WM_USER + 8;
    static constexpr UINT kStep = WM_USER + 9;

    static constexpr const wchar_t* kClassName = L"OrbProgressCtrl";
    static constexpr const wchar_t* kWindowText = L"BusyProgressCtrl";

    COrbProgressCtrl();
    /// Destroys the window if it is still there; the animation thread is stopped and joined.
    virtual ~COrbProgressCtrl();
    COrbProgressCtrl(const COrbProgressCtrl&) = delete;
    COrbProgressCtrl& operator=(const COrbProgressCtrl&) = delete;

    /// Creates the control as a child of parent over rect (parent's client coordinates).
    virtual bool Create(HWND parent, int id, const RECT& rect, DWORD style = WS_CHILD | WS_VISIBLE);
    HWND window() const { return window_; }

    /// Map mode: one cell on or off (the last cell touched), its colour, or every cell off.
    void setCell(int index, bool on);
    void setCellColour(int index, Colour colour);
    void clearCells();
    void setEmptyCellColour(Colour colour);
    void setPenColour(Colour colour);

    const SegmentRow& state() const { return row_; }
    bool animating() const { return thread_.joinable(); }
    /// Draws the row as WM_PAINT does, into any DC of the client's size.
    void render(HDC dc);

protected:
    // the drawing steps, each replaceable
    virtual void fillBackground(HDC dc, const RECT& client);
    virtual void drawEmptyCell(HDC dc, const RECT& cell);
    virtual void drawFilledCell(HDC dc, const RECT& cell, Colour colour);
    virtual void drawPartialCell(HDC dc, const RECT& cell, int partialRight, Colour colour);

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT route(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void onPaint();
    void onSize();
    void repaint();
    void startAnimation();
    void stopAnimation();

    /// The animation thread's tick, posted to the window: wParam is the run it belongs to.
    static constexpr UINT kTick = WM_APP + 1;

    SegmentRow row_;
    HWND window_ = nullptr;
    MemoryCanvas canvas_;
    std::thread thread_;
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopRequested_ = false;
    WPARAM run_ = 0;  // which thread's ticks count; a stopped thread's late ticks are dropped
};

}  // namespace gui
