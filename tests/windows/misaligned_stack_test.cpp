// The exports called from a stack that is not 16-byte aligned.  A 32-bit
// Windows caller promises only 4 bytes at a call; code that assumes more
// and keeps 16-, 32- or 64-byte vectors in aligned stack slots faults there
// (GCC bug 54412).  A small trampoline in assembly puts the stack pointer at
// a chosen offset from 16-byte alignment, pushes the arguments and calls;
// the results must be those of an ordinary call, and a stdcall export must
// have removed its arguments.  The kernel's AVX2 and AVX-512 routes are
// forced in turn, where the processor has them, through a C entry of this
// program called the same way; the exports themselves run the best route.
#include <windows.h>

#include <gtest/gtest.h>

#include <velorin/scale.h>
#include <velorin/velorin.h>

#include <velorin/kernel/area_scale.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "difference.h"
#include "surface.h"

#if !defined(__i386__)
#error "the misaligned stack test is for 32-bit x86"
#endif

// uint32_t VelorinCallAtStackOffset(const void *function, const uint32_t *args, int32_t count,
//                                   int32_t offset, int32_t *removed)
// Calls `function` with `count` 32-bit arguments, the stack pointer at the
// call `offset` bytes past a multiple of 16, and answers its eax; `removed`
// gets the bytes of arguments the callee took off the stack (stdcall: all
// of them, cdecl: none).  The stack pointer is restored from the frame, so
// either convention returns here intact.
__asm__(
    ".text\n"
    ".globl _VelorinCallAtStackOffset\n"
    "_VelorinCallAtStackOffset:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 12(%ebp), %esi\n"  // args
    "    movl 16(%ebp), %ecx\n"  // count
    "    leal 0(,%ecx,4), %eax\n"
    "    movl %esp, %edi\n"
    "    subl %eax, %edi\n"
    "    subl $64, %edi\n"
    "    andl $-16, %edi\n"
    "    addl 20(%ebp), %edi\n"  // the stack pointer at the call
    "    xorl %eax, %eax\n"
    "1:  cmpl %ecx, %eax\n"
    "    jge 2f\n"
    "    movl (%esi,%eax,4), %edx\n"
    "    movl %edx, (%edi,%eax,4)\n"
    "    incl %eax\n"
    "    jmp 1b\n"
    "2:  movl %edi, %esp\n"
    "    call *8(%ebp)\n"
    "    movl %esp, %ecx\n"
    "    subl %edi, %ecx\n"
    "    movl 24(%ebp), %edx\n"
    "    movl %ecx, (%edx)\n"
    "    leal -8(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");

// Answers the stack pointer at its entry: the trampoline's own check.
__asm__(
    ".text\n"
    ".globl _VelorinStackAtEntry\n"
    "_VelorinStackAtEntry:\n"
    "    movl %esp, %eax\n"
    "    ret\n");

extern "C" uint32_t VelorinStackAtEntry();
extern "C" uint32_t VelorinCallAtStackOffset(const void *function, const uint32_t *args,
                                             int32_t count, int32_t offset, int32_t *removed);

