/* A C program built against the unpacked Windows package alone: it links
 * the import libraries, calls the C entries of both DLLs and checks a
 * resampled pixel.  Exits 0 when all is as it should be. */
#include <stdio.h>

#include <velorin/scale.h>
#include <velorin/velorin.h>

int main(void)
{
    HDC screen = GetDC(NULL);
    HDC src = CreateCompatibleDC(NULL), dst = CreateCompatibleDC(NULL);
    HBITMAP srcBitmap = CreateCompatibleBitmap(screen, 2, 1);
    HBITMAP dstBitmap = CreateCompatibleBitmap(screen, 1, 1);
    HGDIOBJ srcPrevious = SelectObject(src, srcBitmap);
    HGDIOBJ dstPrevious = SelectObject(dst, dstBitmap);
    int failures = 0;
    COLORREF got;

    ReleaseDC(NULL, screen);
    SetPixelV(src, 0, 0, RGB(0, 0, 0));
    SetPixelV(src, 1, 0, RGB(254, 254, 254));
    /* Two pixels to one: their mean, 127. */
    vlrStretchBltFast(dst, 0, 0, 1, 1, src, 0, 0, 2, 1);
    got = GetPixel(dst, 0, 0);
    if (got != RGB(127, 127, 127)) {
        printf("vlrStretchBltFast gave %06lx\n", (unsigned long)got);
        ++failures;
    }
    SetPixelV(dst, 0, 0, 0);
    if (vlrStretchBlt(dst, 0, 0, 1, 1, src, 0, 0, 2, 1) != 1 || GetPixel(dst, 0, 0) != got) {
        printf("vlrStretchBlt differs\n");
        ++failures;
    }
    if (vlrGetVersion() != 1) {
        printf("vlrGetVersion is not 1\n");
        ++failures;
    }
    if (vlrScaleVersion() == NULL) {
        printf("vlrScaleVersion gave nothing\n");
        ++failures;
    }
    SelectObject(src, srcPrevious);
    SelectObject(dst, dstPrevious);
    DeleteObject(srcBitmap);
    DeleteObject(dstBitmap);
    DeleteDC(src);
    DeleteDC(dst);
    printf("%s\n",
           failures == 0 ? "package consumer: all entries answered" : "package consumer: FAILED");
    return failures == 0 ? 0 : 1;
}
