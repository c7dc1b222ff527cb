// The main function of one suite of the window's tests: a QApplication
// named as the program names itself, then QtTest on the suite.
#ifndef VELORIN_TESTS_APP_TEST_MAIN_H
#define VELORIN_TESTS_APP_TEST_MAIN_H

#include <QApplication>
#include <QTest>

#define VELORIN_APP_TEST_MAIN(Suite)                                  \
    int main(int argc, char *argv[])                                  \
    {                                                                 \
        QApplication app(argc, argv);                                 \
        QApplication::setApplicationName(QStringLiteral("Halvisto")); \
        Suite suite;                                                  \
        return QTest::qExec(&suite, argc, argv);                      \
    }

#endif
