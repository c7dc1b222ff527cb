/*
 * Velorin for plain memory: exact area averaging between two images held
 * as pixels in memory, with the same arithmetic as the surface entries.
 *
 * Every destination pixel becomes the mean of the source pixels it covers,
 * each weighted by the area of its overlap measured in 1/256 of a
 * destination pixel along each axis, rounded down.  Each 8-bit channel is
 * averaged on its own.  Reduction and enlargement work on each axis
 * independently.
 *
 * For 4-byte pixels with VLR_FOURTH_ZERO the result is bit for bit what
 * vlrStretchBltFast gives on the same pixels.
 *
 * No global state: the call is safe from many threads at once.  When a
 * call fails, nothing is written to the destination.
 *
 * Working memory.  Beyond the two images, a call allocates at most
 *
 *     4096 + T * (1024 + 72 * min(Ws, 32768) + 24 * min(Wd, 8192))
 *          + 16 * min(Ws, 32768) + 96 * min(Wd, 8192)   bytes,
 *
 * where Ws and Wd are the source's and the destination's widths in pixels
 * and T is the number of threads the call uses (at most `threads`, see
 * below); each helper thread also has its stack.  Rows wider than 32768
 * source or 8192 destination pixels are scaled a strip of columns at a
 * time, so the bound stops growing there, and it never depends on the
 * heights: at most 3,871,744 bytes at one thread, 6,428,672 at two.  All
 * of it is had before the first destination pixel is written.
 */
#ifndef VELORIN_SCALE_H
#define VELORIN_SCALE_H

#include <stddef.h>
#include <stdint.h>

#if defined(VELORIN_SCALE_BUILDING)
#define VLR_SCALE_API __attribute__((visibility("default")))
#else
#define VLR_SCALE_API
#endif

#ifdef __cplusplus
#define VLR_SCALE_NOEXCEPT noexcept
extern "C" {
#else
#define VLR_SCALE_NOEXCEPT
#endif

/*
 * The enumerations below are passed by value from C, where any int can
 * arrive; each declares INT32_MIN and INT32_MAX so that every int is one of
 * its values and no caller's integer is outside the type.  Unknown values
 * are refused with a status, never used.
 */
typedef enum vlrStatus {
    VLR_OK = 0,
    VLR_NULL_POINTER = 1,  /* a source or destination pointer is null */
    VLR_BAD_EXTENT = 2,    /* a width or height is 0 or less */
    VLR_BAD_STRIDE = 3,    /* a stride is negative or smaller than its row's bytes */
    VLR_OVERLAP = 4,       /* source and destination memory overlap */
    VLR_SIZE_OVERFLOW = 5, /* an image's byte count does not fit in memory */
    VLR_OUT_OF_MEMORY = 6, /* working memory could not be had */
    VLR_BAD_LAYOUT = 7,    /* bytes a pixel not 1, 3 or 4, or an unknown fourth-byte rule */
    VLR_STATUS_RANGE_MIN_ = -2147483647 - 1,
    VLR_STATUS_RANGE_MAX_ = 2147483647
} vlrStatus;

/* What the fourth byte of 4-byte pixels gets. */
typedef enum vlrFourthByte {
    VLR_FOURTH_ZERO = 0,    /* 0, as the surface entries write it */
    VLR_FOURTH_AVERAGE = 1, /* the same area average as the other three */
    VLR_FOURTH_RANGE_MIN_ = -2147483647 - 1,
    VLR_FOURTH_RANGE_MAX_ = 2147483647
} vlrFourthByte;

/*
 * Scales the whole source image onto the whole destination image.
 *
 * src, srcStride, srcWidth, srcHeight: the source's first byte (its top
 *     row), the bytes from one row's start to the next's (at least
 *     srcWidth * bytesPerPixel; negative strides are refused), and its size
 *     in pixels.  dst likewise.  Pointers and strides need no alignment.
 * bytesPerPixel: 1, 3 or 4, each byte one 8-bit channel.
 * fourth: for 4-byte pixels, what the fourth byte gets; ignored otherwise,
 *     but a value other than the two named ones is refused whatever
 *     bytesPerPixel is.
 * threads: how many threads may work on the call; 0 means as many as pay
 *     off (at most the processors available).  A negative count is taken
 *     as 0.  More threads than destination rows, or than 64, are not used.
 *     The result is the same for every count.
 *
 * The arguments are checked in this order, and the first failure is
 * returned:
 *   1. VLR_NULL_POINTER   src or dst is null;
 *   2. VLR_BAD_EXTENT     a width or height is 0 or less;
 *   3. VLR_BAD_LAYOUT     bytesPerPixel is not 1, 3 or 4, or fourth is
 *                         neither VLR_FOURTH_ZERO nor VLR_FOURTH_AVERAGE;
 *   4. VLR_BAD_STRIDE     a stride is negative or smaller than its row's
 *                         bytes (width * bytesPerPixel);
 *   5. VLR_SIZE_OVERFLOW  an image's span, stride * (height - 1) +
 *                         width * bytesPerPixel, exceeds PTRDIFF_MAX or
 *                         runs past the end of the address space;
 *   6. VLR_OVERLAP        the byte ranges the two images span meet (whole
 *                         ranges are compared, so images interleaved row by
 *                         row in one buffer count as overlapping);
 * and while working:
 *   7. VLR_OUT_OF_MEMORY  working memory could not be had.
 * Each class is checked for the source, then the destination.  On any
 * failure the destination is left as it was.
 */
VLR_SCALE_API vlrStatus vlrScaleImage(const void *src, ptrdiff_t srcStride, int32_t srcWidth,
                                      int32_t srcHeight, void *dst, ptrdiff_t dstStride,
                                      int32_t dstWidth, int32_t dstHeight, int32_t bytesPerPixel,
                                      vlrFourthByte fourth, int32_t threads) VLR_SCALE_NOEXCEPT;

/* A short English text for a status, never null. */
VLR_SCALE_API const char *vlrStatusText(vlrStatus status) VLR_SCALE_NOEXCEPT;

/* The library's version as "major.minor.patch". */
VLR_SCALE_API const char *vlrScaleVersion(void) VLR_SCALE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
