#include "picture_box.h"

#include "app_error.h"

#include <algorithm>
#include <cstring>

namespace velorin::app::win32 {

namespace {
constexpr wchar_t kClassName[] = L"HalvistoPictureBox";
}  // namespace

void PictureBox::RegisterWindowClass(HINSTANCE instance)
{
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = WindowProc;
    type.hInstance = instance;
    type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    type.lpszClassName = kClassName;
    RegisterClassExW(&type);
}

PictureBox::PictureBox(HWND parent, int id, RECT place, bool sizesToPicture)
    : sizesToPicture_(sizesToPicture)
{
    // WS_EX_CLIENTEDGE is the system's sunken frame; WS_TABSTOP lets Tab
    // (IsDialogMessage) stop here; WS_CLIPSIBLINGS keeps an overlapping box
    // from painting over the one above it.
    window_ = CreateWindowExW(
        WS_EX_CLIENTEDGE, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS,
        place.left, place.top, place.right - place.left, place.bottom - place.top, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    HDC screen = GetDC(nullptr);
    surface_ = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    if (!ResizeBacking(std::max(InnerWidth(), 1), std::max(InnerHeight(), 1))) {
        throw AppError(kOutOfMemory);
    }
}

PictureBox::~PictureBox()
{
    SelectObject(surface_, originalBitmap_);
    DeleteObject(bitmap_);
    DeleteDC(surface_);
}

int PictureBox::InnerWidth() const
{
    RECT inner;
    GetClientRect(window_, &inner);
    return inner.right;
}

int PictureBox::InnerHeight() const
{
    RECT inner;
    GetClientRect(window_, &inner);
    return inner.bottom;
}

int PictureBox::OuterWidth() const
{
    RECT outer;
    GetWindowRect(window_, &outer);
    return outer.right - outer.left;
}

int PictureBox::OuterHeight() const
{
    RECT outer;
    GetWindowRect(window_, &outer);
    return outer.bottom - outer.top;
}

POINT PictureBox::Place() const
{
    const RECT outer = PlaceInParent(window_);
    return {outer.left, outer.top};
}

RECT PlaceInParent(HWND window)
{
    RECT outer;
    GetWindowRect(window, &outer);
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT *>(&outer), 2);
    return outer;
}

bool PictureBox::ResizeBacking(int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (bitmap_ && width == bitmapWidth_ && height == bitmapHeight_) {
        return true;
    }
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // rows from the top down
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(surface_, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) {
        return false;
    }
    GdiFlush();
    auto *pixels = static_cast<uint32_t *>(bits);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const uint32_t fill = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
    std::fill(pixels, pixels + static_cast<size_t>(width) * height, fill);
    if (bits_) {
        const int keepWidth = std::min(width, bitmapWidth_);
        for (int y = 0; y < std::min(height, bitmapHeight_); ++y) {
            std::memcpy(pixels + static_cast<size_t>(y) * width,
                        bits_ + static_cast<size_t>(y) * bitmapWidth_, keepWidth * 4u);
        }
    }
    HGDIOBJ previous = SelectObject(surface_, bitmap);
    if (!originalBitmap_) {
        originalBitmap_ = previous;
    } else {
        DeleteObject(bitmap_);
    }
    bitmap_ = bitmap;
    bits_ = pixels;
    bitmapWidth_ = width;
    bitmapHeight_ = height;
    return true;
}

void PictureBox::MoveAndResize(int left, int top, int width, int height)
{
    if (width < 0 || height < 0) {
        throw AppError(kInvalidPropertyValue);
    }
    // The backing image for the new inner area is made before the move, so
    // that a size it cannot have leaves the box as it was.
    const SIZE frame = FrameSize();
    if (!ResizeBacking(width - frame.cx, height - frame.cy)) {
        throw AppError(kOutOfMemory);
    }
    MoveWindow(window_, left, top, width, height, TRUE);
}

SIZE PictureBox::FrameSize() const
{
    return {OuterWidth() - InnerWidth(), OuterHeight() - InnerHeight()};
}

void PictureBox::Refresh()
{
    InvalidateRect(window_, nullptr, FALSE);
    UpdateWindow(window_);
}

void PictureBox::SetPicture(const Pixels &picture)
{
    if (sizesToPicture_) {
        const POINT place = Place();
        const SIZE frame = FrameSize();
        MoveAndResize(place.x, place.y, picture.width + frame.cx, picture.height + frame.cy);
    }
    GdiFlush();
    const int rows = std::min(picture.height, bitmapHeight_);
    const int columns = std::min(picture.width, bitmapWidth_);
    for (int y = 0; y < rows; ++y) {
        std::memcpy(bits_ + static_cast<size_t>(y) * bitmapWidth_,
                    picture.bgrx.data() + static_cast<size_t>(y) * picture.width, columns * 4u);
    }
    picture_ = picture;
    hasPicture_ = true;
    Refresh();
}

void PictureBox::KeepImageAsPicture()
{
    // Whatever GDI (or the library through it) still has queued lands in
    // the bits first.
    GdiFlush();
    Pixels kept;
    kept.width = std::min(InnerWidth(), bitmapWidth_);
    kept.height = std::min(InnerHeight(), bitmapHeight_);
    kept.bgrx.resize(static_cast<size_t>(kept.width) * kept.height);
    for (int y = 0; y < kept.height; ++y) {
        std::memcpy(kept.bgrx.data() + static_cast<size_t>(y) * kept.width,
                    bits_ + static_cast<size_t>(y) * bitmapWidth_, kept.width * 4u);
    }
    picture_ = std::move(kept);
    hasPicture_ = true;
}

void PictureBox::Paint()
{
    PAINTSTRUCT paint;
    HDC screen = BeginPaint(window_, &paint);
    BitBlt(screen, 0, 0, bitmapWidth_, bitmapHeight_, surface_, 0, 0, SRCCOPY);
    EndPaint(window_, &paint);
}

LRESULT CALLBACK PictureBox::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *box = reinterpret_cast<PictureBox *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_GETDLGCODE:
        // A box takes the arrow keys but leaves Tab, Enter and Escape to
        // the window's dialog handling, so Enter here presses the default
        // button.
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
        SetFocus(window);
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the backing image covers the whole inner area
    case WM_PAINT:
        if (box) {
            box->Paint();
            return 0;
        }
        break;
    case WM_SIZE:
        // A size from elsewhere (the system, a parent) still gets a backing
        // image; when none can be made the old one is shown clipped.
        if (box) {
            box->ResizeBacking(LOWORD(lParam), HIWORD(lParam));
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace velorin::app::win32
