// Binding the library's routines on first call: without the file, with a
// file that lacks the routine, and again once the file is there.
#include "modal_answers.h"
#include "test_main.h"
#include "test_support.h"

#include "app_error.h"
#include "declared_routine.h"
#include "velorin_declarations.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace velorin::test;

namespace {
// Anchored at both ends, so a message box text matches only when it is exactly the elapsed-time
// report: the prefix, a run of digits and "ms", with nothing after it.
const QRegularExpression kElapsed(QStringLiteral("^message:処理時間:[0-9]+ms$"));
}

// Qt test slots that drive binding through the declarations and the window: a failed bind leaves
// the record unbound, so the next call tries again. Pointing the declarations at another file
// starts binding over.
class BindingTest : public QObject {
    Q_OBJECT
private slots:
    // The library is named by file name alone, so the loader's ordinary search must find it.
    void DeclaredByFileNameWithoutFolder()
    {
        velorin::app::VelorinDeclarations declarations;
        QCOMPARE(declarations.StretchBltRecord().LibraryFile(), std::string("libvelorin.so.1"));
        QCOMPARE(declarations.StretchBltRecord().RoutineName(), std::string("vlrStretchBlt"));
        QCOMPARE(declarations.StretchBltFastRecord().RoutineName(),
                 std::string("vlrStretchBltFast"));
        QVERIFY(!declarations.StretchBltRecord().IsBound());
        // Found through the ordinary search, bound on the call.
        QCOMPARE(declarations.vlrGetVersion(), 1);
        // Binding vlrGetVersion on its call does not bind the StretchBlt record, so each record
        // binds only when its own routine is called.
        QVERIFY(!declarations.StretchBltRecord().IsBound());
    }

