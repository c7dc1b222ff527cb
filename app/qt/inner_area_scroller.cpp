#include "inner_area_scroller.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace velorin::app {

namespace {
// Pixels one arrow click moves, as a scroll area of the toolkit moves them.
constexpr int kArrowStep = 20;
}  // namespace

InnerAreaScroller::InnerAreaScroller(QWidget *area)
    : QObject(area),
      area_(area),
      horizontal_(new QScrollBar(Qt::Horizontal, area)),
      vertical_(new QScrollBar(Qt::Vertical, area)),
      corner_(new QWidget(area))
{
    horizontal_->setObjectName(QStringLiteral("hsbForm"));
    vertical_->setObjectName(QStringLiteral("vsbForm"));
    corner_->setObjectName(QStringLiteral("sizeCorner"));
    corner_->setAutoFillBackground(true);
    for (QWidget *own :
         {static_cast<QWidget *>(horizontal_), static_cast<QWidget *>(vertical_), corner_}) {
        // The bars are worked by the mouse and the wheel; the tab order
        // stays the controls' own.
        own->setFocusPolicy(Qt::NoFocus);
        own->hide();
    }
    horizontal_->setSingleStep(kArrowStep);
    vertical_->setSingleStep(kArrowStep);
    connect(horizontal_, &QScrollBar::valueChanged, this,
            [this](int x) { ScrollTo(QPoint(x, offset_.y())); });
    connect(vertical_, &QScrollBar::valueChanged, this,
            [this](int y) { ScrollTo(QPoint(offset_.x(), y)); });

    area_->installEventFilter(this);
    for (QObject *child : area_->children()) {
        if (IsControl(child)) {
            child->installEventFilter(this);
        }
    }
    Update();
}

bool InnerAreaScroller::IsControl(const QObject *object) const
{
    // While the window deletes its children the list holds empty places
    // for those already gone, and a control on its way out may still send
    // an event or two.
    if (object == nullptr || !object->isWidgetType() || object->parent() != area_) {
        return false;
    }
    const auto *widget = static_cast<const QWidget *>(object);
    return !widget->isWindow() && widget != horizontal_ && widget != vertical_ && widget != corner_;
}

QSize InnerAreaScroller::ContentSize() const
{
    QSize size(0, 0);
    for (const QObject *child : area_->children()) {
        if (!IsControl(child)) {
            continue;
        }
        const auto *control = static_cast<const QWidget *>(child);
        if (control->isHidden()) {
            continue;
        }
        const QRect unscrolled = control->geometry().translated(offset_);
        size = size.expandedTo(
            QSize(unscrolled.x() + unscrolled.width(), unscrolled.y() + unscrolled.height()));
    }
    return size;
}

QRect InnerAreaScroller::Viewport() const
{
    const int extent = area_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, vertical_);
    const int width = area_->width() - (vertical_->isHidden() ? 0 : extent);
    const int height = area_->height() - (horizontal_->isHidden() ? 0 : extent);
    return QRect(0, 0, std::max(width, 0), std::max(height, 0));
}

void InnerAreaScroller::Update()
{
    const int extent = area_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, vertical_);
    const QSize inner = area_->size();
    const QSize content = ContentSize();
    // One bar takes room from the other direction, which may then need its
    // bar too.
    bool across = content.width() > inner.width();
    bool down = content.height() > inner.height();
    down = down || (across && content.height() > inner.height() - extent);
    across = across || (down && content.width() > inner.width() - extent);
    const int viewWidth = std::max(inner.width() - (down ? extent : 0), 0);
    const int viewHeight = std::max(inner.height() - (across ? extent : 0), 0);

    horizontal_->setGeometry(0, viewHeight, viewWidth, extent);
    vertical_->setGeometry(viewWidth, 0, extent, viewHeight);
    corner_->setGeometry(viewWidth, viewHeight, extent, extent);
    horizontal_->setPageStep(std::max(viewWidth, 1));
    vertical_->setPageStep(std::max(viewHeight, 1));
    // A range that shrinks pulls the value in, and the controls follow; a
    // bar that goes away scrolls its direction back to the start.
    horizontal_->setRange(0, across ? content.width() - viewWidth : 0);
    vertical_->setRange(0, down ? content.height() - viewHeight : 0);
    horizontal_->setVisible(across);
    vertical_->setVisible(down);
    corner_->setVisible(across && down);
}

void InnerAreaScroller::ScrollTo(QPoint offset)
{
    const QPoint by = offset_ - offset;
    if (by.isNull()) {
        return;
    }
    offset_ = offset;
    scrolling_ = true;
    for (QObject *child : area_->children()) {
        if (IsControl(child)) {
            auto *control = static_cast<QWidget *>(child);
            control->move(control->pos() + by);
        }
    }
    scrolling_ = false;
}

bool InnerAreaScroller::Wheel(QEvent *event)
{
    const auto *wheel = static_cast<QWheelEvent *>(event);
    const QPoint turn = wheel->angleDelta();
    QScrollBar *bar = std::abs(turn.x()) > std::abs(turn.y()) ? horizontal_ : vertical_;
    if (bar->isHidden()) {
        bar = bar == horizontal_ ? vertical_ : horizontal_;
    }
    if (bar->isHidden()) {
        return false;
    }
    QCoreApplication::sendEvent(bar, event);
    return event->isAccepted();
}

bool InnerAreaScroller::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == area_) {
        switch (event->type()) {
        case QEvent::Resize:
            Update();
            break;
        case QEvent::ChildAdded:
            // The child may still be under construction: whether it is a
            // control is asked when its own events come.
            static_cast<QChildEvent *>(event)->child()->installEventFilter(this);
            break;
        case QEvent::ChildRemoved:
            Update();
            break;
        case QEvent::Wheel:
            return Wheel(event);
        default:
            break;
        }
        return false;
    }
    if (!IsControl(watched)) {
        return false;
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        if (!scrolling_) {
            Update();
        }
        break;
    case QEvent::ZOrderChange:
        // A control raised over the others must still lie under the bars.
        horizontal_->raise();
        vertical_->raise();
        corner_->raise();
        break;
    default:
        break;
    }
    return false;
}

}  // namespace velorin::app
