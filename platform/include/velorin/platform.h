/*
 * The drawing, memory, rectangle and timer operations that Velorin and
 * Halvisto are written against.
 *
 * The names, argument orders and failure values are those of the classic
 * desktop drawing interface the library was first written for, so that the
 * library code reads the same on every system.  Underneath is a small
 * implementation of our own: memory surfaces ("device contexts") holding
 * 32-bit bitmaps, kept in one process-wide handle table.
 *
 * Conventions
 *  - Handles are 32-bit unsigned integers; 0 means none.  A handle carries a
 *    generation, so a handle whose object was deleted is refused even after
 *    its slot is reused.  (The table holds up to 65535 objects at once; a
 *    slot's generation wraps after 65535 reuses of that slot.)
 *  - There is one pixel format: 32 bits a pixel, bytes in memory blue,
 *    green, red, fourth byte.  Every bitmap has it.
 *  - Colour values (GetPixel, SetPixelV) carry red in the low byte.
 *  - Every entry checks its handles and sizes and fails the way the
 *    interface reports failure (0, a null handle, CLR_INVALID); none throws,
 *    none touches memory it does not own.
 *  - Creating, using and deleting objects is safe from several threads.
 *    Drawing into one bitmap from several threads at once is the caller's
 *    affair, as with any image.
 *  - A BitBlt of a whole bitmap onto a whole bitmap of the same size does
 *    not copy pixels: both bitmaps share them until one is written, which
 *    then takes its own copy.  That first write needs the memory for the
 *    copy; when there is none it fails the way its entry reports failure.
 *    A new bitmap's memory is reserved when it is made but cleared only
 *    when first partly written.
 *  - Memory of freed large bitmaps and global blocks (1 MiB and up) is kept
 *    for reuse: at most 4 blocks and 256 MiB in all.  PlatformTrimMemory
 *    gives it back to the system.
 */
#ifndef VELORIN_PLATFORM_H
#define VELORIN_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#if defined(VELORIN_PLATFORM_BUILDING)
#define VELORIN_PLATFORM_API __attribute__((visibility("default")))
#else
#define VELORIN_PLATFORM_API
#endif

/*
 * The entries' names in the library's symbol table carry the prefix vlrp_,
 * so that they can never bind to, or stand in for, a function of the same
 * name in another library of the same process.  The classic names are
 * macros, and a macro renames every use of its name in the file, a
 * program's own BitBlt or DeleteObject too.  So they are there only for
 * code that asks for them by defining VELORIN_CLASSIC_NAMES before the
 * first include; our own sources get it from their build.
 */
#if defined(VELORIN_CLASSIC_NAMES)
#define CreateCompatibleDC vlrp_CreateCompatibleDC
#define CreateCompatibleBitmap vlrp_CreateCompatibleBitmap
#define SelectObject vlrp_SelectObject
#define GetCurrentObject vlrp_GetCurrentObject
#define GetObjectA vlrp_GetObjectA
#define DeleteObject vlrp_DeleteObject
#define DeleteDC vlrp_DeleteDC
#define BitBlt vlrp_BitBlt
#define StretchBlt vlrp_StretchBlt
#define GetPixel vlrp_GetPixel
#define SetPixelV vlrp_SetPixelV
#define GetDIBits vlrp_GetDIBits
#define SetDIBits vlrp_SetDIBits
#define IntersectRect vlrp_IntersectRect
#define GlobalAlloc vlrp_GlobalAlloc
#define GlobalFree vlrp_GlobalFree
#define timeGetTime vlrp_timeGetTime
#define timeBeginPeriod vlrp_timeBeginPeriod
#define timeEndPeriod vlrp_timeEndPeriod
#define PlatformLiveObjectCount vlrp_PlatformLiveObjectCount
#define PlatformTimerPeriodsHeld vlrp_PlatformTimerPeriodsHeld
#define PlatformTrimMemory vlrp_PlatformTrimMemory
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t BOOL;
typedef uint32_t UINT;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef uint32_t COLORREF;
typedef size_t SIZE_T;

typedef uint32_t HDC;
typedef uint32_t HGDIOBJ;
typedef uint32_t HBITMAP;

/* A global memory block's handle is its address (fixed blocks only). */
typedef void *HGLOBAL;

typedef struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;

typedef struct BITMAP {
    int32_t bmType;
    int32_t bmWidth;
    int32_t bmHeight;
    int32_t bmWidthBytes;
    uint16_t bmPlanes;
    uint16_t bmBitsPixel;
    void *bmBits; /* always null: no bitmap exposes its storage */
} BITMAP;

/* The 40-byte header of a device-independent bitmap, standard field order. */
#pragma pack(push, 2)
typedef struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight; /* negative: the first row in memory is the top row */
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;
#pragma pack(pop)

