/*
 * Velorin: exact area-averaging scaling between drawing surfaces.
 *
 * Every destination pixel becomes the mean of the source pixels it covers,
 * each weighted by the area of its overlap, measured in 1/256 of a
 * destination pixel along each axis and rounded down.  Lanes 0-2 of each
 * 32-bit pixel are averaged on their own; lane 3 is written as 0.
 *
 * Both scaling entries take the arguments of the platform's StretchBlt
 * without its raster operation: destination surface and rectangle, then
 * source surface and rectangle (origin and extent, in pixels).
 *
 *  - vlrStretchBlt draws through single-pixel reads and writes, and hands
 *    every rectangle whose width and height ratios are both whole numbers
 *    to the platform's StretchBlt, whose result it returns: same-size
 *    copies and whole enlargements, their mirror images (negative ratios)
 *    and zero destination extents (ratio 0).
 *  - vlrStretchBltFast copies both surfaces' bitmaps into memory, scales
 *    there and writes the destination bitmap back in one transfer.
 *
 * Source pixels outside the source bitmap count as white; destination
 * pixels outside the destination bitmap are not stored.  A zero source
 * extent draws nothing.  The library keeps no state and takes no locks.
 */
#ifndef VELORIN_VELORIN_H
#define VELORIN_VELORIN_H

#include <stdint.h>

/*
 * The drawing interface underneath: on Windows the system's own, where the
 * entries use its calling convention for libraries (WINAPI: on 32-bit the
 * callee removes the arguments) and the module-definition file made from
 * the export table names the exports; elsewhere our platform layer.
 *
 * VELORIN_CXX_ENTRY: the C++ entry is exported under the decorated name the
 * platform's own compiler gives it, which that compiler's callers link
 * against.  GCC for Windows decorates differently, so under it (and inside
 * the build) the entry has C linkage, and the MinGW import library binds
 * that plain name to the decorated export.
 */
#if defined(_WIN32)
#include <windows.h>
#define VELORIN_CALL WINAPI
#if defined(VELORIN_BUILDING)
#define VELORIN_API
#else
#define VELORIN_API __declspec(dllimport)
#endif
#if defined(VELORIN_BUILDING) || !defined(_MSC_VER)
#define VELORIN_CXX_ENTRY extern "C"
#else
#define VELORIN_CXX_ENTRY
#endif
#else
#include <velorin/platform.h>
#define VELORIN_CALL
#define VELORIN_CXX_ENTRY
#if defined(VELORIN_BUILDING)
#define VELORIN_API __attribute__((visibility("default")))
#else
#define VELORIN_API
#endif
#endif

#ifdef __cplusplus
#define VELORIN_NOEXCEPT noexcept
extern "C" {
#else
#define VELORIN_NOEXCEPT
#endif

/* Always 1. */
VELORIN_API int32_t VELORIN_CALL vlrGetVersion(void) VELORIN_NOEXCEPT;

/* Direct entry.  Answers StretchBlt's result on the whole-ratio path and 1
 * when it resampled. */
VELORIN_API int32_t VELORIN_CALL vlrStretchBlt(HDC hdcDest, int32_t xDest, int32_t yDest,
                                               int32_t wDest, int32_t hDest, HDC hdcSrc,
                                               int32_t xSrc, int32_t ySrc, int32_t wSrc,
                                               int32_t hSrc) VELORIN_NOEXCEPT;

/* Buffered entry.  Reports nothing; when a bitmap cannot be copied (no
 * bitmap, no memory) the destination is left as it was. */
VELORIN_API void VELORIN_CALL vlrStretchBltFast(HDC hdcDest, int32_t xDest, int32_t yDest,
                                                int32_t wDest, int32_t hDest, HDC hdcSrc,
                                                int32_t xSrc, int32_t ySrc, int32_t wSrc,
                                                int32_t hSrc) VELORIN_NOEXCEPT;

#ifdef __cplusplus
}

/* Inert: changes nothing.  Exported under its C++ name, which records its
 * argument list (surface, int, int, surface). */
VELORIN_CXX_ENTRY VELORIN_API void VELORIN_CALL vlrCreateMask(HDC hdcDest, int32_t x, int32_t y,
                                                              HDC hdcSrc) noexcept;
#endif

#endif