    // Three ways to fail. The file does not exist. The platform's own library loads but lacks the
    // routine. The real library is asked for vlrCreateMask, which must also fail as a missing
    // entry point.
    void FailuresLeaveNothingBehind_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("routine");
        QTest::addColumn<int>("error");
        QTest::newRow("no such file") << "libvelorin-nowhere.so.1"
                                      << "vlrStretchBlt" << int(velorin::app::kFileNotFound);
        QTest::newRow("no such routine")
            << PLATFORM_LIBRARY_SONAME << "vlrStretchBlt" << int(velorin::app::kEntryPointNotFound);
        QTest::newRow("undeclared export")
            << "libvelorin.so.1"
            << "vlrCreateMask" << int(velorin::app::kEntryPointNotFound);
    }

    void FailuresLeaveNothingBehind()
    {
        QFETCH(QString, library);
        QFETCH(QString, routine);
        QFETCH(int, error);
        velorin::app::DeclaredRoutine record(library.toStdString(), routine.toStdString());
        // Two attempts: the second shows the failure was not kept as a binding, and the record
        // fails again with the same error number.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                record.Address();
                QFAIL("bound a routine that is not there");
            } catch (const velorin::app::AppError &e) {
                QCOMPARE(e.Number(), error);
            }
            // Checked after each failure, so no address is left in the record between attempts.
            QVERIFY(!record.IsBound());
        }
    }

    void MissingLibraryThenCopiedIntoPlace()
    {
        QTemporaryDir dir;
        const QString libraryPath = dir.filePath(QStringLiteral("libvelorin.so.1"));
        const QString picturePath = dir.filePath(QStringLiteral("p.bmp"));
        const QImage picture = PatternImage(24, 18, 6);
        QVERIFY(picture.save(picturePath, "BMP"));

        Window w;
        // The declarations point at a path in an empty temporary folder, so every bind fails with
        // file-not-found until the library is copied there.
        w.form->Library().RedeclareLibraryFile(libraryPath.toStdString());
        auto *src = w.Box("picSrc");
        auto *dest = w.Box("picDest");

        // Opening still loads the picture; its transfer reports the file.
        ModalAnswers answers;
        // Open needs two answers: the file in the dialog, then OK on the error raised by the
        // transfer that opening runs at the source's size.
        answers.Then(ModalAnswers::ChooseFile(picturePath)).Then(ModalAnswers::Ok());
        w.Button("cmdOpen")->click();
        QCOMPARE(answers.Seen().size(), 2);
        // Checked by prefix only, so any text after the file-not-found wording does not matter.
        QVERIFY2(answers.Seen()[1].startsWith(QStringLiteral("message:") + kFileNotFound),
                 qPrintable(answers.Seen()[1]));
        QCOMPARE(FirstDifference(src->Picture(), picture), QString());
        // Moved and resized, but nothing drawn or kept.
        QCOMPARE(QSize(dest->InnerWidth(), dest->InnerHeight()), picture.size());
        QVERIFY(!dest->HasPicture());

        // A transfer reports it too, then the elapsed time.
        answers.Then(ModalAnswers::Reply(QStringLiteral("12")))
            .Then(ModalAnswers::Reply(QStringLiteral("9")))
            .Then(ModalAnswers::Ok())
            .Then(ModalAnswers::Ok());
        w.Button("cmdBlt")->click();
        // Six entries so far: two from opening, the width and height prompts, the error at index 4
        // and the elapsed time at index 5. The time is still reported after a failed bind.
        QCOMPARE(answers.Seen().size(), 6);
        QVERIFY(answers.Seen()[4].startsWith(QStringLiteral("message:") + kFileNotFound));
        QVERIFY(kElapsed.match(answers.Seen()[5]).hasMatch());
        QVERIFY(!dest->HasPicture());
        // cmdBlt goes through the StretchBltFast record, which stays unbound after the failure.
        QVERIFY(!w.form->Library().StretchBltFastRecord().IsBound());

        // With the file in place the next call binds and draws.
        QVERIFY(QFile::copy(QStringLiteral(VELORIN_LIBRARY_PATH), libraryPath));
        answers.Then(ModalAnswers::Reply(QStringLiteral("12")))
            .Then(ModalAnswers::Reply(QStringLiteral("9")))
            .Then(ModalAnswers::Ok());
        w.Button("cmdBlt")->click();
        // Only three more entries, from 6 to 9, because no error appears this time; index 8 is the
        // elapsed time.
        QCOMPARE(answers.Seen().size(), 9);
        QVERIFY2(kElapsed.match(answers.Seen()[8]).hasMatch(), qPrintable(answers.Seen()[8]));
        QVERIFY(w.form->Library().StretchBltFastRecord().IsBound());
        QCOMPARE(FirstDifference(dest->Picture(), LibraryScaled(picture, 12, 9, 0)), QString());
    }

    // Each row pairs a button with the mode that LibraryScaled uses for the expected image and the
    // routine name the error must cite. cmdBlt uses vlrStretchBltFast in mode 0, and cmdBltOld
    // uses vlrStretchBlt in mode 1.
    void LibraryWithoutTheRoutine_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("routine");
        QTest::newRow("buffered") << "cmdBlt" << 0 << "vlrStretchBltFast";
        QTest::newRow("direct") << "cmdBltOld" << 1 << "vlrStretchBlt";
    }

    void LibraryWithoutTheRoutine()
    {
        QFETCH(QString, button);
        QFETCH(int, mode);
        QFETCH(QString, routine);
        const QImage picture = PatternImage(10, 10, 2);
        Window w;
        w.Box("picSrc")->SetPicture(picture);
        // A library that loads but has no scaling routines.
        w.form->Library().RedeclareLibraryFile(PLATFORM_LIBRARY_SONAME);
        ModalAnswers answers;
        answers.Then(ModalAnswers::Reply(QStringLiteral("5")))
            .Then(ModalAnswers::Reply(QStringLiteral("5")))
            .Then(ModalAnswers::Ok())
            .Then(ModalAnswers::Ok());
        w.Button(button.toLatin1())->click();
        QCOMPARE(answers.Seen().size(), 4);
        // After the two prompts, index 2 must be exactly the entry-point wording, a space, then
        // the routine the button calls.
        QCOMPARE(answers.Seen()[2],
                 QStringLiteral("message:%1 %2").arg(kEntryPointNotFound, routine));
        QVERIFY(!w.Box("picDest")->HasPicture());

        // Pointed at the real library again, the same button works.
        w.form->Library().RedeclareLibraryFile("libvelorin.so.1");
        answers.Then(ModalAnswers::Reply(QStringLiteral("5")))
            .Then(ModalAnswers::Reply(QStringLiteral("5")))
            .Then(ModalAnswers::Ok());
        w.Button(button.toLatin1())->click();
        // Seen grows from 4 to 7, with no error; the last entry is the elapsed time.
        QCOMPARE(answers.Seen().size(), 7);
        QVERIFY(kElapsed.match(answers.Seen()[6]).hasMatch());
        QCOMPARE(FirstDifference(w.Box("picDest")->Picture(), LibraryScaled(picture, 5, 5, mode)),
                 QString());
    }
};

VELORIN_APP_TEST_MAIN(BindingTest)
#include "binding_test.moc"
