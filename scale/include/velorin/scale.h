/*
 * Velorin for plain memory: exact area averaging between two images held
 * as pixels in memory, with the same arithmetic as the surface entries.
 *
 * Every destination pixel becomes the mean of the source pixels it covers,
 * each weighted by the area of its overlap.  Reduction and enlargement work
 * on each axis independently.
 *
 * vlrScaleImage takes 8-bit channels averaged on their own and rounded
 * down, with overlaps measured in 1/256 of a destination pixel along each
 * axis; for 4-byte pixels with VLR_FOURTH_ZERO the result is bit for bit
 * what vlrStretchBltFast gives on the same pixels.  vlrScale takes 8- and
 * 16-bit and float channels, alpha, the sRGB transfer and rounding to
 * nearest, and by default true area weights: the exact mean, rounded once
 * (vlrOptions.precision chooses the 1/256 rule instead); the streaming
 * scaler (vlrStream*) gives the same bytes with the source handed over a
 * few rows at a time, and vlrScaleRegion any rectangle of vlrScale's
 * result from the window of the source it needs (vlrRegionSource).
 *
 * The calls are safe from many threads at once (a stream is one caller's
 * at a time).  When a call fails, nothing is written to the destination.
 * The only state kept between calls is the set of threads that help them:
 * on Linux the library's own, started by the first call that wants them,
 * kept waiting for later calls and never ended (a child after fork() starts
 * its own); on Windows the system's thread pool.
 *
 * Working memory.  Beyond the two images, vlrScaleImage allocates at most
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
 * of it is had before the first destination pixel is written.  vlrScale
 * keeps a strip of sums a thread plus a table along each axis (about 12
 * bytes a source column and a source row).  A stream keeps one row of sums,
 * one destination row and the table along the columns, and works the rows'
 * overlaps out as they come: nothing it holds grows with the image height.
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
    VLR_NULL_POINTER = 1,  /* a pointer the call needs is null (see each call) */
    VLR_BAD_EXTENT = 2,    /* a width or height is 0 or less */
    VLR_BAD_STRIDE = 3,    /* a stride is negative or smaller than its row's bytes */
    VLR_OVERLAP = 4,       /* source and destination memory overlap */
    VLR_SIZE_OVERFLOW = 5, /* an image's byte count does not fit in memory */
    VLR_OUT_OF_MEMORY = 6, /* working memory could not be had */
    VLR_BAD_LAYOUT = 7,    /* an unknown layout, channel type or option value */
    VLR_UNSUPPORTED = 8,   /* known values that do not go together */
    VLR_STOPPED = 9,       /* a row sink asked the streaming scaler to stop */
    VLR_BAD_STATE = 10,    /* a streaming call out of order (more rows than the height) */
    VLR_BAD_REGION = 11,   /* a region outside its whole image, a source window that
                            * does not cover what the region needs, or an image whose
                            * size is not its rectangle's */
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

/* ---- Every channel type, alpha and linear light ---------------------- */

/* The type of one channel.  Integers are averaged exactly; floats in double
 * precision in a fixed order (see vlrScale). */
typedef enum vlrChannelType {
    VLR_UINT8 = 0,
    VLR_UINT16 = 1, /* native byte order */
    VLR_FLOAT32 = 2,
    VLR_CHANNEL_RANGE_MIN_ = -2147483647 - 1,
    VLR_CHANNEL_RANGE_MAX_ = 2147483647
} vlrChannelType;

/* The channels of one pixel.  The order of the colour channels is the
 * caller's (RGB and BGR are the same layout); alpha is always last. */
typedef enum vlrLayout {
    VLR_GREY = 1,       /* one channel */
    VLR_GREY_ALPHA = 2, /* grey, alpha */
    VLR_RGB = 3,        /* three colour channels */
    VLR_RGBA = 4,       /* three colour channels, alpha */
    VLR_RGBX = 5,       /* three colour channels and a fourth byte written 0
                         * (8-bit only; the surface entries' pixels) */
    VLR_LAYOUT_RANGE_MIN_ = -2147483647 - 1,
    VLR_LAYOUT_RANGE_MAX_ = 2147483647
} vlrLayout;

