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
// Matches only a complete elapsed-time message box text: the prefix, digits, then "ms".
const QRegularExpression kElapsed(QStringLiteral("^message:処理時間:[0-9]+ms$"));

// The two prompts with their default answers, as the source offers them.
QStringList Prompts(const Window &w)
{
    // Reads the source box's inner size when called, so a caller must take it before anything
    // resizes that box.
    return {QStringLiteral("prompt:幅？[%1]").arg(w.Box("picSrc")->InnerWidth()),
            QStringLiteral("prompt:高さ？[%1]").arg(w.Box("picSrc")->InnerHeight())};
}

// The outer size a box needs for a given inner size.
QSize FrameOf(velorin::app::PictureBox *box)
{
    // Outer minus inner size. For example, a box 104 by 24 with an inner 100 by 20 gives a frame
    // of 4 by 4.
    return {box->width() - box->InnerWidth(), box->height() - box->InnerHeight()};
}

// Each lane the floor of the mean of a 2 x 2 block: what area averaging
// must give when halving, worked out without the library.
QImage HalvedByBlockMeans(const QImage &src)
{
    // Integer halving drops a last odd row or column, so callers pass even sizes.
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
            // Integer division floors each lane. For example, reds 10, 11, 11 and 11 sum to 43,
            // and 43 / 4 gives 10. qRgb makes the result opaque.
            out.setPixel(x, y, qRgb(r / 4, g / 4, b / 4));
        }
    }
    return out;
}
}  // namespace

