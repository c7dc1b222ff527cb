// Which routes the processor has, read from /proc/cpuinfo on its own and
// not from the library's detection, and what a route test makes of a
// route it does not run: a visible skip, or under CI (CI=true) a failure
// where the processor has the route, so that a runner never passes
// without running every route it could.
#ifndef VELORIN_TESTS_KERNEL_ROUTE_COVERAGE_H
#define VELORIN_TESTS_KERNEL_ROUTE_COVERAGE_H

#include <velorin/kernel/area_scale.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace velorin::test {

// The processor's feature flags (the first "flags" line), empty where
// there is no /proc/cpuinfo.  On AArch64 they come from the kernel's
// hardware capabilities instead, under the names /proc/cpuinfo gives them:
// qemu's user-mode emulator shows the host's /proc/cpuinfo to the program
// but the emulated processor's capabilities.
inline std::set<std::string> CpuFlags()
{
#if defined(__aarch64__) && defined(__linux__)
    std::set<std::string> flags;
    const unsigned long caps = getauxval(AT_HWCAP);
    if (caps & HWCAP_ASIMD) {
        flags.insert("asimd");
    }
    if (caps & HWCAP_ASIMDDP) {
        flags.insert("asimddp");
    }
    return flags;
#else
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            return {std::istream_iterator<std::string>(words),
                    std::istream_iterator<std::string>()};
        }
    }
    return {};
#endif
}

// The flags a route's code needs.
inline std::vector<std::string> FlagsOf(kernel::Route route)
{
    switch (route) {
    case kernel::Route::Best:
    case kernel::Route::Scalar:
        return {};
    case kernel::Route::Sse2:
        return {"sse2"};
    case kernel::Route::Avx2:
        return {"avx2"};
    case kernel::Route::Avx512:
        return {"avx2", "avx512f", "avx512bw", "avx512vl", "avx512vbmi", "avx512_vnni"};
    case kernel::Route::Neon:
        return {"asimd"};
    }
    return {"?"};
}

inline bool ProcessorHas(kernel::Route route, const std::set<std::string> &flags)
{
    const std::vector<std::string> needed = FlagsOf(route);
    return std::all_of(needed.begin(), needed.end(),
                       [&](const std::string &flag) { return flags.count(flag) != 0; });
}

// The routes among `routes` that this architecture has code for: a test
// over another architecture's route could only ever skip.
inline std::vector<kernel::Route> RoutesOfThisArchitecture(
    std::initializer_list<kernel::Route> routes)
{
#if defined(__x86_64__) || defined(__i386__)
    constexpr bool kX86 = true;
#else
    constexpr bool kX86 = false;
#endif
#if defined(__aarch64__)
    constexpr bool kArm64 = true;
#else
    constexpr bool kArm64 = false;
#endif
    std::vector<kernel::Route> kept;
    for (kernel::Route route : routes) {
        const bool neon = route == kernel::Route::Neon;
        const bool x86 = route == kernel::Route::Sse2 || route == kernel::Route::Avx2 ||
                         route == kernel::Route::Avx512;
        if ((!neon && !x86) || (neon && kArm64) || (x86 && kX86)) {
            kept.push_back(route);
        }
    }
    return kept;
}

inline bool InCi()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

enum class Coverage {
    Run,
    Skip,
    Fail
};

inline Coverage CoverageOf(bool run, bool processorHas, bool ci)
{
    return run ? Coverage::Run : processorHas && ci ? Coverage::Fail : Coverage::Skip;
}

}  // namespace velorin::test

// In a test over one route of `runs` (the routes the tests loop over):
// passes where the route is run (and the processor has it), skips where
// it is not, or fails for that under CI where the processor has it.
#define VELORIN_EXPECT_ROUTE_RUN(route, runs)                                                      \
    do {                                                                                           \
        const auto velorinRoutes = (runs);                                                         \
        const bool velorinRun =                                                                    \
            std::find(velorinRoutes.begin(), velorinRoutes.end(), (route)) != velorinRoutes.end(); \
        const auto velorinFlags = ::velorin::test::CpuFlags();                                     \
        const bool velorinHas = ::velorin::test::ProcessorHas((route), velorinFlags);              \
        const char *velorinName = ::velorin::kernel::RouteName(route);                             \
        switch (::velorin::test::CoverageOf(velorinRun, velorinHas, ::velorin::test::InCi())) {    \
        case ::velorin::test::Coverage::Run:                                                       \
            EXPECT_TRUE(velorinHas || velorinFlags.empty())                                        \
                << velorinName << " route run where /proc/cpuinfo lacks its flags";                \
            break;                                                                                 \
        case ::velorin::test::Coverage::Fail:                                                      \
            FAIL() << "the processor has the " << velorinName                                      \
                   << " route (/proc/cpuinfo), but the route tests do not run it";                 \
        case ::velorin::test::Coverage::Skip:                                                      \
            GTEST_SKIP() << "the " << velorinName << " route is not run here"                      \
                         << (velorinHas ? "" : ": this processor lacks it");                       \
        }                                                                                          \
    } while (false)

#endif