/* How alpha takes part (layouts with alpha only). */
typedef enum vlrAlphaRule {
    VLR_ALPHA_STRAIGHT = 0,      /* every channel averaged on its own */
    VLR_ALPHA_PREMULTIPLIED = 1, /* the colour is already multiplied by alpha:
                                  * averaged on its own, which is right for it */
    VLR_ALPHA_WEIGHTED = 2,      /* colour weighted by alpha:
                                  * sum(c * a * w) / sum(a * w); 0 where the
                                  * cell's alpha sum is 0 */
    VLR_ALPHA_RANGE_MIN_ = -2147483647 - 1,
    VLR_ALPHA_RANGE_MAX_ = 2147483647
} vlrAlphaRule;

/* What the stored colour values mean. */
typedef enum vlrTransfer {
    VLR_TRANSFER_LINEAR = 0, /* averaged as stored */
    VLR_TRANSFER_SRGB = 1,   /* sRGB-encoded: decoded to linear light, averaged,
                              * encoded again (8- and 16-bit channels; alpha is
                              * never transformed) */
    VLR_TRANSFER_RANGE_MIN_ = -2147483647 - 1,
    VLR_TRANSFER_RANGE_MAX_ = 2147483647
} vlrTransfer;

/* How an exact mean becomes a stored integer value. */
typedef enum vlrRounding {
    VLR_ROUND_DOWN = 0,    /* the largest value not above the mean (the surface
                            * entries' rule, and vlrScaleImage's) */
    VLR_ROUND_NEAREST = 1, /* the nearest value, halves up */
    VLR_ROUNDING_RANGE_MIN_ = -2147483647 - 1,
    VLR_ROUNDING_RANGE_MAX_ = 2147483647
} vlrRounding;

/* How the overlaps of source and destination pixels are measured. */
typedef enum vlrPrecision {
    VLR_PRECISION_EXACT = 0,    /* true area weights, the mean rounded once
                                 * (see vlrScale) */
    VLR_PRECISION_FIXED256 = 1, /* overlaps in 1/256 of a destination pixel
                                 * along each axis: the surface entries' and
                                 * vlrScaleImage's rule, up to about a level
                                 * off the true mean on uneven ratios */
    VLR_PRECISION_RANGE_MIN_ = -2147483647 - 1,
    VLR_PRECISION_RANGE_MAX_ = 2147483647
} vlrPrecision;

/* One image in memory: its first (top) row, the bytes from one row's start
 * to the next's, its size in pixels and its pixel format.  Fields of the
 * enumeration types are plain int32_t so that a struct from any caller is
 * read as integers. */
typedef struct vlrImage {
    void *pixels;     /* for a source, only read */
    ptrdiff_t stride; /* bytes; at least width * bytes a pixel */
    int32_t width;
    int32_t height;
    int32_t channelType; /* a vlrChannelType */
    int32_t layout;      /* a vlrLayout */
} vlrImage;

/* Options of vlrScale and vlrStreamCreate.  `size` is sizeof(vlrOptions) as
 * the caller was compiled, so that fields can be added at the end: fields a
 * caller's struct does not reach take their defaults, and fields added later
 * have 0 as their default.  A caller's struct larger than this library's
 * is taken when the bytes this library does not know are all 0 (a newer
 * option left at its default), and refused otherwise, so that an option
 * this library cannot honour is never ignored.  VLR_OPTIONS_INIT gives the
 * defaults. */
typedef struct vlrOptions {
    size_t size;
    int32_t alpha;    /* a vlrAlphaRule; default VLR_ALPHA_STRAIGHT */
    int32_t transfer; /* a vlrTransfer; default VLR_TRANSFER_LINEAR */
    int32_t rounding; /* a vlrRounding; default VLR_ROUND_DOWN (floats: ignored) */
    int32_t threads;  /* as for vlrScaleImage; default 0 */
    /* Added after the first version: a caller's struct that ends before it
     * (size 24 on 64-bit systems) gets the default. */
    int32_t precision; /* a vlrPrecision; default VLR_PRECISION_EXACT */
} vlrOptions;