namespace {

using velorin::kernel::Route;
using velorin::test::Kind;
using velorin::test::Surface;
using velorin::test::Words;

template <class T>
uint32_t Arg(T value)
{
    static_assert(sizeof(T) == 4);
    uint32_t word;
    std::memcpy(&word, &value, 4);
    return word;
}

template <class Function>
const void *Address(Function *function)
{
    return reinterpret_cast<const void *>(function);
}

Words RandomWords(std::mt19937 &rng, size_t count)
{
    Words words(count);
    for (uint32_t &w : words) {
        w = uint32_t(rng());
    }
    return words;
}

// The stack pointer's offsets from 16-byte alignment at the call: the
// aligned one as a control, and the three a 4-byte promise allows.
constexpr int32_t kOffsets[] = {0, 4, 8, 12};

// Sizes wide enough that the vector passes run, and a ratio that is not
// whole, so that the direct entry resamples rather than handing over.
constexpr int32_t kSrcW = 83, kSrcH = 37, kDstW = 29, kDstH = 14;

// A scaling job of the kernel on a forced route, one thread, so that it
// runs on the misaligned stack it was called on.
struct KernelJob {
    const Words *src;
    Words *dst;
    Route route;
};

void KernelJobEntry(KernelJob *job)
{
    velorin::kernel::ScaleOptions options;
    options.threads = 1;
    options.route = job->route;
    velorin::kernel::ScaleArea({job->src->data(), kSrcW, kSrcW, kSrcH}, {0, 0, kSrcW, kSrcH},
                               {job->dst->data(), kDstW, kDstW, kDstH}, {0, 0, kDstW, kDstH},
                               options);
}

class MisalignedStack : public ::testing::TestWithParam<int32_t> {};

// The call's return address sits just below the stack pointer at the call.
TEST_P(MisalignedStack, TheTrampolinePutsTheStackPointerAtItsOffset)
{
    const uint32_t args[] = {0};
    int32_t removed = -1;
    const uint32_t atEntry =
        VelorinCallAtStackOffset(Address(&VelorinStackAtEntry), args, 1, GetParam(), &removed);
    EXPECT_EQ((atEntry + 4) % 16, uint32_t(GetParam()));
    EXPECT_EQ(removed, 0);
}

TEST_P(MisalignedStack, SurfaceEntriesGiveWhatAnOrdinaryCallGives)
{
    const int32_t offset = GetParam();
    std::mt19937 rng(uint32_t(100 + offset));
    const Words words = RandomWords(rng, size_t(kSrcW) * kSrcH);
    Surface src(Kind::DibSection32, kSrcW, kSrcH, words);
    struct Entry {
        const char *name;
        const void *address;
        bool direct;
    };
    for (const Entry e : {Entry{"vlrStretchBltFast", Address(&vlrStretchBltFast), false},
                          Entry{"vlrStretchBlt", Address(&vlrStretchBlt), true}}) {
        Surface ordinary(Kind::DibSection32, kDstW, kDstH),
            shifted(Kind::DibSection32, kDstW, kDstH);
        if (e.direct) {
            vlrStretchBlt(ordinary.Hdc(), 0, 0, kDstW, kDstH, src.Hdc(), 0, 0, kSrcW, kSrcH);
        } else {
            vlrStretchBltFast(ordinary.Hdc(), 0, 0, kDstW, kDstH, src.Hdc(), 0, 0, kSrcW, kSrcH);
        }
        const uint32_t args[] = {Arg(shifted.Hdc()), 0, 0, Arg(kDstW), Arg(kDstH),
                                 Arg(src.Hdc()),     0, 0, Arg(kSrcW), Arg(kSrcH)};
        int32_t removed = -1;
        VelorinCallAtStackOffset(e.address, args, 10, offset, &removed);
        EXPECT_EQ(removed, 40) << e.name << " (stdcall) did not take its arguments off";
        EXPECT_EQ(velorin::test::DescribeDifference(ordinary.Read(), shifted.Read(), kDstW, kDstH),
                  "")
            << e.name;
    }
}

TEST_P(MisalignedStack, ThePlainMemoryEntryGivesWhatAnOrdinaryCallGives)
{
    const int32_t offset = GetParam();
    std::mt19937 rng(uint32_t(200 + offset));
    for (const int32_t bytes : {3, 4}) {
        std::vector<uint8_t> src(size_t(kSrcW) * kSrcH * size_t(bytes));
        for (uint8_t &b : src) {
            b = uint8_t(rng());
        }
        std::vector<uint8_t> ordinary(size_t(kDstW) * kDstH * size_t(bytes)), shifted(ordinary);
        ASSERT_EQ(vlrScaleImage(src.data(), kSrcW * bytes, kSrcW, kSrcH, ordinary.data(),
                                kDstW * bytes, kDstW, kDstH, bytes, VLR_FOURTH_AVERAGE, 1),
                  VLR_OK);
        const uint32_t args[] = {Arg(static_cast<const void *>(src.data())),
                                 Arg(kSrcW * bytes),
                                 Arg(kSrcW),
                                 Arg(kSrcH),
                                 Arg(static_cast<void *>(shifted.data())),
                                 Arg(kDstW * bytes),
                                 Arg(kDstW),
                                 Arg(kDstH),
                                 Arg(bytes),
                                 Arg(VLR_FOURTH_AVERAGE),
                                 Arg(int32_t{1})};
        int32_t removed = -1;
        const uint32_t status =
            VelorinCallAtStackOffset(Address(&vlrScaleImage), args, 11, offset, &removed);
        EXPECT_EQ(status, uint32_t(VLR_OK));
        EXPECT_EQ(removed, 0) << "vlrScaleImage is cdecl: the caller removes the arguments";
        EXPECT_EQ(
            velorin::test::DescribeDifference(ordinary.data(), shifted.data(), kDstW, kDstH, bytes),
            "")
            << bytes << " bytes a pixel";
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, MisalignedStack, ::testing::ValuesIn(kOffsets),
                         [](const auto &info) { return "Offset" + std::to_string(info.param); });

struct RouteAtOffset {
    Route route;
    int32_t offset;
};

std::vector<RouteAtOffset> VectorRoutesAtEveryOffset()
{
    std::vector<RouteAtOffset> cases;
    for (const Route route : {Route::Sse2, Route::Avx2, Route::Avx512}) {
        for (const int32_t offset : kOffsets) {
            cases.push_back({route, offset});
        }
    }
    return cases;
}

class MisalignedStackRoute : public ::testing::TestWithParam<RouteAtOffset> {};

// The kernel on a forced route, entered from the misaligned stack, against
// the scalar route called as usual.
TEST_P(MisalignedStackRoute, GivesTheScalarRoutesWords)
{
    const RouteAtOffset c = GetParam();
    if (!velorin::kernel::RouteAvailable(c.route)) {
        GTEST_SKIP() << "this build or processor lacks the " << velorin::kernel::RouteName(c.route)
                     << " route";
    }
    std::mt19937 rng(uint32_t(300 + c.offset));
    const Words src = RandomWords(rng, size_t(kSrcW) * kSrcH);
    Words scalar(size_t(kDstW) * kDstH), forced(scalar.size());
    KernelJob ordinary{&src, &scalar, Route::Scalar};
    KernelJobEntry(&ordinary);
    KernelJob job{&src, &forced, c.route};
    const uint32_t args[] = {Arg(&job)};
    int32_t removed = -1;
    VelorinCallAtStackOffset(Address(&KernelJobEntry), args, 1, c.offset, &removed);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(velorin::test::DescribeDifference(scalar, forced, kDstW, kDstH), "");
}

INSTANTIATE_TEST_SUITE_P(Windows, MisalignedStackRoute,
                         ::testing::ValuesIn(VectorRoutesAtEveryOffset()), [](const auto &info) {
                             return std::string(velorin::kernel::RouteName(info.param.route)) +
                                    "Offset" + std::to_string(info.param.offset);
                         });

}  // namespace