typedef struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RGBQUAD;

typedef struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO;

#define SRCCOPY ((DWORD)0x00CC0020)
#define OBJ_BITMAP 7
#define BI_RGB 0u
#define DIB_RGB_COLORS 0u
#define CLR_INVALID ((COLORREF)0xFFFFFFFFu)
#define GMEM_FIXED 0x0000u
#define GMEM_ZEROINIT 0x0040u
#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u

#define RGB(r, g, b) \
    ((COLORREF)(((BYTE)(r)) | ((COLORREF)((BYTE)(g)) << 8) | ((COLORREF)((BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)((c)&0xFF))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFF))

/* ---- Surfaces and bitmaps ------------------------------------------- */

/* A memory surface.  hdc 0 means "compatible with the screen"; otherwise it
 * must be a live surface.  A new surface has a shared 1 x 1 stock bitmap
 * selected, which drawing never changes; its record says one bit a pixel,
 * as the system's monochrome stock bitmap's does. */
VELORIN_PLATFORM_API HDC vlrp_CreateCompatibleDC(HDC hdc);

/* A bitmap of width x height pixels, cleared to 0.  A zero size gives a
 * 1 x 1 bitmap; a negative size, an invalid hdc, a size whose byte count
 * overflows (including a row of more than INT32_MAX bytes, which
 * BITMAP::bmWidthBytes could not report) or a failed allocation fails
 * with 0. */
VELORIN_PLATFORM_API HBITMAP vlrp_CreateCompatibleBitmap(HDC hdc, int32_t width, int32_t height);

/* Selects a bitmap into a surface and returns the bitmap it replaces, or 0
 * on failure (bad handle, or the bitmap is selected into another surface). */
VELORIN_PLATFORM_API HGDIOBJ vlrp_SelectObject(HDC hdc, HGDIOBJ obj);

/* The bitmap selected into a surface (type OBJ_BITMAP), or 0. */
VELORIN_PLATFORM_API HGDIOBJ vlrp_GetCurrentObject(HDC hdc, UINT type);

/* Fills a BITMAP record for a bitmap.  With out null, answers the record's
 * size; with a buffer smaller than the record, fails with 0. */
VELORIN_PLATFORM_API int32_t vlrp_GetObjectA(HGDIOBJ obj, int32_t cbBuffer, void *out);

/* Deletes a bitmap.  A bitmap that is selected into a surface is not
 * deleted (0).  Deleting the stock bitmap succeeds and does nothing. */
VELORIN_PLATFORM_API BOOL vlrp_DeleteObject(HGDIOBJ obj);

/* Deletes a surface; the bitmap selected into it becomes free again. */
VELORIN_PLATFORM_API BOOL vlrp_DeleteDC(HDC hdc);

/* SRCCOPY only.  Copies are clipped to both bitmaps; overlapping source
 * and destination areas of one bitmap copy as if through a temporary.
 * A negative cx or cy fails (0); a zero one succeeds and draws nothing.
 * Drawing into a surface holding the stock bitmap succeeds and changes
 * nothing. */
VELORIN_PLATFORM_API BOOL vlrp_BitBlt(HDC hdcDest, int32_t x, int32_t y, int32_t cx, int32_t cy,
                                      HDC hdcSrc, int32_t x1, int32_t y1, DWORD rop);

/* SRCCOPY only.  Each destination pixel takes the source pixel its position
 * maps to (pixel replication when enlarging, dropped pixels when reducing);
 * a rectangle with a negative extent runs back from its origin, which it
 * keeps (origin 5, width -6 covers columns 0 to 5), and extents of
 * different signs mirror.  Clipped to both bitmaps: destination pixels
 * outside the destination are skipped, and one whose source pixel is
 * outside the source is left unchanged.  A zero extent, destination or
 * source, draws nothing and answers 1.  As with BitBlt, the stock bitmap is
 * never changed (answer 1). */
VELORIN_PLATFORM_API BOOL vlrp_StretchBlt(HDC hdcDest, int32_t xDest, int32_t yDest, int32_t wDest,
                                          int32_t hDest, HDC hdcSrc, int32_t xSrc, int32_t ySrc,
                                          int32_t wSrc, int32_t hSrc, DWORD rop);

/* Colour value at a point, or CLR_INVALID outside the bitmap. */
VELORIN_PLATFORM_API COLORREF vlrp_GetPixel(HDC hdc, int32_t x, int32_t y);

/* Stores a colour value at a point (fourth byte 0); outside the bitmap, or
 * when the stock bitmap is selected, it does nothing and answers 0. */
VELORIN_PLATFORM_API BOOL vlrp_SetPixelV(HDC hdc, int32_t x, int32_t y, COLORREF color);

/* Copies rows of a bitmap into 32-bit uncompressed rows described by bmi.
 * The rows' memory order is top-down when biHeight is negative and
 * bottom-up otherwise; bits receives memory rows start .. start + cLines - 1
 * of the |biHeight| rows, each biWidth pixels long.  Rows and columns that
 * lie outside the bitmap are skipped.  Answers the number of rows copied,
 * 0 on failure; caller memory for rows that are skipped is left as it was.
 * The format must be biSize >= 40, one plane, 32 bits, BI_RGB, biWidth > 0,
 * biHeight != 0; usage is ignored (32-bit rows have no colour table).
 * With bits null, only biSize >= 40 is needed: fills the header with the
 * bitmap's size and format (biHeight negative if the caller's was negative,
 * positive otherwise; biSizeImage 0 when the size exceeds 32 bits; the
 * resolution and colour-count fields 0, since bitmaps have neither) and
 * answers 1. */
VELORIN_PLATFORM_API int32_t vlrp_GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines,
                                            void *bits, BITMAPINFO *bmi, UINT usage);