#define VLR_OPTIONS_INIT                                                                \
    {                                                                                   \
        sizeof(vlrOptions), VLR_ALPHA_STRAIGHT, VLR_TRANSFER_LINEAR, VLR_ROUND_DOWN, 0, \
            VLR_PRECISION_EXACT                                                         \
    }

/*
 * Scales the whole source image onto the whole destination image.  Both
 * have the same channel type and layout.  options may be null (defaults).
 * Pointers and strides need no alignment, for any channel type.
 *
 * Precision (options->precision).  VLR_PRECISION_EXACT, the default, gives
 * the true area mean: along an axis of Ws source and Wd destination pixels,
 * destination pixel d covers [d * Ws, (d + 1) * Ws) and source pixel s
 * covers [s * Wd, (s + 1) * Wd), in units of 1/Wd of a source pixel; their
 * overlaps are whole numbers (reduced by gcd(Ws, Wd)), so each source pixel
 * weighs exactly the real area it shares with the destination pixel
 * (wx * wy), and a cell's weights add up to T = (Ws / gcd) * (Hs / gcd of
 * the heights).  Integer channels sum w * v exactly and divide once by T,
 * rounded by the rounding rule: with VLR_ROUND_NEAREST the result is the
 * correctly rounded mean (halves up), never more than 0.5 from it; with
 * VLR_ROUND_DOWN it is the exact floor of the mean.  The sums stay in 64
 * bits, and take 128 where they must, so every size that fits an int32_t
 * is exact; 64 bits suffice while T stays below
 *     8-bit:  2^54 as stored, 2^47 weighted, 2^46 sRGB, 2^39 weighted sRGB;
 *     16-bit: 2^46 as stored, 2^38 sRGB, 2^31 weighted, 2^23 weighted sRGB
 * (T is at most the source's pixel count; 40000 -> 39999 on both axes is
 * T = 1.6e9).  VLR_PRECISION_FIXED256 measures the overlaps in 1/256 of a
 * destination pixel a side instead (weights adding up to 65536 a cell), the
 * rule of vlrScaleImage and the surface entries, which keep it: up to
 * about a level off the true mean where the sizes' ratio is not whole, and
 * then exact in that rule's own weights (sums below 2^56, one rounding).
 * For whole ratios the two give the same bytes.
 *
 * sRGB: each 8-bit code c decodes through a table to the 16-bit linear
 * value round(65535 * decode(c / 255)), each 16-bit code to the 24-bit
 * value round(16777215 * decode(c / 65535)), decode being the sRGB curve.
 * The exact (weighted) mean of those linear integers is encoded back to the code whose sRGB value
 * is nearest to it (ties up; the boundary between two codes is the linear value of their midpoint,
 * taken up to the next 1/65536 of a linear unit), or with VLR_ROUND_DOWN to the largest code whose
 * linear value is not above it.  The linear values are wide enough that every code survives
 * decoding and encoding unchanged: a flat image stays flat.  The tables
 * are built once, on first use, exactly from the curve.
 *
 * Alpha weighting: colour = sum(c * a * w) / sum(a * w) with c the stored
 * value (sRGB: its linear value), rounded by the rule; 0 where the cell's
 * alpha sum is 0.  Alpha itself is averaged as stored, under every rule.
 *
 * Float channels take the same overlaps as weights (exact: the whole
 * numbers wx * wy, divided once by double(T); 1/256: ox / 256, oy / 256)
 * and sum in double, in one fixed order: for each destination row, down
 * its source rows for each source column, then across those columns for
 * each cell, each in increasing index and starting from +0; the result is
 * rounded to float once (weighted colour: the double quotient C / A).  With
 * exact weights and n rows, m columns in a cell, the double result is
 * within about (n + m + 4) * 2^-53 * sum(w * |v|) / T of the true mean
 * before that rounding to float.  The rounding option does not apply.  Every route and thread count
 * gives the same bits.  A zero weight adds nothing; NaN or an infinity with a non-zero weight makes
 * the cell what IEEE arithmetic makes of the sum (NaN for NaN or opposite infinities, else the
 * infinity).
 *
 * Checked in this order, source before destination within each, the first
 * failure returned, nothing written on failure:
 *   1. VLR_NULL_POINTER   src, dst or either pixels pointer is null;
 *   2. VLR_BAD_EXTENT     a width or height is 0 or less;
 *   3. VLR_BAD_LAYOUT     an unknown channel type or layout, the two images'
 *                         differing, an options size below that of the
 *                         first field set (sizeof(vlrOptions) of this
 *                         header) or above 4096, an unknown option value,
 *                         or a byte set past the options this library
 *                         knows;
 *   4. VLR_UNSUPPORTED    known values that do not go together: VLR_RGBX
 *                         other than 8-bit; an alpha rule other than
 *                         straight on a layout without alpha; the sRGB
 *                         transfer on floats or with premultiplied alpha;
 *   5. VLR_BAD_STRIDE, 6. VLR_SIZE_OVERFLOW, 7. VLR_OVERLAP as for
 *                         vlrScaleImage, with the pixel's bytes (channels
 *                         times 1, 2 or 4) for bytesPerPixel;
 *   8. VLR_OUT_OF_MEMORY  while working.
 */
