// vlrStretchBlt and vlrStretchBltFast on fuzzed surfaces with any 32-bit
// rectangles: surfaces of 0 to 40 pixels a side, wide ones, ones holding
// only the stock bitmap, ones whose bitmap shares its pixels with another,
// never-written ones, one surface as both source and destination, and
// handles that are stale, made up, 0 or a bitmap's.
//
// Every surface the input made is read before and after each call, and the
// whole of it compared with what the call must give:
//  - the buffered entry: the cell-by-cell resampler over the pixels as they
//    were when the call began (source outside its bitmap white), or nothing
//    changed when a handle names no surface;
//  - the direct entry: the resampler in its own visiting order, reading the
//    destination's new pixels where the source is the same surface, or, on
//    a whole-number ratio, the platform's nearest-pixel copy as its header
//    describes it, with that copy's answer.
// A pixel that changed outside the destination rectangle's visible part is
// reported as such.  The platform's live-object count must be back where it
// was after every call.  Work is bounded by the bitmaps, never by the
// extents, so one call stays in milliseconds; libFuzzer's -timeout catches
// one that does not.
//
// Input layout (little-endian, see make-seeds.py):
//   u64 pixel seed
//   3 surface slots: u8 kind, u8 width, u8 height, u32 made-up handle
//   then up to kMaxCalls calls: u8 operation, 8 x i32 rectangles
//     operation bit 0: 0 buffered, 1 direct; (op >> 1) % 3 destination slot,
//     (op >> 3) % 3 source slot
#include <velorin/kernel/resampler.h>
#include <velorin/platform.h>
#include <velorin/velorin.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>

#include "support/fuzz_input.h"
#include "support/platform_objects.h"

namespace {

using velorin::test::FuzzFail;
using velorin::test::FuzzInput;
using velorin::test::PlatformObjects;
using velorin::test::SplitMix;
using velorin::test::SurfaceView;
using velorin::test::Words;
namespace kernel = velorin::kernel;

constexpr int kSlots = 3;
constexpr int kMaxCalls = 6;
constexpr int32_t kMaxSide = 40;

enum class Kind : uint8_t {
    OwnBitmap,     // width % 41 x height % 41 (0 gives the platform's 1 x 1)
    StockOnly,     // a surface holding only its stock bitmap
    Stale,         // a deleted surface's handle
    MadeUp,        // the input's handle
    BitmapHandle,  // a live bitmap's handle, which names no surface
    Null,          // 0
    Wide,          // (width % 41) * 32 + 1 x height % 3 + 1
    NeverWritten,  // a new bitmap, every pixel still reading 0
    SharedPixels,  // pixels shared with a hidden surface's bitmap until written
    Count
};

struct Rects {
    int32_t xd, yd, wd, hd, xs, ys, ws, hs;
};

HDC MakeSlot(FuzzInput &in, PlatformObjects &objects, SplitMix &rng)
{
    const auto kind = Kind(in.U8() % uint8_t(Kind::Count));
    const int32_t a = in.U8(), b = in.U8();
    const uint32_t madeUp = in.U32();
    const int32_t w = a % (kMaxSide + 1), h = b % (kMaxSide + 1);
    switch (kind) {
    case Kind::OwnBitmap:
    case Kind::Wide: {
        const int32_t width = kind == Kind::Wide ? w * 32 + 1 : w;
        const int32_t height = kind == Kind::Wide ? b % 3 + 1 : h;
        const HDC hdc = objects.NewSurfaceWithBitmap(width, height);
        const SurfaceView view = velorin::test::ViewSurface(hdc);
        velorin::test::WriteBitmap(
            hdc, view.bitmap, view.width, view.height,
            velorin::test::RandomWords(rng, size_t(view.width) * view.height));
        return hdc;
    }
    case Kind::StockOnly:
        return objects.NewSurface();
    case Kind::Stale:
        return objects.StaleSurface();
    case Kind::MadeUp:
        return madeUp;
    case Kind::BitmapHandle:
        return objects.NewBitmap(w, h);
    case Kind::Null:
        return 0;
    case Kind::NeverWritten:
        return objects.NewSurfaceWithBitmap(w, h);
    case Kind::SharedPixels:
    case Kind::Count: {
        // A whole-bitmap copy of a same-sized bitmap shares its pixels.
        const HDC hidden = objects.NewSurfaceWithBitmap(w, h);
        const SurfaceView view = velorin::test::ViewSurface(hidden);
        velorin::test::WriteBitmap(
            hidden, view.bitmap, view.width, view.height,
            velorin::test::RandomWords(rng, size_t(view.width) * view.height));
        const HDC hdc = objects.NewSurfaceWithBitmap(w, h);
        if (BitBlt(hdc, 0, 0, view.width, view.height, hidden, 0, 0, SRCCOPY) == 0) {
            FuzzFail("cannot copy a whole bitmap");
        }
        return hdc;
    }
    }
    return 0;
}

// ---- What a call must give ---------------------------------------------

struct Image {
    SurfaceView view;
    Words words;

