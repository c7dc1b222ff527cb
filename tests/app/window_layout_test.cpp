// The window as it opens: caption, place, controls, tab order, keys,
// icon, and the timer period it holds for its life.
#include "modal_answers.h"
#include "test_main.h"
#include "test_support.h"

#include <velorin/platform.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace velorin::test;

// Each slot builds its own window, so no widget state carries over between slots. The timer slots
// compare PlatformTimerPeriodsHeld before and after each step, and TimerPeriodGoesZeroOneZero also
// needs the count at zero when it starts, which holds only if every earlier window gave its period
// back.
class WindowLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void CaptionPlaceAndInnerSize()
    {
        Window w;
        QCOMPARE(w.form->objectName(), QStringLiteral("FormMain"));
        // The object name and caption must match exactly, including the Japanese caption text.
        QCOMPARE(w.form->windowTitle(), QStringLiteral("vlrStretchBltによる拡大縮小"));
        // QWidget geometry is the inner area, in screen pixels.
        QCOMPARE(w.form->geometry(), QRect(80, 102, 629, 399));
    }

    // Each row's tag is the control's object name, and Controls reads it back through
    // currentDataTag, so a tag that differs from the real name fails the lookup.
    void Controls_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("caption");
        // name, kind, left, top, width, height (px), caption; in creation order.
        QTest::newRow("cmdBltOld") << "button" << QRect(184, 8, 81, 25) << "前の方法";
        QTest::newRow("cmdBlt") << "button" << QRect(96, 8, 81, 25) << "転送";
        QTest::newRow("picDest") << "picture" << QRect(96, 64, 81, 65) << "";
        QTest::newRow("picSrc") << "picture" << QRect(8, 64, 81, 65) << "";
        QTest::newRow("cmdSave") << "button" << QRect(272, 8, 81, 25) << "保存";
        QTest::newRow("cmdOpen") << "button" << QRect(8, 8, 81, 25) << "開く(&O)";
        QTest::newRow("lblDest") << "label" << QRect(96, 40, 73, 17) << "変更後";
        QTest::newRow("lblSrc") << "label" << QRect(8, 40, 81, 17) << "元画像";
    }

    void Controls()
    {
        QFETCH(QString, kind);
        QFETCH(QRect, place);
        QFETCH(QString, caption);
        // The data tag doubles as the object name to search for.
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        Window w;
        QWidget *control = w.form->findChild<QWidget *>(name);
        QVERIFY2(control, qPrintable(name));
        QCOMPARE(control->geometry(), place);
        QVERIFY(control->isVisible());
        QVERIFY(control->isEnabled());
        // Any kind other than "button" or "label" takes the picture branch. A row whose kind does
        // not match the real class fails at the qobject_cast check.
        if (kind == QLatin1String("button")) {
            auto *button = qobject_cast<QPushButton *>(control);
            QVERIFY(button);
            QCOMPARE(button->text(), caption);
        } else if (kind == QLatin1String("label")) {
            auto *label = qobject_cast<QLabel *>(control);
            QVERIFY(label);
            QCOMPARE(label->text(), caption);
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        } else {
            auto *box = qobject_cast<velorin::app::PictureBox *>(control);
            QVERIFY(box);
            // A sunken frame: the inner area is smaller than the box.
            QVERIFY(box->InnerWidth() < box->width());
            QVERIFY(box->InnerHeight() < box->height());
            QCOMPARE(box->frameShadow(), QFrame::Sunken);
            // A freshly built window holds no picture in either box.
            QVERIFY(!box->HasPicture());
            // The backing image covers the inner area.
            QVERIFY(box->BackingSize().width() >= box->InnerWidth());
            QVERIFY(box->BackingSize().height() >= box->InnerHeight());
        }
    }

    void ControlsAreCreatedInLayoutOrder()
    {
        Window w;
        QStringList order;
        // children() lists direct children in creation order. Filtering to the known names ignores
        // any other children, so the check fixes only the relative order, with dlgFile created
        // between cmdOpen and lblDest.
        for (QObject *child : w.form->children()) {
            const QString name = child->objectName();
            static const QStringList known = {"cmdBltOld", "cmdBlt",  "picDest",
                                              "picSrc",    "cmdSave", "cmdOpen",
                                              "dlgFile",   "lblDest", "lblSrc"};
            if (known.contains(name)) {
                order << name;
            }
        }
        QCOMPARE(order, (QStringList{"cmdBltOld", "cmdBlt", "picDest", "picSrc", "cmdSave",
                                     "cmdOpen", "dlgFile", "lblDest", "lblSrc"}));
    }

    void FileDialogSettings()
    {
        Window w;
        QFileDialog *dialog = w.Dialog();
        QVERIFY(dialog);
        // The filter text must match exactly, and saving with no extension gets .bmp added.
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("ビットマップ(*.bmp)")});
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("bmp"));
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
    }

    // Focus starts on picDest. Seven Tabs visit the six focusable controls and wrap back to
    // cmdOpen, which shows the chain is a closed cycle that skips the labels, since they take no
    // focus.
    void FocusStartsOnResultAndTabCycles()
    {
        Window w;
        QCOMPARE(QApplication::focusWidget(), w.Box("picDest"));
        const QStringList expected = {"cmdOpen",   "cmdSave", "picSrc", "cmdBlt",
                                      "cmdBltOld", "picDest", "cmdOpen"};
        QStringList visited;
        for (int i = 0; i < expected.size(); ++i) {
            // Each Tab goes to whichever widget holds focus now, so the keys follow the chain
            // instead of hitting one fixed widget.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, expected);
    }

    // firstModal is the first record ModalAnswers keeps, written as kind:detail. Prompt rows get
    // the offered default appended later, in EnterPressesButton.
    void EnterPressesButton_data()
    {
        QTest::addColumn<QString>("focusOn");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<QString>("firstModal");
        // Enter on a control that is not a push button presses cmdBlt.
        QTest::newRow("picDest") << "picDest" << int(Qt::Key_Return) << "cmdBlt"
                                 << "prompt:幅？";
        QTest::newRow("picSrc") << "picSrc" << int(Qt::Key_Return) << "cmdBlt"
                                << "prompt:幅？";
        QTest::newRow("picSrc keypad") << "picSrc" << int(Qt::Key_Enter) << "cmdBlt"
                                       << "prompt:幅？";
        // Enter on a push button presses that one.
        QTest::newRow("cmdOpen") << "cmdOpen" << int(Qt::Key_Return) << "cmdOpen"
                                 << "file:open";
        QTest::newRow("cmdSave") << "cmdSave" << int(Qt::Key_Return) << "cmdSave"
                                 << "file:save";
        QTest::newRow("cmdBltOld") << "cmdBltOld" << int(Qt::Key_Return) << "cmdBltOld"
                                   << "prompt:幅？";
        QTest::newRow("cmdBlt") << "cmdBlt" << int(Qt::Key_Return) << "cmdBlt"
                                << "prompt:幅？";
    }

    void EnterPressesButton()
    {
        QFETCH(QString, focusOn);
        QFETCH(int, key);
        QFETCH(QString, pressed);
        QFETCH(QString, firstModal);
        Window w;
        const QStringList buttons = {"cmdOpen", "cmdSave", "cmdBlt", "cmdBltOld"};
        // One spy per button records clicked, so the test can check that exactly the expected
        // button fired and no other.
        std::map<QString, std::unique_ptr<QSignalSpy>> spies;
        for (const QString &name : buttons) {
            spies[name] =
                std::make_unique<QSignalSpy>(w.Button(name.toLatin1()), &QPushButton::clicked);
        }
        QWidget *target = w.form->findChild<QWidget *>(focusOn);
        // Comparing focus after setFocus confirms the target accepts focus before the key is sent.
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);

        // The width prompt offers picSrc's inner width.
        if (firstModal.startsWith(QLatin1String("prompt"))) {
            // For an inner width of N, the expected record becomes "prompt:幅？[N]".
            firstModal += QStringLiteral("[%1]").arg(w.Box("picSrc")->InnerWidth());
        }

        // The Cancel answer is queued before the key press because the modal appears inside the
        // click handling. QTRY_COMPARE then waits until that answer has been used.
        ModalAnswers answers;
        answers.Then(ModalAnswers::Cancel());
        // Key_Enter is the keypad key, so it is sent with KeypadModifier, as a real keypad press
        // would be.
        QTest::keyClick(target, Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QTRY_COMPARE(answers.AnswersLeft(), 0);
        QCOMPARE(answers.Seen(), QStringList{firstModal});
        for (const QString &name : buttons) {
            QCOMPARE(spies[name]->count(), name == pressed ? 1 : 0);
        }
    }

    void AltOOpens()
    {
        Window w;
        QSignalSpy opened(w.Button("cmdOpen"), &QPushButton::clicked);
        ModalAnswers answers;
        answers.Then(ModalAnswers::Cancel());
        // Alt+O goes to the form and not to the button, so only the mnemonic in cmdOpen's caption
        // can route it.
        QTest::keyClick(w.form, Qt::Key_O, Qt::AltModifier);
        QTRY_COMPARE(answers.AnswersLeft(), 0);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(answers.Seen(), QStringList{QStringLiteral("file:open")});
        // A cancelled open loads nothing and runs no transfer.
        QVERIFY(!w.Box("picSrc")->HasPicture());
        QVERIFY(!w.Box("picDest")->HasPicture());
        // This rectangle is the same one the Controls table gives picDest, so the result box was
        // not resized.
        QCOMPARE(w.Box("picDest")->geometry(), QRect(96, 64, 81, 65));
    }

    void Icon_data()
    {
        QTest::addColumn<QPoint>("at");
        // Colours use QColor::name's form, a lower-case #rrggbb.
        QTest::addColumn<QString>("colour");  // "" for transparent
        // The large square: black outline, white inside, black cross.
        QTest::newRow("large corner") << QPoint(0, 0) << "#000000";
        QTest::newRow("large far corner") << QPoint(16, 16) << "#000000";
        QTest::newRow("large inside") << QPoint(1, 1) << "#ffffff";
        QTest::newRow("large cross start") << QPoint(3, 3) << "#000000";
        QTest::newRow("large cross middle") << QPoint(8, 8) << "#000000";
        QTest::newRow("large cross other arm") << QPoint(13, 3) << "#000000";
        QTest::newRow("large beside cross") << QPoint(4, 3) << "#ffffff";
        // The small square: dark grey outline and cross.
        QTest::newRow("small corner") << QPoint(23, 23) << "#808080";
        QTest::newRow("small far corner") << QPoint(31, 31) << "#808080";
        QTest::newRow("small inside") << QPoint(24, 24) << "#ffffff";
        QTest::newRow("small cross") << QPoint(27, 27) << "#808080";
        QTest::newRow("small cross other arm") << QPoint(29, 25) << "#808080";
        // The arrow and its head.
        QTest::newRow("arrow tail") << QPoint(17, 17) << "#000000";
        QTest::newRow("arrow tip") << QPoint(22, 22) << "#000000";
        QTest::newRow("head stroke") << QPoint(19, 22) << "#000000";
        QTest::newRow("head other stroke") << QPoint(22, 19) << "#000000";
        // Everything else is transparent.
        QTest::newRow("top right") << QPoint(31, 0) << "";
        QTest::newRow("bottom left") << QPoint(0, 31) << "";
        QTest::newRow("beside arrow") << QPoint(18, 22) << "";
    }

    void Icon()
    {
        QFETCH(QPoint, at);
        QFETCH(QString, colour);
        Window w;
        // The icon is drawn at 32x32 and converted to ARGB32 so alpha can be read for the
        // transparent rows.
        const QImage image =
            w.form->windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(32, 32));
        const QRgb pixel = image.pixel(at);
        // For a transparent pixel only alpha is checked; its colour channels are not compared.
        if (colour.isEmpty()) {
            QCOMPARE(qAlpha(pixel), 0);
        } else {
            QCOMPARE(qAlpha(pixel), 255);
            QCOMPARE(QColor(pixel).name(), colour);
        }
    }

    // Counts are taken relative to before, so a period held from elsewhere does not upset the
    // sums. Building the form adds one, closing removes it, and deleting the closed form removes
    // nothing.
    void TimerPeriodHeldForTheWindowsLife()
    {
        // The test holds a period of its own throughout, so a window that
        // released more than it requested would show as a missing one.
        const uint32_t before = PlatformTimerPeriodsHeld();
        QCOMPARE(timeBeginPeriod(1), TIMERR_NOERROR);
        auto *form = new velorin::app::FormMain;
        QCOMPARE(PlatformTimerPeriodsHeld(), before + 2);  // requested before the first show
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QCOMPARE(PlatformTimerPeriodsHeld(), before + 2);
        form->close();
        QCOMPARE(PlatformTimerPeriodsHeld(), before + 1);
        delete form;  // released once only, at the close
        QCOMPARE(PlatformTimerPeriodsHeld(), before + 1);
        QCOMPARE(timeEndPeriod(1), TIMERR_NOERROR);
        QCOMPARE(PlatformTimerPeriodsHeld(), before);
    }

    // Creation raises the count from 0 to 1 and the close brings it back to 0. The check after the
    // block shows that destroying an already closed form releases nothing more.
    void TimerPeriodGoesZeroOneZero()
    {
        QCOMPARE(PlatformTimerPeriodsHeld(), 0u);
        {
            velorin::app::FormMain form;
            QCOMPARE(PlatformTimerPeriodsHeld(), 1u);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.close();
            QCOMPARE(PlatformTimerPeriodsHeld(), 0u);
        }
        QCOMPARE(PlatformTimerPeriodsHeld(), 0u);
    }

    // A form destroyed without ever being shown or closed still gives back its period, so the
    // count falls by one when the block ends.
    void TimerPeriodReleasedWhenDestroyedUnclosed()
    {
        const uint32_t before = PlatformTimerPeriodsHeld();
        QCOMPARE(timeBeginPeriod(1), TIMERR_NOERROR);
        {
            velorin::app::FormMain form;
            QCOMPARE(PlatformTimerPeriodsHeld(), before + 2);
        }
        QCOMPARE(PlatformTimerPeriodsHeld(), before + 1);
        // The test's own period is released last, leaving the count where it started.
        QCOMPARE(timeEndPeriod(1), TIMERR_NOERROR);
    }
};

VELORIN_APP_TEST_MAIN(WindowLayoutTest)
#include "window_layout_test.moc"
