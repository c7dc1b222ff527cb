// Velorin.DLL as a Windows program meets it: loaded by its name, every
// export bound by name and by ordinal, and each called many times through a
// pointer of the type the header declares.  A callee that does not remove
// its arguments as the declared convention says (on 32-bit, the callee
// pops them) leaves the stack pointer moved after the calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <velorin/velorin.h>

#include <velorin/kernel/resampler.h>

#include <cstring>
#include <string>

#include "difference.h"
#include "export_table.h"
#include "surface.h"

namespace {

using velorin::test::Kind;
using velorin::test::Surface;
using velorin::test::Words;

#if defined(__x86_64__)
#define VELORIN_READ_STACK_POINTER(out) __asm__ volatile("mov %%rsp, %0" : "=r"(out))
#else
#define VELORIN_READ_STACK_POINTER(out) __asm__ volatile("mov %%esp, %0" : "=r"(out))
#endif

HMODULE Library()
{
    static const HMODULE module = LoadLibraryA(kModuleName);
    return module;
}

const ExportRow &Row(const char *entry)
{
    for (const ExportRow &row : kExportTable) {
        if (std::strcmp(row.entry, entry) == 0) {
            return row;
        }
    }
    throw std::logic_error(std::string("no export row for ") + entry);
}

// The entries' pointers, bound one way or the other.
struct Entries {
    decltype(&vlrCreateMask) createMask;
    decltype(&vlrGetVersion) getVersion;
    decltype(&vlrStretchBlt) stretchBlt;
    decltype(&vlrStretchBltFast) stretchBltFast;
};

enum class Binding {
    ByName,
    ByOrdinal
};

FARPROC Bind(const char *entry, Binding binding)
{
    const ExportRow &row = Row(entry);
    return binding == Binding::ByName ? GetProcAddress(Library(), row.exported)
                                      : GetProcAddress(Library(), MAKEINTRESOURCEA(row.ordinal));
}

// GetProcAddress answers a pointer of no particular type; the generic
// function pointer between says that the cast is meant.
template <class Entry>
Entry As(FARPROC address)
{
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(address));
}

Entries BindAll(Binding binding)
{
    return {As<decltype(&vlrCreateMask)>(Bind("vlrCreateMask", binding)),
            As<decltype(&vlrGetVersion)>(Bind("vlrGetVersion", binding)),
            As<decltype(&vlrStretchBlt)>(Bind("vlrStretchBlt", binding)),
            As<decltype(&vlrStretchBltFast)>(Bind("vlrStretchBltFast", binding))};
}

TEST(Loading, TheModuleLoadsByItsNameAndKnowsIt)
{
    ASSERT_NE(Library(), nullptr) << "LoadLibraryA(\"" << kModuleName << "\") failed, error "
                                  << GetLastError();
    EXPECT_EQ(GetModuleHandleA(kModuleName), Library());
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(Library(), path, MAX_PATH), 0u);
    const std::string file(path);
    const std::string name(kModuleName);
    ASSERT_GE(file.size(), name.size());
    EXPECT_EQ(file.substr(file.size() - name.size()), name) << file;
}

TEST(Loading, EveryExportByNameIsTheExportOfItsOrdinal)
{
    ASSERT_NE(Library(), nullptr);
    for (const ExportRow &row : kExportTable) {
        const FARPROC byName = GetProcAddress(Library(), row.exported);
        const FARPROC byOrdinal = GetProcAddress(Library(), MAKEINTRESOURCEA(row.ordinal));
        EXPECT_NE(byName, nullptr) << row.exported;
        EXPECT_EQ(byName, byOrdinal) << row.exported << " and ordinal " << row.ordinal;
    }
}