    bool Inside(int64_t x, int64_t y) const
    {
        return x >= 0 && y >= 0 && x < view.width && y < view.height;
    }
    uint32_t &At(int64_t x, int64_t y) { return words[size_t(y * view.width + x)]; }
};

// [lo, hi) of a signed extent from its origin, as the platform's copies
// read a negative extent.
struct Span {
    int64_t lo, hi;
};
Span SpanOf(int32_t origin, int32_t extent)
{
    // A negative extent runs back from the origin and keeps its pixel.
    return extent >= 0 ? Span{origin, int64_t(origin) + extent}
                       : Span{int64_t(origin) + extent + 1, int64_t(origin) + 1};
}

// dst / src is a whole number that fits 32 bits.
bool WholeRatio(int32_t dst, int32_t src)
{
    if (src == 0 || int64_t(dst) % src != 0) {
        return false;
    }
    const int64_t q = int64_t(dst) / src;
    return q >= INT32_MIN && q <= INT32_MAX;
}

kernel::PixelArea AreaOf(const Image *image)
{
    return image != nullptr ? kernel::PixelArea::Sized(image->view.width, image->view.height)
                            : kernel::PixelArea::Sized(0, 0);
}

// The resampler onto `dst` (when it can be written); `read` gives source
// pixels inside the source bitmap.
template <class Read>
void Resample(const Rects &r, Image *dst, const Image *src, Read &&read)
{
    kernel::AreaAverage(
        kernel::ScaleRect{r.xs, r.ys, r.ws, r.hs}, kernel::ScaleRect{r.xd, r.yd, r.wd, r.hd},
        [&](int32_t x, int32_t y) -> uint32_t {
            if (src == nullptr || !src->Inside(x, y)) {
                FuzzFail("the reference read outside the source at %d,%d", x, y);
            }
            return read(x, y);
        },
        [&](int32_t x, int32_t y, uint32_t value) {
            if (dst == nullptr || !dst->Inside(x, y)) {
                FuzzFail("the reference wrote outside the destination at %d,%d", x, y);
            }
            if (!dst->view.stock) {
                dst->At(x, y) = value;
            }
        },
        AreaOf(src), AreaOf(dst));
}

// The platform's StretchBlt as its header describes it: destination offset
// i of the span (mirrored when the extents' signs differ) takes source
// offset floor(i * |ws| / |wd|); pixels outside either bitmap are skipped.
// Overlapping areas of one bitmap copy as if through a temporary.  Answers
// what StretchBlt answers.
int32_t NearestPixelCopy(const Rects &r, Image *dst, const Image *src)
{
    if (dst == nullptr || src == nullptr) {
        return 0;
    }
    if (r.wd == 0 || r.hd == 0 || r.ws == 0 || r.hs == 0) {
        return 1;
    }
    if (dst->view.stock) {
        return 1;
    }
    const Image before = *src;
    const Span dx = SpanOf(r.xd, r.wd), dy = SpanOf(r.yd, r.hd);
    const Span sx = SpanOf(r.xs, r.ws), sy = SpanOf(r.ys, r.hs);
    const int64_t dw = dx.hi - dx.lo, dh = dy.hi - dy.lo, sw = sx.hi - sx.lo, sh = sy.hi - sy.lo;
    const bool mirrorX = (r.wd < 0) != (r.ws < 0), mirrorY = (r.hd < 0) != (r.hs < 0);
    const int64_t x0 = std::max<int64_t>(dx.lo, 0), x1 = std::min<int64_t>(dx.hi, dst->view.width);
    const int64_t y0 = std::max<int64_t>(dy.lo, 0), y1 = std::min<int64_t>(dy.hi, dst->view.height);
    for (int64_t y = y0; y < y1; ++y) {
        const int64_t j = y - dy.lo;
        const int64_t srcY = sy.lo + (mirrorY ? dh - 1 - j : j) * sh / dh;
        for (int64_t x = x0; x < x1; ++x) {
            const int64_t i = x - dx.lo;
            const int64_t srcX = sx.lo + (mirrorX ? dw - 1 - i : i) * sw / dw;
            if (before.Inside(srcX, srcY)) {
                dst->At(x, y) = before.words[size_t(srcY * before.view.width + srcX)];
            }
        }
    }
    return 1;
}

// ---- One call -------------------------------------------------------------

void Describe(char *out, size_t size, bool direct, HDC dst, HDC src, const Rects &r)
{
    std::snprintf(out, size, "%s(%#x, %d, %d, %d, %d, %#x, %d, %d, %d, %d)",
                  direct ? "vlrStretchBlt" : "vlrStretchBltFast", dst, r.xd, r.yd, r.wd, r.hd, src,
                  r.xs, r.ys, r.ws, r.hs);
}

void RunCall(FuzzInput &in, const HDC (&slots)[kSlots], const PlatformObjects &objects)
{
    const uint8_t op = in.U8();
    const bool direct = (op & 1) != 0;
    const HDC dstHandle = slots[(op >> 1) % kSlots], srcHandle = slots[(op >> 3) % kSlots];
    Rects r{};
    r.xd = in.I32(), r.yd = in.I32(), r.wd = in.I32(), r.hd = in.I32();
    r.xs = in.I32(), r.ys = in.I32(), r.ws = in.I32(), r.hs = in.I32();
    char call[200];
    Describe(call, sizeof call, direct, dstHandle, srcHandle, r);

    // Every surface this input made, as it is now and as it must become.
    std::map<HDC, Image> before;
    for (HDC hdc : objects.surfaces()) {
        const SurfaceView view = velorin::test::ViewSurface(hdc);
        if (view.valid) {
            before[hdc] = Image{view, velorin::test::ReadSurface(hdc, view)};
        }
    }
    // A made-up handle may name one of them; any other handle names none.
    const auto find = [&](HDC hdc) -> Image * {
        const auto it = before.find(hdc);
        return it != before.end() ? &it->second : nullptr;
    };
    std::map<HDC, Image> expected = before;
    Image *dstAfter = [&]() -> Image * {
        const auto it = expected.find(dstHandle);
        return it != expected.end() ? &it->second : nullptr;
    }();
    const Image *src = find(srcHandle);
    const bool same = dstHandle == srcHandle && src != nullptr;
    int32_t answer = -1;  // the buffered entry answers nothing
    if (!direct) {
        // Both surfaces are copied before anything is computed.
        if (dstAfter != nullptr && src != nullptr) {
            Resample(r, dstAfter, src, [&](int32_t x, int32_t y) {
                return src->words[size_t(y) * size_t(src->view.width) + size_t(x)];
            });
        }
    } else if (WholeRatio(r.wd, r.ws) && WholeRatio(r.hd, r.hs)) {
        answer = NearestPixelCopy(r, dstAfter, src);
    } else {
        // Pixel by pixel: on one surface, reads see the writes made so far.
        const Image *readFrom = same ? dstAfter : src;
        Resample(r, dstAfter, src, [&](int32_t x, int32_t y) {
            return readFrom->words[size_t(y) * size_t(readFrom->view.width) + size_t(x)];
        });
        answer = 1;
    }

    const uint32_t live = PlatformLiveObjectCount();
    int32_t actualAnswer = -1;
    if (direct) {
        actualAnswer =
            vlrStretchBlt(dstHandle, r.xd, r.yd, r.wd, r.hd, srcHandle, r.xs, r.ys, r.ws, r.hs);
    } else {
        vlrStretchBltFast(dstHandle, r.xd, r.yd, r.wd, r.hd, srcHandle, r.xs, r.ys, r.ws, r.hs);
    }
    if (PlatformLiveObjectCount() != live) {
        FuzzFail("%s: %u platform objects alive after the call, %u before", call,
                 PlatformLiveObjectCount(), live);
    }
    if (actualAnswer != answer) {
        FuzzFail("%s answered %d, expected %d", call, actualAnswer, answer);
    }

    const Span visibleX = SpanOf(r.xd, r.wd), visibleY = SpanOf(r.yd, r.hd);
    for (auto &[hdc, want] : expected) {
        const SurfaceView view = velorin::test::ViewSurface(hdc);
        if (!view.valid || view.bitmap != want.view.bitmap) {
            FuzzFail("%s: surface %#x lost its bitmap", call, hdc);
        }
        const Words actual = velorin::test::ReadSurface(hdc, view);
        if (actual == want.words) {
            continue;
        }
        const Words &old = before[hdc].words;
        for (size_t k = 0; k < actual.size(); ++k) {
            if (actual[k] == want.words[k]) {
                continue;
            }
            const int64_t x = int64_t(k % size_t(view.width)), y = int64_t(k / size_t(view.width));
            const bool inRect = hdc == dstHandle && x >= visibleX.lo && x < visibleX.hi &&
                                y >= visibleY.lo && y < visibleY.hi;
            FuzzFail("%s: surface %#x (%dx%d%s) pixel %" PRId64 ",%" PRId64
                     " is %08x, expected %08x (was %08x)%s",
                     call, hdc, view.width, view.height, view.stock ? ", stock bitmap" : "", x, y,
                     actual[k], want.words[k], old[k],
                     inRect ? "" : ": stored outside the destination rectangle's visible part");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    SplitMix rng(in.U64());
    PlatformObjects objects;
    HDC slots[kSlots];
    for (HDC &slot : slots) {
        slot = MakeSlot(in, objects, rng);
    }
    for (int i = 0; i < kMaxCalls && !in.Empty(); ++i) {
        RunCall(in, slots, objects);
    }
    return 0;
}