VLR_SCALE_API vlrStatus vlrScale(const vlrImage *src, const vlrImage *dst,
                                 const vlrOptions *options) VLR_SCALE_NOEXCEPT;

/* ---- Regions of a whole-image mapping -------------------------------- */

/* A rectangle of pixels: its top-left pixel and its size. */
typedef struct vlrRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} vlrRect;

/*
 * The source window a destination region needs.  For the mapping of a whole
 * srcWidth x srcHeight source onto a whole dstWidth x dstHeight destination
 * (vlrScale's), sets *window to the smallest rectangle of the source that
 * holds every source pixel with a non-zero weight in any cell of *region,
 * under options->precision (the other options do not change it; options may
 * be null).  Along each axis the window is the run of source pixels from the
 * region's first cell's first such pixel to its last cell's last one, so
 * the windows of regions that tile the destination overlap by at most the
 * one source pixel that straddles each cut.  Nothing is allocated.
 *
 * Checked in this order, the first failure returned, *window written only
 * on success:
 *   1. VLR_NULL_POINTER   region or window is null;
 *   2. VLR_BAD_EXTENT     a whole width or height, or the region's, is 0
 *                         or less;
 *   3. VLR_BAD_LAYOUT     options as for vlrScale;
 *   4. VLR_BAD_REGION     the region is not inside the destination.
 */
VLR_SCALE_API vlrStatus vlrRegionSource(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                        int32_t dstHeight, const vlrRect *region,
                                        const vlrOptions *options,
                                        vlrRect *window) VLR_SCALE_NOEXCEPT;

/*
 * Scales one region of a whole-image mapping from a window of its source.
 * Of the mapping of a whole srcWidth x srcHeight source onto a whole
 * dstWidth x dstHeight destination, computes the cells *region into dst,
 * whose size is the region's, from src, which holds the source pixels
 * *window (src's size is the window's; src->pixels is the window's top-left
 * pixel).  Any window inside the source that covers vlrRegionSource's
 * answer for the region will do; its pixels outside that answer do not
 * change the result.  The bytes written are those of the same rectangle of
 * vlrScale's result for the whole images, with the same format and
 * options, whatever the window and threads: the weights are the whole
 * mapping's, never the window's own.  So regions that tile the
 * destination, each scaled on its own (on other threads, processes or
 * machines), make up the whole result exactly.  Formats, options, threads
 * and working memory as vlrScale (the tables cover the region's cells
 * only).
 *
 * Checked in this order, source before destination within each, the first
 * failure returned, nothing written on failure:
 *   1. VLR_NULL_POINTER   src, dst, either pixels pointer, window or region
 *                         is null;
 *   2. VLR_BAD_EXTENT     a width or height is 0 or less: the images', the
 *                         whole mapping's, the window's or the region's;
 *   3. VLR_BAD_LAYOUT, 4. VLR_UNSUPPORTED as for vlrScale;
 *   5. VLR_BAD_REGION     the window is not inside the source or the region
 *                         not inside the destination, src's size is not the
 *                         window's or dst's not the region's, or the window
 *                         does not cover vlrRegionSource's answer;
 *   6. VLR_BAD_STRIDE, 7. VLR_SIZE_OVERFLOW, 8. VLR_OVERLAP as for vlrScale;
 *   9. VLR_OUT_OF_MEMORY  while working.
 */
