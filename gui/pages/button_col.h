// CButtonCol: a legend button of the Progress page, a push button drawn as a coloured square
// with its caption. It takes over an existing button (subclassing it) and draws it itself.
#pragma once

#include <windows.h>

#include "gui/pages/segment_row.h"

namespace gui {

class CButtonCol {
public:
    CButtonCol();
    /// Gives the button back its own window procedure if it still exists.
    ~CButtonCol();
    CButtonCol(const CButtonCol&) = delete;
    CButtonCol& operator=(const CButtonCol&) = delete;

    /// Takes over the button: makes it owner-drawn and draws it from now on.
    bool attach(HWND button);
    HWND window() const { return button_; }

    void setFillColour(Colour colour);
    void setTextColour(Colour colour);
    Colour fillColour() const { return fillColour_; }
    Colour textColour() const { return textColour_; }

    /// Draws the button into dc: the square in the fill colour, the caption centred on it.
    void DrawItem(HDC dc, const RECT& rect);

private:
    static LRESULT CALLBACK subclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void detach();

    HWND button_ = nullptr;
    WNDPROC original_ = nullptr;
    Colour fillColour_;
    Colour textColour_;
};

}  // namespace gui
