#include "default_button_rule.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace velorin::app {

DefaultButtonRule::DefaultButtonRule(QWidget *window, QPushButton *defaultButton)
    : QObject(window), defaultButton_(defaultButton)
{
    window->installEventFilter(this);
    // Direct children only: the file dialog and message boxes are windows
    // of their own with their own rules.
    for (QWidget *control : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!control->isWindow()) {
            control->installEventFilter(this);
        }
    }
}

bool DefaultButtonRule::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
        return false;
    }
    // Enter alone; the keypad's Enter carries the keypad flag.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return false;
    }
    QPushButton *target = qobject_cast<QPushButton *>(watched);
    if (!target) {
        target = defaultButton_;
    }
    if (!target || !target->isEnabled()) {
        return false;
    }
    target->click();
    return true;
}

}  // namespace velorin::app
