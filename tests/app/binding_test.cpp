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
const QRegularExpression kElapsed(QStringLiteral("^message:処理時間:[0-9]+ms$"));
}

class BindingTest : public QObject {
    Q_OBJECT
private slots:
    void declaredByFileNameWithoutFolder()
    {
        velorin::app::VelorinDeclarations declarations;
        QCOMPARE(declarations.stretchBltRecord().libraryFile(), std::string("libvelorin.so.1"));
        QCOMPARE(declarations.stretchBltRecord().routineName(), std::string("vlrStretchBlt"));
        QCOMPARE(declarations.stretchBltFastRecord().routineName(),
                 std::string("vlrStretchBltFast"));
        QVERIFY(!declarations.stretchBltRecord().isBound());
        // Found through the ordinary search, bound on the call.
        QCOMPARE(declarations.vlrGetVersion(), 1);
        QVERIFY(!declarations.stretchBltRecord().isBound());
    }

    void failuresLeaveNothingBehind_data()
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

    void failuresLeaveNothingBehind()
    {
        QFETCH(QString, library);
        QFETCH(QString, routine);
        QFETCH(int, error);
        velorin::app::DeclaredRoutine record(library.toStdString(), routine.toStdString());
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                record.address();
                QFAIL("bound a routine that is not there");
            } catch (const velorin::app::AppError &e) {
                QCOMPARE(e.number(), error);
            }
            QVERIFY(!record.isBound());
        }
    }

    void missingLibraryThenCopiedIntoPlace()
    {
        QTemporaryDir dir;
        const QString libraryPath = dir.filePath(QStringLiteral("libvelorin.so.1"));
        const QString picturePath = dir.filePath(QStringLiteral("p.bmp"));
        const QImage picture = patternImage(24, 18, 6);
        QVERIFY(picture.save(picturePath, "BMP"));

        Window w;
        w.form->library().redeclareLibraryFile(libraryPath.toStdString());
        auto *src = w.box("picSrc");
        auto *dest = w.box("picDest");

        // Opening still loads the picture; its transfer reports the file.
        ModalAnswers answers;
        answers.then(ModalAnswers::chooseFile(picturePath)).then(ModalAnswers::ok());
        w.button("cmdOpen")->click();
        QCOMPARE(answers.seen().size(), 2);
        QVERIFY2(answers.seen()[1].startsWith(QStringLiteral("message:") + kFileNotFound),
                 qPrintable(answers.seen()[1]));
        QCOMPARE(firstDifference(src->picture(), picture), QString());
        // Moved and resized, but nothing drawn or kept.
        QCOMPARE(QSize(dest->innerWidth(), dest->innerHeight()), picture.size());
        QVERIFY(!dest->hasPicture());

        // A transfer reports it too, then the elapsed time.
        answers.then(ModalAnswers::reply(QStringLiteral("12")))
            .then(ModalAnswers::reply(QStringLiteral("9")))
            .then(ModalAnswers::ok())
            .then(ModalAnswers::ok());
        w.button("cmdBlt")->click();
        QCOMPARE(answers.seen().size(), 6);
        QVERIFY(answers.seen()[4].startsWith(QStringLiteral("message:") + kFileNotFound));
        QVERIFY(kElapsed.match(answers.seen()[5]).hasMatch());
        QVERIFY(!dest->hasPicture());
        QVERIFY(!w.form->library().stretchBltFastRecord().isBound());

        // With the file in place the next call binds and draws.
        QVERIFY(QFile::copy(QStringLiteral(VELORIN_LIBRARY_PATH), libraryPath));
        answers.then(ModalAnswers::reply(QStringLiteral("12")))
            .then(ModalAnswers::reply(QStringLiteral("9")))
            .then(ModalAnswers::ok());
        w.button("cmdBlt")->click();
        QCOMPARE(answers.seen().size(), 9);
        QVERIFY2(kElapsed.match(answers.seen()[8]).hasMatch(), qPrintable(answers.seen()[8]));
        QVERIFY(w.form->library().stretchBltFastRecord().isBound());
        QCOMPARE(firstDifference(dest->picture(), libraryScaled(picture, 12, 9, 0)), QString());
    }

    void libraryWithoutTheRoutine_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("routine");
        QTest::newRow("buffered") << "cmdBlt" << 0 << "vlrStretchBltFast";
        QTest::newRow("direct") << "cmdBltOld" << 1 << "vlrStretchBlt";
    }

    void libraryWithoutTheRoutine()
    {
        QFETCH(QString, button);
        QFETCH(int, mode);
        QFETCH(QString, routine);
        const QImage picture = patternImage(10, 10, 2);
        Window w;
        w.box("picSrc")->setPicture(picture);
        // A library that loads but has no scaling routines.
        w.form->library().redeclareLibraryFile(PLATFORM_LIBRARY_SONAME);
        ModalAnswers answers;
        answers.then(ModalAnswers::reply(QStringLiteral("5")))
            .then(ModalAnswers::reply(QStringLiteral("5")))
            .then(ModalAnswers::ok())
            .then(ModalAnswers::ok());
        w.button(button.toLatin1())->click();
        QCOMPARE(answers.seen().size(), 4);
        QCOMPARE(answers.seen()[2],
                 QStringLiteral("message:%1 %2").arg(kEntryPointNotFound, routine));
        QVERIFY(!w.box("picDest")->hasPicture());

        // Pointed at the real library again, the same button works.
        w.form->library().redeclareLibraryFile("libvelorin.so.1");
        answers.then(ModalAnswers::reply(QStringLiteral("5")))
            .then(ModalAnswers::reply(QStringLiteral("5")))
            .then(ModalAnswers::ok());
        w.button(button.toLatin1())->click();
        QCOMPARE(answers.seen().size(), 7);
        QVERIFY(kElapsed.match(answers.seen()[6]).hasMatch());
        QCOMPARE(firstDifference(w.box("picDest")->picture(), libraryScaled(picture, 5, 5, mode)),
                 QString());
    }
};

VELORIN_APP_TEST_MAIN(BindingTest)
#include "binding_test.moc"