// Each test scripts ModalAnswers in the order the modals appear. Seen records each one as
// "file:open", "prompt:..." or "message:...", so its length and order show what the command
// displayed.
class CommandsTest : public QObject {
    Q_OBJECT
private slots:
    void OpenBitmap_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("200x150") << QSize(200, 150);
        QTest::newRow("1x1") << QSize(1, 1);
        QTest::newRow("odd 37x23") << QSize(37, 23);
        // This row is wider than half the window, so the result box's left is capped at half the
        // window rather than following the source.
        QTest::newRow("wider than half the window") << QSize(400, 60);
    }

    void OpenBitmap()
    {
        QFETCH(QSize, size);
        QTemporaryDir dir;
        const QImage picture = PatternImage(size.width(), size.height(), 7);
        const QString path = dir.filePath(QStringLiteral("source.bmp"));
        QVERIFY(picture.save(path, "BMP"));

        Window w;
        auto *src = w.Box("picSrc");
        auto *dest = w.Box("picDest");
        ModalAnswers answers;
        answers.Then(ModalAnswers::ChooseFile(path));
        w.Button("cmdOpen")->click();
        // Open shows nothing of its own and times nothing.
        QCOMPARE(answers.Seen(), QStringList{QStringLiteral("file:open")});

        QCOMPARE(QSize(src->InnerWidth(), src->InnerHeight()), size);
        // The source keeps its place at (8, 64) and only changes size.
        QCOMPARE(src->pos(), QPoint(8, 64));  // sized in place
        QCOMPARE(FirstDifference(src->Picture(), picture), QString());
        // Both the kept picture and what the box actually paints must equal the file.
        QCOMPARE(FirstDifference(src->ShownImage(), picture), QString());

        // Opening also transfers into the result box at the source's own size, on the same row at
        // y 64.
        QCOMPARE(QSize(dest->InnerWidth(), dest->InnerHeight()), size);
        QCOMPARE(dest->y(), 64);
        QVERIFY(dest->HasPicture());
        QCOMPARE(FirstDifference(dest->Picture(), picture), QString());
        QCOMPARE(FirstDifference(dest->ShownImage(), picture), QString());
    }

    void OpenByEnterLeavesNoCompletionList()
    {
        // Enter accepts the dialog while its name field's completion list
        // shows; the list must not stay on the screen, where it would take
        // the next click meant for the window.
        QTemporaryDir dir;
        const QImage picture = PatternImage(20, 10, 5);
        const QString path = dir.filePath(QStringLiteral("source.bmp"));
        QVERIFY(picture.save(path, "BMP"));

        Window w;
        ModalAnswers answers;
        answers.Then(ModalAnswers::TypeFileAndPressEnter(path));
        w.Button("cmdOpen")->click();
        QCOMPARE(answers.Seen(), QStringList{QStringLiteral("file:open")});
        QCOMPARE(FirstDifference(w.Box("picSrc")->Picture(), picture), QString());
        // Lets pending hide and close events run before the top-level widgets are inspected.
        QCoreApplication::processEvents();
        QStringList shown;
        // Collects class names rather than a count, so a failure names the window that stayed up.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top != w.form) {
                shown << QLatin1String(top->metaObject()->className());
            }
        }
        QCOMPARE(shown, QStringList());
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
    }

    void OpenUnreadableKeepsSource_data()
    {
        QTest::addColumn<QByteArray>("content");
        QImage good = PatternImage(12, 9, 3);
        QByteArray bmp;
        {
            // The braces close the buffer before bmp is sliced, so the slices see the whole saved
            // file.
            QBuffer buffer(&bmp);
            buffer.open(QIODevice::WriteOnly);
            good.save(&buffer, "BMP");
        }
        QTest::newRow("not a picture") << QByteArray("this is text, not a bitmap\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated bitmap") << bmp.left(bmp.size() / 2);
        // 54 bytes is the BMP file header plus the 40-byte info header, with no pixel data.
        QTest::newRow("header only") << bmp.left(54);
        QByteArray huge = bmp;
        // Claims 60000 x 60000 pixels in a file of a few hundred bytes.
        const qint32 side = 60000;
        // Offsets 18 and 22 hold the width and height in the BMP info header.
        std::memcpy(huge.data() + 18, &side, 4);
        std::memcpy(huge.data() + 22, &side, 4);
        QTest::newRow("impossible size") << huge;
    }

    // Opens a good file, puts a 10 by 10 result in the box, then opens the bad file. Both dialogs
    // appear with no message box. The source is unchanged, and the result box is back at 40 by 30,
    // showing that open's transfer ran although the load failed.
    void OpenUnreadableKeepsSource()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QImage picture = PatternImage(40, 30, 11);
        const QString good = dir.filePath(QStringLiteral("good.bmp"));
        QVERIFY(picture.save(good, "BMP"));
        const QString bad = dir.filePath(QStringLiteral("bad.bmp"));
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        Window w;
        auto *src = w.Box("picSrc");
        auto *dest = w.Box("picDest");
        ModalAnswers answers;
        answers.Then(ModalAnswers::ChooseFile(good));
        w.Button("cmdOpen")->click();
        // Something else in the result box first, so the next open's
        // transfer shows.
        w.form->Blt(10, 10, 0);
        QCOMPARE(dest->InnerWidth(), 10);

        answers.Then(ModalAnswers::ChooseFile(bad));
        w.Button("cmdOpen")->click();
        QCOMPARE(answers.Seen(),
                 (QStringList{QStringLiteral("file:open"), QStringLiteral("file:open")}));
        QCOMPARE(QSize(src->InnerWidth(), src->InnerHeight()), QSize(40, 30));
        QCOMPARE(FirstDifference(src->Picture(), picture), QString());
        // The transfer at the source's own size ran all the same.
        QCOMPARE(QSize(dest->InnerWidth(), dest->InnerHeight()), QSize(40, 30));
        QCOMPARE(FirstDifference(dest->Picture(), picture), QString());
    }

    // Rows cover reducing, enlarging, whole and fractional ratios, the same size and a single
    // pixel, across both modes.
    void Transfer_data()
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

    void Transfer()
    {
        QFETCH(QString, button);
        QFETCH(int, mode);
        QFETCH(QSize, source);
        QFETCH(QSize, reply);
        const QImage picture = PatternImage(source.width(), source.height(), 5);
        Window w;
        auto *dest = w.Box("picDest");
        w.Box("picSrc")->SetPicture(picture);

        ModalAnswers answers;
        answers.Then(ModalAnswers::Reply(QString::number(reply.width())))
            .Then(ModalAnswers::Reply(QString::number(reply.height())))
            .Then(ModalAnswers::Ok());
        // Taken before the click, from the source's size that the prompts offer as defaults.
        const QStringList expectedPrompts = Prompts(w);
        w.Button(button.toLatin1())->click();

        // Three entries: the two prompts and the elapsed time.
        QCOMPARE(answers.Seen().size(), 3);
        QCOMPARE(answers.Seen().mid(0, 2), expectedPrompts);
        QVERIFY2(kElapsed.match(answers.Seen()[2]).hasMatch(), qPrintable(answers.Seen()[2]));

        QCOMPARE(QSize(dest->InnerWidth(), dest->InnerHeight()), reply);
        const QImage expected = LibraryScaled(picture, reply.width(), reply.height(), mode);
        // FirstDifference gives an empty string when the images match pixel for pixel.
        QCOMPARE(FirstDifference(dest->Picture(), expected), QString());
        QCOMPARE(FirstDifference(dest->ShownImage(), expected), QString());
    }

    void HalvingAveragesBlocks_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("buffered") << "cmdBlt";
        QTest::newRow("direct") << "cmdBltOld";
    }

    // 24 by 16 to 12 by 8 halves exactly. Both buttons must equal HalvedByBlockMeans, which is
    // computed without the library.
    void HalvingAveragesBlocks()
    {
        QFETCH(QString, button);
        const QImage picture = PatternImage(24, 16, 9);
        Window w;
        w.Box("picSrc")->SetPicture(picture);
        ModalAnswers answers;
        answers.Then(ModalAnswers::Reply(QStringLiteral("12")))
            .Then(ModalAnswers::Reply(QStringLiteral("8")))
            .Then(ModalAnswers::Ok());
        w.Button(button.toLatin1())->click();
        // No scripted answer is left over, so both prompts and the elapsed-time message appeared
        // and nothing else.
        QCOMPARE(answers.AnswersLeft(), 0);
        QCOMPARE(FirstDifference(w.Box("picDest")->Picture(), HalvedByBlockMeans(picture)),
                 QString());
    }

    // Accepting the prompts unchanged takes their defaults, 31 and 19, so the result must equal
    // the source pixel for pixel.
    void DefaultAnswersCopyAtSourceSize()
    {
        const QImage picture = PatternImage(31, 19, 2);
        Window w;
        w.Box("picSrc")->SetPicture(picture);
        ModalAnswers answers;
        // Accept what the prompts offer.
        answers.Then([](QWidget *m) { static_cast<QDialog *>(m)->accept(); })
            .Then([](QWidget *m) { static_cast<QDialog *>(m)->accept(); })
            .Then(ModalAnswers::Ok());
        w.Button("cmdBltOld")->click();
        QCOMPARE(answers.AnswersLeft(), 0);
        QCOMPARE(FirstDifference(w.Box("picDest")->Picture(), picture), QString());
    }

    void TransferBeforeAnyOpenUsesEmptySource()
    {
        Window w;
        auto *src = w.Box("picSrc");
        auto *dest = w.Box("picDest");
        ModalAnswers answers;
        answers.Then(ModalAnswers::Reply(QStringLiteral("20")))
            .Then(ModalAnswers::Reply(QStringLiteral("10")))
            .Then(ModalAnswers::Ok());
        w.Button("cmdBlt")->click();
        QCOMPARE(answers.AnswersLeft(), 0);
        QCOMPARE(QSize(dest->InnerWidth(), dest->InnerHeight()), QSize(20, 10));
        // An empty source is its background everywhere; so is the result.
        const QImage empty = src->ShownImage();
        // The source shows its background at its inner size, and the expected result is that image
        // scaled to 20 by 10 in mode 0.
        QCOMPARE(empty.size(), QSize(src->InnerWidth(), src->InnerHeight()));
        QCOMPARE(FirstDifference(dest->Picture(), LibraryScaled(empty, 20, 10, 0)), QString());
    }

    void Placement_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("sourceOuterWidth");
        QTest::addColumn<int>("expectedLeft");
        // left = min(outer + 16, window / 2); a half lands on the even pixel.
        QTest::newRow("629, small source") << 629 << 100 << 116;
        // 298 + 16 = 314, below 314.5, so the left is 314.
        QTest::newRow("629, outer 298: 314 < 314.5") << 629 << 298 << 314;
        // min(315, 314.5) = 314.5, and the half goes to the even pixel, 314.
        QTest::newRow("629, outer 299: half the window, 314.5") << 629 << 299 << 314;
        QTest::newRow("629, wide source") << 629 << 500 << 314;
        // min(315, 500) = 315, so the wider window uses the source's edge.
        QTest::newRow("widened 1000, outer 299") << 1000 << 299 << 315;
        QTest::newRow("630, outer 299: equal, half the window") << 630 << 299 << 315;
        // min(316, 315.5) = 315.5, and 316 is the even pixel.
        QTest::newRow("631, outer 300: 315.5") << 631 << 300 << 316;
        QTest::newRow("631, outer 298") << 631 << 298 << 314;
    }

    void Placement()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, sourceOuterWidth);
        QFETCH(int, expectedLeft);
        Window w;
        auto *src = w.Box("picSrc");
        auto *dest = w.Box("picDest");
        auto *label = w.Label("lblDest");
        w.form->resize(windowWidth, w.form->height());
        QCOMPARE(w.form->width(), windowWidth);
        // The inner width is chosen so that inner plus frame gives exactly the outer width under
        // test.
        src->SetPicture(PatternImage(sourceOuterWidth - FrameOf(src).width(), 20, 1));
        QCOMPARE(src->width(), sourceOuterWidth);

        // Kept so the test can show that Blt moves the label without resizing it.
        const QSize labelSize = label->size();
        const QSize frame = FrameOf(dest);
        w.form->Blt(33, 21, 0);

        // The label sits at y 40 and the box at y 64, sharing the same left edge.
        QCOMPARE(label->pos(), QPoint(expectedLeft, 40));
        QCOMPARE(label->size(), labelSize);
        QCOMPARE(dest->geometry(),
                 QRect(expectedLeft, 64, 33 + frame.width(), 21 + frame.height()));
        QCOMPARE(QSize(dest->InnerWidth(), dest->InnerHeight()), QSize(33, 21));
    }

    void RoundingOfReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("width");
        // Halves go to the even whole number: 100.5 gives 100 and 101.5 gives 102. Other fractions
        // round to the nearer whole number.
        QTest::newRow("100.5 gives 100") << "100.5" << 100;
        QTest::newRow("101.5 gives 102") << "101.5" << 102;
        QTest::newRow("0.5 gives 0") << "0.5" << 0;
        QTest::newRow("1.5 gives 2") << "1.5" << 2;
        QTest::newRow("7.49 gives 7") << "7.49" << 7;
        QTest::newRow("7.51 gives 8") << "7.51" << 8;
    }

    void RoundingOfReplies()
    {
        QFETCH(QString, reply);
        QFETCH(int, width);
        const QImage picture = PatternImage(16, 12, 4);
        Window w;
        w.Box("picSrc")->SetPicture(picture);
        ModalAnswers answers;
        answers.Then(ModalAnswers::Reply(reply))
            .Then(ModalAnswers::Reply(reply))
            .Then(ModalAnswers::Ok());
        w.Button("cmdBlt")->click();
        QCOMPARE(answers.AnswersLeft(), 0);
        QVERIFY(kElapsed.match(answers.Seen().last()).hasMatch());
        auto *dest = w.Box("picDest");
        QCOMPARE(QSize(dest->InnerWidth(), dest->InnerHeight()), QSize(width, width));
        // A zero-sized result has no pixels to compare.
        if (width > 0) {
            QCOMPARE(FirstDifference(dest->Picture(), LibraryScaled(picture, width, width, 0)),
                     QString());
        }
    }

    void WidthZero_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("buffered") << "cmdBlt";
        QTest::newRow("direct") << "cmdBltOld";
    }

    void WidthZero()
    {
        QFETCH(QString, button);
        Window w;
        w.Box("picSrc")->SetPicture(PatternImage(16, 12, 4));
        ModalAnswers answers;
        answers.Then(ModalAnswers::Reply(QStringLiteral("0")))
            .Then(ModalAnswers::Reply(QStringLiteral("30")))
            .Then(ModalAnswers::Ok());
        w.Button(button.toLatin1())->click();
        // No error: a zero width is a size the box can take.
        QCOMPARE(answers.Seen().size(), 3);
        QVERIFY2(kElapsed.match(answers.Seen()[2]).hasMatch(), qPrintable(answers.Seen()[2]));
        auto *dest = w.Box("picDest");
        QCOMPARE(QSize(dest->InnerWidth(), dest->InnerHeight()), QSize(0, 30));
        QVERIFY(dest->HasPicture());
        // The inner width is 0, but the box still holds a backing image of at least 1 by 1.
        QVERIFY(dest->BackingSize().width() >= 1 && dest->BackingSize().height() >= 1);
    }

    void BadReplies_data()
    {
        // The text "<cancel>" stands for cancelling that prompt rather than replying.
        QTest::addColumn<QStringList>("replies");  // "<cancel>" cancels that prompt
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("width not a number") << QStringList{"abc"} << QStringList{kTypeMismatch};
        QTest::newRow("width empty") << QStringList{""} << QStringList{kTypeMismatch};
        // 40000 and -32769 fall outside -32768 to 32767 and overflow; "1e6" is read as a number
        // but is too large.
        QTest::newRow("width too large") << QStringList{"40000"} << QStringList{kOverflow};
        QTest::newRow("width too small") << QStringList{"-32769"} << QStringList{kOverflow};
        QTest::newRow("height not a number")
            << QStringList{"10", "x"} << QStringList{kTypeMismatch};
        QTest::newRow("height too large") << QStringList{"10", "1e6"} << QStringList{kOverflow};
        // Cancelling ends the command silently: no message box follows.
        QTest::newRow("width cancelled") << QStringList{"<cancel>"} << QStringList{};
        QTest::newRow("height cancelled") << QStringList{"10", "<cancel>"} << QStringList{};
    }

    void BadReplies()
    {
        QFETCH(QStringList, replies);
        QFETCH(QStringList, messages);
        Window w;
        auto *dest = w.Box("picDest");
        auto *label = w.Label("lblDest");
        const QRect destBefore = dest->geometry();
        const QPoint labelBefore = label->pos();
        ModalAnswers answers;
        for (const QString &r : replies) {
            answers.Then(r == QLatin1String("<cancel>") ? ModalAnswers::Cancel()
                                                        : ModalAnswers::Reply(r));
        }
        for (int i = 0; i < messages.size(); ++i) {
            answers.Then(ModalAnswers::Ok());
        }
        w.Button("cmdBlt")->click();

        // Only as many prompts as replies appear, because a failed or cancelled width is never
        // followed by the height prompt.
        QStringList expected = Prompts(w).mid(0, replies.size());
        for (const QString &m : messages) {
            expected << QStringLiteral("message:") + m;
        }
        // Nothing more: no transfer, no elapsed time.
        QCOMPARE(answers.Seen(), expected);
        QCOMPARE(dest->geometry(), destBefore);
        QCOMPARE(label->pos(), labelBefore);
        QVERIFY(!dest->HasPicture());
    }

    // These values fit the range, so they pass the prompts, but the box cannot take a negative
    // size; -32768 is the lowest value that still fits.
    void SizeTheBoxCannotTake_data()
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

    void SizeTheBoxCannotTake()
    {
        QFETCH(QString, width);
        QFETCH(QString, height);
        Window w;
        auto *src = w.Box("picSrc");
        auto *dest = w.Box("picDest");
        auto *label = w.Label("lblDest");
        const QRect destBefore = dest->geometry();
        ModalAnswers answers;
        answers.Then(ModalAnswers::Reply(width))
            .Then(ModalAnswers::Reply(height))
            .Then(ModalAnswers::Ok())
            .Then(ModalAnswers::Ok());
        w.Button("cmdBlt")->click();
        QCOMPARE(answers.Seen().size(), 4);
        // The invalid-value message comes after both prompts, and the elapsed time is still shown
        // after it.
        QCOMPARE(answers.Seen()[2], QStringLiteral("message:") + kInvalidValue);
        QVERIFY2(kElapsed.match(answers.Seen()[3]).hasMatch(), qPrintable(answers.Seen()[3]));
        // The label has moved; the result box has not, and holds nothing.
        QCOMPARE(label->x(), src->width() + 16);
        QCOMPARE(dest->geometry(), destBefore);
        QVERIFY(!dest->HasPicture());
        // The program goes on: the next transfer works.
        answers.Then(ModalAnswers::Reply(QStringLiteral("5")))
            .Then(ModalAnswers::Reply(QStringLiteral("6")))
            .Then(ModalAnswers::Ok());
        w.Button("cmdBlt")->click();
        QCOMPARE(answers.AnswersLeft(), 0);
        QCOMPARE(QSize(dest->InnerWidth(), dest->InnerHeight()), QSize(5, 6));
        QVERIFY(dest->HasPicture());
    }

    // Puts a 10 by 10 result in the result box, enlarges the box, and checks that the kept picture
    // is unchanged and still painted at the top left.
    void ResultSurvivesResize()
    {
        const QImage picture = PatternImage(20, 20, 8);
        Window w;
        auto *dest = w.Box("picDest");
        w.Box("picSrc")->SetPicture(picture);
        w.form->Blt(10, 10, 0);
        const QImage kept = dest->Picture();
        QCOMPARE(kept.size(), QSize(10, 10));
        // A bigger box shows the kept result at its top left.
        dest->resize(dest->width() + 30, dest->height() + 20);
        // Lets the resize and repaint events be processed before the painted image is read.
        QTest::qWait(20);
        QCOMPARE(dest->Picture(), kept);
        QCOMPARE(FirstDifference(dest->ShownImage().copy(0, 0, 10, 10), kept), QString());
    }
};

VELORIN_APP_TEST_MAIN(CommandsTest)
#include "commands_test.moc"
