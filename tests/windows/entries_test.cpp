// The entries on the system's own drawing interface: the worked examples
// and random cases against the plain reference, on the pixels GetDIBits
// shows, for each kind of surface whose format holds 24-bit colour exactly.
#include <gtest/gtest.h>

#include <velorin/velorin.h>

#include <velorin/kernel/resampler.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <random>
#include <sstream>
#include <stdexcept>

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
// stands at each read (what single-pixel reads and writes see); `keep`,
// when given, is what the destination keeps of each word written.
Words Reference(const Words &srcWords, int32_t srcWidth, int32_t srcHeight, const ScaleRect &src,
                Words dstWords, int32_t dstWidth, int32_t dstHeight, const ScaleRect &dst,
                bool same = false, const std::function<uint32_t(uint32_t)> &keep = {})
{
    velorin::kernel::AreaAverage(
        src, dst,
        [&](int32_t x, int32_t y) {
            const Words &from = same ? dstWords : srcWords;
            return from[size_t(y) * size_t(srcWidth) + size_t(x)];
        },
        [&](int32_t x, int32_t y, uint32_t v) {
            dstWords[size_t(y) * size_t(dstWidth) + size_t(x)] = keep ? keep(v) : v;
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

// ---- Whole ratios: the system's own copy ------------------------------------

// A whole-ratio case: the destination rectangle k times the source one in
// each direction (k from 1 to 4), the source inside its bitmap, the
// destination possibly reaching past its bitmap's edges.
RandomCase MakeWholeRatioCase(std::mt19937 &rng)
{
    RandomCase c;
    const int32_t w = Between(rng, 1, 8), h = Between(rng, 1, 8);
    const int32_t kx = Between(rng, 1, 4), ky = Between(rng, 1, 4);
    c.srcWidth = w + Between(rng, 0, 4);
    c.srcHeight = h + Between(rng, 0, 4);
    c.src = {Between(rng, 0, c.srcWidth - w), Between(rng, 0, c.srcHeight - h), w, h};
    c.dst = {Between(rng, -3, 3), Between(rng, -3, 3), kx * w, ky * h};
    c.dstWidth = Between(rng, 1, c.dst.w + 4);
    c.dstHeight = Between(rng, 1, c.dst.h + 4);
    c.srcWords = RandomColours(rng, size_t(c.srcWidth) * size_t(c.srcHeight));
    c.dstWords = RandomColours(rng, size_t(c.dstWidth) * size_t(c.dstHeight));
    return c;
}

struct CopyOutcome {
    Words viaEntry;   // the direct entry's result
    Words viaSystem;  // the system's StretchBlt's on the same surfaces
};

// The case through the direct entry and through the system's StretchBlt,
// each on fresh surfaces of the kind whose destination is in `mode`.
CopyOutcome WholeRatioCopies(const RandomCase &c, Kind kind, int mode)
{
    CopyOutcome out;
    for (const bool entry : {true, false}) {
        Surface src(kind, c.srcWidth, c.srcHeight, c.srcWords);
        Surface dst(kind, c.dstWidth, c.dstHeight, c.dstWords);
        EXPECT_NE(SetStretchBltMode(dst.Hdc(), mode), 0);
        if (entry) {
            EXPECT_NE(vlrStretchBlt(dst.Hdc(), c.dst.x, c.dst.y, c.dst.w, c.dst.h, src.Hdc(),
                                    c.src.x, c.src.y, c.src.w, c.src.h),
                      0);
            out.viaEntry = dst.Read();
        } else {
            EXPECT_NE(StretchBlt(dst.Hdc(), c.dst.x, c.dst.y, c.dst.w, c.dst.h, src.Hdc(), c.src.x,
                                 c.src.y, c.src.w, c.src.h, SRCCOPY),
                      0);
            out.viaSystem = dst.Read();
        }
    }
    return out;
}

// A fresh surface stretches in the mode the system starts it with; at
// whole ratios that mode copies each source pixel into its block, which is
// the area average exactly.  Both entries give the reference, the direct
// one through the system's StretchBlt.
TEST(WholeRatios, TheDefaultModeGivesTheReference)
{
    std::mt19937 rng(31);
    {
        const Surface fresh(Kind::DibSection32, 1, 1);
        EXPECT_EQ(GetStretchBltMode(fresh.Hdc()), BLACKONWHITE);
    }
    for (int index = 0; index < 40; ++index) {
        const RandomCase c = MakeWholeRatioCase(rng);
        const Words expected = Reference(c.srcWords, c.srcWidth, c.srcHeight, c.src, c.dstWords,
                                         c.dstWidth, c.dstHeight, c.dst);
        for (const Kind kind : kKinds) {
            const CopyOutcome out = WholeRatioCopies(c, kind, BLACKONWHITE);
            ASSERT_EQ(
                velorin::test::DescribeDifference(expected, out.viaEntry, c.dstWidth, c.dstHeight),
                "")
                << Describe(c, kind, index);
            ASSERT_EQ(velorin::test::DescribeDifference(expected, RunCase(c, kind, BufferedEntry),
                                                        c.dstWidth, c.dstHeight),
                      "")
                << Describe(c, kind, index) << " buffered";
        }
    }
}

// HALFTONE is the system's own filter (under Wine, Wine's): the direct
// entry hands whole ratios to StretchBlt with the destination's mode as it
// is, so it gives exactly what StretchBlt gives; the buffered entry does
// not look at the mode and still gives the reference.  How far the filter
// is from the reference is printed, not asserted: it is not ours.
TEST(WholeRatios, HalftoneIsTheSystemsFilterForTheDirectEntryOnly)
{
    std::mt19937 rng(32);
    int differing = 0, pixels = 0, largest = 0;
    for (int index = 0; index < 40; ++index) {
        const RandomCase c = MakeWholeRatioCase(rng);
        const Words expected = Reference(c.srcWords, c.srcWidth, c.srcHeight, c.src, c.dstWords,
                                         c.dstWidth, c.dstHeight, c.dst);
        for (const Kind kind : kKinds) {
            const CopyOutcome out = WholeRatioCopies(c, kind, HALFTONE);
            ASSERT_EQ(velorin::test::DescribeDifference(out.viaSystem, out.viaEntry, c.dstWidth,
                                                        c.dstHeight),
                      "")
                << Describe(c, kind, index);
            for (size_t i = 0; i < expected.size(); ++i) {
                int apart = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    apart = std::max(apart, std::abs(int((expected[i] >> shift) & 0xFF) -
                                                     int((out.viaEntry[i] >> shift) & 0xFF)));
                }
                differing += apart != 0;
                largest = std::max(largest, apart);
                ++pixels;
            }
            Surface src(kind, c.srcWidth, c.srcHeight, c.srcWords);
            Surface dst(kind, c.dstWidth, c.dstHeight, c.dstWords);
            ASSERT_NE(SetStretchBltMode(dst.Hdc(), HALFTONE), 0);
            vlrStretchBltFast(dst.Hdc(), c.dst.x, c.dst.y, c.dst.w, c.dst.h, src.Hdc(), c.src.x,
                              c.src.y, c.src.w, c.src.h);
            ASSERT_EQ(
                velorin::test::DescribeDifference(expected, dst.Read(), c.dstWidth, c.dstHeight),
                "")
                << Describe(c, kind, index) << " buffered";
        }
    }
    std::printf(
        "HALFTONE at whole ratios: %d of %d destination pixels differ from the reference, "
        "by up to %d levels a channel\n",
        differing, pixels, largest);
    RecordProperty("HalftonePixelsDiffering", differing);
    RecordProperty("HalftoneLargestDifference", largest);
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

// What a surface of the kind keeps of a word written with SetPixelV, as
// GetDIBits shows it.
class PixelKeeper {
public:
    explicit PixelKeeper(Kind kind) : surface_(kind, 1, 1) {}
    uint32_t operator()(uint32_t word)
    {
        SetPixelV(surface_.Hdc(), 0, 0, RGB((word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF));
        return surface_.Read()[0];
    }

private:
    Surface surface_;
};

// With a colour table, which entry a colour becomes is the system's choice:
// Wine's matches colours through a table of 15-bit colours, filled as
// colours are first asked for, so the entry chosen for one colour can
// depend on the colours converted before it.  What holds: every pixel is a
// colour of the table (here a grey), no further from the reference on the
// colours the surfaces held than the width of a 5-bit step.
void ExpectGreysNear(const Words &reference, const Words &result, const std::string &what)
{
    constexpr int kStep = 1 << 3;
    ASSERT_EQ(result.size(), reference.size()) << what;
    for (size_t i = 0; i < result.size(); ++i) {
        const int grey = int(result[i] & 0xFF);
        ASSERT_EQ(result[i], uint32_t(grey) * 0x010101u) << "pixel " << i << " of " << what;
        ASSERT_LT(std::abs(grey - int(reference[i] & 0xFF)), kStep)
            << "pixel " << i << " of " << what;
    }
}

// ---- One surface as source and destination ---------------------------------

// A surface that cannot keep every colour holds the colours it kept; the
// entries scale those, and what each writes is converted as it is written.
// The buffered entry reads the surface as it was when the call began and
// writes the result with SetDIBits: the reference on the kept colours,
// kept.  The direct entry reads each pixel as it stands, earlier writes
// included, and writes each with SetPixelV: the reference reading as it
// goes, each word kept as SetPixelV keeps it.  On the kinds that keep every
// colour both conversions change nothing.
constexpr Kind kExactKinds[] = {Kind::ScreenCompatible, Kind::DibSection32, Kind::DibSection24,
                                Kind::DibSection16, Kind::Monochrome};

struct SameSurfaceCase {
    int32_t width, height;
    ScaleRect src, dst;
    Words words;
};

SameSurfaceCase MakeSameSurfaceCase(std::mt19937 &rng)
{
    SameSurfaceCase c;
    c.width = Between(rng, 4, 14);
    c.height = Between(rng, 4, 14);
    c.src = velorin::test::RandomRect<ScaleRect>(rng, c.width, c.height, false);
    c.dst = velorin::test::RandomRect<ScaleRect>(rng, c.width, c.height, false);
    if (!Resampled(c.src, c.dst)) {
        c.dst.w += 1;  // reaches one column outside at most
    }
    c.words = RandomColours(rng, size_t(c.width) * size_t(c.height));
    return c;
}

// The case on one surface of the kind through the entry.
Words OnOneSurface(const SameSurfaceCase &c, Kind kind, ScalingEntry entry)
{
    Surface surface(kind, c.width, c.height, c.words);
    entry(surface.Hdc(), c.dst.x, c.dst.y, c.dst.w, c.dst.h, surface.Hdc(), c.src.x, c.src.y,
          c.src.w, c.src.h);
    return surface.Read();
}

TEST(SameSurface, BothEntriesMatchTheReferenceOnTheKeptColours)
{
    std::mt19937 rng(7);
    for (const Kind kind : kExactKinds) {
        PixelKeeper keeper(kind);
        const std::function<uint32_t(uint32_t)> keep = std::ref(keeper);
        for (int index = 0; index < 16; ++index) {
            const SameSurfaceCase c = MakeSameSurfaceCase(rng);
            const Words kept = AsKept(kind, c.width, c.height, c.words);
            const Words buffered =
                AsKept(kind, c.width, c.height,
                       Reference(kept, c.width, c.height, c.src, kept, c.width, c.height, c.dst));
            const Words direct = Reference(kept, c.width, c.height, c.src, kept, c.width, c.height,
                                           c.dst, true, keep);
            ASSERT_EQ(velorin::test::DescribeDifference(
                          buffered, OnOneSurface(c, kind, BufferedEntry), c.width, c.height),
                      "")
                << velorin::test::KindName(kind) << " case " << index << " buffered";
            ASSERT_EQ(velorin::test::DescribeDifference(direct, OnOneSurface(c, kind, DirectEntry),
                                                        c.width, c.height),
                      "")
                << velorin::test::KindName(kind) << " case " << index << " direct";
        }
    }
}

// With a colour table the system's choice of entry is bounded, not fixed
// (see ColourTableEntriesNearTheReference below), and the direct entry
// would read back its own earlier choices: only the buffered entry, whose
// reads all come before its writes, has a bound to check.
TEST(SameSurface, BufferedEntryOnAColourTableNearTheReference)
{
    std::mt19937 rng(9);
    for (int index = 0; index < 16; ++index) {
        const SameSurfaceCase c = MakeSameSurfaceCase(rng);
        const Words kept = AsKept(Kind::DibSection8, c.width, c.height, c.words);
        const Words reference =
            Reference(kept, c.width, c.height, c.src, kept, c.width, c.height, c.dst);
        ExpectGreysNear(reference, OnOneSurface(c, Kind::DibSection8, BufferedEntry),
                        "case " + std::to_string(index));
    }
}

struct DepthRun {
    const char *name;
    ScalingEntry entry;
    bool pixelByPixel;  // the entry writes with SetPixelV, not SetDIBits
    int32_t maxSide;
    int cases;
    bool wild;  // rectangles may reach past the bitmaps
};

constexpr DepthRun kDepthRuns[] = {
    {"Buffered", BufferedEntry, false, 24, 30, false},
    {"Direct", DirectEntry, true, 10, 20, false},
    {"BufferedReachingOutside", BufferedEntry, false, 16, 20, true},
    {"DirectReachingOutside", DirectEntry, true, 8, 16, true},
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
        const RandomCase c = MakeCase(rng, run.maxSide, run.wild);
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

// On a colour table, the bound of ExpectGreysNear.
TEST_P(Depths, ColourTableEntriesNearTheReference)
{
    const DepthRun &run = GetParam();
    const int checked = ForEachKeptCase(
        run, 8, {Kind::DibSection8},
        [&](const RandomCase &c, Kind kind, int index, const Words &, const Words &reference) {
            ExpectGreysNear(reference, RunCase(c, kind, run.entry), Describe(c, kind, index));
        });
    EXPECT_GT(checked, 0);
}

// ---- The stock bitmap of a fresh memory surface --------------------------

// A memory surface fresh from CreateCompatibleDC holds the system's stock
// bitmap: one monochrome pixel, shared by every such surface.  The entries
// take it as any other bitmap.  Wine lets it be drawn on, so the surface
// puts its black back when it goes.
class FreshMemorySurface {
public:
    FreshMemorySurface() : hdc_(CreateCompatibleDC(nullptr))
    {
        if (!hdc_) {
            throw std::runtime_error("cannot make a memory surface");
        }
    }
    ~FreshMemorySurface()
    {
        Write({0});
        DeleteDC(hdc_);
    }
    FreshMemorySurface(const FreshMemorySurface &) = delete;
    FreshMemorySurface &operator=(const FreshMemorySurface &) = delete;

    HDC Hdc() const { return hdc_; }
    BITMAP Record() const
    {
        BITMAP record{};
        GetObjectA(GetCurrentObject(hdc_, OBJ_BITMAP), sizeof record, &record);
        return record;
    }
    Words Read() const
    {
        Words words(1);
        BITMAPINFO info = velorin::test::TopDownWords(1, 1);
        GetDIBits(hdc_, HBITMAP(GetCurrentObject(hdc_, OBJ_BITMAP)), 0, 1, words.data(), &info,
                  DIB_RGB_COLORS);
        return words;
    }
    void Write(const Words &words) const
    {
        BITMAPINFO info = velorin::test::TopDownWords(1, 1);
        SetDIBits(hdc_, HBITMAP(GetCurrentObject(hdc_, OBJ_BITMAP)), 0, 1, words.data(), &info,
                  DIB_RGB_COLORS);
    }

private:
    HDC hdc_;
};

struct StockCase {
    const char *name;
    ScalingEntry entry;
    bool pixelByPixel;   // the entry writes with SetPixelV, not SetDIBits
    bool stockIsSource;  // else the destination
    ScaleRect src, dst;
    int32_t otherWidth, otherHeight;  // the 32-bit surface on the other side
};

// None is a whole ratio: the direct entry resamples each.
constexpr StockCase kStockCases[] = {
    {"BufferedInto", BufferedEntry, false, false, {0, 0, 5, 3}, {0, 0, 1, 1}, 5, 3},
    {"BufferedIntoReachingOutside", BufferedEntry, false, false, {1, 0, 4, 4}, {-1, 0, 3, 2}, 5, 3},
    {"DirectInto", DirectEntry, true, false, {0, 0, 5, 3}, {0, 0, 1, 1}, 5, 3},
    {"DirectIntoReachingOutside", DirectEntry, true, false, {1, 0, 4, 4}, {-1, 0, 3, 2}, 5, 3},
    {"BufferedFrom", BufferedEntry, false, true, {0, 0, 2, 2}, {0, 0, 3, 3}, 4, 4},
    {"DirectFrom", DirectEntry, true, true, {-1, 0, 2, 2}, {1, 0, 3, 3}, 4, 4},
};

class StockBitmap : public ::testing::TestWithParam<StockCase> {};

// Into the stock bitmap: the reference on its one kept pixel, converted to
// monochrome as a bitmap made with CreateBitmap(1, 1, 1, 1) converts it.
// From it: the reference on its pixel, white past it.
TEST_P(StockBitmap, TheReferenceOnTheKeptColours)
{
    const StockCase &t = GetParam();
    std::mt19937 rng(77);
    const FreshMemorySurface stock;
    const BITMAP record = stock.Record();
    ASSERT_EQ(record.bmWidth, 1);
    ASSERT_EQ(record.bmHeight, 1);
    ASSERT_EQ(record.bmBitsPixel, 1);
    for (int round = 0; round < 6; ++round) {
        const Words otherWords = RandomColours(rng, size_t(t.otherWidth) * size_t(t.otherHeight));
        Surface other(Kind::DibSection32, t.otherWidth, t.otherHeight, otherWords);
        const Words stockWords = stock.Read();
        if (t.stockIsSource) {
            t.entry(other.Hdc(), t.dst.x, t.dst.y, t.dst.w, t.dst.h, stock.Hdc(), t.src.x, t.src.y,
                    t.src.w, t.src.h);
            const Words expected =
                Reference(stockWords, 1, 1, t.src, otherWords, t.otherWidth, t.otherHeight, t.dst);
            ASSERT_EQ(velorin::test::DescribeDifference(expected, other.Read(), t.otherWidth,
                                                        t.otherHeight),
                      "")
                << "round " << round;
        } else {
            t.entry(stock.Hdc(), t.dst.x, t.dst.y, t.dst.w, t.dst.h, other.Hdc(), t.src.x, t.src.y,
                    t.src.w, t.src.h);
            const Words reference =
                Reference(otherWords, t.otherWidth, t.otherHeight, t.src, stockWords, 1, 1, t.dst);
            const Words expected =
                t.pixelByPixel ? KeptPixelByPixel(Kind::Monochrome, 1, 1, stockWords, reference)
                               : AsKept(Kind::Monochrome, 1, 1, reference);
            ASSERT_EQ(velorin::test::DescribeDifference(expected, stock.Read(), 1, 1), "")
                << "round " << round << ", reference " << std::hex << reference[0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, StockBitmap, ::testing::ValuesIn(kStockCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