VLR_SCALE_API vlrStatus vlrScaleRegion(const vlrImage *src, const vlrRect *window, int32_t srcWidth,
                                       int32_t srcHeight, const vlrImage *dst,
                                       const vlrRect *region, int32_t dstWidth, int32_t dstHeight,
                                       const vlrOptions *options) VLR_SCALE_NOEXCEPT;

/* ---- Streaming ------------------------------------------------------- */

/* Takes one finished destination row: y counts from 0, pixels is the row in
 * the stream's format, packed (width times the pixel's bytes; valid only
 * during the call).  Answers 0 to go on; anything else stops the stream,
 * and the push that was running answers VLR_STOPPED.  A sink must return:
 * it may not unwind through the library (longjmp, C++ exceptions). */
typedef int (*vlrRowSink)(void *context, int32_t y, const void *pixels);

typedef struct vlrStream vlrStream;

/*
 * A scaler that takes the source a few rows at a time, top to bottom, and
 * hands every destination row to sink as soon as the rows it covers have
 * been pushed.  It holds one row of sums over the source width (the
 * destination row still open across the last boundary pushed) and one
 * destination row, plus tables along each axis; never a whole image.  The
 * rows it gives are byte for byte those of vlrScale with the same format
 * and options.  It works on the calling thread; options->threads is not
 * used.
 *
 * Checks as vlrScale (the sizes and format in place of images; sink or out
 * null is VLR_NULL_POINTER; VLR_SIZE_OVERFLOW when a row's bytes do not fit
 * in ptrdiff_t).  *out is set to the stream, or to null on failure.
 */
VLR_SCALE_API vlrStatus vlrStreamCreate(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                        int32_t dstHeight, int32_t channelType, int32_t layout,
                                        const vlrOptions *options, vlrRowSink sink, void *context,
                                        vlrStream **out) VLR_SCALE_NOEXCEPT;

/* Pushes the next `count` source rows, `stride` bytes apart, and hands
 * every destination row they finish to the sink.  Checked in this order,
 * before any row is taken:
 *   1. VLR_NULL_POINTER   stream null, or rows null with count above 0;
 *   2. VLR_STOPPED        the sink stopped the stream before;
 *   3. VLR_BAD_EXTENT     count negative;
 *   4. VLR_BAD_STRIDE     stride negative or smaller than a row's bytes
 *                         (with count above 0);
 *   5. VLR_SIZE_OVERFLOW  the rows' span does not fit the address space;
 *   6. VLR_BAD_STATE      more rows than the source height in all.
 * Such a refusal takes no row and leaves the stream as it was.  While
 * working, VLR_STOPPED when the sink stops the stream: the rows up to the
 * one that finished the refused row are taken, and the stream takes no
 * more.  count 0 does nothing and answers VLR_OK. */
VLR_SCALE_API vlrStatus vlrStreamPush(vlrStream *stream, const void *rows, ptrdiff_t stride,
                                      int32_t count) VLR_SCALE_NOEXCEPT;

/* Source rows pushed so far, and destination rows handed to the sink. */
VLR_SCALE_API int32_t vlrStreamRowsPushed(const vlrStream *stream) VLR_SCALE_NOEXCEPT;
VLR_SCALE_API int32_t vlrStreamRowsDone(const vlrStream *stream) VLR_SCALE_NOEXCEPT;

/* Frees the stream; null does nothing. */
VLR_SCALE_API void vlrStreamDestroy(vlrStream *stream) VLR_SCALE_NOEXCEPT;

/* A short English text for a status, never null. */
VLR_SCALE_API const char *vlrStatusText(vlrStatus status) VLR_SCALE_NOEXCEPT;

/* The library's version as "major.minor.patch". */
VLR_SCALE_API const char *vlrScaleVersion(void) VLR_SCALE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
