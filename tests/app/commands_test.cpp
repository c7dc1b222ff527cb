// The open and transfer commands and the transfer procedure, driven through
// the real buttons, file dialog, prompts and message boxes.
#include "modal_answers.h"
#include "test_main.h"
#include "test_support.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

using namespace velorin::test;

namespace {
const QRegularExpression kElapsed(QStringLiteral("^message:処理時間:[0-9]+ms$"));

// The two prompts with their default answers, as the source offers them.
QStringList prompts(const Window &w)
{
    return {QStringLiteral("prompt:幅？[%1]").arg(w.box("picSrc")->innerWidth()),
            QStringLiteral("prompt:高さ？[%1]").arg(w.box("picSrc")->innerHeight())};
}

// The outer size a box needs for a given inner size.
QSize frameOf(velorin::app::PictureBox *box)
{
    return {box->width() - box->innerWidth(), box->height() - box->innerHeight()};
}

// Each lane the floor of the mean of a 2 x 2 block: what area averaging
// must give when halving, worked out without the library.
QImage halvedByBlockMeans(const QImage &src)
{
    QImage out(src.width() / 2, src.height() / 2, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const QRgb p = src.pixel(2 * x + dx, 2 * y + dy);
                    r += qRed(p);
                    g += qGreen(p);
                    b += qBlue(p);
                }
            }
            out.setPixel(x, y, qRgb(r / 4, g / 4, b / 4));
        }
    }
    return out;
}
}  // namespace

