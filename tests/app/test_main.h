// The main function of one suite of the window's tests: a QApplication
// named as the program names itself, then QtTest on the suite, then a wait
// until Qt's threads have ended.
#ifndef VELORIN_TESTS_APP_TEST_MAIN_H
#define VELORIN_TESTS_APP_TEST_MAIN_H

#include <QApplication>
#include <QTest>

namespace velorin::test {

// Waits, for at most a minute, until every thread but the caller has ended
// for good.  QThread::wait() returns once run() is over, but a Qt thread
// releases its bookkeeping later, in its own exit handler; a program that
// exits before then leaves that block behind, and LeakSanitizer reports it
// as lost.  Waiting here lets the leak check see a quiet process, with no
// suppression that could hide a leak of our own.  Tells on standard error
// which threads are still there if the minute runs out.
void AwaitOtherThreadsEnded();

}  // namespace velorin::test

#define VELORIN_APP_TEST_MAIN(Suite)                                      \
    int main(int argc, char *argv[])                                      \
    {                                                                     \
        int result = 0;                                                   \
        {                                                                 \
            QApplication app(argc, argv);                                 \
            QApplication::setApplicationName(QStringLiteral("Halvisto")); \
            Suite suite;                                                  \
            result = QTest::qExec(&suite, argc, argv);                    \
        }                                                                 \
        velorin::test::AwaitOtherThreadsEnded();                          \
        return result;                                                    \
    }

#endif
