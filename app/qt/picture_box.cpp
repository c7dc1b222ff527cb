#include "picture_box.h"

#include "app_error.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>

namespace velorin::app {

// Rows as PlatformTopDownRows describes them match QImage::Format_RGB32 on
// a little-endian machine: bytes blue, green, red, fourth.

PictureBox::PictureBox(bool autoSize, QWidget *parent) : QFrame(parent), autoSize_(autoSize)
{
    // A fixed frame drawn sunken, two pixels each side.
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setFocusPolicy(Qt::StrongFocus);
    dc_ = CreateCompatibleDC(0);
    if (!dc_) {
        throw AppError(kOutOfMemory);
    }
    stockBitmap_ = GetCurrentObject(dc_, OBJ_BITMAP);
}

PictureBox::~PictureBox()
{
    if (dc_) {
        SelectObject(dc_, stockBitmap_);
        DeleteDC(dc_);
    }
    if (bitmap_) {
        DeleteObject(bitmap_);
    }
}

HDC PictureBox::Surface()
{
    SyncBacking();
    return dc_;
}

void PictureBox::MoveAndResize(int left, int top, int outerWidth, int outerHeight)
{
    const int frameWidth = width() - InnerWidth();
    const int frameHeight = height() - InnerHeight();
    if (outerWidth < frameWidth || outerHeight < frameHeight || outerWidth > QWIDGETSIZE_MAX ||
        outerHeight > QWIDGETSIZE_MAX) {
        throw AppError(kInvalidPropertyValue);
    }
    setGeometry(left, top, outerWidth, outerHeight);
    SyncBacking();
}

void PictureBox::SetPicture(const QImage &picture)
{
    if (picture.isNull()) {
        throw AppError(kInvalidPropertyValue);
    }
    const QImage previous = picture_;
    const QRect previousGeometry = geometry();
    picture_ = picture;
    try {
        if (autoSize_) {
            const int frameWidth = width() - InnerWidth();
            const int frameHeight = height() - InnerHeight();
            const int outerWidth = picture.width() + frameWidth;
            const int outerHeight = picture.height() + frameHeight;
            if (outerWidth > QWIDGETSIZE_MAX || outerHeight > QWIDGETSIZE_MAX) {
                throw AppError(kInvalidPropertyValue);
            }
            setGeometry(x(), y(), outerWidth, outerHeight);
        }
        // Rebuilt even when the size stayed: the picture is new.
        RebuildBacking(contentsRect().size());
    } catch (...) {
        // A picture that cannot be taken leaves the box as it was.
        picture_ = previous;
        setGeometry(previousGeometry);
        SyncBacking();
        throw;
    }
    Refresh();
}

void PictureBox::Refresh()
{
    shown_ = ReadBacking();
    repaint();
}

void PictureBox::KeepImageAsPicture()
{
    QImage copy = ReadBacking();
    if (copy.isNull()) {
        throw AppError(kOutOfMemory);
    }
    picture_ = copy;
}

void PictureBox::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect inner = contentsRect();
    painter.setClipRect(inner);
    painter.fillRect(inner, palette().color(backgroundRole()));
    if (!shown_.isNull()) {
        painter.drawImage(inner.topLeft(), shown_);
    }
}

void PictureBox::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // A resize from outside a command has nobody to tell about a failure;
    // the box then keeps its old backing image and shows what it can.
    try {
        SyncBacking();
    } catch (const AppError &) {
    }
}

void PictureBox::SyncBacking()
{
    const QSize inner = contentsRect().size().expandedTo(QSize(0, 0));
    // The platform gives a 1 x 1 bitmap for an empty extent.
    const QSize wanted = inner.isEmpty() ? QSize(1, 1) : inner;
    if (bitmap_ && backingSize_ == wanted) {
        return;
    }
    RebuildBacking(inner);
    shown_ = ReadBacking();
    update();
}

void PictureBox::RebuildBacking(const QSize &inner)
{
    // A zero extent still gets a 1 x 1 bitmap, so the box always has one.
    HBITMAP fresh = CreateCompatibleBitmap(dc_, inner.width(), inner.height());
    if (!fresh) {
        throw AppError(kOutOfMemory);
    }
    BITMAP info{};
    GetObjectA(fresh, sizeof info, &info);
    const QSize size(info.bmWidth, info.bmHeight);

    QImage canvas(size, QImage::Format_RGB32);
    if (canvas.isNull()) {
        DeleteObject(fresh);
        throw AppError(kOutOfMemory);
    }
    canvas.fill(palette().color(backgroundRole()));
    if (!picture_.isNull()) {
        QPainter painter(&canvas);
        painter.drawImage(0, 0, picture_);
    }
    const HGDIOBJ previous = SelectObject(dc_, fresh);
    if (!previous) {
        DeleteObject(fresh);
        throw AppError(kOutOfMemory);
    }
    if (bitmap_) {
        DeleteObject(bitmap_);
    }
    bitmap_ = fresh;
    backingSize_ = size;
    WriteBacking(canvas);
}

QImage PictureBox::ReadBacking() const
{
    if (!bitmap_) {
        return {};
    }
    QImage image(backingSize_, QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    // 32-bit rows carry no padding, in QImage as in the platform's rows, so
    // the whole image moves in one call.
    BITMAPINFO info = PlatformTopDownRows(backingSize_.width(), backingSize_.height());
    GetDIBits(dc_, bitmap_, 0, static_cast<UINT>(backingSize_.height()), image.bits(), &info,
              DIB_RGB_COLORS);
    // The library writes the fourth byte as 0; the image format wants it
    // opaque.
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<uint32_t *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[x] |= 0xFF000000u;
        }
    }
    return image;
}

void PictureBox::WriteBacking(const QImage &image)
{
    BITMAPINFO info = PlatformTopDownRows(image.width(), image.height());
    SetDIBits(dc_, bitmap_, 0, static_cast<UINT>(image.height()), image.constBits(), &info,
              DIB_RGB_COLORS);
}

}  // namespace velorin::app
