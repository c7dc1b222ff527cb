// Replies to the size prompts, as numbers: rounding half to even into
// signed 16 bits, and the error for each reply that is no such number.
#include "test_main.h"

#include "app_error.h"
#include "reply_number.h"

#include <QTest>

// Each _data slot fills a table, and QtTest runs the slot of the same name once for each row of
// that table.
class ReplyNumberTest : public QObject {
    Q_OBJECT
private slots:
    void Replies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("value");  // when error is 0
        QTest::addColumn<int>("error");
        QTest::newRow("whole") << "200" << 200 << 0;
        // Ties go to the even neighbour: 100.5 lies between 100 and 101 and goes to 100, while
        // 101.5 goes to 102.
        QTest::newRow("half down to even") << "100.5" << 100 << 0;
        QTest::newRow("half up to even") << "101.5" << 102 << 0;
        QTest::newRow("2.5") << "2.5" << 2 << 0;
        QTest::newRow("3.5") << "3.5" << 4 << 0;
        QTest::newRow("just below half") << "100.49" << 100 << 0;
        QTest::newRow("just above half") << "100.51" << 101 << 0;
        // The same rule holds below zero: -0.5 goes to the even 0, and -1.5 goes to -2 rather than
        // -1.
        QTest::newRow("negative half") << "-0.5" << 0 << 0;
        QTest::newRow("negative 1.5") << "-1.5" << -2 << 0;
        QTest::newRow("plus sign and blanks") << "  +42 " << 42 << 0;
        QTest::newRow("leading point") << ".5" << 0 << 0;
        QTest::newRow("trailing point") << "7." << 7 << 0;
        QTest::newRow("exponent") << "1.5e2" << 150 << 0;
        QTest::newRow("zero") << "0" << 0 << 0;
        QTest::newRow("largest") << "32767" << 32767 << 0;
        QTest::newRow("largest, rounds down") << "32767.4" << 32767 << 0;
        QTest::newRow("smallest") << "-32768" << -32768 << 0;
        // -32768.5 ties between -32769, which is out of range, and -32768; the even one is -32768,
        // so it fits. 32767.5 rounds up to 32768 and overflows.
        QTest::newRow("smallest half, rounds to even") << "-32768.5" << -32768 << 0;
        QTest::newRow("tiny exponent") << "1e-999" << 0 << 0;
        QTest::newRow("long zero fraction") << "0.0000000000000000000000000000001" << 0 << 0;
        QTest::newRow("one past largest") << "32768" << 0 << int(velorin::app::kOverflow);
        QTest::newRow("largest half, rounds up") << "32767.5" << 0 << int(velorin::app::kOverflow);
        QTest::newRow("one past smallest") << "-32769" << 0 << int(velorin::app::kOverflow);
        QTest::newRow("huge exponent") << "1e999" << 0 << int(velorin::app::kOverflow);
        // Four hundred nines lie far past 16 bits, so this row must report overflow, not a type
        // mismatch.
        QTest::newRow("many digits")
            << QString(400, QLatin1Char('9')) << 0 << int(velorin::app::kOverflow);
        // In every row from here down the reply as a whole is not a number, so each row expects
        // the type mismatch error.
        QTest::newRow("empty") << "" << 0 << int(velorin::app::kTypeMismatch);
        QTest::newRow("blanks") << "   " << 0 << int(velorin::app::kTypeMismatch);
        QTest::newRow("letters") << "abc" << 0 << int(velorin::app::kTypeMismatch);
        QTest::newRow("number then letters") << "12px" << 0 << int(velorin::app::kTypeMismatch);
        QTest::newRow("lone sign") << "-" << 0 << int(velorin::app::kTypeMismatch);
        QTest::newRow("lone point") << "." << 0 << int(velorin::app::kTypeMismatch);
        QTest::newRow("infinity") << "inf" << 0 << int(velorin::app::kTypeMismatch);
        QTest::newRow("not a number") << "nan" << 0 << int(velorin::app::kTypeMismatch);
        QTest::newRow("hexadecimal") << "0x10" << 0 << int(velorin::app::kTypeMismatch);
        QTest::newRow("comma") << "1,5" << 0 << int(velorin::app::kTypeMismatch);
        // Only ASCII digits count: full-width digits are expected to be refused.
        QTest::newRow("full-width digits") << "１２" << 0 << int(velorin::app::kTypeMismatch);
    }

    void Replies()
    {
        QFETCH(QString, reply);
        QFETCH(int, value);
        QFETCH(int, error);
        try {
            const int16_t got = velorin::app::ReplyToInt16(reply);
            // A value that comes back when an error was expected fails here, and the message names
            // both the error and the value.
            QVERIFY2(error == 0,
                     qPrintable(QStringLiteral("expected error %1, got %2").arg(error).arg(got)));
            QCOMPARE(int(got), value);
        } catch (const velorin::app::AppError &e) {
            // A thrown AppError passes only if its number equals the row's error column; a row
            // that expected success has 0 there.
            QCOMPARE(e.Number(), error);
        }
    }

    // Pairs each error number with its standard Japanese message text.
    void Messages_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("53") << 53 << "ファイルが見つかりません。";
        QTest::newRow("453") << 453 << "DLL エントリ ポイントが見つかりません。";
        QTest::newRow("380") << 380 << "プロパティの値が不正です。";
        QTest::newRow("7") << 7 << "メモリが不足しています。";
        QTest::newRow("6") << 6 << "オーバーフローしました。";
        QTest::newRow("13") << 13 << "型が一致しません。";
    }

    void Messages()
    {
        QFETCH(int, number);
        QFETCH(QString, text);
        QCOMPARE(velorin::app::StandardErrorMessage(number), text);
        // An AppError built from the number alone carries only the standard text.
        QCOMPARE(velorin::app::AppError(number).Message(), text);
        // With a second argument, the message is the standard text, then a space, then that
        // argument.
        QCOMPARE(velorin::app::AppError(number, QStringLiteral("vlrStretchBlt")).Message(),
                 text + QStringLiteral(" vlrStretchBlt"));
    }
};

// Expands to main: runs this suite under a QApplication, then waits for Qt's other threads to end
// before returning QtTest's result.
VELORIN_APP_TEST_MAIN(ReplyNumberTest)
#include "reply_number_test.moc"
