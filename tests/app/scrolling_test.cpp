// The inner area's scroll bars: they show only while a control reaches past
// the area, scrolling moves every control alike and leaves the layout's own
// arithmetic alone, and a photograph's scaled result can be scrolled into
// view and seen there.
#include "inner_area_scroller.h"
#include "modal_answers.h"
#include "reply_number.h"
#include "test_main.h"
#include "test_support.h"

#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <map>

using namespace velorin::test;

namespace {

const QStringList kControls = {"cmdBltOld", "cmdBlt",  "picDest", "picSrc",
                               "cmdSave",   "cmdOpen", "lblDest", "lblSrc"};

QScrollBar *Bar(const Window &w, Qt::Orientation orientation)
{
    return w.form->findChild<QScrollBar *>(
        orientation == Qt::Horizontal ? QStringLiteral("hsbForm") : QStringLiteral("vsbForm"));
}

std::map<QString, QRect> Places(const Window &w)
{
    std::map<QString, QRect> places;
    for (const QString &name : kControls) {
        places[name] = w.form->findChild<QWidget *>(name)->geometry();
    }
    return places;
}

// The far edges of the controls, as they stand now in the window.
QPoint FarEdges(const Window &w)
{
    QPoint far(0, 0);
    for (const auto &[name, place] : Places(w)) {
        far.setX(std::max(far.x(), place.x() + place.width()));
        far.setY(std::max(far.y(), place.y() + place.height()));
    }
    return far;
}

// Where the label goes by the layout's rule: beside the source, or at half
// the whole inner area, whatever the scroll bars take of it.
int ExpectedLabelLeft(const Window &w)
{
    const float beside = static_cast<float>(w.Box("picSrc")->width() + 16);
    const float half = static_cast<float>(w.form->width()) / 2.0f;
    return velorin::app::RoundToInt(beside < half ? beside : half);
}

// A source of the given inner size, then a transfer to result.
void Lay(Window &w, QSize source, QSize result)
{
    w.Box("picSrc")->SetPicture(PatternImage(source.width(), source.height(), 3));
    w.form->Blt(static_cast<int16_t>(result.width()), static_cast<int16_t>(result.height()), 0);
}

// Scrolls as little as needed for control to show whole, through the bars
// as a user would move them.
void ScrollToShow(const Window &w, const QWidget *control)
{
    const QRect view = w.form->Scroller().Viewport();
    const QRect place = control->geometry();
    for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
        QScrollBar *bar = Bar(w, o);
        const bool across = o == Qt::Horizontal;
        const int start = across ? place.left() : place.top();
        const int end = across ? place.right() + 1 : place.bottom() + 1;
        const int room = across ? view.width() : view.height();
        if (start < 0) {
            bar->setValue(bar->value() + start);
        } else if (end > room) {
            bar->setValue(bar->value() + end - room);
        }
    }
}

}  // namespace

