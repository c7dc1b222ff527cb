// A caller as the platform's own compiler builds it, with no header and no
// library of that compiler: clang in its MSVC-compatible mode compiles it,
// lld-link links it against the package's .lib import libraries and ones
// for the system's DLLs, and its entry calls nothing but those DLLs.  The
// declarations are the package's as that compiler sees them: STRICT
// handles, the surface entries stdcall, vlrCreateMask under its C++ name,
// velorin-scale.dll's entries cdecl.  The exit code is the number of
// failed checks.
struct HDC__ {
    int unused;
};
typedef HDC__ *HDC;
typedef void *HGDIOBJ;
typedef unsigned long COLORREF;

extern "C" {
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) HDC __stdcall GetDC(void *window);
__declspec(dllimport) int __stdcall ReleaseDC(void *window, HDC hdc);
__declspec(dllimport) HDC __stdcall CreateCompatibleDC(HDC hdc);
__declspec(dllimport) HGDIOBJ __stdcall CreateCompatibleBitmap(HDC hdc, int width, int height);
__declspec(dllimport) HGDIOBJ __stdcall SelectObject(HDC hdc, HGDIOBJ object);
__declspec(dllimport) int __stdcall SetPixelV(HDC hdc, int x, int y, COLORREF colour);
__declspec(dllimport) COLORREF __stdcall GetPixel(HDC hdc, int x, int y);
__declspec(dllimport) int __stdcall DeleteObject(HGDIOBJ object);
__declspec(dllimport) int __stdcall DeleteDC(HDC hdc);

__declspec(dllimport) int __stdcall vlrGetVersion(void);
__declspec(dllimport) int __stdcall vlrStretchBlt(HDC hdcDest, int xDest, int yDest, int wDest,
                                                  int hDest, HDC hdcSrc, int xSrc, int ySrc,
                                                  int wSrc, int hSrc);
__declspec(dllimport) void __stdcall vlrStretchBltFast(HDC hdcDest, int xDest, int yDest, int wDest,
                                                       int hDest, HDC hdcSrc, int xSrc, int ySrc,
                                                       int wSrc, int hSrc);
__declspec(dllimport) int __cdecl vlrScaleImage(const void *src, __PTRDIFF_TYPE__ srcStride,
                                                int srcWidth, int srcHeight, void *dst,
                                                __PTRDIFF_TYPE__ dstStride, int dstWidth,
                                                int dstHeight, int bytesPerPixel, int fourth,
                                                int threads);
}
__declspec(dllimport) void __stdcall vlrCreateMask(HDC hdcDest, int x, int y, HDC hdcSrc);

extern "C" void Start(void)
{
    unsigned failures = 0;
    HDC screen = GetDC(0);
    HDC src = CreateCompatibleDC(0), dst = CreateCompatibleDC(0);
    HGDIOBJ srcBitmap = CreateCompatibleBitmap(screen, 2, 1);
    HGDIOBJ dstBitmap = CreateCompatibleBitmap(screen, 1, 1);
    ReleaseDC(0, screen);
    HGDIOBJ srcPrevious = SelectObject(src, srcBitmap);
    HGDIOBJ dstPrevious = SelectObject(dst, dstBitmap);

    // Two pixels to one: their mean, 127 in each channel.
    const COLORREF mean = 0x7F7F7F;
    SetPixelV(src, 0, 0, 0);
    SetPixelV(src, 1, 0, 0xFEFEFE);
    vlrStretchBltFast(dst, 0, 0, 1, 1, src, 0, 0, 2, 1);
    failures += GetPixel(dst, 0, 0) != mean;
    SetPixelV(dst, 0, 0, 0);
    failures += vlrStretchBlt(dst, 0, 0, 1, 1, src, 0, 0, 2, 1) != 1;
    failures += GetPixel(dst, 0, 0) != mean;
    vlrCreateMask(dst, 0, 0, src);
    failures += GetPixel(dst, 0, 0) != mean;
    failures += vlrGetVersion() != 1;

    const unsigned char pair[6] = {0, 10, 20, 254, 30, 40};
    unsigned char one[3] = {1, 1, 1};
    failures += vlrScaleImage(pair, 6, 2, 1, one, 3, 1, 1, 3, 0, 1) != 0;
    failures += one[0] != 127 || one[1] != 20 || one[2] != 30;

    SelectObject(src, srcPrevious);
    SelectObject(dst, dstPrevious);
    DeleteObject(srcBitmap);
    DeleteObject(dstBitmap);
    DeleteDC(src);
    DeleteDC(dst);
    ExitProcess(failures);
}
