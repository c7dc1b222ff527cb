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
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Transfers a pattern to w x h through the buffered entry, by the button.
QImage transferred(Window &w, int width, int height)
{
    const QImage picture = patternImage(30, 20, 21);
    w.box("picSrc")->setPicture(picture);
    ModalAnswers answers;
    answers.then(ModalAnswers::reply(QString::number(width)))
        .then(ModalAnswers::reply(QString::number(height)))
        .then(ModalAnswers::ok());
    w.button("cmdBlt")->click();
    return libraryScaled(picture, width, height, 0);
}
}  // namespace

class SaveTest : public QObject {
    Q_OBJECT
private slots:
    void saveAfterTransfer_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("with extension") << "result.bmp"
                                        << "result.bmp";
        // The default extension is added to a name without one.
        QTest::newRow("without extension") << "result"
                                           << "result.bmp";
    }

    void saveAfterTransfer()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QTemporaryDir dir;
        Window w;
        const QImage expected = transferred(w, 17, 9);
        ModalAnswers answers;
        answers.then(ModalAnswers::chooseFile(dir.filePath(typed)));
        w.button("cmdSave")->click();
        QCOMPARE(answers.seen(), QStringList{QStringLiteral("file:save")});

        const QString path = dir.filePath(written);
        QVERIFY(QFile::exists(path));
        QCOMPARE(readAll(path).left(2), QByteArray("BM"));
        QImage saved;
        QVERIFY(saved.load(path, "BMP"));
        QCOMPARE(saved.size(), QSize(17, 9));
        QCOMPARE(firstDifference(saved, expected), QString());
        QCOMPARE(firstDifference(saved, w.box("picDest")->picture()), QString());
        // Nothing else is left in the folder (no temporary file).
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    }

    void saveBeforeAnyTransferWritesNothing()
    {
        QTemporaryDir dir;
        Window w;
        ModalAnswers answers;
        answers.then(ModalAnswers::chooseFile(dir.filePath(QStringLiteral("nothing.bmp"))));
        w.button("cmdSave")->click();
        QCOMPARE(answers.seen(), QStringList{QStringLiteral("file:save")});
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    void cancelledSaveWritesNothing()
    {
        QTemporaryDir dir;
        Window w;
        transferred(w, 8, 8);
        ModalAnswers answers;
        answers.then(ModalAnswers::cancel());
        w.button("cmdSave")->click();
        QCOMPARE(answers.seen(), QStringList{QStringLiteral("file:save")});
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    void overwriteIsAsked_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("replace") << true;
        QTest::newRow("keep") << false;
    }

    void overwriteIsAsked()
    {
        QFETCH(bool, replace);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.bmp"));
        const QByteArray old("old content");
        QVERIFY(writeAll(path, old));
        Window w;
        const QImage expected = transferred(w, 6, 5);
        ModalAnswers answers;
        answers.then(ModalAnswers::chooseFile(path));
        if (replace) {
            answers.then(ModalAnswers::yes());
        } else {
            // Refusing returns to the dialog, which the user then cancels.
            answers.then(ModalAnswers::no()).then(ModalAnswers::cancel());
        }
        w.button("cmdSave")->click();
        QCOMPARE(answers.answersLeft(), 0);
        QCOMPARE(answers.seen().value(0), QStringLiteral("file:save"));
        QVERIFY2(answers.seen().value(1).startsWith(QLatin1String("question:")),
                 qPrintable(answers.seen().value(1)));
        if (replace) {
            QImage saved;
            QVERIFY(saved.load(path, "BMP"));
            QCOMPARE(firstDifference(saved, expected), QString());
        } else {
            QCOMPARE(answers.seen().value(2), QStringLiteral("file:save"));
            QCOMPARE(readAll(path), old);
        }
    }

    void openAndSaveShareTheFileName()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("picture.bmp"));
        QVERIFY(patternImage(9, 7, 1).save(path, "BMP"));
        Window w;
        ModalAnswers answers;
        answers.then(ModalAnswers::chooseFile(path));
        w.button("cmdOpen")->click();
        QStringList offered;
        answers.then([&offered](QWidget *m) {
            auto *dialog = static_cast<QFileDialog *>(m);
            offered = dialog->selectedFiles();
            dialog->reject();
        });
        w.button("cmdSave")->click();
        QCOMPARE(answers.answersLeft(), 0);
        QCOMPARE(offered, QStringList{path});
    }

    void unwritableFolderWritesNothing()
    {
        QTemporaryDir dir;
        // A regular file standing where the folder should be: no user, root
        // included, can create a file under it.
        const QString notAFolder = dir.filePath(QStringLiteral("plain"));
        QVERIFY(writeAll(notAFolder, "plain file"));
        const QString path = notAFolder + QStringLiteral("/result.bmp");
        Window w;
        transferred(w, 5, 5);
        ModalAnswers answers;
        answers.then(ModalAnswers::chooseFile(path));
        w.button("cmdSave")->click();
        // Not reported, and the program goes on.
        QCOMPARE(answers.seen(), QStringList{QStringLiteral("file:save")});
        QCOMPARE(readAll(notAFolder), QByteArray("plain file"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("plain")});
        answers.then(ModalAnswers::reply(QStringLiteral("4")))
            .then(ModalAnswers::reply(QStringLiteral("4")))
            .then(ModalAnswers::ok());
        w.button("cmdBlt")->click();
        QCOMPARE(answers.answersLeft(), 0);
    }

    void failedWriteKeepsOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.bmp"));
        QImage oldPicture = patternImage(3, 2, 4);
        QVERIFY(oldPicture.save(path, "BMP"));
        const QByteArray old = readAll(path);
        Window w;
        transferred(w, 40, 40);  // several kilobytes as a bitmap file

        // A file size limit holds for root as well: the write fails part way.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 512;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        ModalAnswers answers;
        answers.then(ModalAnswers::chooseFile(path)).then(ModalAnswers::yes());
        w.button("cmdSave")->click();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        QCOMPARE(answers.answersLeft(), 0);
        QCOMPARE(answers.seen().size(), 2);  // the dialog and its overwrite question only
        QCOMPARE(readAll(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.bmp")});
        // With the limit gone the same save succeeds.
        answers.then(ModalAnswers::chooseFile(path)).then(ModalAnswers::yes());
        w.button("cmdSave")->click();
        QImage now;
        QVERIFY(now.load(path, "BMP"));
        QCOMPARE(now.size(), QSize(40, 40));
    }
};

VELORIN_APP_TEST_MAIN(SaveTest)
#include "save_test.moc"
