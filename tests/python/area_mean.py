"""The exact area mean of a region of a whole-image scaling, worked out here
from first principles and from a window of the source alone: the plain
reference the chunked results are held to.

Along an axis of S source pixels onto D cells, measured in units of
1/(S * D): source pixel i spans [i * D, (i + 1) * D), cell j spans
[j * S, (j + 1) * S), and the weight of i in j is the length they share.
A cell's sum of weight * value over the two axes, divided by S_x * S_y (the
cell's area in those units), is its exact mean.

The weights and the values are integers and every partial sum stays below
2**53 for the sizes used here (65535 * 40000 * 30000 < 2**53), so float64
matrix products add them exactly and fast.
"""

import numpy as np


def axis_weights(source, cells, first, count):
    """The weights (count, window) of cells first..first+count-1, and the
    first source pixel of the window they read."""
    start = first * source // cells
    stop = -(-(first + count) * source // cells)
    cell_lo = (np.arange(first, first + count, dtype=np.int64) * source)[:, None]
    pixel_lo = (np.arange(start, stop, dtype=np.int64) * cells)[None, :]
    shared = np.minimum(cell_lo + source, pixel_lo + cells) - np.maximum(cell_lo, pixel_lo)
    return np.clip(shared, 0, None).astype(np.float64), int(start)


def window_of(source_size, size, region):
    """The source window (x, y, width, height) region (x, y, width, height)
    reads, worked out as axis_weights does."""
    (src_width, src_height), (width, height) = source_size, size
    x, y, w, h = region
    left, right = x * src_width // width, -(-(x + w) * src_width // width)
    top, bottom = y * src_height // height, -(-(y + h) * src_height // height)
    return left, top, right - left, bottom - top


def exact_sums(window_pixels, source_size, size, region):
    """The exact weighted sums (h, w[, C]) of region's cells, and the divisor
    that makes them means, from the pixels of window_of(...) for it."""
    (src_width, src_height), (width, height) = source_size, size
    x, y, w, h = region
    across, _ = axis_weights(src_width, width, x, w)
    down, _ = axis_weights(src_height, height, y, h)
    values = np.asarray(window_pixels, dtype=np.float64)
    if values.ndim == 2:
        sums = down @ values @ across.T
    else:
        sums = np.einsum("yr,rcn,xc->yxn", down, values, across, optimize=True)
    return sums, src_width * src_height


def exact_integers(window_pixels, source_size, size, region, rounding="nearest"):
    """The region's cells as integers: the exact mean rounded to the nearest
    value, halves up, or down."""
    sums, divisor = exact_sums(window_pixels, source_size, size, region)
    sums = sums.astype(np.int64)
    if rounding == "down":
        return sums // divisor
    return (2 * sums + divisor) // (2 * divisor)


def exact_means(window_pixels, source_size, size, region):
    """The region's cells as the unrounded exact means, in float64."""
    sums, divisor = exact_sums(window_pixels, source_size, size, region)
    return sums / divisor