TEST(Loading, NoOtherNameOrOrdinalIsExported)
{
    ASSERT_NE(Library(), nullptr);
    // The names a toolchain might have left: the C++ entry undecorated or
    // under MinGW's mangling, the stdcall decorations, the module entry.
    const char *absent[] = {"vlrCreateMask",
                            "_vlrStretchBlt@40",
                            "vlrStretchBlt@40",
                            "_vlrGetVersion@0",
                            "_Z13vlrCreateMaskP5HDC__iiS0_",
                            "_Z13vlrCreateMaskP5HDC__iiS0_@16",
                            "DllMain",
                            "DllMain@12"};
    for (const char *name : absent) {
        EXPECT_EQ(GetProcAddress(Library(), name), nullptr) << name;
    }
    const WORD past = WORD(std::size(kExportTable) + 1);
    EXPECT_EQ(GetProcAddress(Library(), MAKEINTRESOURCEA(past)), nullptr);
}

// Every entry called `times` times through the pointers; the stack pointer
// and a canary on the stack are compared before and after.
class CallingConvention : public ::testing::TestWithParam<Binding> {};

TEST_P(CallingConvention, EveryEntryLeavesTheStackAsItFoundIt)
{
    ASSERT_NE(Library(), nullptr);
    const Entries e = BindAll(GetParam());
    ASSERT_TRUE(e.createMask && e.getVersion && e.stretchBlt && e.stretchBltFast);

    const Words srcWords = {0x00102030u, 0x00FF8040u, 0x00000000u, 0x00FFFFFFu, 0x00123456u,
                            0x00654321u, 0x00A0B0C0u, 0x00010203u, 0x00F0E0D0u};
    Surface src(Kind::DibSection32, 3, 3, srcWords);
    Surface fast(Kind::DibSection32, 2, 2), direct(Kind::DibSection32, 2, 2);
    Words expected(4, 0);
    velorin::kernel::AreaAverage(
        {0, 0, 3, 3}, {0, 0, 2, 2},
        [&](int32_t x, int32_t y) { return srcWords[size_t(y * 3 + x)]; },
        [&](int32_t x, int32_t y, uint32_t v) { expected[size_t(y * 2 + x)] = v; });

    volatile uint32_t canary[8];
    for (volatile uint32_t &word : canary) {
        word = 0x5AFEC0DEu;
    }
    constexpr int kTimes = 200;
    int versions = 0, resampled = 0;
    uintptr_t before = 0, after = 0;
    VELORIN_READ_STACK_POINTER(before);
    for (int i = 0; i < kTimes; ++i) {
        versions += e.getVersion();
        e.createMask(fast.Hdc(), i, -i, src.Hdc());
        e.stretchBltFast(fast.Hdc(), 0, 0, 2, 2, src.Hdc(), 0, 0, 3, 3);
        resampled += e.stretchBlt(direct.Hdc(), 0, 0, 2, 2, src.Hdc(), 0, 0, 3, 3);
    }
    VELORIN_READ_STACK_POINTER(after);
    EXPECT_EQ(after, before) << "the stack pointer moved by " << intptr_t(before - after)
                             << " bytes over " << kTimes << " rounds";
    for (const volatile uint32_t &word : canary) {
        EXPECT_EQ(word, 0x5AFEC0DEu);
    }
    // The arguments arrived where the entries look for them.
    EXPECT_EQ(versions, kTimes);
    EXPECT_EQ(resampled, kTimes);
    EXPECT_EQ(velorin::test::DescribeDifference(expected, fast.Read(), 2, 2), "");
    EXPECT_EQ(velorin::test::DescribeDifference(expected, direct.Read(), 2, 2), "");
}

TEST_P(CallingConvention, TheInertEntryChangesNothing)
{
    ASSERT_NE(Library(), nullptr);
    const Entries e = BindAll(GetParam());
    ASSERT_NE(e.createMask, nullptr);
    const Words words = {0x00112233u, 0x00445566u, 0x00778899u, 0x00AABBCCu};
    Surface dst(Kind::DibSection32, 2, 2, words), src(Kind::DibSection32, 2, 2);
    e.createMask(dst.Hdc(), 0, 0, src.Hdc());
    EXPECT_EQ(velorin::test::DescribeDifference(words, dst.Read(), 2, 2), "");
}

INSTANTIATE_TEST_SUITE_P(Windows, CallingConvention,
                         ::testing::Values(Binding::ByName, Binding::ByOrdinal),
                         [](const auto &info) {
                             return std::string(info.param == Binding::ByName ? "ByName"
                                                                              : "ByOrdinal");
                         });

}  // namespace
