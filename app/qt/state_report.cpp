#include "state_report.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace velorin::app {

namespace {

QByteArray ClassOf(const QWidget *window)
{
    QByteArray name = window->metaObject()->className();
    // The program's own classes are named without their namespace.
    const int colon = name.lastIndexOf(':');
    return colon < 0 ? name : name.mid(colon + 1);
}

// Whether anything was told since the program last said it was idle.
bool toldSinceIdle = false;

void Write(const char *line)
{
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Say(const QByteArray &line)
{
    Write(line.constData());
    toldSinceIdle = true;
}

}  // namespace

void InstallStateReportIfAsked()
{
    if (qEnvironmentVariableIsEmpty(kStateReportVariable)) {
        return;
    }
    auto *app = QCoreApplication::instance();
    app->installEventFilter(new StateReport(app));
}

StateReport::StateReport(QObject *parent) : QObject(parent)
{
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { FollowField(now); });
    // Said when an event loop has run out of work and is about to wait,
    // the main one or a dialog's: whatever a key or click started before
    // has run to its end or to a window that waits for an answer.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [] {
                if (toldSinceIdle) {
                    toldSinceIdle = false;
                    Write("idle");
                }
            });
}

void StateReport::FollowField(QWidget *now)
{
    auto *field = qobject_cast<QLineEdit *>(now);
    if (field == field_) {
        return;
    }
    if (field_ != nullptr) {
        disconnect(field_, nullptr, this, nullptr);
    }
    field_ = field;
    if (field_ == nullptr) {
        return;
    }
    auto tell = [this] {
        if (field_ != nullptr) {
            Say("text " + ClassOf(field_->window()) + " \"" + field_->text().toUtf8() + '"');
        }
    };
    connect(field_, &QLineEdit::textChanged, this, tell);
    tell();
}

bool StateReport::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return && !returnPending_) {
        // Told once the key has been handled through, whatever windows it
        // opened or closed on the way, and once however far it propagated.
        returnPending_ = true;
        QTimer::singleShot(0, this, [this] {
            returnPending_ = false;
            Say("handled Return");
        });
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    if (widget == nullptr) {
        return false;
    }
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        widget->objectName() == QLatin1String("picDest")) {
        // Where the result shows, so that a script can find it on the screen
        // wherever the window is scrolled.
        const QRect inner = widget->contentsRect();
        const QPoint at = widget->mapTo(widget->window(), inner.topLeft());
        Say(QStringLiteral("place picDest %1 %2 %3 %4")
                .arg(at.x())
                .arg(at.y())
                .arg(inner.width())
                .arg(inner.height())
                .toUtf8());
        return false;
    }
    if (!widget->isWindow()) {
        return false;
    }
    if (event->type() == QEvent::WindowActivate) {
        // Told once the activation has been handled through, when the
        // window's focus field is set and takes the keys.
        QPointer<QWidget> window = widget;
        QTimer::singleShot(0, this, [window] {
            if (window != nullptr && window->isActiveWindow()) {
                Say("active " + ClassOf(window));
            }
        });
    } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
        Say("hidden " + ClassOf(widget));
    }
    return false;
}

}  // namespace velorin::app
