// Times, on the system's own drawing interface (under Wine: Wine's), the
// buffered entry, the direct entry, and the system's StretchBlt in HALFTONE
// mode, scaling a 32-bit DIB section of W x H pixels to w x h (by default
// 4000 x 3000 to 1333 x 1000):
//
//   wine windows_bench.exe [W H w h]
//
// The direct entry reads every source pixel with GetPixel.  It is timed on
// the full case only when a case a quarter as wide and high, timed first,
// says the full one takes less than a minute; otherwise its figure is that
// smaller case's time times 16, and the output says so.
#include <windows.h>

#include <velorin/velorin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "surface.h"

namespace {

class DibSurface {
public:
    DibSurface(int32_t width, int32_t height) : width_(width), height_(height)
    {
        BITMAPINFO info = velorin::test::TopDownWords(width, height);
        info.bmiHeader.biSizeImage = 0;
        hdc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(hdc_, &info, DIB_RGB_COLORS, reinterpret_cast<void **>(&bits_),
                                   nullptr, 0);
        if (!hdc_ || !bitmap_) {
            std::fprintf(stderr, "cannot make a %dx%d surface\n", width, height);
            std::exit(2);
        }
        previous_ = SelectObject(hdc_, bitmap_);
    }
    ~DibSurface()
    {
        SelectObject(hdc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(hdc_);
    }
    DibSurface(const DibSurface &) = delete;
    DibSurface &operator=(const DibSurface &) = delete;

    HDC Hdc() const { return hdc_; }
    void Fill(uint32_t seed)
    {
        std::mt19937 rng(seed);
        // The drawing interface may still hold a batch for the section.
        GdiFlush();
        for (size_t i = 0; i < size_t(width_) * size_t(height_); ++i) {
            bits_[i] = uint32_t(rng()) & 0x00FFFFFFu;
        }
    }

private:
    int32_t width_, height_;
    HDC hdc_{};
    HBITMAP bitmap_{};
    HGDIOBJ previous_{};
    uint32_t *bits_ = nullptr;
};

double Seconds()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

enum class Way {
    Buffered,
    Direct,
    Halftone
};

// One call's seconds.
double TimeOnce(Way way, int32_t sw, int32_t sh, int32_t dw, int32_t dh)
{
    DibSurface src(sw, sh), dst(dw, dh);
    src.Fill(1);
    dst.Fill(2);
    if (way == Way::Halftone) {
        SetStretchBltMode(dst.Hdc(), HALFTONE);
        SetBrushOrgEx(dst.Hdc(), 0, 0, nullptr);
    }
    const double start = Seconds();
    switch (way) {
    case Way::Buffered:
        vlrStretchBltFast(dst.Hdc(), 0, 0, dw, dh, src.Hdc(), 0, 0, sw, sh);
        break;
    case Way::Direct:
        vlrStretchBlt(dst.Hdc(), 0, 0, dw, dh, src.Hdc(), 0, 0, sw, sh);
        break;
    case Way::Halftone:
        StretchBlt(dst.Hdc(), 0, 0, dw, dh, src.Hdc(), 0, 0, sw, sh, SRCCOPY);
        break;
    }
    GdiFlush();
    return Seconds() - start;
}

// The median of `runs` calls, in milliseconds.
double MedianMs(Way way, int runs, int32_t sw, int32_t sh, int32_t dw, int32_t dh)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        times.push_back(TimeOnce(way, sw, sh, dw, dh) * 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    int32_t sw = 4000, sh = 3000, dw = 1333, dh = 1000;
    if (argc == 5) {
        sw = std::atoi(argv[1]);
        sh = std::atoi(argv[2]);
        dw = std::atoi(argv[3]);
        dh = std::atoi(argv[4]);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [srcWidth srcHeight dstWidth dstHeight]\n", argv[0]);
        return 2;
    }
    std::printf("%d x %d -> %d x %d, 32-bit DIB sections, median of runs\n", sw, sh, dw, dh);
    std::printf("%-44s %12.1f ms (7 runs)\n", "vlrStretchBltFast (buffered entry)",
                MedianMs(Way::Buffered, 7, sw, sh, dw, dh));
    std::printf("%-44s %12.1f ms (7 runs)\n", "StretchBlt, HALFTONE (the system's filter)",
                MedianMs(Way::Halftone, 7, sw, sh, dw, dh));
    // The direct entry: a quarter as wide and high first.
    const double quarter = TimeOnce(Way::Direct, sw / 4, sh / 4, dw / 4, dh / 4) * 1000.0;
    if (quarter * 16.0 < 60000.0) {
        std::printf("%-44s %12.1f ms (1 run)\n", "vlrStretchBlt (direct entry)",
                    TimeOnce(Way::Direct, sw, sh, dw, dh) * 1000.0);
    } else {
        std::printf("%-44s %12.1f ms (estimated: %d x %d -> %d x %d took %.1f ms, times 16)\n",
                    "vlrStretchBlt (direct entry)", quarter * 16.0, sw / 4, sh / 4, dw / 4, dh / 4,
                    quarter);
    }
    return 0;
}
