/*
 * Polls for modal widgets and answers each one from a queue of answers. A 5 ms timer calls Poll,
 * which finds the active modal widget, records its Describe line in seen_, and takes the next
 * queued answer; if the queue is empty it takes Cancel and marks the line "unexpected:". The
 * answer then runs from a zero-delay single shot. answered_, again_ and the event filter make sure
 * a modal that is still shown is not answered twice. The static factories build answers that act
 * on input dialogs, file dialogs and message boxes.
 */
#include "modal_answers.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

namespace velorin::test {

ModalAnswers::ModalAnswers()
{
    // Polling starts in the constructor and keeps running while the object lives, every 5 ms
    // through this object's own slot.
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswers::Poll);
    timer_.start();
}

ModalAnswers::~ModalAnswers() = default;

ModalAnswers &ModalAnswers::Then(Answer answer)
{
    // Answers are used first in, first out, one for each modal Poll takes up; the returned
    // reference lets calls chain, as in Then(Reply("200")).Then(Ok()).
    answers_.push_back(std::move(answer));
    return *this;
}

QString ModalAnswers::Describe(QWidget *modal)
{
    // The label and the proposed text both go into the line, for example "prompt:幅？[77]", so a
    // test also checks what the prompt offered.
    if (auto *prompt = qobject_cast<QInputDialog *>(modal)) {
        return QStringLiteral("prompt:%1[%2]").arg(prompt->labelText(), prompt->textValue());
    }
    if (auto *files = qobject_cast<QFileDialog *>(modal)) {
        return files->acceptMode() == QFileDialog::AcceptSave ? QStringLiteral("file:save")
                                                              : QStringLiteral("file:open");
    }
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        // The file dialog's own questions have Yes/No; the program's
        // message boxes have OK alone.
        if (box->button(QMessageBox::Yes)) {
            return QStringLiteral("question:") + box->text();
        }
        return QStringLiteral("message:") + box->text();
    }
    return QStringLiteral("other:") + QLatin1String(modal->metaObject()->className());
}

void ModalAnswers::Poll()
{
    constexpr int kPollsToCountAgain = 3;
    QWidget *modal = QApplication::activeModalWidget();
    // A poll that finds no modal, finds a hidden one, or finds the one whose answer is still
    // pending clears the again count, so only consecutive polls count toward answering a modal
    // again.
    if (!modal || !modal->isVisible() || modal == current_) {
        again_ = nullptr;
        return;
    }
    // A modal that was answered and has not hidden since is answered again only on the third poll
    // in a row that finds it active. The first poll sets againPolls_ to 1, the second to 2, and
    // the third reaches 3 and goes on, about 15 ms at this interval.
    if (answered_.contains(modal)) {
        if (again_ != modal) {
            again_ = modal;
            againPolls_ = 0;
        }
        if (++againPolls_ < kPollsToCountAgain) {
            return;
        }
    } else {
        // The filter is installed on first sight, so that the modal's Hide event later takes it
        // off answered_.
        answered_.append(modal);
        modal->installEventFilter(this);
    }
    again_ = nullptr;
    current_ = modal;
    seen_ << Describe(modal);
    Answer answer;
    // Every modal is recorded in seen_ before its answer is chosen, so even an unexpected one
    // shows up in the conversation.
    if (answers_.empty()) {
        seen_.last().prepend(QStringLiteral("unexpected:"));
        answer = Cancel();
    } else {
        answer = std::move(answers_.front());
        answers_.pop_front();
    }
    // Answered from the event loop, not from inside this poll: an answer
    // may open a modal of its own, which this poll then has to see.
    QPointer<QWidget> target = modal;
    // The lambda holds a copy of the answer and a QPointer, so a modal deleted before the shot
    // runs is skipped rather than touched.
    QTimer::singleShot(0, this, [this, target, answer] {
        if (!target) {
            return;
        }
        answer(target);
        // current_ is cleared only when the answer actually hid the modal. A dialog that stays
        // visible, for example after a refused name, stays current_ and is skipped by Poll until
        // another modal becomes active.
        if (current_ == target && !target->isVisible()) {
            current_ = nullptr;
        }
    });
}

