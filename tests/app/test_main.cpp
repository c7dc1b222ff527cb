/*
 * Runs one registered QtTest suite, named by the first argument; a missing or unknown name prints
 * the registered names and returns 2.
 */
#include "test_registry.h"

#include <QApplication>
#include <QTest>
#include <cstdio>

namespace velorin::test {
std::map<std::string, SuiteFactory> &suites()
{
    // Built on its first call, so suites that register from static initialisers in other files
    // find it ready.
    static std::map<std::string, SuiteFactory> all;
    return all;
}
}  // namespace velorin::test

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvisto"));
    if (argc < 2 || !velorin::test::suites().count(argv[1])) {
        std::fprintf(stderr, "usage: %s SUITE [QtTest options]\nsuites:", argv[0]);
        for (const auto &[name, factory] : velorin::test::suites())
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    std::unique_ptr<QObject> suite = velorin::test::suites()[argv[1]]();
    // QtTest sees the program name followed by its own options.
    argv[1] = argv[0];
    // For prog SaveTest -v2, qExec gets argc 2 and prog -v2.
    return QTest::qExec(suite.get(), argc - 1, argv + 1);
}