/* The reverse of GetDIBits: rows described by bmi into the bitmap.  The
 * stock bitmap refuses writes (0).  hdc is not used (the system uses it only
 * for palette colours, which 32-bit rows do not have) and may be anything. */
VELORIN_PLATFORM_API int32_t vlrp_SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines,
                                            const void *bits, const BITMAPINFO *bmi, UINT usage);

/* ---- Rectangles ------------------------------------------------------ */

/* Non-zero when a and b overlap; dst gets the overlap, or all zeros. */
VELORIN_PLATFORM_API BOOL vlrp_IntersectRect(RECT *dst, const RECT *a, const RECT *b);

/* ---- Global memory --------------------------------------------------- */

/* GMEM_FIXED (optionally with GMEM_ZEROINIT): the handle is the address.
 * 0 bytes or a failed allocation answers null. */
VELORIN_PLATFORM_API HGLOBAL vlrp_GlobalAlloc(UINT flags, SIZE_T bytes);

/* Null on success; a block this layer did not hand out is refused and
 * returned unchanged. */
VELORIN_PLATFORM_API HGLOBAL vlrp_GlobalFree(HGLOBAL block);

/* ---- Multimedia timer ------------------------------------------------ */

/* Milliseconds from a monotonic clock, wrapping at 2^32. */
VELORIN_PLATFORM_API DWORD vlrp_timeGetTime(void);

/* Requests a timer resolution; answers TIMERR_NOERROR, or TIMERR_NOCANDO
 * for a period of 0 (begin) or a period that was never requested (end). */
VELORIN_PLATFORM_API UINT vlrp_timeBeginPeriod(UINT periodMs);
VELORIN_PLATFORM_API UINT vlrp_timeEndPeriod(UINT periodMs);

/* ---- Diagnostics (this layer's own) ---------------------------------- */

/* Surfaces, bitmaps and global memory blocks alive now (stock objects are
 * not counted), so that a caller can show an operation left nothing behind.
 * An object deleted while another thread is still using it is counted until
 * that use ends. */
VELORIN_PLATFORM_API uint32_t vlrp_PlatformLiveObjectCount(void);

/* Timer periods requested and not yet released. */
VELORIN_PLATFORM_API uint32_t vlrp_PlatformTimerPeriodsHeld(void);

/* Returns the freed pixel and block memory kept for reuse (see the
 * conventions above) to the system; answers the number of bytes released.
 * Such memory is never counted by PlatformLiveObjectCount. */
VELORIN_PLATFORM_API SIZE_T vlrp_PlatformTrimMemory(void);

/* ---- Conveniences (this layer's own) ----------------------------------- */

/* The header of 32-bit uncompressed rows, top row first, as every caller of
 * GetDIBits / SetDIBits in this project describes its memory.  biSizeImage
 * is 0 when the byte count does not fit 32 bits. */
static inline BITMAPINFO PlatformTopDownRows(int32_t width, int32_t height)
{
    BITMAPINFO info;
    const uint64_t bytes =
        (uint64_t)(width > 0 ? width : 0) * (uint64_t)(height > 0 ? height : 0) * 4u;
    info.bmiHeader.biSize = (uint32_t)sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = bytes <= 0xFFFFFFFFu ? (uint32_t)bytes : 0u;
    info.bmiHeader.biXPelsPerMeter = 0;
    info.bmiHeader.biYPelsPerMeter = 0;
    info.bmiHeader.biClrUsed = 0;
    info.bmiHeader.biClrImportant = 0;
    info.bmiColors[0].rgbBlue = info.bmiColors[0].rgbGreen = info.bmiColors[0].rgbRed = 0;
    info.bmiColors[0].rgbReserved = 0;
    return info;
}

#ifdef __cplusplus
}
#endif

#endif