bool ModalAnswers::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Hide) {
        // This also removes null entries left by widgets already destroyed, so answered_ does not
        // keep growing with dead pointers.
        answered_.removeAll(QPointer<QWidget>(qobject_cast<QWidget *>(watched)));
        answered_.removeAll(QPointer<QWidget>());
        watched->removeEventFilter(this);
    }
    return QObject::eventFilter(watched, event);
}

ModalAnswers::Answer ModalAnswers::Reply(const QString &text)
{
    return [text](QWidget *modal) {
        auto *prompt = qobject_cast<QInputDialog *>(modal);
        if (!prompt) {
            // Anything other than an input dialog is taken to be a dialog and rejected, so the
            // conversation still moves on.
            static_cast<QDialog *>(modal)->reject();
            return;
        }
        prompt->setTextValue(text);
        prompt->accept();
    };
}

ModalAnswers::Answer ModalAnswers::Ok()
{
    return [](QWidget *modal) {
        // OK is clicked only on a message box that has that button; any other dialog is rejected,
        // and a widget that is not a dialog is left as it is.
        if (auto *box = qobject_cast<QMessageBox *>(modal); box && box->button(QMessageBox::Ok)) {
            box->button(QMessageBox::Ok)->click();
        } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            dialog->reject();
        }
    };
}

ModalAnswers::Answer ModalAnswers::Cancel()
{
    return [](QWidget *modal) {
        if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            dialog->reject();
        } else {
            // A modal widget that is not a QDialog has no reject, so it is closed instead.
            modal->close();
        }
    };
}

ModalAnswers::Answer ModalAnswers::ChooseFile(const QString &typedName)
{
    return [typedName](QWidget *modal) {
        auto *files = qobject_cast<QFileDialog *>(modal);
        if (!files) {
            static_cast<QDialog *>(modal)->reject();
            return;
        }
        // Typed into the dialog's own name field, as a user would.
        auto *edit = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // If the file dialog has no name field with that object name, the dialog is rejected
        // instead of being accepted with nothing typed.
        if (!edit) {
            files->reject();
            return;
        }
        edit->selectAll();
        edit->setText(typedName);
        // Through QDialog: the file dialog checks the name as on OK.
        static_cast<QDialog *>(files)->accept();
    };
}

ModalAnswers::Answer ModalAnswers::TypeFileAndPressEnter(const QString &typedName)
{
    return [typedName](QWidget *modal) {
        auto *files = qobject_cast<QFileDialog *>(modal);
        auto *edit =
            files ? files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!edit) {
            static_cast<QDialog *>(modal)->reject();
            return;
        }
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, typedName);
        // The list fills as the folder is read; it may take a moment.
        QCompleter *completer = edit->completer();
        // The wait is capped at 3000 ms in 20 ms steps. Enter is pressed whether or not the list
        // appeared, and with no completer there is no wait at all.
        for (int waited = 0; completer && !completer->popup()->isVisible() && waited < 3000;
             waited += 20) {
            QTest::qWait(20);
        }
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

ModalAnswers::Answer ModalAnswers::Yes()
{
    return [](QWidget *modal) {
        // A message box without a Yes button, or any other dialog, is rejected.
        if (auto *box = qobject_cast<QMessageBox *>(modal); box && box->button(QMessageBox::Yes)) {
            box->button(QMessageBox::Yes)->click();
        } else {
            static_cast<QDialog *>(modal)->reject();
        }
    };
}

ModalAnswers::Answer ModalAnswers::No()
{
    return [](QWidget *modal) {
        // As with Yes, a box without a No button, or any other dialog, is rejected.
        if (auto *box = qobject_cast<QMessageBox *>(modal); box && box->button(QMessageBox::No)) {
            box->button(QMessageBox::No)->click();
        } else {
            static_cast<QDialog *>(modal)->reject();
        }
    };
}

}  // namespace velorin::test
