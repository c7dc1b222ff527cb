// The entries on the system's own drawing interface: the worked examples
// and random cases against the plain reference, on the pixels GetDIBits
// shows, for each kind of surface whose format holds 24-bit colour exactly.
#include <gtest/gtest.h>

#include <velorin/velorin.h>

#include <velorin/kernel/resampler.h>

#include <cstdlib>
#include <initializer_list>
#include <random>
#include <sstream>

#include "difference.h"
#include "random_rects.h"
#include "surface.h"
#include "worked_examples.h"

namespace {

using velorin::kernel::PixelArea;
using velorin::kernel::ScaleRect;
using velorin::test::Between;
using velorin::test::Example;
using velorin::test::Kind;
using velorin::test::Surface;
using velorin::test::Words;

constexpr Kind kKinds[] = {Kind::ScreenCompatible, Kind::DibSection32, Kind::DibSection24};

using ScalingEntry = void (*)(HDC, int32_t, int32_t, int32_t, int32_t, HDC, int32_t, int32_t,
                              int32_t, int32_t);

void BufferedEntry(HDC dst, int32_t xd, int32_t yd, int32_t wd, int32_t hd, HDC src, int32_t xs,
                   int32_t ys, int32_t ws, int32_t hs)
{
    vlrStretchBltFast(dst, xd, yd, wd, hd, src, xs, ys, ws, hs);
}

void DirectEntry(HDC dst, int32_t xd, int32_t yd, int32_t wd, int32_t hd, HDC src, int32_t xs,
                 int32_t ys, int32_t ws, int32_t hs)
{
    vlrStretchBlt(dst, xd, yd, wd, hd, src, xs, ys, ws, hs);
}

// Whether the direct entry resamples the rectangles itself rather than
// handing them to the system's StretchBlt: a ratio that is not whole.
bool Resampled(const ScaleRect &src, const ScaleRect &dst)
{
    return dst.w % src.w != 0 || dst.h % src.h != 0;
}

// The reference between two images of words: source pixels outside the
// source read as white, destination pixels outside the destination are not
// written.  With `same`, source and destination are one image, read as it
// stands at each read (what single-pixel reads and writes see).
Words Reference(const Words &srcWords, int32_t srcWidth, int32_t srcHeight, const ScaleRect &src,
                Words dstWords, int32_t dstWidth, int32_t dstHeight, const ScaleRect &dst,
                bool same = false)
{
    velorin::kernel::AreaAverage(
        src, dst,
        [&](int32_t x, int32_t y) {
            const Words &from = same ? dstWords : srcWords;
            return from[size_t(y) * size_t(srcWidth) + size_t(x)];
        },
        [&](int32_t x, int32_t y, uint32_t v) {
            dstWords[size_t(y) * size_t(dstWidth) + size_t(x)] = v;
        },
        PixelArea::Sized(srcWidth, srcHeight), PixelArea::Sized(dstWidth, dstHeight));
    return dstWords;
}

// ---- Worked examples ------------------------------------------------------

struct ExampleOnKind {
    Example example;
    Kind kind;
};

void PrintTo(const ExampleOnKind &c, std::ostream *out)
{
    *out << c.example.name << " on " << velorin::test::KindName(c.kind);
}

std::vector<ExampleOnKind> ExamplesOnEveryKind(bool resampledOnly)
{
    std::vector<ExampleOnKind> cases;
    for (const Kind kind : kKinds) {
        for (const Example &e : velorin::test::Examples()) {
            if (!resampledOnly ||
                Resampled({0, 0, e.srcWidth, e.srcHeight}, {0, 0, e.dstWidth, e.dstHeight})) {
                cases.push_back({e, kind});
            }
        }
    }
    return cases;
}

std::string ExampleThroughEntry(const ExampleOnKind &c, ScalingEntry entry)
{
    const Example &e = c.example;
    Surface src(c.kind, e.srcWidth, e.srcHeight, e.src);
    Surface dst(c.kind, e.dstWidth, e.dstHeight);
    entry(dst.Hdc(), 0, 0, e.dstWidth, e.dstHeight, src.Hdc(), 0, 0, e.srcWidth, e.srcHeight);
    return velorin::test::DescribeDifference(e.expected, dst.Read(), e.dstWidth, e.dstHeight);
}

std::string CaseName(const ::testing::TestParamInfo<ExampleOnKind> &info)
{
    return std::string(info.param.example.name) + "_" + velorin::test::KindName(info.param.kind);
}

class WorkedExample : public ::testing::TestWithParam<ExampleOnKind> {};

TEST_P(WorkedExample, BufferedEntry)
{
    EXPECT_EQ(ExampleThroughEntry(GetParam(), BufferedEntry), "");
}

INSTANTIATE_TEST_SUITE_P(Windows, WorkedExample, ::testing::ValuesIn(ExamplesOnEveryKind(false)),
                         CaseName);

class WorkedExampleResampledByTheDirectEntry : public ::testing::TestWithParam<ExampleOnKind> {};

TEST_P(WorkedExampleResampledByTheDirectEntry, DirectEntry)
{
    EXPECT_EQ(ExampleThroughEntry(GetParam(), DirectEntry), "");
}

INSTANTIATE_TEST_SUITE_P(Windows, WorkedExampleResampledByTheDirectEntry,
                         ::testing::ValuesIn(ExamplesOnEveryKind(true)), CaseName);

// ---- Random cases -----------------------------------------------------------

// Words as the surfaces keep them: the fourth byte of a pixel is not
// colour, and a 24-bit device format has nowhere to keep it.
Words RandomColours(std::mt19937 &rng, size_t count)
{
    Words words(count);
    for (uint32_t &w : words) {
        w = uint32_t(rng()) & 0x00FFFFFFu;
    }
    return words;
}

using RandomCase = velorin::test::RandomCase<ScaleRect>;

RandomCase MakeCase(std::mt19937 &rng, int32_t maxSide, bool wild)
{
    return velorin::test::MakeRandomCase<ScaleRect>(rng, maxSide, wild, RandomColours);
}

std::string Describe(const RandomCase &c, Kind kind, int index)
{
    std::ostringstream out;
    out << velorin::test::KindName(kind) << " case " << index << ": src bitmap " << c.srcWidth
        << "x" << c.srcHeight << " rect (" << c.src.x << "," << c.src.y << " " << c.src.w << "x"
        << c.src.h << "), dst bitmap " << c.dstWidth << "x" << c.dstHeight << " rect (" << c.dst.x
        << "," << c.dst.y << " " << c.dst.w << "x" << c.dst.h << ")";
    return out.str();
}

Words RunCase(const RandomCase &c, Kind kind, ScalingEntry entry)
{
    Surface src(kind, c.srcWidth, c.srcHeight, c.srcWords);
    Surface dst(kind, c.dstWidth, c.dstHeight, c.dstWords);
    entry(dst.Hdc(), c.dst.x, c.dst.y, c.dst.w, c.dst.h, src.Hdc(), c.src.x, c.src.y, c.src.w,
          c.src.h);
    return dst.Read();
}

struct RandomRun {
    const char *name;
    ScalingEntry entry;
    int32_t maxSide;
    int cases;
    bool wild;
};

// The direct entry reads and writes one pixel per call into the system, so
// its cases are fewer and smaller.
constexpr RandomRun kRandomRuns[] = {
    {"BufferedInside", BufferedEntry, 40, 60, false},
    {"BufferedReachingOutside", BufferedEntry, 24, 60, true},
    {"DirectInside", DirectEntry, 12, 30, false},
    {"DirectReachingOutside", DirectEntry, 10, 30, true},
};

class RandomCases : public ::testing::TestWithParam<RandomRun> {};

TEST_P(RandomCases, MatchTheReferenceOnEveryKind)
{
    const RandomRun &run = GetParam();
    std::mt19937 rng(20261213);
    int checked = 0;
    for (int index = 0; index < run.cases; ++index) {
        const RandomCase c = MakeCase(rng, run.maxSide, run.wild);
        // Whole ratios through the direct entry are the system's copy,
        // tested by the system's own rules, not the reference.
        if (run.entry == DirectEntry && !Resampled(c.src, c.dst)) {
            continue;
        }
        const Words expected = Reference(c.srcWords, c.srcWidth, c.srcHeight, c.src, c.dstWords,
                                         c.dstWidth, c.dstHeight, c.dst);
        for (const Kind kind : kKinds) {
            ASSERT_EQ(velorin::test::DescribeDifference(expected, RunCase(c, kind, run.entry),
                                                        c.dstWidth, c.dstHeight),
                      "")
                << Describe(c, kind, index);
            ++checked;
        }
    }
    EXPECT_GT(checked, run.cases);
}

INSTANTIATE_TEST_SUITE_P(Windows, RandomCases, ::testing::ValuesIn(kRandomRuns),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- One surface as source and destination ---------------------------------

// The buffered entry reads the surface as it was when the call began; the
// direct entry reads each pixel as it stands, earlier writes included.
TEST(SameSurface, BothEntriesMatchTheReferenceOnOverlappingRectangles)
{
    std::mt19937 rng(7);
    for (const Kind kind : kKinds) {
        for (int index = 0; index < 20; ++index) {
            const int32_t width = Between(rng, 4, 14), height = Between(rng, 4, 14);
            const ScaleRect src = velorin::test::RandomRect<ScaleRect>(rng, width, height, false);
            ScaleRect dst = velorin::test::RandomRect<ScaleRect>(rng, width, height, false);
            if (!Resampled(src, dst)) {
                dst.w += 1;  // reaches one column outside at most
            }
            const Words words = RandomColours(rng, size_t(width) * size_t(height));
            struct Entry {
                ScalingEntry entry;
                bool readsAsItStands;
            };
            for (const Entry e : {Entry{BufferedEntry, false}, Entry{DirectEntry, true}}) {
                Surface surface(kind, width, height, words);
                e.entry(surface.Hdc(), dst.x, dst.y, dst.w, dst.h, surface.Hdc(), src.x, src.y,
                        src.w, src.h);
                const Words expected = Reference(words, width, height, src, words, width, height,
                                                 dst, e.readsAsItStands);
                ASSERT_EQ(
                    velorin::test::DescribeDifference(expected, surface.Read(), width, height), "")
                    << velorin::test::KindName(kind) << " case " << index
                    << (e.readsAsItStands ? " direct" : " buffered");
            }
        }
    }
}

// ---- Depths -----------------------------------------------------------------

// The words as a surface of the kind keeps them: written with SetDIBits,
// converted to the kind's format, shown back by GetDIBits.
Words AsKept(Kind kind, int32_t width, int32_t height, const Words &words)
{
    return Surface(kind, width, height, words).Read();
}

// The words of `after` that differ from `before` written into a surface of
// the kind holding `before`, one SetPixelV each (a word is 0x00RRGGBB, a
// colour value 0x00BBGGRR), and shown back.
Words KeptPixelByPixel(Kind kind, int32_t width, int32_t height, const Words &before,
                       const Words &after)
{
    Surface surface(kind, width, height, before);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t word = after[size_t(y) * size_t(width) + size_t(x)];
            if (word != before[size_t(y) * size_t(width) + size_t(x)]) {
                SetPixelV(surface.Hdc(), x, y,
                          RGB((word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF));
            }
        }
    }
    return surface.Read();
}

struct DepthRun {
    const char *name;
    ScalingEntry entry;
    bool pixelByPixel;  // the entry writes with SetPixelV, not SetDIBits
    int32_t maxSide;
    int cases;
};

constexpr DepthRun kDepthRuns[] = {
    {"Buffered", BufferedEntry, false, 24, 30},
    {"Direct", DirectEntry, true, 10, 20},
};

class Depths : public ::testing::TestWithParam<DepthRun> {};

// The run's cases on each of the kinds: `check(c, kind, index, dst,
// reference)` with the colours a surface of the kind keeps of the
// destination and the reference on the kept colours of both.  Answers how
// many were checked.
template <class Check>
int ForEachKeptCase(const DepthRun &run, uint32_t seed, std::initializer_list<Kind> kinds,
                    Check &&check)
{
    std::mt19937 rng(seed);
    int checked = 0;
    for (int index = 0; index < run.cases; ++index) {
        const RandomCase c = MakeCase(rng, run.maxSide, false);
        if (run.entry == DirectEntry && !Resampled(c.src, c.dst)) {
            continue;
        }
        for (const Kind kind : kinds) {
            const Words src = AsKept(kind, c.srcWidth, c.srcHeight, c.srcWords);
            const Words dst = AsKept(kind, c.dstWidth, c.dstHeight, c.dstWords);
            check(c, kind, index, dst,
                  Reference(src, c.srcWidth, c.srcHeight, c.src, dst, c.dstWidth, c.dstHeight,
                            c.dst));
            ++checked;
        }
    }
    return checked;
}

// On a surface that cannot keep every colour, the entries scale the colours
// the surfaces hold (as GetDIBits and GetPixel show them) and the result is
// converted to the surface's format as it is written: the reference on the
// kept colours, kept.  The buffered entry writes through SetDIBits, the
// direct one through SetPixelV.
TEST_P(Depths, TheReferenceOnTheKeptColoursKept)
{
    const DepthRun &run = GetParam();
    const int checked = ForEachKeptCase(
        run, 4096, {Kind::DibSection16, Kind::Monochrome},
        [&](const RandomCase &c, Kind kind, int index, const Words &dst, const Words &reference) {
            const Words expected =
                run.pixelByPixel ? KeptPixelByPixel(kind, c.dstWidth, c.dstHeight, dst, reference)
                                 : AsKept(kind, c.dstWidth, c.dstHeight, reference);
            ASSERT_EQ(velorin::test::DescribeDifference(expected, RunCase(c, kind, run.entry),
                                                        c.dstWidth, c.dstHeight),
                      "")
                << Describe(c, kind, index);
        });
    EXPECT_GT(checked, run.cases);
}

INSTANTIATE_TEST_SUITE_P(Windows, Depths, ::testing::ValuesIn(kDepthRuns),
                         [](const auto &info) { return std::string(info.param.name); });

// With a colour table, which entry a colour becomes is the system's choice:
// Wine's matches colours through a table of 15-bit colours, filled as
// colours are first asked for, so the entry chosen for one colour can
// depend on the colours converted before it.  What holds: every pixel is a
// colour of the table (here a grey), no further from the reference on the
// colours the surfaces held than the width of a 5-bit step.
TEST_P(Depths, ColourTableEntriesNearTheReference)
{
    const DepthRun &run = GetParam();
    constexpr int kStep = 1 << 3;
    const int checked = ForEachKeptCase(
        run, 8, {Kind::DibSection8},
        [&](const RandomCase &c, Kind kind, int index, const Words &, const Words &reference) {
            const Words result = RunCase(c, kind, run.entry);
            for (size_t i = 0; i < result.size(); ++i) {
                const int grey = int(result[i] & 0xFF);
                ASSERT_EQ(result[i], uint32_t(grey) * 0x010101u) << Describe(c, kind, index);
                ASSERT_LT(std::abs(grey - int(reference[i] & 0xFF)), kStep)
                    << "pixel " << i << " of " << Describe(c, kind, index);
            }
        });
    EXPECT_GT(checked, 0);
}

}  // namespace
