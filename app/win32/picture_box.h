// A picture box: a child window with the system's sunken frame whose inner
// area shows a persistent backing image.  The image is a bitmap of the box's
// own (a 32-bit DIB section) selected into a memory device context; what is
// drawn into that context, by the program or by the library, stays there,
// and WM_PAINT copies it to the screen.  The bitmap is always exactly as
// large as the inner area (at least 1 x 1), so the buffered entry, which
// works on the whole selected bitmap, does no work beyond it.
#ifndef VELORIN_APP_WIN32_PICTURE_BOX_H
#define VELORIN_APP_WIN32_PICTURE_BOX_H

#include "picture_files.h"
#include "transfer.h"

#include <windows.h>

namespace velorin::app::win32 {

class PictureBox {
public:
    // The window class; registered once before the first box.
    static void RegisterWindowClass(HINSTANCE instance);

    // The box at place (outer size, in the parent's pixels), with the
    // control id id.  sizesToPicture: SetPicture makes the inner area the
    // picture's size.
    PictureBox(HWND parent, int id, RECT place, bool sizesToPicture);
    ~PictureBox();
    PictureBox(const PictureBox &) = delete;
    PictureBox &operator=(const PictureBox &) = delete;

    HWND Handle() const { return window_; }
    int InnerWidth() const;
    int InnerHeight() const;
    int OuterWidth() const;
    int OuterHeight() const;
    // Left and top in the parent's inner area, as it stands now.
    POINT Place() const;

    // Moves and resizes in one step (outer size, parent's pixels).  Throws
    // AppError 380 for a negative size and 7 when the backing image for the
    // new inner area cannot be made; the box then stays as it was.
    void MoveAndResize(int left, int top, int width, int height);

    // The backing image's device context, the surface handed to the
    // library, with the inner area's size.
    BoxSurface Surface() const { return {surface_, InnerWidth(), InnerHeight()}; }
    // Repaints the box from its backing image at once.
    void Refresh();

    // Draws a picture into the backing image (sizing the box first when it
    // sizes itself to its picture) and keeps it as the box's picture.
    void SetPicture(const Pixels &picture);
    // Takes the backing image's inner area as the box's picture.
    void KeepImageAsPicture();
    bool HasPicture() const { return hasPicture_; }
    const Pixels &Picture() const { return picture_; }

private:
    // What the frame takes of the outer size, across and down.
    SIZE FrameSize() const;
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Makes the backing image width x height, keeping what the old one held
    // at its top left and filling the rest with the window colour.  False
    // when no bitmap of that size can be made (the old one then stays).
    bool ResizeBacking(int width, int height);
    void Paint();

    HWND window_ = nullptr;
    HDC surface_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ originalBitmap_ = nullptr;
    uint32_t *bits_ = nullptr;
    int bitmapWidth_ = 0;
    int bitmapHeight_ = 0;
    bool sizesToPicture_;
    bool hasPicture_ = false;
    Pixels picture_;
};

// A child window's outer rectangle in its parent's inner area, as it stands
// now (scrolled with the parent's contents).
RECT PlaceInParent(HWND window);

}  // namespace velorin::app::win32

#endif
