"""velorin.scale's default precision against the true area mean.

Along an axis of src pixels scaled to dst, destination pixel d covers
[d * src, (d + 1) * src) and source pixel s covers [s * dst, (s + 1) * dst),
in units of 1/dst of a source pixel; their overlaps are whole numbers, and a
source pixel weighs wx * wy.  The true mean is sum(w * v) / sum(w), which
here is kept as a fraction (small images) or as a pair of integers
(a photograph), and rounded to nearest as floor(x + 1/2) (round() on a
Fraction sends halves to even) or down as floor(x).
"""

import glob
import math
import os
from fractions import Fraction

import numpy as np
import pytest

import velorin
from area_mean import exact_sums


def axis_weights(src, dst):
    """The whole-number overlaps of each destination pixel with each source
    pixel, as a (dst, src) matrix."""
    d = np.arange(dst, dtype=np.int64)[:, None]
    s = np.arange(src, dtype=np.int64)[None, :]
    overlap = np.minimum((s + 1) * dst, (d + 1) * src) - np.maximum(s * dst, d * src)
    weights = np.maximum(overlap, 0)
    assert np.all(weights.sum(axis=1) == src)
    return weights


def rounded(mean, rounding):
    return math.floor(mean + Fraction(1, 2)) if rounding == "nearest" else math.floor(mean)


def fraction_reference(image, width, height, alpha, rounding):
    """Cell by cell in fractions; alpha, when weighted, weighs the colour and is
    itself averaged as stored."""
    planes = image.reshape(image.shape[0], image.shape[1], -1)
    wx = axis_weights(image.shape[1], width)
    wy = axis_weights(image.shape[0], height)
    channels = planes.shape[2]
    weighted = alpha == "weighted"
    out = np.zeros((height, width, channels), image.dtype)
    for j in range(height):
        for i in range(width):
            cell = [(int(wy[j, sy]) * int(wx[i, sx]), planes[sy, sx])
                    for sy in range(image.shape[0]) if wy[j, sy]
                    for sx in range(image.shape[1]) if wx[i, sx]]
            total = sum(w for w, _ in cell)
            for k in range(channels):
                if weighted and k < channels - 1:
                    alpha_sum = sum(w * int(p[-1]) for w, p in cell)
                    colour = sum(w * int(p[-1]) * int(p[k]) for w, p in cell)
                    mean = Fraction(colour, alpha_sum) if alpha_sum else Fraction(0)
                else:
                    mean = Fraction(sum(w * int(p[k]) for w, p in cell), total)
                out[j, i, k] = rounded(mean, rounding)
    return out.reshape((height, width) + image.shape[2:])


# Co-prime, very unequal and uneven pairs, both ways.
SIZES = [(7, 5, 3, 2), (13, 11, 5, 7), (3, 17, 11, 2), (29, 2, 2, 23), (9, 9, 7, 7),
         (5, 6, 12, 11), (31, 1, 4, 1)]


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16], ids=lambda d: d.__name__)
@pytest.mark.parametrize("channels", [None, 2, 3, 4])
def test_small_images_are_the_correctly_rounded_true_mean(dtype, channels):
    rng = np.random.default_rng(2100 + (channels or 1) + 10 * np.dtype(dtype).itemsize)
    top = np.iinfo(dtype).max
    alphas = ["straight", "weighted"] if channels in (2, 4) else ["straight"]
    for src_w, src_h, dst_w, dst_h in SIZES + [tuple(int(v) for v in rng.integers(1, 14, size=4))]:
        shape = (src_h, src_w) if channels is None else (src_h, src_w, channels)
        image = rng.integers(0, top + 1, size=shape, dtype=np.int64).astype(dtype)
        for alpha in alphas:
            for rounding in ("nearest", "down"):
                got = velorin.scale(image, dst_w, dst_h, alpha=alpha, rounding=rounding)
                want = fraction_reference(image, dst_w, dst_h, alpha, rounding)
                assert np.array_equal(got, want), (src_w, src_h, dst_w, dst_h, alpha, rounding)


def test_exact_ties_round_up_and_down_floors():
    # 3 -> 2: weights 2 and 1 in thirds.  Means 1/3, 2/3, and with 1 -> 2
    # halves exactly.
    thirds = np.array([[0, 0, 1]], np.uint16)
    assert velorin.scale(thirds, 2, 1).tolist() == [[0, 1]]
    assert velorin.scale(thirds, 2, 1, rounding="down").tolist() == [[0, 0]]
    halves = np.array([[1, 2]], np.uint8)
    assert velorin.scale(halves, 1, 1).tolist() == [[2]]
    assert velorin.scale(halves, 1, 1, rounding="down").tolist() == [[1]]


# ---- A photograph --------------------------------------------------------


def photograph():
    """The largest JPEG or PNG of the desktop backgrounds (package
    mate-backgrounds), as an RGB uint8 array."""
    from PIL import Image
    paths = glob.glob("/usr/share/backgrounds/mate/**/*.jpg", recursive=True)
    paths += glob.glob("/usr/share/backgrounds/mate/**/*.png", recursive=True)
    if not paths:
        pytest.skip("no photograph in /usr/share/backgrounds/mate (package mate-backgrounds)")

    def pixel_count(path):
        with Image.open(path) as image:
            return image.size[0] * image.size[1]
    with Image.open(max(paths, key=pixel_count)) as image:
        return np.asarray(image.convert("RGB"))


@pytest.mark.parametrize("width, height", [(1000, 562), (777, 333), (400, 225)])
def test_a_photograph_is_within_half_a_level_and_correctly_rounded(width, height):
    image = photograph()
    src_h, src_w = image.shape[:2]
    # Unreduced weights: each cell's add up to the source's pixel count.
    sums, total = exact_sums(image, (src_w, src_h), (width, height), (0, 0, width, height))
    # The largest sum stays far inside int64 (255 * the pixel count at most).
    assert int(sums.max()) <= 255 * total
    got = velorin.scale(image, width, height).astype(np.int64)
    # Within half a level of the true mean S / T: |2 T got - 2 S| <= T.
    assert np.all(np.abs(2 * total * got - 2 * sums) <= total)
    # Correctly rounded, halves up: 2S in [(2 got - 1) T, (2 got + 1) T).
    assert np.all((2 * got - 1) * total <= 2 * sums)
    assert np.all(2 * sums < (2 * got + 1) * total)
    down = velorin.scale(image, width, height, rounding="down").astype(np.int64)
    assert np.array_equal(down, sums // total)
