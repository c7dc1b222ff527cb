// The exact result a transfer of Halvisto.exe must save, computed by the
// library itself: the bitmap file is loaded into a 32-bit DIB section in a
// memory device context, as the program's source box holds it, and scaled
// by the entry the program calls into another such surface.  The result is
// written as a binary PPM, which ImageMagick compares with the program's
// saved bitmap.
//
// usage: scale_reference SOURCE.bmp WIDTH HEIGHT MODE OUT.ppm
//        (MODE 0: vlrStretchBltFast, 1: vlrStretchBlt)
#include <velorin/velorin.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Surface {
    HDC dc = nullptr;
    uint32_t *bits = nullptr;
    int width = 0;
    int height = 0;
};

Surface MakeSurface(int width, int height)
{
    Surface s;
    s.width = width;
    s.height = height;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    s.dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(s.dc, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) {
        std::fprintf(stderr, "no %d x %d bitmap\n", width, height);
        std::exit(1);
    }
    SelectObject(s.dc, bitmap);
    s.bits = static_cast<uint32_t *>(bits);
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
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
    Surface source = MakeSurface(info.bmWidth, info.bmHeight);
    HDC loadedDc = CreateCompatibleDC(nullptr);
    SelectObject(loadedDc, loaded);
    BitBlt(source.dc, 0, 0, info.bmWidth, info.bmHeight, loadedDc, 0, 0, SRCCOPY);
    GdiFlush();

    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    Surface dest = MakeSurface(width, height);
    if (std::strcmp(argv[4], "0") == 0) {
        vlrStretchBltFast(dest.dc, 0, 0, width, height, source.dc, 0, 0, source.width,
                          source.height);
    } else {
        vlrStretchBlt(dest.dc, 0, 0, width, height, source.dc, 0, 0, source.width, source.height);
    }
    GdiFlush();

    FILE *out = std::fopen(argv[5], "wb");
    if (!out) {
        return 1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    for (int i = 0; i < width * height; ++i) {
        const uint32_t p = dest.bits[i];
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16),
                                      static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
