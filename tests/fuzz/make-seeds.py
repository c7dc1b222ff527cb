#!/usr/bin/python3
"""Writes the fuzz targets' seed inputs into corpus/<target>/.

Each seed is written from a readable description in the layout its target
reads (see the comment at the top of each <target>_fuzzer.cpp), so a seed
can be changed or added here and the files written anew:

    tests/fuzz/make-seeds.py

Inputs kept because they once failed live in regressions/<target>/ and are
never rewritten by this script; `make-seeds.py --regression TARGET NAME ...`
is how the hand-made ones there were written.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
INT_MIN, INT_MAX = -(2**31), 2**31 - 1
PTRDIFF_MAX = 2**63 - 1

# ---- scale_image -------------------------------------------------------

LAYOUT = {1: 0, 3: 1, 4: 2}
# Placements, as the target numbers them.
OWN, NULL, NEAR_END, SHARED, RELATIVE, LOW = range(6)


def image(width, height, pad=0, stride=None, place=OWN, arg=0):
    if stride is None:
        choice, raw = pad % 32, 0
    else:
        choice, raw = 0xF0, stride
    return struct.pack("<iiBqBI", width, height, choice, raw, place, arg & 0xFFFFFFFF)


def scale(src, dst, bpp=4, fourth=0, threads=1, shared=0, seed=1, status=0):
    layout = (LAYOUT[bpp], 0) if bpp in LAYOUT else (0xF0, bpp)
    rule = (fourth, 0) if fourth in (0, 1) else (0xF0, fourth)
    return (
        struct.pack("<BiBib", layout[0], layout[1], rule[0], rule[1], threads)
        + src
        + dst
        + struct.pack("<IQi", shared, seed, status)
    )


def span(width, height, bpp, pad=0):
    return (width * bpp + pad) * (height - 1) + width * bpp


SCALE = {
    "reduce-4-bytes": scale(image(5, 4), image(3, 2)),
    "enlarge-3-bytes-padded": scale(image(7, 5, pad=3), image(13, 9, pad=5, arg=3), bpp=3),
    "one-byte-pixel-widened": scale(image(1, 1), image(17, 3), bpp=1),
    "fourth-averaged-any-threads": scale(image(64, 2), image(31, 5), fourth=1, threads=0),
    "wide-rows": scale(image(300, 2), image(1000, 1), bpp=1, threads=2),
    "tall-halving": scale(image(8, 200), image(4, 100), threads=3),
    "whole-ratio": scale(image(6, 6, pad=1), image(18, 12, arg=1), bpp=3),
    "same-size-unaligned": scale(image(9, 7, arg=3), image(9, 7, pad=2, arg=5), bpp=4),
    "overlap-in-one-buffer": scale(
        image(4, 4, place=SHARED, arg=0), image(4, 4, place=SHARED, arg=20), shared=4096
    ),
    "adjacent-in-one-buffer": scale(
        image(4, 4, place=SHARED, arg=0),
        image(4, 4, place=RELATIVE, arg=span(4, 4, 4)),
        shared=4096,
    ),
    "null-source": scale(image(4, 4, place=NULL), image(4, 4)),
    "zero-extent": scale(image(0, 4), image(4, 4)),
    "bad-layout": scale(image(4, 4), image(4, 4), bpp=2),
    "short-stride": scale(image(4, 4, stride=15), image(4, 4)),
    "stride-overflows": scale(image(4, 4, stride=PTRDIFF_MAX), image(4, 4)),
    "near-the-end": scale(image(4, 4, place=NEAR_END, arg=8), image(4, 4)),
    "low-addresses-overlap": scale(image(4, 4, place=LOW, arg=16), image(4, 4, place=LOW, arg=32)),
    "negative-threads": scale(image(10, 3), image(7, 2), threads=-5),
    "status-text-known": scale(image(2, 2), image(3, 3), status=5),
}

# ---- scale_typed and scale_stream --------------------------------------

UINT8, UINT16, FLOAT32 = 0, 1, 2
GREY, GREY_ALPHA, RGB, RGBA, RGBX = 1, 2, 3, 4, 5
STRAIGHT, PREMULTIPLIED, WEIGHTED = 0, 1, 2
LINEAR, SRGB = 0, 1
DOWN, NEAREST = 0, 1
EXACT, FIXED256 = 0, 1
SAMPLE_BYTES = {UINT8: 1, UINT16: 2, FLOAT32: 4}
CHANNELS = {GREY: 1, GREY_ALPHA: 2, RGB: 3, RGBA: 4, RGBX: 4}
# Pixel styles (FillPixels): any bits, half edge values, only edge values, alpha mostly 0.
ANY, SOME_EDGE, EDGE, ALPHA_ZERO = range(4)
OPTIONS_SIZE = 32
FIRST_OPTIONS_SIZE = 24  # a caller's struct from before the precision field


def extent(value):
    if 0 <= value < 1024:
        return struct.pack("<Bi", 0, value)
    if 0 <= value < 65536:
        return struct.pack("<Bi", 0xC0, value)
    return struct.pack("<Bi", 0xF0, value)


def known(value, count):
    """A channel type or option field: one of `count` known values, else raw."""
    if 0 <= value < count:
        return struct.pack("<Bi", value, 0)
    return struct.pack("<Bi", 0xF0, value)


def layout_field(value):
    if GREY <= value <= RGBX:
        return struct.pack("<Bi", value - 1, 0)
    return struct.pack("<Bi", 0xF0, value)


def precision_choice(value):
    """The target's precision choice (the options' first byte >> 2)."""
    if value in (EXACT, FIXED256):
        return value
    unknown = [2, -1, INT_MIN, INT_MAX, 3, 256, -2, 0x10001]
    index = unknown.index(value)
    return next(c for c in range(48, 64) if c % len(unknown) == index)


def options(alpha=STRAIGHT, transfer=LINEAR, rounding=DOWN, threads=1, size=OPTIONS_SIZE,
            tail=(0, 0), null=False, precision=EXACT):
    if size == OPTIONS_SIZE:
        choice, raw = 0, 0
    elif FIRST_OPTIONS_SIZE <= size < OPTIONS_SIZE:
        choice, raw = 0xC0, size - FIRST_OPTIONS_SIZE
    elif OPTIONS_SIZE < size <= OPTIONS_SIZE + 64:
        choice, raw = 0xB0, size - OPTIONS_SIZE - 1
    elif 4088 <= size < 4104:
        choice, raw = 0xD0 + size - 4088, 0
    elif size < OPTIONS_SIZE:
        choice, raw = 0xE0, size
    else:
        choice, raw = 0xF0, size
    return (
        struct.pack("<BBQ", (0 if null else 1) | precision_choice(precision) << 2, choice, raw)
        + known(alpha, 3)
        + known(transfer, 2)
        + known(rounding, 2)
        + struct.pack("<bHB", threads, tail[0], tail[1])
    )


# Placements of scale_typed, as the target numbers them.
(T_OWN, T_NULL_PIXELS, T_NULL_IMAGE, T_NEAR_END, T_SHARED, T_RELATIVE, T_LOW,
 T_SAME) = range(8)


def typed_image(width, height, pad=0, stride=None, place=T_OWN, arg=0):
    if stride is None:
        choice, raw = pad % 32, 0
    else:
        choice, raw = 0xF0, stride
    return extent(width) + extent(height) + struct.pack("<BqBI", choice, raw, place,
                                                        arg & 0xFFFFFFFF)


def typed(src, dst, kind=UINT8, layout=RGBA, opts=None, dst_format=None, shared=0, seed=1,
          style=ANY):
    if opts is None:
        opts = options()
    if dst_format is None:
        dst_part = b"\x00" + known(0, 3) + layout_field(GREY)
    else:
        dst_part = b"\xf0" + known(dst_format[0], 3) + layout_field(dst_format[1])
    return (known(kind, 3) + layout_field(layout) + dst_part + opts + src + dst
            + struct.pack("<IQB", shared, seed, style))


def typed_span(width, height, kind, layout, pad=0):
    row = width * SAMPLE_BYTES[kind] * CHANNELS[layout]
    return (row + pad) * (height - 1) + row


I = typed_image
TYPED = {
    "uint8-rgba-reduce": typed(I(9, 7), I(4, 3)),
    "uint8-rgba-weighted-srgb-nearest": typed(
        I(7, 5, pad=3, arg=1), I(3, 4, arg=2), opts=options(WEIGHTED, SRGB, NEAREST),
        style=SOME_EDGE),
    "uint8-grey-alpha-weighted-alpha-zero": typed(
        I(11, 6), I(4, 5), layout=GREY_ALPHA, opts=options(WEIGHTED), style=ALPHA_ZERO),
    "uint8-rgbx-enlarge": typed(I(3, 2), I(10, 7, pad=2), layout=RGBX, opts=options(rounding=NEAREST)),
    "uint8-rgb-srgb-down": typed(I(5, 9), I(13, 4), layout=RGB, opts=options(transfer=SRGB)),
    "uint8-grey-nearest-wide-reduction": typed(
        I(33, 2), I(7, 9), layout=GREY, opts=options(rounding=NEAREST)),
    "uint16-rgba-weighted-srgb-nearest": typed(
        I(13, 11, arg=3), I(5, 6, pad=7, arg=9), kind=UINT16, opts=options(WEIGHTED, SRGB, NEAREST),
        style=SOME_EDGE),
    "uint16-grey-alpha-premultiplied": typed(
        I(6, 6), I(9, 2), kind=UINT16, layout=GREY_ALPHA, opts=options(PREMULTIPLIED, rounding=NEAREST)),
    "uint16-rgb-srgb-threads": typed(
        I(100, 90), I(51, 64), kind=UINT16, layout=RGB, opts=options(transfer=SRGB, threads=4)),
    "float-rgba-weighted-nonfinite": typed(
        I(8, 8, arg=1), I(3, 5, arg=2), kind=FLOAT32, opts=options(WEIGHTED), style=EDGE),
    "float-grey-enlarge-nonfinite": typed(
        I(4, 3), I(9, 11), kind=FLOAT32, layout=GREY, style=SOME_EDGE),
    "float-grey-alpha-weighted-alpha-zero": typed(
        I(10, 10), I(3, 3), kind=FLOAT32, layout=GREY_ALPHA, opts=options(WEIGHTED), style=ALPHA_ZERO),
    "float-rgba-one-cell-wider-than-a-strip": typed(
        I(33000, 1), I(1, 2), kind=FLOAT32, opts=options(threads=0)),
    "uint16-rgba-weighted-srgb-strips": typed(
        I(40000, 1), I(3, 1), kind=UINT16, opts=options(WEIGHTED, SRGB)),
    "tall-reduction-empty-footprints": typed(I(2, 2000), I(3, 2), kind=UINT16, layout=GREY),
    "options-null": typed(I(5, 5), I(3, 3), opts=options(null=True)),
    "uint8-rgb-fixed256-uneven": typed(
        I(211, 5), I(97, 3), layout=RGB, opts=options(rounding=NEAREST, precision=FIXED256)),
    "uint8-rgb-exact-co-prime": typed(
        I(97, 89), I(96, 88), layout=RGB, opts=options(rounding=NEAREST)),
    "uint16-rgba-weighted-srgb-exact-unequal": typed(
        I(509, 3), I(2, 251), kind=UINT16, opts=options(WEIGHTED, SRGB, NEAREST), style=SOME_EDGE),
    "options-older-size-exact": typed(I(7, 5), I(3, 2), opts=options(size=FIRST_OPTIONS_SIZE)),
    "precision-unknown": typed(I(4, 4), I(3, 3), opts=options(precision=2)),
    "precision-most-negative": typed(I(4, 4), I(3, 3), opts=options(precision=INT_MIN)),
    "options-larger-zero-tail": typed(I(5, 5), I(3, 3), opts=options(size=64)),
    "options-largest": typed(I(5, 5), I(3, 3), kind=UINT16, opts=options(size=4096)),
    # Refused calls, one for each check.
    "null-image": typed(I(4, 4, place=T_NULL_IMAGE), I(4, 4)),
    "null-pixels": typed(I(4, 4), I(4, 4, place=T_NULL_PIXELS)),
    "zero-extent": typed(I(4, 0), I(4, 4)),
    "negative-extent": typed(I(4, 4), I(-3, 4)),
    "unknown-channel-type": typed(I(4, 4), I(3, 3), kind=3),
    "unknown-layout": typed(I(4, 4), I(3, 3), layout=6),
    "formats-differ": typed(I(4, 4), I(3, 3), dst_format=(UINT16, RGBA)),
    "layouts-differ": typed(I(4, 4), I(3, 3), dst_format=(UINT8, RGBX)),
    "options-too-small": typed(I(4, 4), I(3, 3), opts=options(size=16)),
    "options-too-large": typed(I(4, 4), I(3, 3), opts=options(size=4097)),
    "options-huge-size": typed(I(4, 4), I(3, 3), opts=options(size=2**63)),
    "options-tail-set": typed(I(4, 4), I(3, 3), opts=options(size=40, tail=(5, 1))),
    "alpha-unknown": typed(I(4, 4), I(3, 3), opts=options(alpha=3)),
    "transfer-unknown": typed(I(4, 4), I(3, 3), opts=options(transfer=-1)),
    "rounding-unknown": typed(I(4, 4), I(3, 3), opts=options(rounding=2)),
    "rgbx-uint16": typed(I(4, 4), I(3, 3), kind=UINT16, layout=RGBX),
    "weighted-without-alpha": typed(I(4, 4), I(3, 3), layout=RGB, opts=options(WEIGHTED)),
    "srgb-float": typed(I(4, 4), I(3, 3), kind=FLOAT32, opts=options(transfer=SRGB)),
    "srgb-premultiplied": typed(I(4, 4), I(3, 3), opts=options(PREMULTIPLIED, SRGB)),
    "short-stride": typed(I(4, 4, stride=31), I(3, 3), kind=UINT16),
    "stride-overflows": typed(I(4, 4), I(3, 3, stride=PTRDIFF_MAX), kind=FLOAT32),
    "near-the-end": typed(I(4, 4, place=T_NEAR_END, arg=40), I(3, 3)),
    "low-addresses-overlap": typed(I(4, 4, place=T_LOW, arg=16), I(4, 4, place=T_LOW, arg=32)),
    "overlap-in-one-buffer": typed(
        I(4, 4, place=T_SHARED, arg=0), I(4, 4, place=T_SHARED, arg=60), kind=UINT16, shared=4096),
    "adjacent-in-one-buffer": typed(
        I(4, 4, place=T_SHARED, arg=0),
        I(4, 4, place=T_RELATIVE, arg=typed_span(4, 4, UINT16, RGBA)),
        kind=UINT16, shared=4096),
    "same-image-struct": typed(I(4, 4), I(4, 4, place=T_SAME), kind=FLOAT32),
}
del I

# Pushes of scale_stream: count choices and placements as the target numbers them.
NONE, ONE, REST, MORE, RAW, FEW = 0, 1, 2, 3, 4, 5
S_OWN, S_NULL, S_NEAR_END, S_LOW = 0, 2, 3, 4
NULL_SINK, NULL_OUT, NULL_STREAM_CALLS, DESTROY_EARLY = 1, 2, 4, 8


def push(count=ONE, raw=0, pad=0, stride=None, short=None, place=S_OWN, arg=0):
    if stride is not None:
        choice, raw_stride = 0xF0, stride
    elif short is not None:
        choice, raw_stride = 0xE0 + short, 0
    else:
        choice, raw_stride = pad % 32, 0
    return struct.pack("<BiBqBB", count, raw, choice, raw_stride, place, arg)


def stream(sw, sh, dw, dh, kind=UINT8, layout=RGBA, opts=None, flags=0, stop=None, answer=1,
           seed=1, style=ANY, pushes=()):
    if opts is None:
        opts = options()
    stop_choice, stop_row = (0, 0) if stop is None else (0x80, stop)
    return (
        extent(sw) + extent(sh) + extent(dw) + extent(dh) + known(kind, 3) + layout_field(layout)
        + opts + struct.pack("<BBiiQB", flags, stop_choice, stop_row, answer, seed, style)
        + b"".join(pushes)
    )


STREAM = {
    "uint8-rgba-reduce-chunks": stream(
        9, 7, 4, 3, pushes=[push(ONE), push(FEW, 1), push(NONE), push(REST, pad=5, arg=3)]),
    "uint16-grey-alpha-weighted-srgb-row-by-row": stream(
        5, 4, 11, 13, kind=UINT16, layout=GREY_ALPHA, opts=options(WEIGHTED, SRGB, NEAREST),
        style=SOME_EDGE, pushes=[push(ONE, arg=i) for i in range(4)]),
    "float-rgba-weighted-nonfinite": stream(
        12, 40, 5, 3, kind=FLOAT32, opts=options(WEIGHTED), style=EDGE,
        pushes=[push(FEW, 6, pad=1), push(FEW, 0), push(FEW, 13, pad=9)]),
    "uint8-rgb-srgb-enlarge": stream(
        6, 3, 17, 10, layout=RGB, opts=options(transfer=SRGB, rounding=NEAREST),
        pushes=[push(ONE), push(NONE), push(ONE), push(ONE)]),
    "uint8-grey-alpha-alpha-zero": stream(
        20, 9, 7, 4, layout=GREY_ALPHA, opts=options(WEIGHTED), style=ALPHA_ZERO,
        pushes=[push(FEW, 2), push(REST)]),
    "uint8-rgbx-nearest": stream(10, 10, 4, 7, layout=RGBX, opts=options(rounding=NEAREST)),
    "uint8-rgb-fixed256-uneven": stream(
        211, 7, 97, 3, layout=RGB, opts=options(rounding=NEAREST, precision=FIXED256),
        pushes=[push(FEW, 3), push(REST)]),
    "uint16-grey-exact-co-prime": stream(
        89, 97, 88, 96, kind=UINT16, layout=GREY, opts=options(rounding=NEAREST),
        pushes=[push(FEW, 9), push(REST)]),
    "precision-unknown": stream(4, 4, 3, 3, opts=options(precision=-1)),
    "tall-reduction-empty-footprints": stream(
        3, 1200, 2, 2, kind=UINT16, layout=GREY, pushes=[push(FEW, 15), push(REST)]),
    "stop-then-push": stream(
        8, 8, 5, 5, stop=2, answer=-1,
        pushes=[push(FEW, 4), push(ONE), push(NONE), push(RAW, -2), push(REST)]),
    "stop-at-the-last-row": stream(
        4, 9, 4, 3, kind=FLOAT32, layout=GREY, stop=2, answer=7, pushes=[push(REST)]),
    "stop-in-an-enlargement": stream(
        3, 3, 9, 9, kind=UINT16, layout=RGB, stop=4, pushes=[push(ONE), push(ONE), push(ONE)]),
    "bad-pushes": stream(
        7, 6, 3, 4,
        pushes=[
            push(ONE, place=S_NULL),
            push(NONE, place=S_NULL),
            push(RAW, -1),
            push(RAW, -2147483648),
            push(FEW, 2, short=0),
            push(FEW, 2, stride=-28),
            push(FEW, 2, stride=PTRDIFF_MAX),
            push(ONE, place=S_NEAR_END, arg=10),
            push(MORE, 0),
            push(MORE, 0, place=S_NEAR_END, arg=30),
            push(RAW, 2147483647, stride=2**40),
            push(RAW, 2147483647),
            push(ONE, place=S_LOW, arg=5),
            push(REST),
            push(ONE),
            push(NONE),
        ]),
    "destroy-early": stream(
        16, 16, 5, 5, kind=UINT16, flags=DESTROY_EARLY | NULL_STREAM_CALLS, pushes=[push(FEW, 6)]),
    "wide-rows": stream(
        30000, 2, 7, 3, kind=FLOAT32, layout=GREY_ALPHA, pushes=[push(ONE), push(ONE)]),
    # Refused streams.
    "null-sink": stream(4, 4, 3, 3, flags=NULL_SINK),
    "null-out": stream(4, 4, 3, 3, flags=NULL_OUT),
    "zero-extent": stream(4, 4, 0, 3),
    "negative-extent": stream(4, -1, 3, 3),
    "huge-extents": stream(2**31 - 1, 2**31 - 1, 2**31 - 1, 2**31 - 1, layout=9),
    "unknown-channel-type": stream(4, 4, 3, 3, kind=-1),
    "unknown-layout": stream(4, 4, 3, 3, layout=0),
    "options-tail-set": stream(4, 4, 3, 3, opts=options(size=33, tail=(0, 255))),
    "options-too-small": stream(4, 4, 3, 3, opts=options(size=8)),
    "rgbx-float": stream(4, 4, 3, 3, kind=FLOAT32, layout=RGBX),
    "weighted-grey": stream(4, 4, 3, 3, layout=GREY, opts=options(WEIGHTED)),
    "srgb-premultiplied": stream(4, 4, 3, 3, kind=UINT16, opts=options(PREMULTIPLIED, SRGB)),
}

# ---- surface_entries ---------------------------------------------------

(OWN_BITMAP, STOCK_ONLY, STALE, MADE_UP, BITMAP_HANDLE, NULL_HANDLE, WIDE, NEVER_WRITTEN,
 SHARED_PIXELS) = range(9)
FAST, DIRECT = 0, 1


def slot(kind, width=0, height=0, handle=0):
    return struct.pack("<BBBI", kind, width, height, handle)


def blt(entry, dst, src, rects):
    return struct.pack("<B8i", entry | (dst << 1) | (src << 3), *rects)


def surfaces(slots, calls, seed=7):
    return struct.pack("<Q", seed) + b"".join(slots) + b"".join(calls)


TWO_TENS = [slot(OWN_BITMAP, 10, 10), slot(OWN_BITMAP, 10, 10), slot(STOCK_ONLY)]
HUGE = 2000000000

SURFACES = {
    "reduce-both-entries": surfaces(
        TWO_TENS,
        [blt(FAST, 0, 1, (0, 0, 7, 6, 0, 0, 10, 10)), blt(DIRECT, 0, 1, (1, 2, 7, 6, 0, 0, 10, 9))],
    ),
    "enlarge-offset": surfaces(
        TWO_TENS,
        [blt(FAST, 1, 0, (-3, 2, 13, 17, 2, 1, 5, 6)), blt(DIRECT, 1, 0, (2, -3, 11, 9, 1, 1, 4, 4))],
    ),
    "whole-ratios-mirrored": surfaces(
        TWO_TENS,
        [blt(DIRECT, 0, 1, (9, 0, -10, 10, 0, 0, 5, 5)), blt(DIRECT, 0, 1, (0, 8, 4, 8, 3, 2, 2, -4))],
    ),
    "one-surface-both-sides": surfaces(
        TWO_TENS,
        [blt(DIRECT, 0, 0, (2, 1, 7, 7, 0, 0, 9, 8)), blt(FAST, 0, 0, (1, 1, 6, 5, 2, 3, 7, 6))],
    ),
    "huge-rectangles": surfaces(
        [slot(OWN_BITMAP, 8, 8), slot(OWN_BITMAP, 8, 8), slot(STOCK_ONLY)],
        [
            blt(FAST, 0, 1, (0, 0, 8, 8, 0, 0, HUGE, HUGE)),
            blt(DIRECT, 0, 1, (0, 0, HUGE + 1, HUGE + 1, 0, 0, 8, 8)),
            blt(FAST, 1, 0, (INT_MIN, 0, INT_MAX, 8, 0, INT_MIN, 5, INT_MAX)),
        ],
    ),
    "negative-source-extent": surfaces(
        TWO_TENS,
        [blt(FAST, 0, 1, (1, 1, 5, 5, 6, 6, -5, -5)), blt(DIRECT, 0, 1, (1, 1, 5, 4, 6, 6, -3, 5))],
    ),
    "bad-handles": surfaces(
        [slot(STALE), slot(OWN_BITMAP, 6, 5), slot(MADE_UP, handle=0x12345678)],
        [
            blt(FAST, 1, 0, (0, 0, 3, 3, 0, 0, 4, 4)),
            blt(DIRECT, 1, 0, (0, 0, 3, 3, 0, 0, 4, 4)),
            blt(FAST, 2, 1, (0, 0, 3, 3, 0, 0, 4, 4)),
            blt(DIRECT, 1, 2, (0, 0, 3, 3, 0, 0, 2, 2)),
        ],
    ),
    "bitmap-and-null-handles": surfaces(
        [slot(BITMAP_HANDLE, 4, 4), slot(OWN_BITMAP, 6, 5), slot(NULL_HANDLE)],
        [blt(DIRECT, 1, 0, (0, 0, 5, 5, 0, 0, 3, 3)), blt(FAST, 1, 2, (0, 0, 5, 5, 0, 0, 3, 3))],
    ),
    "stock-bitmap-only": surfaces(
        [slot(STOCK_ONLY), slot(OWN_BITMAP, 5, 5), slot(STOCK_ONLY)],
        [
            blt(FAST, 1, 0, (0, 0, 5, 5, 0, 0, 3, 3)),
            blt(DIRECT, 0, 1, (0, 0, 1, 1, 0, 0, 5, 5)),
            blt(FAST, 0, 0, (0, 0, 1, 1, 0, 0, 1, 1)),
        ],
    ),
    "wide-and-never-written": surfaces(
        [slot(WIDE, 40, 2), slot(NEVER_WRITTEN, 30, 3), slot(OWN_BITMAP, 0, 0)],
        [blt(FAST, 0, 1, (3, 0, 1200, 3, 0, 0, 30, 3)), blt(DIRECT, 1, 0, (0, 0, 29, 3, 5, 0, 1000, 3))],
    ),
    "shared-pixels": surfaces(
        [slot(SHARED_PIXELS, 7, 7), slot(OWN_BITMAP, 7, 7), slot(STOCK_ONLY)],
        [blt(FAST, 0, 1, (1, 1, 3, 3, 0, 0, 7, 7)), blt(DIRECT, 0, 0, (0, 0, 5, 6, 0, 0, 7, 7))],
    ),
    "beside-the-rows-negative-source-height": surfaces(
        TWO_TENS,
        [blt(FAST, 0, 1, (0, -9, 5, 5, 0, 0, 5, -5)), blt(DIRECT, 0, 1, (0, -9, 5, 5, 0, 0, 5, -5))],
    ),
    "zero-sizes": surfaces(
        [slot(OWN_BITMAP, 0, 0), slot(OWN_BITMAP, 1, 1), slot(OWN_BITMAP, 0, 3)],
        [blt(FAST, 0, 1, (0, 0, 1, 1, 0, 0, 0, 1)), blt(DIRECT, 2, 1, (0, 0, 0, 2, 0, 0, 1, 1))],
    ),
}

# ---- dib_rows ----------------------------------------------------------

SELECTED, UNSELECTED, NEVER, SHARED_BM, LARGE, STOCK, STALE_BM, MADE_UP_BM, SURFACE_AS_BM = range(9)
LIVE, STALE_DC, MADE_UP_DC, NULL_DC, BITMAP_AS_DC = range(5)
GET, SET, NULL_ROWS = 0, 1, 2


def header(width, height, size=40, planes=1, bits=32, compression=0, image_size=0, rest=(0, 0, 0, 0)):
    return struct.pack("<IiiHHIIiiII", size, width, height, planes, bits, compression, image_size,
                       *rest)


def rows(op, start, lines, hdr):
    return struct.pack("<BII", op, start & 0xFFFFFFFF, lines & 0xFFFFFFFF) + hdr


def dib(bitmap, calls, surface=LIVE, width=9, height=7, bitmap_handle=0, surface_handle=0, seed=3):
    return (
        struct.pack("<QBBBIBI", seed, bitmap, width, height, bitmap_handle, surface, surface_handle)
        + b"".join(calls)
    )


DIB = {
    "whole-top-down": dib(SELECTED, [rows(GET, 0, 7, header(9, -7)), rows(SET, 0, 7, header(9, -7))]),
    "bottom-up-part": dib(
        UNSELECTED, [rows(GET, 2, 3, header(9, 7)), rows(SET, 1, 4, header(9, 7))]
    ),
    "taller-and-wider-than-bitmap": dib(
        SELECTED, [rows(SET, 0, 12, header(14, 12)), rows(GET, 3, 40, header(5, -20))]
    ),
    "start-past-the-rows": dib(UNSELECTED, [rows(GET, 9, 3, header(9, -7)), rows(SET, 20, 1, header(9, 7))]),
    "header-only": dib(
        SELECTED,
        [
            rows(GET | NULL_ROWS, 0, 0, header(1, -1)),
            rows(GET | NULL_ROWS, 0, 0, header(0, 0)),
            rows(GET | NULL_ROWS, 0, 0, header(3, -2, size=124, rest=(2835, 2835, 16, 3))),
        ],
    ),
    "zero-width-is-one-by-one": dib(
        SELECTED, [rows(GET, 0, 5, header(1, -5)), rows(SET, 0, 1, header(1, 1))], width=0, height=5
    ),
    "never-written": dib(NEVER, [rows(GET, 0, 7, header(9, 7)), rows(SET, 2, 2, header(4, -7))]),
    "shared-pixels": dib(SHARED_BM, [rows(SET, 1, 2, header(9, -7)), rows(GET, 0, 7, header(9, 7))]),
    "large-reused-memory": dib(
        LARGE, [rows(GET, 0, 520, header(520, -520)), rows(SET, 100, 3, header(300, 520))]
    ),
    "stock-bitmap": dib(STOCK, [rows(GET, 0, 1, header(1, 1)), rows(SET, 0, 1, header(1, -1))]),
    "bad-handles": dib(STALE_BM, [rows(GET, 0, 7, header(9, -7))], surface=STALE_DC),
    "made-up-handles": dib(
        MADE_UP_BM, [rows(SET, 0, 1, header(9, -1))], surface=MADE_UP_DC, bitmap_handle=0x00020003,
        surface_handle=0x00010002,
    ),
    "swapped-kinds": dib(SURFACE_AS_BM, [rows(GET, 0, 1, header(2, 1))], surface=BITMAP_AS_DC),
    "bad-headers": dib(
        SELECTED,
        [
            rows(GET, 0, 7, header(9, -7, size=39)),
            rows(SET, 0, 7, header(9, -7, planes=2)),
            rows(GET, 0, 7, header(9, -7, bits=24)),
            rows(SET, 0, 7, header(9, -7, compression=3)),
        ],
    ),
    "huge-width-one-row": dib(
        SELECTED, [rows(GET, 6, 1, header(INT_MAX, 7)), rows(SET, 0, 1, header(2**30, -7))]
    ),
    "huge-line-count": dib(
        UNSELECTED, [rows(GET, 2**31, 2**32 - 1, header(9, INT_MIN)), rows(SET, 0, 2**32 - 1, header(9, -7))]
    ),
}

# ---- scale_region -------------------------------------------------------

WIDEN, SHORT = 0, 0xF0
NO_SPOIL, WIDER_SOURCE, TALLER_DESTINATION, REGION_PAST_EDGE = 0, 5, 6, 7


def region(sw, sh, dw, dh, rect, kind=UINT8, layout=RGBA, opts=None, sides=(0, 0, 0, 0),
           spoil=NO_SPOIL, pads=(0, 0), seed=1, style=ANY):
    """rect is the region (x, y, width, height), written so that the target
    reads it back as given."""
    if opts is None:
        opts = options()
    x, y, w, h = rect
    return (
        known(kind, 3) + layout_field(layout) + opts
        + struct.pack("<HHHH", sw - 1, sh - 1, dw - 1, dh - 1)
        + struct.pack("<HHHH", x, y, w - 1, h - 1)
        + struct.pack("<BBBB", *sides)
        + struct.pack("<BBBQB", spoil, pads[0], pads[1], seed, style)
    )


REGION = {
    "uint8-rgba-middle-of-a-reduction": region(23, 19, 10, 8, (3, 2, 4, 3)),
    "uint8-rgb-fixed256-uneven-widened": region(
        37, 29, 11, 13, (5, 0, 6, 13), layout=RGB, opts=options(precision=FIXED256),
        sides=(1, 2, 3, 1), pads=(5, 3)),
    "uint8-grey-area-kernel-halving": region(40, 30, 20, 15, (7, 3, 9, 11), layout=GREY),
    "uint16-rgba-weighted-srgb-coprime": region(
        97, 89, 96, 88, (40, 1, 33, 60), kind=UINT16, opts=options(WEIGHTED, SRGB, NEAREST),
        style=SOME_EDGE, pads=(9, 1)),
    "uint16-grey-alpha-enlarge": region(
        5, 4, 31, 27, (11, 9, 13, 15), kind=UINT16, layout=GREY_ALPHA,
        opts=options(WEIGHTED, threads=2), style=ALPHA_ZERO),
    "float-rgba-nonfinite-unequal": region(
        211, 3, 2, 199, (1, 50, 1, 100), kind=FLOAT32, style=EDGE, sides=(3, 0, 0, 3)),
    "float-grey-last-cell": region(64, 48, 17, 13, (16, 12, 1, 1), kind=FLOAT32, layout=GREY),
    "uint8-rgbx-whole-destination": region(
        9, 7, 4, 3, (0, 0, 4, 3), layout=RGBX, opts=options(rounding=NEAREST, threads=0)),
    "window-short-on-the-left": region(23, 19, 10, 8, (3, 2, 4, 3), sides=(SHORT, 0, 0, 0)),
    "window-short-at-the-bottom": region(
        23, 19, 10, 8, (3, 2, 4, 3), kind=UINT16, sides=(0, 0, 0, SHORT)),
    "source-image-wider-than-its-window": region(23, 19, 10, 8, (3, 2, 4, 3), spoil=WIDER_SOURCE),
    "destination-taller-than-its-region": region(
        23, 19, 10, 8, (3, 2, 4, 3), spoil=TALLER_DESTINATION),
    "region-past-the-right-edge": region(23, 19, 10, 8, (6, 2, 4, 3), spoil=REGION_PAST_EDGE),
    "unknown-precision": region(23, 19, 10, 8, (3, 2, 4, 3), opts=options(precision=2)),
    "unsupported-before-short-window": region(
        23, 19, 10, 8, (3, 2, 4, 3), layout=GREY, opts=options(PREMULTIPLIED),
        sides=(SHORT, SHORT, 0, 0)),
    "null-options": region(30, 30, 7, 7, (2, 2, 3, 3), opts=options(null=True)),
}

TARGETS = {
    "scale_image": SCALE,
    "surface_entries": SURFACES,
    "dib_rows": DIB,
    "scale_typed": TYPED,
    "scale_stream": STREAM,
    "scale_region": REGION,
}

# Hand-made regression inputs: the calls that were found to fail.
REGRESSIONS = {
    ("surface_entries", "beside-the-columns-negative-source-width"): surfaces(
        TWO_TENS,
        [blt(FAST, 0, 1, (20, 0, 5, 5, 0, 0, -5, 5)), blt(DIRECT, 0, 1, (20, 0, 5, 5, 0, 0, -5, 5))],
    ),
    ("surface_entries", "stock-surface-both-sides-extreme"): surfaces(
        [slot(STOCK_ONLY), slot(STOCK_ONLY), slot(STOCK_ONLY)],
        [blt(FAST, 0, 0, (INT_MAX, 0, INT_MAX, INT_MAX, INT_MIN, 0, INT_MIN, 1))],
    ),
    ("surface_entries", "stock-surface-both-sides-beside"): surfaces(
        [slot(STOCK_ONLY), slot(STOCK_ONLY), slot(STOCK_ONLY)],
        [blt(FAST, 0, 0, (5, 0, 3, 1, 0, 0, -1, 1))],
    ),
    ("scale_image", "fourth-rule-2"): scale(image(4, 4), image(3, 3), fourth=2),
    ("scale_image", "status-text-99"): scale(image(4, 4), image(3, 3), status=99),
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) >= 3 and argv[0] == "--regression":
        target = argv[1]
        for name in argv[2:]:
            write(os.path.join(HERE, "regressions", target, name), REGRESSIONS[(target, name)])
        return 0
    for target, seeds in TARGETS.items():
        for name, data in seeds.items():
            write(os.path.join(HERE, "corpus", target, name), data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
