// The exact result a transfer of Halvisto.exe must save, computed by the
// library itself: the bitmap file is loaded into a 32-bit DIB section in a
// memory device context, as the program's source box holds it, and scaled
// by the entry the program calls into another such surface.  The result is
// written as a binary PPM, which ImageMagick compares with the program's
// saved bitmap.
//
// usage: scale_reference SOURCE.bmp WIDTH HEIGHT MODE OUT.ppm
//        (MODE 0: vlrStretchBltFast, 1: vlrStretchBlt)
#include "surface.h"

#include <velorin/velorin.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

using velorin::test::Kind;
using velorin::test::Surface;

int main(int argc, char **argv)
try {
    if (argc != 6) {
        std::fprintf(stderr, "usage: scale_reference SOURCE.bmp WIDTH HEIGHT MODE OUT.ppm\n");
        return 2;
    }
    HBITMAP loaded = static_cast<HBITMAP>(
        LoadImageA(nullptr, argv[1], IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    BITMAP info{};
    if (!loaded || !GetObject(loaded, sizeof info, &info)) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    const Surface source(Kind::DibSection32, info.bmWidth, info.bmHeight);
    HDC loadedDc = CreateCompatibleDC(nullptr);
    SelectObject(loadedDc, loaded);
    BitBlt(source.Hdc(), 0, 0, info.bmWidth, info.bmHeight, loadedDc, 0, 0, SRCCOPY);
    GdiFlush();

    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const Surface dest(Kind::DibSection32, width, height);
    if (std::strcmp(argv[4], "0") == 0) {
        vlrStretchBltFast(dest.Hdc(), 0, 0, width, height, source.Hdc(), 0, 0, source.Width(),
                          source.Height());
    } else {
        vlrStretchBlt(dest.Hdc(), 0, 0, width, height, source.Hdc(), 0, 0, source.Width(),
                      source.Height());
    }
    GdiFlush();
    const velorin::test::Words result = dest.Read();

    FILE *out = std::fopen(argv[5], "wb");
    if (!out) {
        return 1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    for (const uint32_t p : result) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16),
                                      static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
} catch (const std::exception &error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
}
