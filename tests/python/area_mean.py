"""The exact area mean of a region of a whole-image scaling, worked out here
from first principles and from a window of the source alone: the plain
reference the chunked results are held to.

Along an axis of S source pixels onto D cells, measured in units of
1/(S * D): source pixel i spans [i * D, (i + 1) * D), cell j spans
[j * S, (j + 1) * S), and the weight of i in j is the length they share.
A cell's sum of weight * value over the two axes, divided by S_x * S_y (the
cell's area in those units), is its exact mean.

The weights and the values are integers, and every sum fits in int64 for
the sizes used here (65535 * 40000 * 30000 < 2**63), so the sums are exact.
"""

import numpy as np


def axis_weights(source, cells, first, count):
    """Cells first..first+count-1 of an axis: each cell's first source
    pixel, counted from the window's first (that of cell `first`), and the
    weights (count, most) of its run of source pixels from there, 0 past
    the run's end; and the window's first pixel."""
    cell_lo = np.arange(first, first + count, dtype=np.int64) * source
    starts = cell_lo // cells
    most = int((-(-(cell_lo + source) // cells) - starts).max())
    pixel_lo = (starts[:, None] + np.arange(most)[None, :]) * cells
    shared = np.minimum(cell_lo[:, None] + source, pixel_lo + cells) - \
        np.maximum(cell_lo[:, None], pixel_lo)
    return starts - starts[0], np.clip(shared, 0, None), int(starts[0])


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
    column_starts, across, _ = axis_weights(src_width, width, x, w)
    row_starts, down, _ = axis_weights(src_height, height, y, h)
    values = np.asarray(window_pixels).astype(np.int64)
    # Along x, then along y: each cell sums the run of pixels under it, a
    # weight at a time (a run of `most` pixels, the tail weighted 0, kept
    # inside the window by clipping its index).
    columns = np.zeros((values.shape[0], w) + values.shape[2:], np.int64)
    for step in range(across.shape[1]):
        index = np.minimum(column_starts + step, values.shape[1] - 1)
        weight = across[:, step] if values.ndim == 2 else across[:, step, None]
        columns += values[:, index] * weight
    sums = np.zeros((h, w) + values.shape[2:], np.int64)
    for step in range(down.shape[1]):
        index = np.minimum(row_starts + step, values.shape[0] - 1)
        weight = down[:, step, None] if values.ndim == 2 else down[:, step, None, None]
        sums += columns[index] * weight
    return sums, src_width * src_height


def exact_integers(window_pixels, source_size, size, region, rounding="nearest"):
    """The region's cells as integers: the exact mean rounded to the nearest
    value, halves up, or down."""
    sums, divisor = exact_sums(window_pixels, source_size, size, region)
    if rounding == "down":
        return sums // divisor
    return (2 * sums + divisor) // (2 * divisor)


def exact_means(window_pixels, source_size, size, region):
    """The region's cells as the unrounded exact means, in float64."""
    sums, divisor = exact_sums(window_pixels, source_size, size, region)
    return sums / divisor


def random_pixels(rng, shape, dtype):
    """Random pixels over the dtype's whole range (floats in [0, 1))."""
    if np.dtype(dtype).kind == "f":
        return rng.random(shape, dtype=np.float32)
    return rng.integers(0, np.iinfo(dtype).max + 1, size=shape, dtype=dtype)
