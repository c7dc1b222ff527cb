// Several QtTest classes in one program: each registers itself, and the
// first argument names the one to run, so that ctest lists them apart.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velorin::test {

using SuiteFactory = std::function<std::unique_ptr<QObject>()>;
std::map<std::string, SuiteFactory> &suites();

struct RegisterSuite {
    RegisterSuite(const char *name, SuiteFactory factory) { suites()[name] = std::move(factory); }
};

}  // namespace velorin::test

#define HALVISTO_TEST_SUITE(Class)                               \
    static const velorin::test::RegisterSuite registered##Class( \
        #Class, [] { return std::unique_ptr<QObject>(new Class); })