class CommandsTest : public QObject {
    Q_OBJECT
private slots:
    void openBitmap_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("200x150") << QSize(200, 150);
        QTest::newRow("1x1") << QSize(1, 1);
        QTest::newRow("odd 37x23") << QSize(37, 23);
        QTest::newRow("wider than half the window") << QSize(400, 60);
    }

    void openBitmap()
    {
        QFETCH(QSize, size);
        QTemporaryDir dir;
        const QImage picture = patternImage(size.width(), size.height(), 7);
        const QString path = dir.filePath(QStringLiteral("source.bmp"));
        QVERIFY(picture.save(path, "BMP"));

        Window w;
        auto *src = w.box("picSrc");
        auto *dest = w.box("picDest");
        ModalAnswers answers;
        answers.then(ModalAnswers::chooseFile(path));
        w.button("cmdOpen")->click();
        // Open shows nothing of its own and times nothing.
        QCOMPARE(answers.seen(), QStringList{QStringLiteral("file:open")});

        QCOMPARE(QSize(src->innerWidth(), src->innerHeight()), size);
        QCOMPARE(src->pos(), QPoint(8, 64));  // sized in place
        QCOMPARE(firstDifference(src->picture(), picture), QString());
        QCOMPARE(firstDifference(src->shownImage(), picture), QString());

        QCOMPARE(QSize(dest->innerWidth(), dest->innerHeight()), size);
        QCOMPARE(dest->y(), 64);
        QVERIFY(dest->hasPicture());
        QCOMPARE(firstDifference(dest->picture(), picture), QString());
        QCOMPARE(firstDifference(dest->shownImage(), picture), QString());
    }

    void openByEnterLeavesNoCompletionList()
    {
        // Enter accepts the dialog while its name field's completion list
        // shows; the list must not stay on the screen, where it would take
        // the next click meant for the window.
        QTemporaryDir dir;
        const QImage picture = patternImage(20, 10, 5);
        const QString path = dir.filePath(QStringLiteral("source.bmp"));
        QVERIFY(picture.save(path, "BMP"));

        Window w;
        ModalAnswers answers;
        answers.then(ModalAnswers::typeFileAndPressEnter(path));
        w.button("cmdOpen")->click();
        QCOMPARE(answers.seen(), QStringList{QStringLiteral("file:open")});
        QCOMPARE(firstDifference(w.box("picSrc")->picture(), picture), QString());
        QCoreApplication::processEvents();
        QStringList shown;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top != w.form) {
                shown << QLatin1String(top->metaObject()->className());
            }
        }
        QCOMPARE(shown, QStringList());
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
    }

    void openUnreadableKeepsSource_data()
    {
        QTest::addColumn<QByteArray>("content");
        QImage good = patternImage(12, 9, 3);
        QByteArray bmp;
        {
            QBuffer buffer(&bmp);
            buffer.open(QIODevice::WriteOnly);
            good.save(&buffer, "BMP");
        }
        QTest::newRow("not a picture") << QByteArray("this is text, not a bitmap\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated bitmap") << bmp.left(bmp.size() / 2);
        QTest::newRow("header only") << bmp.left(54);
        QByteArray huge = bmp;
        // Claims 60000 x 60000 pixels in a file of a few hundred bytes.
        const qint32 side = 60000;
        std::memcpy(huge.data() + 18, &side, 4);
        std::memcpy(huge.data() + 22, &side, 4);
        QTest::newRow("impossible size") << huge;
    }

    void openUnreadableKeepsSource()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QImage picture = patternImage(40, 30, 11);
        const QString good = dir.filePath(QStringLiteral("good.bmp"));
        QVERIFY(picture.save(good, "BMP"));
        const QString bad = dir.filePath(QStringLiteral("bad.bmp"));
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        Window w;
        auto *src = w.box("picSrc");
        auto *dest = w.box("picDest");
        ModalAnswers answers;
        answers.then(ModalAnswers::chooseFile(good));
        w.button("cmdOpen")->click();
        // Something else in the result box first, so the next open's
        // transfer shows.
        w.form->blt(10, 10, 0);
        QCOMPARE(dest->innerWidth(), 10);

        answers.then(ModalAnswers::chooseFile(bad));
        w.button("cmdOpen")->click();
        QCOMPARE(answers.seen(),
                 (QStringList{QStringLiteral("file:open"), QStringLiteral("file:open")}));
        QCOMPARE(QSize(src->innerWidth(), src->innerHeight()), QSize(40, 30));
        QCOMPARE(firstDifference(src->picture(), picture), QString());
        // The transfer at the source's own size ran all the same.
        QCOMPARE(QSize(dest->innerWidth(), dest->innerHeight()), QSize(40, 30));
        QCOMPARE(firstDifference(dest->picture(), picture), QString());
    }

    void transfer_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("reply");
        QTest::newRow("buffered, reduce") << "cmdBlt" << 0 << QSize(40, 30) << QSize(17, 11);
        QTest::newRow("direct, reduce") << "cmdBltOld" << 1 << QSize(40, 30) << QSize(17, 11);
        QTest::newRow("buffered, enlarge") << "cmdBlt" << 0 << QSize(20, 15) << QSize(53, 41);
        QTest::newRow("direct, enlarge") << "cmdBltOld" << 1 << QSize(20, 15) << QSize(53, 41);
        QTest::newRow("direct, whole ratios 2 and 3")
            << "cmdBltOld" << 1 << QSize(100, 100) << QSize(200, 300);
        QTest::newRow("direct, ratio 1.5")
            << "cmdBltOld" << 1 << QSize(100, 100) << QSize(150, 150);
        QTest::newRow("buffered, ratio 1.5") << "cmdBlt" << 0 << QSize(100, 100) << QSize(150, 150);
        QTest::newRow("direct, same size") << "cmdBltOld" << 1 << QSize(33, 17) << QSize(33, 17);
        QTest::newRow("buffered, one pixel") << "cmdBlt" << 0 << QSize(33, 17) << QSize(1, 1);
    }

    void transfer()
    {
        QFETCH(QString, button);
        QFETCH(int, mode);
        QFETCH(QSize, source);
        QFETCH(QSize, reply);
        const QImage picture = patternImage(source.width(), source.height(), 5);
        Window w;
        auto *dest = w.box("picDest");
        w.box("picSrc")->setPicture(picture);

        ModalAnswers answers;
        answers.then(ModalAnswers::reply(QString::number(reply.width())))
            .then(ModalAnswers::reply(QString::number(reply.height())))
            .then(ModalAnswers::ok());
        const QStringList expectedPrompts = prompts(w);
        w.button(button.toLatin1())->click();

        QCOMPARE(answers.seen().size(), 3);
        QCOMPARE(answers.seen().mid(0, 2), expectedPrompts);
        QVERIFY2(kElapsed.match(answers.seen()[2]).hasMatch(), qPrintable(answers.seen()[2]));

        QCOMPARE(QSize(dest->innerWidth(), dest->innerHeight()), reply);
        const QImage expected = libraryScaled(picture, reply.width(), reply.height(), mode);
        QCOMPARE(firstDifference(dest->picture(), expected), QString());
        QCOMPARE(firstDifference(dest->shownImage(), expected), QString());
    }

    void halvingAveragesBlocks_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("buffered") << "cmdBlt";
        QTest::newRow("direct") << "cmdBltOld";
    }

    void halvingAveragesBlocks()
    {
        QFETCH(QString, button);
        const QImage picture = patternImage(24, 16, 9);
        Window w;
        w.box("picSrc")->setPicture(picture);
        ModalAnswers answers;
        answers.then(ModalAnswers::reply(QStringLiteral("12")))
            .then(ModalAnswers::reply(QStringLiteral("8")))
            .then(ModalAnswers::ok());
        w.button(button.toLatin1())->click();
        QCOMPARE(answers.answersLeft(), 0);
        QCOMPARE(firstDifference(w.box("picDest")->picture(), halvedByBlockMeans(picture)),
                 QString());
    }

    void defaultAnswersCopyAtSourceSize()
    {
        const QImage picture = patternImage(31, 19, 2);
        Window w;
        w.box("picSrc")->setPicture(picture);
        ModalAnswers answers;
        // Accept what the prompts offer.
        answers.then([](QWidget *m) { static_cast<QDialog *>(m)->accept(); })
            .then([](QWidget *m) { static_cast<QDialog *>(m)->accept(); })
            .then(ModalAnswers::ok());
        w.button("cmdBltOld")->click();
        QCOMPARE(answers.answersLeft(), 0);
        QCOMPARE(firstDifference(w.box("picDest")->picture(), picture), QString());
    }

    void transferBeforeAnyOpenUsesEmptySource()
    {
        Window w;
        auto *src = w.box("picSrc");
        auto *dest = w.box("picDest");
        ModalAnswers answers;
        answers.then(ModalAnswers::reply(QStringLiteral("20")))
            .then(ModalAnswers::reply(QStringLiteral("10")))
            .then(ModalAnswers::ok());
        w.button("cmdBlt")->click();
        QCOMPARE(answers.answersLeft(), 0);
        QCOMPARE(QSize(dest->innerWidth(), dest->innerHeight()), QSize(20, 10));
        // An empty source is its background everywhere; so is the result.
        const QImage empty = src->shownImage();
        QCOMPARE(empty.size(), QSize(src->innerWidth(), src->innerHeight()));
        QCOMPARE(firstDifference(dest->picture(), libraryScaled(empty, 20, 10, 0)), QString());
    }

    void placement_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("sourceOuterWidth");
        QTest::addColumn<int>("expectedLeft");
        // left = min(outer + 16, window / 2); a half lands on the even pixel.
        QTest::newRow("629, small source") << 629 << 100 << 116;
        QTest::newRow("629, outer 298: 314 < 314.5") << 629 << 298 << 314;
        QTest::newRow("629, outer 299: half the window, 314.5") << 629 << 299 << 314;
        QTest::newRow("629, wide source") << 629 << 500 << 314;
        QTest::newRow("widened 1000, outer 299") << 1000 << 299 << 315;
        QTest::newRow("630, outer 299: equal, half the window") << 630 << 299 << 315;
        QTest::newRow("631, outer 300: 315.5") << 631 << 300 << 316;
        QTest::newRow("631, outer 298") << 631 << 298 << 314;
    }

    void placement()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, sourceOuterWidth);
        QFETCH(int, expectedLeft);
        Window w;
        auto *src = w.box("picSrc");
        auto *dest = w.box("picDest");
        auto *label = w.label("lblDest");
        w.form->resize(windowWidth, w.form->height());
        QCOMPARE(w.form->width(), windowWidth);
        src->setPicture(patternImage(sourceOuterWidth - frameOf(src).width(), 20, 1));
        QCOMPARE(src->width(), sourceOuterWidth);

        const QSize labelSize = label->size();
        const QSize frame = frameOf(dest);
        w.form->blt(33, 21, 0);

        QCOMPARE(label->pos(), QPoint(expectedLeft, 40));
        QCOMPARE(label->size(), labelSize);
        QCOMPARE(dest->geometry(),
                 QRect(expectedLeft, 64, 33 + frame.width(), 21 + frame.height()));
        QCOMPARE(QSize(dest->innerWidth(), dest->innerHeight()), QSize(33, 21));
    }

    void roundingOfReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("width");
        QTest::newRow("100.5 gives 100") << "100.5" << 100;
        QTest::newRow("101.5 gives 102") << "101.5" << 102;
        QTest::newRow("0.5 gives 0") << "0.5" << 0;
        QTest::newRow("1.5 gives 2") << "1.5" << 2;
        QTest::newRow("7.49 gives 7") << "7.49" << 7;
        QTest::newRow("7.51 gives 8") << "7.51" << 8;
    }

    void roundingOfReplies()
    {
        QFETCH(QString, reply);
        QFETCH(int, width);
        const QImage picture = patternImage(16, 12, 4);
        Window w;
        w.box("picSrc")->setPicture(picture);
        ModalAnswers answers;
        answers.then(ModalAnswers::reply(reply))
            .then(ModalAnswers::reply(reply))
            .then(ModalAnswers::ok());
        w.button("cmdBlt")->click();
        QCOMPARE(answers.answersLeft(), 0);
        QVERIFY(kElapsed.match(answers.seen().last()).hasMatch());
        auto *dest = w.box("picDest");
        QCOMPARE(QSize(dest->innerWidth(), dest->innerHeight()), QSize(width, width));
        if (width > 0)
            QCOMPARE(firstDifference(dest->picture(), libraryScaled(picture, width, width, 0)),
                     QString());
    }

    void widthZero_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("buffered") << "cmdBlt";
        QTest::newRow("direct") << "cmdBltOld";
    }

    void widthZero()
    {
        QFETCH(QString, button);
        Window w;
        w.box("picSrc")->setPicture(patternImage(16, 12, 4));
        ModalAnswers answers;
        answers.then(ModalAnswers::reply(QStringLiteral("0")))
            .then(ModalAnswers::reply(QStringLiteral("30")))
            .then(ModalAnswers::ok());
        w.button(button.toLatin1())->click();
        // No error: a zero width is a size the box can take.
        QCOMPARE(answers.seen().size(), 3);
        QVERIFY2(kElapsed.match(answers.seen()[2]).hasMatch(), qPrintable(answers.seen()[2]));
        auto *dest = w.box("picDest");
        QCOMPARE(QSize(dest->innerWidth(), dest->innerHeight()), QSize(0, 30));
        QVERIFY(dest->hasPicture());
        QVERIFY(dest->backingSize().width() >= 1 && dest->backingSize().height() >= 1);
    }

    void badReplies_data()
    {
        QTest::addColumn<QStringList>("replies");  // "<cancel>" cancels that prompt
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("width not a number") << QStringList{"abc"} << QStringList{kTypeMismatch};
        QTest::newRow("width empty") << QStringList{""} << QStringList{kTypeMismatch};
        QTest::newRow("width too large") << QStringList{"40000"} << QStringList{kOverflow};
        QTest::newRow("width too small") << QStringList{"-32769"} << QStringList{kOverflow};
        QTest::newRow("height not a number")
            << QStringList{"10", "x"} << QStringList{kTypeMismatch};
        QTest::newRow("height too large") << QStringList{"10", "1e6"} << QStringList{kOverflow};
        QTest::newRow("width cancelled") << QStringList{"<cancel>"} << QStringList{};
        QTest::newRow("height cancelled") << QStringList{"10", "<cancel>"} << QStringList{};
    }

    void badReplies()
    {
        QFETCH(QStringList, replies);
        QFETCH(QStringList, messages);
        Window w;
        auto *dest = w.box("picDest");
        auto *label = w.label("lblDest");
        const QRect destBefore = dest->geometry();
        const QPoint labelBefore = label->pos();
        ModalAnswers answers;
        for (const QString &r : replies)
            answers.then(r == QLatin1String("<cancel>") ? ModalAnswers::cancel()
                                                        : ModalAnswers::reply(r));
        for (int i = 0; i < messages.size(); ++i)
            answers.then(ModalAnswers::ok());
        w.button("cmdBlt")->click();

        QStringList expected = prompts(w).mid(0, replies.size());
        for (const QString &m : messages)
            expected << QStringLiteral("message:") + m;
        // Nothing more: no transfer, no elapsed time.
        QCOMPARE(answers.seen(), expected);
        QCOMPARE(dest->geometry(), destBefore);
        QCOMPARE(label->pos(), labelBefore);
        QVERIFY(!dest->hasPicture());
    }

    void sizeTheBoxCannotTake_data()
    {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::newRow("negative width") << "-5"
                                        << "10";
        QTest::newRow("negative height") << "10"
                                         << "-1";
        QTest::newRow("both most negative") << "-32768"
                                            << "-32768";
    }

    void sizeTheBoxCannotTake()
    {
        QFETCH(QString, width);
        QFETCH(QString, height);
        Window w;
        auto *src = w.box("picSrc");
        auto *dest = w.box("picDest");
        auto *label = w.label("lblDest");
        const QRect destBefore = dest->geometry();
        ModalAnswers answers;
        answers.then(ModalAnswers::reply(width))
            .then(ModalAnswers::reply(height))
            .then(ModalAnswers::ok())
            .then(ModalAnswers::ok());
        w.button("cmdBlt")->click();
        QCOMPARE(answers.seen().size(), 4);
        QCOMPARE(answers.seen()[2], QStringLiteral("message:") + kInvalidValue);
        QVERIFY2(kElapsed.match(answers.seen()[3]).hasMatch(), qPrintable(answers.seen()[3]));
        // The label has moved; the result box has not, and holds nothing.
        QCOMPARE(label->x(), src->width() + 16);
        QCOMPARE(dest->geometry(), destBefore);
        QVERIFY(!dest->hasPicture());
        // The program goes on: the next transfer works.
        answers.then(ModalAnswers::reply(QStringLiteral("5")))
            .then(ModalAnswers::reply(QStringLiteral("6")))
            .then(ModalAnswers::ok());
        w.button("cmdBlt")->click();
        QCOMPARE(answers.answersLeft(), 0);
        QCOMPARE(QSize(dest->innerWidth(), dest->innerHeight()), QSize(5, 6));
        QVERIFY(dest->hasPicture());
    }

    void resultSurvivesResize()
    {
        const QImage picture = patternImage(20, 20, 8);
        Window w;
        auto *dest = w.box("picDest");
        w.box("picSrc")->setPicture(picture);
        w.form->blt(10, 10, 0);
        const QImage kept = dest->picture();
        QCOMPARE(kept.size(), QSize(10, 10));
        // A bigger box shows the kept result at its top left.
        dest->resize(dest->width() + 30, dest->height() + 20);
        QTest::qWait(20);
        QCOMPARE(dest->picture(), kept);
        QCOMPARE(firstDifference(dest->shownImage().copy(0, 0, 10, 10), kept), QString());
    }
};

VELORIN_APP_TEST_MAIN(CommandsTest)
#include "commands_test.moc"
