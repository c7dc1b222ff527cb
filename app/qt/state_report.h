// What the program shows and which field holds what, told line by line on
// standard error, so that a script driving the real program with key
// presses can wait for the state it needs instead of guessing how long a
// slow machine takes.  Off unless the environment asks for it.
#ifndef VELORIN_APP_STATE_REPORT_H
#define VELORIN_APP_STATE_REPORT_H

#include <QObject>
#include <QPointer>

class QLineEdit;

namespace velorin::app {

// The variable that turns the report on; any non-empty value does.
inline constexpr char kStateReportVariable[] = "HALVISTO_REPORT_STATE";

// Installed on the application when the variable is set; does nothing
// otherwise.  Lines, each flushed at once:
//   active CLASS      a top-level window took the keyboard: keys typed
//                     from now on reach it
//   hidden CLASS      a top-level window left the screen
//   text CLASS "…"    the focused text field of that window now holds …
//   handled Return    a press of Return has been handled through, with
//                     whatever it opened or closed told before this line
//   place picDest L T W H
//                     the result box moved or took a new size, by a
//                     transfer or a scroll: its inner area's left, top,
//                     width and height in its window, in pixels
//   idle              an event loop ran out of work after the lines above
//                     and waits: what they started has ended, or waits for
//                     an answer in a window of its own
// CLASS is the window's class name (FormMain, QFileDialog, QInputDialog,
// QMessageBox, or the completer's list).
void InstallStateReportIfAsked();

class StateReport : public QObject {
    Q_OBJECT
public:
    explicit StateReport(QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FollowField(QWidget *now);
    QPointer<QLineEdit> field_;
    bool returnPending_ = false;
};

}  // namespace velorin::app

#endif
