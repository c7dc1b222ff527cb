// Answers the modal dialogs a command opens, in order, the way a user
// would: a poll notices each new modal widget and a zero-timer answers it
// from the event loop, so an answer that itself opens a modal (the
// overwrite question of the save dialog) does not block the next one.
//
// Every modal seen is recorded as a line ("prompt:幅？[77]", "message:...",
// "file:open", "file:save", "question:..."), so a test compares the whole
// conversation with what it expects.  A modal with no answer left is
// recorded as "unexpected:..." and closed.
#ifndef VELORIN_TESTS_APP_MODAL_ANSWERS_H
#define VELORIN_TESTS_APP_MODAL_ANSWERS_H

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>

namespace velorin::test {

class ModalAnswers : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(QWidget *)>;

    ModalAnswers();
    ~ModalAnswers() override;

    ModalAnswers &Then(Answer answer);

    // Ready-made answers.
    static Answer Reply(const QString &text);            // a prompt: type text, OK
    static Answer Ok();                                  // a message box: OK
    static Answer Cancel();                              // any dialog: cancel
    static Answer ChooseFile(const QString &typedName);  // dlgFile: type the name, accept
    // dlgFile: type the name key by key, wait for the name field's
    // completion list to show, then press Enter, as a user would.
    static Answer TypeFileAndPressEnter(const QString &typedName);
    static Answer Yes();  // a question: Yes
    static Answer No();   // a question: No

    const QStringList &Seen() const { return seen_; }
    int AnswersLeft() const { return static_cast<int>(answers_.size()); }

    static QString Describe(QWidget *modal);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Poll();

    std::deque<Answer> answers_;
    QStringList seen_;
    QPointer<QWidget> current_;
    // Modals answered and not hidden since.  A modal that opened another
    // (the save dialog and its overwrite question) is active again for a
    // moment after the inner one closes, before it hides too; it counts as
    // shown again only when it is still the active modal a few polls later,
    // as when the question was answered No and the dialog stays.  A modal
    // leaves this list when it hides, so one shown again later is new again.
    QList<QPointer<QWidget>> answered_;
    QPointer<QWidget> again_;
    int againPolls_ = 0;
    QTimer timer_;
};

}  // namespace velorin::test

#endif
