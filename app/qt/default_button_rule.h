// Enter presses the window's default button, except on a push button,
// where it presses that button.  Qt keeps this rule for dialogs only, and
// FormMain is an ordinary window.
#ifndef VELORIN_APP_DEFAULT_BUTTON_RULE_H
#define VELORIN_APP_DEFAULT_BUTTON_RULE_H

#include <QObject>
#include <QPointer>

class QPushButton;
class QWidget;

namespace velorin::app {

class DefaultButtonRule : public QObject {
    Q_OBJECT
public:
    // Watches every control on window (those that exist now).
    DefaultButtonRule(QWidget *window, QPushButton *defaultButton);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QPushButton> defaultButton_;
};

}  // namespace velorin::app

#endif
