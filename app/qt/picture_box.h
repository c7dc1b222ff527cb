// A picture box: a sunken frame around an inner area that shows a
// persistent backing image.  The backing image is a bitmap of our platform
// layer selected into a memory surface, so the scaling library can draw
// into it directly; the box repaints from a copy taken when it is refreshed.
#ifndef VELORIN_APP_PICTURE_BOX_H
#define VELORIN_APP_PICTURE_BOX_H

#include <velorin/platform.h>

#include <QFrame>
#include <QImage>

namespace velorin::app {

class PictureBox : public QFrame {
    Q_OBJECT
public:
    // autoSize: assigning a picture makes the inner area exactly its size.
    explicit PictureBox(bool autoSize, QWidget *parent = nullptr);
    ~PictureBox() override;

    PictureBox(const PictureBox &) = delete;
    PictureBox &operator=(const PictureBox &) = delete;

    int InnerWidth() const { return contentsRect().width(); }
    int InnerHeight() const { return contentsRect().height(); }

    // The surface of the backing image, its bitmap covering the whole inner
    // area.  Throws AppError 7 when a bitmap of that size cannot be had.
    HDC Surface();

    // Moves and resizes in one step (outer sizes).  Throws AppError 380 for
    // a size the box cannot take (one that leaves no room for its frame) and
    // AppError 7 when the backing image cannot be allocated.
    void MoveAndResize(int left, int top, int outerWidth, int outerHeight);

    // Assigns a picture: it becomes the background of the backing image, and
    // a self-sizing box takes its size first.  Throws like moveAndResize.
    void SetPicture(const QImage &picture);
    // The picture last assigned or kept; null before there is one.
    const QImage &Picture() const { return picture_; }
    bool HasPicture() const { return !picture_.isNull(); }

    // Shows the backing image's current content at once.
    void Refresh();
    // Makes a copy of the whole backing image the box's picture.
    void KeepImageAsPicture();

    // The backing bitmap's size (tests check it covers the inner area).
    QSize BackingSize() const { return backingSize_; }
    // What the box shows now (the copy taken at the last refresh).
    const QImage &ShownImage() const { return shown_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Makes the backing bitmap match the inner area: a new one, cleared to
    // the box's background with the picture drawn at its top left.
    void SyncBacking();
    void RebuildBacking(const QSize &inner);
    QImage ReadBacking() const;
    void WriteBacking(const QImage &image);

    bool autoSize_;
    HDC dc_ = 0;
    HBITMAP bitmap_ = 0;
    HGDIOBJ stockBitmap_ = 0;
    QSize backingSize_;
    QImage picture_;
    QImage shown_;
};

}  // namespace velorin::app

#endif
