/* A program written against the installed headers and libraries only:
 * scales one picture through each interface and checks the result. */
/* Written against the classic names of the platform layer, which a program
 * asks for. */
#define VELORIN_CLASSIC_NAMES
#include <velorin/platform.h>
#include <velorin/scale.h>
#include <velorin/velorin.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "consumer: FAILED: %s\n", what);
        ++failures;
    }
}

/* The memory interface: a uniform colour stays uniform, and two grey pixels
 * of equal share average to their mean. */
static void scale_in_memory(void)
{
    unsigned char colour[6][8 * 3], small[2][3 * 3];
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            colour[y][x * 3 + 0] = 10;
            colour[y][x * 3 + 1] = 200;
            colour[y][x * 3 + 2] = 30;
        }
    memset(small, 0, sizeof small);
    check(vlrScaleImage(colour, sizeof colour[0], 8, 6, small, sizeof small[0], 3, 2, 3,
                        VLR_FOURTH_AVERAGE, 1) == VLR_OK,
          "vlrScaleImage on a uniform colour picture");
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            check(small[y][x * 3] == 10 && small[y][x * 3 + 1] == 200 && small[y][x * 3 + 2] == 30,
                  "a uniform picture stays uniform (memory)");

    const unsigned char grey[2] = {0, 200};
    unsigned char mean = 0;
    check(vlrScaleImage(grey, 2, 2, 1, &mean, 1, 1, 1, 1, VLR_FOURTH_ZERO, 1) == VLR_OK,
          "vlrScaleImage on two grey pixels");
    check(mean == 100, "0 and 200 average to 100");
    check(strcmp(vlrScaleVersion(), VELORIN_EXPECTED_VERSION) == 0, "vlrScaleVersion");
}

/* The surface interface: two surfaces, one filled with a uniform colour,
 * scaled onto the other through vlrStretchBltFast and read back. */
static void scale_between_surfaces(void)
{
    const COLORREF colour = RGB(10, 200, 30);
    HDC src = CreateCompatibleDC(0), dst = CreateCompatibleDC(0);
    HBITMAP srcBits = CreateCompatibleBitmap(src, 6, 4),
            dstBits = CreateCompatibleBitmap(dst, 2, 3);
    check(src && dst && srcBits && dstBits, "surfaces and bitmaps made");
    HGDIOBJ oldSrc = SelectObject(src, srcBits), oldDst = SelectObject(dst, dstBits);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            SetPixelV(src, x, y, colour);
    vlrStretchBltFast(dst, 0, 0, 2, 3, src, 0, 0, 6, 4);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            check(GetPixel(dst, x, y) == colour, "a uniform picture stays uniform (surfaces)");
    check(vlrGetVersion() == 1, "vlrGetVersion");
    SelectObject(src, oldSrc);
    SelectObject(dst, oldDst);
    DeleteObject(srcBits);
    DeleteObject(dstBits);
    DeleteDC(src);
    DeleteDC(dst);
    check(PlatformLiveObjectCount() == 0, "every surface and bitmap released");
}

int main(void)
{
    scale_in_memory();
    scale_between_surfaces();
    if (failures == 0)
        printf("consumer: both interfaces scaled correctly\n");
    return failures == 0 ? 0 : 1;
}
