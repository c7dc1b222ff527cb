// Scroll bars for a window whose controls stand at fixed pixel places as its
// own child widgets.  A picture can make a control reach past the window's
// inner area; the bars then lie over its right and bottom edges, and
// scrolling moves the controls rather than reparenting them into a
// viewport, so the window's children, their order and their places stay
// what the layout made them while nothing reaches past the edge.
#ifndef VELORIN_APP_INNER_AREA_SCROLLER_H
#define VELORIN_APP_INNER_AREA_SCROLLER_H

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScrollBar;
class QWidget;

namespace velorin::app {

class InnerAreaScroller : public QObject {
    Q_OBJECT
public:
    // Watches the child widgets of area that are not windows of their own,
    // those there now and those added later.  The bars are created here, so
    // that, created last, they lie over every control.
    explicit InnerAreaScroller(QWidget *area);

    // How far the content is scrolled: the control whose unscrolled place
    // is p stands at p - Offset().
    QPoint Offset() const { return offset_; }
    // The controls' bounding box, measured from the content's top left.
    QSize ContentSize() const;
    // The part of the inner area the bars leave free, in the area's own
    // coordinates.
    QRect Viewport() const;

    QScrollBar *HorizontalBar() const { return horizontal_; }
    QScrollBar *VerticalBar() const { return vertical_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool IsControl(const QObject *object) const;
    // Shows, places and ranges the bars for the content and the area's
    // size now.
    void Update();
    void ScrollTo(QPoint offset);
    // A wheel turned over the area goes to the bar along its main axis,
    // or to the one bar shown.  False when no bar shows.
    bool Wheel(QEvent *event);

    QWidget *area_;
    QScrollBar *horizontal_;
    QScrollBar *vertical_;
    // Covers the square between the two bars, where a control would
    // otherwise show through.
    QWidget *corner_;
    QPoint offset_;
    // Set while the controls move by a scroll: their moves change nothing
    // the bars depend on.
    bool scrolling_ = false;
};

}  // namespace velorin::app

#endif
