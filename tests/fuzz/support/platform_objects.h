// Platform objects for the fuzz targets: surfaces and bitmaps made for one
// input and all released with it, and the pixels of a surface read out.
#ifndef VELORIN_TESTS_FUZZ_PLATFORM_OBJECTS_H
#define VELORIN_TESTS_FUZZ_PLATFORM_OBJECTS_H

#include <velorin/platform.h>

#include <cstdint>
#include <vector>

#include "fuzz_input.h"

namespace velorin::test {

using Words = std::vector<uint32_t>;

// What a handle names, as the platform answers for it.
struct SurfaceView {
    bool valid = false;  // a live surface with a bitmap selected
    HBITMAP bitmap = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool stock = false;
};

SurfaceView ViewSurface(HDC hdc);

// The shared bitmap every new surface starts with.
HBITMAP StockBitmap();

// Every pixel of a bitmap (all 32 bits of each), top row first, through
// GetDIBits with a well-formed header; a read that fails stops the run.
Words ReadBitmap(HDC anySurface, HBITMAP bitmap, int32_t width, int32_t height);
Words ReadSurface(HDC hdc, const SurfaceView &view);

// Writes every pixel of a bitmap through SetDIBits with a well-formed
// header; a write that fails stops the run.
void WriteBitmap(HDC anySurface, HBITMAP bitmap, int32_t width, int32_t height, const Words &words);

Words RandomWords(SplitMix &rng, size_t count);

// Surfaces and bitmaps made for one input.  The destructor releases them
// all and checks that the platform holds no more objects than before.
class PlatformObjects {
public:
    PlatformObjects();
    ~PlatformObjects();
    PlatformObjects(const PlatformObjects &) = delete;
    PlatformObjects &operator=(const PlatformObjects &) = delete;

    HDC NewSurface();  // a live surface with its stock bitmap
    // A live surface with a new width x height bitmap selected (a zero
    // size gives the platform's 1 x 1); its pixels are never written.
    HDC NewSurfaceWithBitmap(int32_t width, int32_t height);
    HBITMAP NewBitmap(int32_t width, int32_t height);  // selected into nothing
    // A handle that named a surface, now deleted.
    HDC StaleSurface();
    // A handle that named a bitmap, now deleted.
    HBITMAP StaleBitmap();

    // Every live surface made here, the helper included, and every bitmap.
    const std::vector<HDC> &surfaces() const { return surfaces_; }
    const std::vector<HBITMAP> &bitmaps() const { return bitmaps_; }
    // A live surface holding its stock bitmap, for reading any bitmap.
    HDC helper() const { return surfaces_.front(); }

private:
    uint32_t liveAtStart_;
    std::vector<HDC> surfaces_;
    std::vector<HBITMAP> bitmaps_;
};

}  // namespace velorin::test

#endif
