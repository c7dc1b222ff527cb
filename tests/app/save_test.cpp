// The save command: what it writes, when it writes nothing, and that a
// failed save leaves an existing file as it was.
#include "modal_answers.h"
#include "test_main.h"
#include "test_support.h"

#include <sys/resource.h>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace velorin::test;

namespace {
// Returns the whole file, or an empty array when it cannot be opened, so a missing file compares
// equal to an empty one.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only if every byte was written; a short write counts as a failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Transfers a pattern to w x h through the buffered entry, by the button.
QImage Transferred(Window &w, int width, int height)
{
    const QImage picture = PatternImage(30, 20, 21);
    w.Box("picSrc")->SetPicture(picture);
    // Answers are queued in the order the modal windows appear: the width prompt, the height
    // prompt, then OK on the third.
    ModalAnswers answers;
    answers.Then(ModalAnswers::Reply(QString::number(width)))
        .Then(ModalAnswers::Reply(QString::number(height)))
        .Then(ModalAnswers::Ok());
    w.Button("cmdBlt")->click();
    // Computed by the library directly from the same picture and size, apart from the window.
    return LibraryScaled(picture, width, height, 0);
}
}  // namespace

// Each test builds its own Window, queues ModalAnswers before clicking a button, and then checks
// both the modal windows seen and the files left in the folder.
class SaveTest : public QObject {
    Q_OBJECT
private slots:
    void SaveAfterTransfer_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("with extension") << "result.bmp"
                                        << "result.bmp";
        // The default extension is added to a name without one.
        QTest::newRow("without extension") << "result"
                                           << "result.bmp";
    }

    void SaveAfterTransfer()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        // Each test gets a fresh temporary folder, which is removed together with its files when
        // the test ends.
        QTemporaryDir dir;
        Window w;
        const QImage expected = Transferred(w, 17, 9);
        ModalAnswers answers;
        answers.Then(ModalAnswers::ChooseFile(dir.filePath(typed)));
        w.Button("cmdSave")->click();
        // Only one modal window, the save dialog, appeared: a new name brings no overwrite
        // question and no error box.
        QCOMPARE(answers.Seen(), QStringList{QStringLiteral("file:save")});

        const QString path = dir.filePath(written);
        QVERIFY(QFile::exists(path));
        // BMP files begin with the bytes BM, so the format is checked on the raw file as well as
        // by loading it.
        QCOMPARE(ReadAll(path).left(2), QByteArray("BM"));
        QImage saved;
        QVERIFY(saved.load(path, "BMP"));
        QCOMPARE(saved.size(), QSize(17, 9));
        QCOMPARE(FirstDifference(saved, expected), QString());
        // The saved image must match both the library's scaling and what the result box holds.
        QCOMPARE(FirstDifference(saved, w.Box("picDest")->Picture()), QString());
        // Nothing else is left in the folder (no temporary file).
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    }

    void SaveBeforeAnyTransferWritesNothing()
    {
        QTemporaryDir dir;
        Window w;
        ModalAnswers answers;
        answers.Then(ModalAnswers::ChooseFile(dir.filePath(QStringLiteral("nothing.bmp"))));
        w.Button("cmdSave")->click();
        QCOMPARE(answers.Seen(), QStringList{QStringLiteral("file:save")});
        // With no result yet, the dialog is still shown, but the name chosen in it writes nothing.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    void CancelledSaveWritesNothing()
    {
        QTemporaryDir dir;
        Window w;
        Transferred(w, 8, 8);
        ModalAnswers answers;
        answers.Then(ModalAnswers::Cancel());
        w.Button("cmdSave")->click();
        QCOMPARE(answers.Seen(), QStringList{QStringLiteral("file:save")});
        // Cancelling leaves the folder empty even though a result exists.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    void OverwriteIsAsked_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("replace") << true;
        QTest::newRow("keep") << false;
    }

    void OverwriteIsAsked()
    {
        QFETCH(bool, replace);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.bmp"));
        const QByteArray old("old content");
        QVERIFY(WriteAll(path, old));
        Window w;
        const QImage expected = Transferred(w, 6, 5);
        ModalAnswers answers;
        answers.Then(ModalAnswers::ChooseFile(path));
        if (replace) {
            answers.Then(ModalAnswers::Yes());
        } else {
            // Refusing returns to the dialog, which the user then cancels.
            answers.Then(ModalAnswers::No()).Then(ModalAnswers::Cancel());
        }
        w.Button("cmdSave")->click();
        // Every queued answer was used; when the file is kept, that includes the cancel of the
        // reopened dialog.
        QCOMPARE(answers.AnswersLeft(), 0);
        QCOMPARE(answers.Seen().value(0), QStringLiteral("file:save"));
        // The second modal window must be a question box; its exact text is not checked.
        QVERIFY2(answers.Seen().value(1).startsWith(QLatin1String("question:")),
                 qPrintable(answers.Seen().value(1)));
        if (replace) {
            QImage saved;
            QVERIFY(saved.load(path, "BMP"));
            QCOMPARE(FirstDifference(saved, expected), QString());
        } else {
            // Refusing brings the save dialog back, and the old bytes stay as they were.
            QCOMPARE(answers.Seen().value(2), QStringLiteral("file:save"));
            QCOMPARE(ReadAll(path), old);
        }
    }

    void OpenAndSaveShareTheFileName()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("picture.bmp"));
        QVERIFY(PatternImage(9, 7, 1).save(path, "BMP"));
        Window w;
        ModalAnswers answers;
        answers.Then(ModalAnswers::ChooseFile(path));
        w.Button("cmdOpen")->click();
        QStringList offered;
        // Reads the name the save dialog offers, then rejects the dialog so that nothing is
        // written.
        answers.Then([&offered](QWidget *m) {
            auto *dialog = static_cast<QFileDialog *>(m);
            offered = dialog->selectedFiles();
            dialog->reject();
        });
        w.Button("cmdSave")->click();
        QCOMPARE(answers.AnswersLeft(), 0);
        // The save dialog starts at the file just opened, with its full path.
        QCOMPARE(offered, QStringList{path});
    }

    void UnwritableFolderWritesNothing()
    {
        QTemporaryDir dir;
        // A regular file standing where the folder should be: no user, root
        // included, can create a file under it.
        const QString notAFolder = dir.filePath(QStringLiteral("plain"));
        QVERIFY(WriteAll(notAFolder, "plain file"));
        const QString path = notAFolder + QStringLiteral("/result.bmp");
        Window w;
        Transferred(w, 5, 5);
        ModalAnswers answers;
        answers.Then(ModalAnswers::ChooseFile(path));
        w.Button("cmdSave")->click();
        // Not reported, and the program goes on.
        QCOMPARE(answers.Seen(), QStringList{QStringLiteral("file:save")});
        QCOMPARE(ReadAll(notAFolder), QByteArray("plain file"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("plain")});
        // A transfer afterwards still runs through all three prompts, which shows the failed save
        // left the window usable.
        answers.Then(ModalAnswers::Reply(QStringLiteral("4")))
            .Then(ModalAnswers::Reply(QStringLiteral("4")))
            .Then(ModalAnswers::Ok());
        w.Button("cmdBlt")->click();
        QCOMPARE(answers.AnswersLeft(), 0);
    }

    void FailedWriteKeepsOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.bmp"));
        QImage oldPicture = PatternImage(3, 2, 4);
        QVERIFY(oldPicture.save(path, "BMP"));
        const QByteArray old = ReadAll(path);
        Window w;
        Transferred(w, 40, 40);  // several kilobytes as a bitmap file

        // A file size limit holds for root as well: the write fails part way.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring
        // the signal makes the write fail with an error instead.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // 512 bytes: the 40 x 40 bitmap is larger than that, so its write stops part way.
        small.rlim_cur = 512;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        ModalAnswers answers;
        answers.Then(ModalAnswers::ChooseFile(path)).Then(ModalAnswers::Yes());
        w.Button("cmdSave")->click();
        // The limit and the handler are restored straight after the click, before any QCOMPARE can
        // return early and leave them in force for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        QCOMPARE(answers.AnswersLeft(), 0);
        QCOMPARE(answers.Seen().size(), 2);  // the dialog and its overwrite question only
        // The old bytes are unchanged and no leftover file stands in the folder, so the failed
        // save did not touch the target.
        QCOMPARE(ReadAll(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.bmp")});
        // With the limit gone the same save succeeds.
        answers.Then(ModalAnswers::ChooseFile(path)).Then(ModalAnswers::Yes());
        w.Button("cmdSave")->click();
        QImage now;
        QVERIFY(now.load(path, "BMP"));
        QCOMPARE(now.size(), QSize(40, 40));
    }
};

// Runs this suite as the program's main, as the other suites do.
VELORIN_APP_TEST_MAIN(SaveTest)
#include "save_test.moc"
