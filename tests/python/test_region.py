"""velorin.scale_region and velorin.region_source: random tilings of the
result, each tile scaled from its own window, against velorin.scale of the
whole image byte for byte, and against the exact area mean worked out in
area_mean.py; windows larger than needed; and bad arguments.
"""

import numpy as np
import pytest

import velorin
from area_mean import exact_integers, random_pixels, window_of

RNG_SEED = 2611


def random_cuts(rng, extent, most):
    """Random cut positions splitting 0..extent into at most `most` runs."""
    inner = rng.choice(np.arange(1, extent), size=min(most, extent) - 1, replace=False) \
        if extent > 1 and most > 1 else []
    return [0] + sorted(int(c) for c in inner) + [extent]


def random_image(rng, height, width, channels, dtype):
    shape = (height, width) if channels is None else (height, width, channels)
    return random_pixels(rng, shape, dtype)


# (source height, width, result width, height, channels, dtype, keywords)
TILING_CASES = [
    (97, 131, 40, 29, np.uint8, 3, {}),
    (97, 131, 40, 29, np.uint16, None, {"rounding": "down"}),
    (64, 48, 64, 48, np.uint8, 4, {"alpha": "weighted"}),              # the same size
    (50, 61, 137, 113, np.uint16, 3, {}),                              # enlarging
    (211, 157, 23, 71, np.uint8, 3, {"linear": True}),                 # one axis each way
    (120, 90, 37, 28, np.uint8, 4, {"precision": "fixed256", "rounding": "down"}),
    (83, 77, 19, 31, np.float32, 2, {"alpha": "premultiplied"}),
    (301, 199, 7, 5, np.uint16, 4, {"alpha": "weighted", "linear": True, "threads": 3}),
    (40, 40, 1, 1, np.uint8, 3, {}),                                  # one cell: the whole image
]


@pytest.mark.parametrize("height,width,dst_w,dst_h,dtype,channels,keywords", TILING_CASES)
def test_random_tilings_make_up_the_whole_result(height, width, dst_w, dst_h, dtype, channels,
                                                 keywords):
    rng = np.random.default_rng(RNG_SEED + height * width)
    image = random_image(rng, height, width, channels, dtype)
    whole = velorin.scale(image, dst_w, dst_h, **keywords)
    precision = keywords.get("precision", "exact")
    for _ in range(3):
        rows, columns = random_cuts(rng, dst_h, 4), random_cuts(rng, dst_w, 5)
        assembled = np.zeros_like(whole)
        for top, bottom in zip(rows, rows[1:]):
            for left, right in zip(columns, columns[1:]):
                region = (left, top, right - left, bottom - top)
                x, y, w, h = velorin.region_source((width, height), (dst_w, dst_h), region,
                                                   precision=precision)
                tile = velorin.scale_region(image[y:y + h, x:x + w], (x, y), (width, height),
                                            region, (dst_w, dst_h), **keywords)
                assert tile.dtype == whole.dtype and tile.shape[:2] == (bottom - top, right - left)
                assembled[top:bottom, left:right] = tile
        np.testing.assert_array_equal(assembled, whole)


def test_windows_are_the_exact_footprint_and_tile_with_one_pixel_overlaps():
    rng = np.random.default_rng(RNG_SEED)
    for _ in range(200):
        width, height = (int(v) for v in rng.integers(1, 3000, 2))
        dst_w, dst_h = (int(v) for v in rng.integers(1, 400, 2))
        x, y = int(rng.integers(0, dst_w)), int(rng.integers(0, dst_h))
        region = (x, y, int(rng.integers(1, dst_w - x + 1)), int(rng.integers(1, dst_h - y + 1)))
        window = velorin.region_source((width, height), (dst_w, dst_h), region)
        assert window == window_of((width, height), (dst_w, dst_h), region), \
            (width, height, dst_w, dst_h, region)


def test_a_larger_window_changes_nothing():
    rng = np.random.default_rng(RNG_SEED + 1)
    image = random_image(rng, 150, 170, 3, np.uint16)
    size, region = (53, 41), (11, 9, 20, 13)
    x, y, w, h = velorin.region_source((170, 150), size, region)
    tight = velorin.scale_region(image[y:y + h, x:x + w], (x, y), (170, 150), region, size)
    loose = velorin.scale_region(image[y - 5:y + h + 7, x - 3:], (x - 3, y - 5), (170, 150),
                                 region, size)
    whole = velorin.scale_region(image, (0, 0), (170, 150), region, size)
    np.testing.assert_array_equal(tight, loose)
    np.testing.assert_array_equal(tight, whole)
    np.testing.assert_array_equal(tight, velorin.scale(image, *size)[9:22, 11:31])


