// Move-only owners of the GDI objects the page's controls draw with, and the selection of one
// into a device context for the length of a scope.
#pragma once

#include <windows.h>

#include <utility>

namespace gui {

/// A pen, brush, bitmap or font: DeleteObject when the owner goes.
template <class Handle>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(Handle handle) : handle_(handle) {}
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    GdiObject(GdiObject&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    GdiObject& operator=(GdiObject&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    ~GdiObject() { reset(); }

    void reset(Handle handle = nullptr) {
        if (handle_) DeleteObject(handle_);
        handle_ = handle;
    }
    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    Handle handle_ = nullptr;
};

using Pen = GdiObject<HPEN>;
using Brush = GdiObject<HBRUSH>;
using Bitmap = GdiObject<HBITMAP>;

/// Selects an object into a DC and puts the one it replaced back at the end of the scope, so
/// that nothing is deleted while selected.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    ~Selection() {
        if (previous_) SelectObject(dc_, previous_);
    }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

/// BeginPaint and EndPaint of one WM_PAINT.
class PaintScope {
public:
    explicit PaintScope(HWND window) : window_(window) { dc_ = BeginPaint(window_, &paint_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    ~PaintScope() { EndPaint(window_, &paint_); }
    HDC dc() const { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_ = nullptr;
};

/// An off-screen bitmap in a memory DC, for drawing without flicker. The bitmap stays selected
/// for the canvas's life and is deselected before either is deleted.
class MemoryCanvas {
public:
    MemoryCanvas() = default;
    MemoryCanvas(const MemoryCanvas&) = delete;
    MemoryCanvas& operator=(const MemoryCanvas&) = delete;
    ~MemoryCanvas() { reset(); }

    /// Makes (or keeps) a canvas of the size compatible with dc; false when GDI refuses.
    bool ensure(HDC dc, int width, int height) {
        if (dc_ && width == width_ && height == height_) return true;
        reset();
        if (width <= 0 || height <= 0) return false;
        dc_ = CreateCompatibleDC(dc);
        if (!dc_) return false;
        bitmap_.reset(CreateCompatibleBitmap(dc, width, height));
        if (!bitmap_) {
            reset();
            return false;
        }
        previous_ = SelectObject(dc_, bitmap_.get());
        width_ = width;
        height_ = height;
        return true;
    }
    void reset() {
        if (dc_) {
            if (previous_) SelectObject(dc_, previous_);
            DeleteDC(dc_);
        }
        dc_ = nullptr;
        previous_ = nullptr;
        bitmap_.reset();
        width_ = height_ = 0;
    }
    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    HDC dc_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    Bitmap bitmap_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace gui