class ScrollingTest : public QObject {
    Q_OBJECT
private slots:
    void BarsShowOnlyWhatReachesPast_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("result");
        QTest::addColumn<bool>("across");
        QTest::addColumn<bool>("down");
        // The inner area is 629 x 399; the source box stands at 8,64, the
        // result box at 64 down, beside the source or at 314; frames take
        // 2 pixels each side.
        QTest::newRow("small") << QSize(100, 50) << QSize(60, 40) << false << false;
        QTest::newRow("result ends at the right edge")
            << QSize(300, 20) << QSize(311, 20) << false << false;
        QTest::newRow("result one past the right edge")
            << QSize(300, 20) << QSize(312, 20) << true << false;
        QTest::newRow("source ends at the bottom edge")
            << QSize(50, 331) << QSize(10, 10) << false << false;
        QTest::newRow("source one past the bottom edge")
            << QSize(50, 332) << QSize(10, 10) << false << true;
        // The vertical bar takes width the content needed, so the
        // horizontal one shows too.
        QTest::newRow("one bar brings the other")
            << QSize(100, 340) << QSize(500, 10) << true << true;
        QTest::newRow("wide result") << QSize(400, 60) << QSize(400, 60) << true << false;
        QTest::newRow("photograph") << QSize(1680, 1050) << QSize(420, 262) << true << true;
    }

    void BarsShowOnlyWhatReachesPast()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, result);
        QFETCH(bool, across);
        QFETCH(bool, down);
        Window w;
        Lay(w, source, result);
        QCOMPARE(w.form->geometry(), QRect(80, 102, 629, 399));
        QCOMPARE(Bar(w, Qt::Horizontal)->isVisible(), across);
        QCOMPARE(Bar(w, Qt::Vertical)->isVisible(), down);
        QCOMPARE(w.form->Scroller().Offset(), QPoint(0, 0));

        const int extent = w.form->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        const QRect view = w.form->Scroller().Viewport();
        QCOMPARE(view, QRect(0, 0, 629 - (down ? extent : 0), 399 - (across ? extent : 0)));
        // Unscrolled, everything stands where the layout put it.
        QCOMPARE(w.Label("lblDest")->pos(), QPoint(ExpectedLabelLeft(w), 40));
        QCOMPARE(w.Box("picSrc")->pos(), QPoint(8, 64));
        QCOMPARE(w.Box("picDest")->geometry(),
                 QRect(ExpectedLabelLeft(w), 64, result.width() + 4, result.height() + 4));

        // At the end of both bars every control has moved by their values,
        // and the far edges meet the viewport's exactly.
        const auto unscrolled = Places(w);
        Bar(w, Qt::Horizontal)->setValue(Bar(w, Qt::Horizontal)->maximum());
        Bar(w, Qt::Vertical)->setValue(Bar(w, Qt::Vertical)->maximum());
        const QPoint offset(Bar(w, Qt::Horizontal)->value(), Bar(w, Qt::Vertical)->value());
        QCOMPARE(w.form->Scroller().Offset(), offset);
        QCOMPARE(offset.x() > 0, across);
        QCOMPARE(offset.y() > 0, down);
        for (const auto &[name, place] : Places(w)) {
            QCOMPARE(place, unscrolled.at(name).translated(-offset));
        }
        const QPoint far = FarEdges(w);
        QVERIFY(far.x() <= view.width());
        QVERIFY(far.y() <= view.height());
        if (across) {
            QCOMPARE(far.x(), view.width());
        }
        if (down) {
            QCOMPARE(far.y(), view.height());
        }
        // The bars lie over the controls they scroll.
        for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
            QScrollBar *bar = Bar(w, o);
            if (bar->isVisible()) {
                QCOMPARE(w.form->childAt(bar->geometry().center()), bar);
            }
        }
    }

    void TransferWhileScrolledPlacesAsUnscrolled_data()
    {
        QTest::addColumn<QSize>("result");
        QTest::newRow("smaller") << QSize(300, 200);
        QTest::newRow("larger than the window") << QSize(900, 700);
        // The result no longer the far control: the range shrinks under
        // the scrolled position between the label's move and the box's.
        QTest::newRow("tiny") << QSize(3, 2);
    }

    void TransferWhileScrolledPlacesAsUnscrolled()
    {
        // The same transfers in two windows, one scrolled to the end
        // first: the controls' unscrolled places must agree.
        QFETCH(QSize, result);
        Window plain;
        Window scrolled;
        Lay(plain, QSize(1680, 1050), QSize(1680, 1050));
        Lay(scrolled, QSize(1680, 1050), QSize(1680, 1050));
        for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
            Bar(scrolled, o)->setValue(Bar(scrolled, o)->maximum());
        }
        QVERIFY(scrolled.form->Scroller().Offset() != QPoint(0, 0));

        plain.form->Blt(static_cast<int16_t>(result.width()), static_cast<int16_t>(result.height()),
                        0);
        scrolled.form->Blt(static_cast<int16_t>(result.width()),
                           static_cast<int16_t>(result.height()), 0);
        QCOMPARE(plain.form->Scroller().Offset(), QPoint(0, 0));
        const QPoint offset = scrolled.form->Scroller().Offset();
        const auto expected = Places(plain);
        for (const auto &[name, place] : Places(scrolled)) {
            QCOMPARE(place.translated(offset), expected.at(name));
        }
        QCOMPARE(scrolled.form->Scroller().ContentSize(), plain.form->Scroller().ContentSize());
    }

    void BarsGoWhenEverythingFitsAgain()
    {
        Window w;
        const auto before = Places(w);
        Lay(w, QSize(1680, 1050), QSize(1680, 1050));
        for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
            Bar(w, o)->setValue(Bar(w, o)->maximum());
        }
        Lay(w, QSize(73, 61), QSize(73, 61));
        QVERIFY(!Bar(w, Qt::Horizontal)->isVisible());
        QVERIFY(!Bar(w, Qt::Vertical)->isVisible());
        QCOMPARE(w.form->Scroller().Offset(), QPoint(0, 0));
        // Back where they began, but for what the transfer moved.
        auto expected = before;
        expected["lblDest"].moveTo(ExpectedLabelLeft(w), 40);
        expected["picDest"].moveTo(ExpectedLabelLeft(w), 64);
        for (const auto &[name, place] : Places(w)) {
            QCOMPARE(place.topLeft(), expected.at(name).topLeft());
        }
    }

    void WheelScrolls_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QPoint>("turn");
        QTest::addColumn<int>("bar");
        QTest::newRow("down") << QSize(1680, 1050) << QPoint(0, -120) << int(Qt::Vertical);
        QTest::newRow("sideways") << QSize(1680, 1050) << QPoint(-120, 0) << int(Qt::Horizontal);
        QTest::newRow("down with only the horizontal bar")
            << QSize(1000, 50) << QPoint(0, -120) << int(Qt::Horizontal);
    }

    void WheelScrolls()
    {
        // A wheel turned over a control that takes no wheel reaches the
        // window (the end-to-end run turns a real one); the window hands it
        // to a bar.
        QFETCH(QSize, source);
        QFETCH(QPoint, turn);
        QFETCH(int, bar);
        Window w;
        Lay(w, source, QSize(100, 100));
        auto *src = w.Box("picSrc");
        const QPoint at = src->geometry().center();
        QWheelEvent wheel(at, w.form->mapToGlobal(at), QPoint(), turn, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        const QPoint before = src->pos();
        QApplication::sendEvent(w.form, &wheel);
        QVERIFY(wheel.isAccepted());
        QScrollBar *turned = Bar(w, Qt::Orientation(bar));
        QScrollBar *other = Bar(w, bar == Qt::Horizontal ? Qt::Vertical : Qt::Horizontal);
        QVERIFY(turned->value() > 0);
        QCOMPARE(other->value(), 0);
        const QPoint moved =
            bar == Qt::Horizontal ? QPoint(turned->value(), 0) : QPoint(0, turned->value());
        QCOMPARE(src->pos(), before - moved);
    }

    void WheelLeftAloneWithoutBars()
    {
        Window w;
        Lay(w, QSize(50, 50), QSize(50, 50));
        const auto before = Places(w);
        QWheelEvent wheel(QPointF(100, 100), w.form->mapToGlobal(QPointF(100, 100)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.ignore();
        QApplication::sendEvent(w.form, &wheel);
        QVERIFY(!wheel.isAccepted());
        QCOMPARE(Places(w), before);
    }

    void PhotographsResultScrolledIntoViewAndSeen()
    {
        // Through the real buttons and dialogs: open a photograph-sized
        // bitmap, scale it, scroll to the result, and compare what the
        // window shows there with the library's own answer.
        const QSize photograph(1680, 1050);
        const QSize reduced(420, 262);
        QTemporaryDir dir;
        const QImage picture = PatternImage(photograph.width(), photograph.height(), 11);
        const QString path = dir.filePath(QStringLiteral("photograph.bmp"));
        QVERIFY(picture.save(path, "BMP"));

        Window w;
        auto *dest = w.Box("picDest");
        ModalAnswers answers;
        answers.Then(ModalAnswers::ChooseFile(path))
            .Then(ModalAnswers::Reply(QString::number(reduced.width())))
            .Then(ModalAnswers::Reply(QString::number(reduced.height())))
            .Then(ModalAnswers::Ok());
        w.Button("cmdOpen")->click();
        w.Button("cmdBlt")->click();
        QCOMPARE(answers.AnswersLeft(), 0);
        QCOMPARE(QSize(dest->InnerWidth(), dest->InnerHeight()), reduced);

        // The window kept its size; the layout took half of all of it.
        QCOMPARE(w.form->geometry(), QRect(80, 102, 629, 399));
        QCOMPARE(ExpectedLabelLeft(w), 314);
        QCOMPARE(dest->pos(), QPoint(314, 64));
        const QRect view = w.form->Scroller().Viewport();
        QVERIFY(view.width() < w.form->width());
        QVERIFY(!view.contains(dest->geometry()));

        ScrollToShow(w, dest);
        QVERIFY(view.contains(dest->geometry()));
        QVERIFY(w.form->Scroller().Offset() != QPoint(0, 0));

        // What the window shows over the result box's inner area, with
        // every control and bar painted in its stacking order.
        const QRect inner(dest->mapTo(w.form, dest->contentsRect().topLeft()),
                          dest->contentsRect().size());
        const QImage expected = LibraryScaled(picture, reduced.width(), reduced.height(), 0);
        QCOMPARE(FirstDifference(w.form->grab(inner).toImage(), expected), QString());
    }
};

VELORIN_APP_TEST_MAIN(ScrollingTest)
#include "scrolling_test.moc"