def test_regions_are_the_exact_area_mean():
    """Against the reference worked out from first principles, not against
    the library itself: odd sizes, factors that are not whole."""
    rng = np.random.default_rng(RNG_SEED + 2)
    for height, width, dst_w, dst_h in [(1000, 777, 333, 301), (613, 1999, 211, 47)]:
        image = random_image(rng, height, width, 3, np.uint16)
        for rounding in ("nearest", "down"):
            region = (int(rng.integers(0, dst_w - 20)), int(rng.integers(0, dst_h - 20)), 20, 20)
            x, y, w, h = window_of((width, height), (dst_w, dst_h), region)
            want = exact_integers(image[y:y + h, x:x + w], (width, height), (dst_w, dst_h), region,
                                  rounding)
            got = velorin.scale_region(image[y:y + h, x:x + w], (x, y), (width, height), region,
                                       (dst_w, dst_h), rounding=rounding)
            np.testing.assert_array_equal(got, want)


GOOD = np.zeros((10, 12, 3), np.uint8)
WHOLE, SIZE = (12, 10), (6, 5)

BAD_REGIONS = [
    # (call, arguments, error, message)
    ("scale", (GOOD, (0, 0), WHOLE, (6, 0, 1, 1), SIZE), ValueError, r"region"),
    ("scale", (GOOD, (0, 0), WHOLE, (0, 0, 0, 1), SIZE), ValueError, r"^region width must be at least 1"),
    ("scale", (GOOD, (0, 0), WHOLE, (-1, 0, 1, 1), SIZE), ValueError, r"^region x must be from 0"),
    ("scale", (GOOD, (0, 0), WHOLE, (0, 0, 1), SIZE), TypeError,
     r"^region must be a sequence \(x, y, width, height\) of ints"),
    ("scale", (GOOD, (0, 0), WHOLE, "abcd", SIZE), TypeError, r"^region must be a sequence"),
    ("scale", (GOOD, (0, 0), WHOLE, (0, 0, 1.5, 1), SIZE), TypeError, r"^region must be an int"),
    ("scale", (GOOD, (1, 0), WHOLE, (0, 0, 1, 1), SIZE), ValueError, r"region"),  # off the source
    ("scale", (GOOD[:4], (0, 6), WHOLE, (0, 0, 1, 1), SIZE), ValueError, r"region"),  # misses it
    ("scale", (GOOD, (0, 0), (12, 0), (0, 0, 1, 1), SIZE), ValueError,
     r"^source_size height must be at least 1"),
    ("scale", (GOOD, (0,), WHOLE, (0, 0, 1, 1), SIZE), TypeError, r"^origin must be a sequence"),
    ("scale", (GOOD.astype(np.int16), (0, 0), WHOLE, (0, 0, 1, 1), SIZE), TypeError, r"dtype"),
    ("source", (WHOLE, SIZE, (5, 4, 2, 1)), ValueError, r"region"),
    ("source", (WHOLE, (6, -5), (0, 0, 1, 1)), ValueError, r"^size height must be at least 1"),
    ("source", (WHOLE, SIZE, [0, 0, 1, True]), TypeError, r"^region must be an int, not bool"),
]


@pytest.mark.parametrize("call,args,error,pattern", BAD_REGIONS,
                         ids=[f"{i}-{case[0]}" for i, case in enumerate(BAD_REGIONS)])
def test_bad_regions_and_windows_are_refused_in_one_line(call, args, error, pattern):
    function = velorin.scale_region if call == "scale" else velorin.region_source
    with pytest.raises(error, match=pattern) as raised:
        function(*args)
    assert "\n" not in str(raised.value) and len(str(raised.value)) < 200


def test_keywords_are_checked_as_scale_checks_them():
    with pytest.raises(ValueError, match=r'^rounding must be "nearest" or "down", not "up"$'):
        velorin.scale_region(GOOD, (0, 0), WHOLE, (0, 0, 1, 1), SIZE, rounding="up")
    with pytest.raises(ValueError, match=r"^precision must be"):
        velorin.region_source(WHOLE, SIZE, (0, 0, 1, 1), precision="fine")
    assert "vlrScaleRegion" in velorin.scale_region.__doc__
    assert "vlrRegionSource" in velorin.region_source.__doc__
