"""The Python module velorin against a reference written here, against the C
library called directly, on bad input, on NumPy views and from two threads;
every dtype, channel count and Pillow mode, and the keywords alpha, linear,
rounding and precision.

The 1/256 reference rounds down, the rule of the surface entries;
velorin.scale takes true area weights and rounds to nearest unless told
otherwise, so the bit-exact tests against that reference pass
precision="fixed256" and rounding="down".  The exact weights have their own
test (test_exact.py).
"""

import ctypes
import os
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

import velorin

CHANNELS = [None, 3, 4]  # None: an (H, W) image


# ---- The reference ------------------------------------------------------
#
# Positions are in 1/256 of a destination pixel.  Source pixel s of an axis
# of src pixels scaled to dst covers [edge(s), edge(s + 1)) with
# edge(s) = floor(256 * s * dst / src); destination pixel d is the cell
# [256 d, 256 d + 256).  A source pixel weighs ox * oy, its overlaps with
# the cell along each axis, so the weights of one cell add up to 65536 and
# the result is the sum of value * ox * oy shifted right by 16.

def axis_overlaps(src, dst):
    """For each destination cell d, the (s, overlap) pairs of the source pixels
    s that cover some of it."""
    def edge(s):
        return 256 * s * dst // src
    overlaps = []
    for d in range(dst):
        cell_left, cell_right = 256 * d, 256 * d + 256
        row = []
        for s in range(src):
            row.append(max(0, min(edge(s + 1), cell_right) - max(edge(s), cell_left)))
        assert sum(row) == 256
        overlaps.append([(s, weight) for s, weight in enumerate(row) if weight])
    return overlaps


def reference_scale(image, width, height, fourth="average"):
    src_h, src_w = image.shape[:2]
    ox, oy = axis_overlaps(src_w, width), axis_overlaps(src_h, height)
    planes = image.reshape(src_h, src_w, -1).astype(np.int64)
    out = np.zeros((height, width, planes.shape[2]), np.uint8)
    for j in range(height):
        for i in range(width):
            for channel in range(planes.shape[2]):
                total = 0
                for sy, wy in oy[j]:
                    for sx, wx in ox[i]:
                        total += int(planes[sy, sx, channel]) * wx * wy
                out[j, i, channel] = total >> 16
    if planes.shape[2] == 4 and fourth == "zero":
        out[..., 3] = 0
    return out.reshape((height, width) + image.shape[2:])


def random_image(rng, height, width, channels):
    shape = (height, width) if channels is None else (height, width, channels)
    return rng.integers(0, 256, size=shape, dtype=np.uint8)


def test_reference_on_a_hand_worked_case():
    # 3 -> 2 along x: edges 0, 170, 341, 512.  Cell 0 takes 170 of pixel 0
    # and 86 of pixel 1; cell 1 takes 85 of pixel 1 and 171 of pixel 2.
    image = np.array([[0, 255, 100]], np.uint8)
    expected = [(255 * 86 * 256) >> 16, (255 * 85 * 256 + 100 * 171 * 256) >> 16]
    assert reference_scale(image, 2, 1).tolist() == [expected]
    assert velorin.scale(image, 2, 1, rounding="down", precision="fixed256").tolist() == [expected]


@pytest.mark.parametrize("channels", CHANNELS)
def test_matches_the_reference_on_random_images(channels):
    rng = np.random.default_rng(1000 + (channels or 1))
    for trial in range(25):
        src_w, src_h, dst_w, dst_h = (int(v) for v in rng.integers(1, 21, size=4))
        image = random_image(rng, src_h, src_w, channels)
        fourth = "zero" if trial % 2 else "average"
        threads = [0, 1, 3][trial % 3]
        got = velorin.scale(image, dst_w, dst_h, fourth=fourth, threads=threads, rounding="down",
                            precision="fixed256")
        assert got.dtype == np.uint8 and got.flags.c_contiguous
        assert got.shape == (dst_h, dst_w) + image.shape[2:]
        want = reference_scale(image, dst_w, dst_h, fourth)
        assert np.array_equal(got, want), (src_w, src_h, dst_w, dst_h, fourth, threads)


def test_every_thread_count_gives_the_same_result():
    # Negative counts mean "as many as pay off"; counts beyond 32 bits are
    # clamped before they reach the library.
    image = random_image(np.random.default_rng(9), 203, 157, 3)
    expected = velorin.scale(image, 61, 77, threads=1)
    for threads in (0, 2, 3, 64, 1000, -1, -(2**40), 2**40):
        assert np.array_equal(velorin.scale(image, 61, 77, threads=threads), expected), threads


def test_extremes_of_a_channel_stay_put():
    # The mean of equal values is that value, 255 included (no rounding up).
    for value in (0, 1, 254, 255):
        image = np.full((7, 13, 4), value, np.uint8)
        assert np.all(velorin.scale(image, 5, 3) == value)
        assert np.all(velorin.scale(image, 29, 17) == value)


def test_fourth_only_touches_four_channel_images():
    rng = np.random.default_rng(7)
    for channels in (None, 3):
        image = random_image(rng, 9, 11, channels)
        assert np.array_equal(velorin.scale(image, 4, 5, fourth="zero"),
                              velorin.scale(image, 4, 5, fourth="average"))
    image = random_image(rng, 9, 11, 4)
    zero, average = velorin.scale(image, 4, 5, fourth="zero"), velorin.scale(image, 4, 5)
    assert np.all(zero[..., 3] == 0)
    assert np.array_equal(zero[..., :3], average[..., :3])


def test_the_source_is_left_alone():
    image = random_image(np.random.default_rng(3), 12, 10, 3)
    before = image.copy()
    velorin.scale(image, 5, 5)
    velorin.scale(image[::2, ::3], 5, 5)
    assert np.array_equal(image, before)


def test_version_is_the_library_version():
    assert re.fullmatch(r"\d+\.\d+\.\d+", velorin.__version__)
    assert velorin.__version__ == c_library().vlrScaleVersion().decode()


def test_docstrings_and_stubs_are_there():
    assert "area averaging" in velorin.scale.__doc__
    assert "P becomes RGBA when it has transparency" in velorin.scale.__doc__
    assert "velorin-scale" in velorin.scale_file.__doc__
    package = os.path.dirname(velorin.__file__)
    for name in ("__init__.pyi", "py.typed"):
        assert os.path.isfile(os.path.join(package, name))


# ---- Against the C library -----------------------------------------------

_C_LIBRARY = []


def c_library():
    """libvelorin-scale as the extension loaded it (the same file, by path)."""
    if not _C_LIBRARY:
        with open("/proc/self/maps") as maps:
            paths = {line.split()[-1] for line in maps if "libvelorin-scale.so" in line}
        assert len(paths) == 1, paths
        library = ctypes.CDLL(paths.pop())
        library.vlrScaleImage.restype = ctypes.c_int
        library.vlrScaleImage.argtypes = [
            ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_int32, ctypes.c_int32,
            ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_int32, ctypes.c_int32,
            ctypes.c_int32, ctypes.c_int, ctypes.c_int32]
        library.vlrScaleVersion.restype = ctypes.c_char_p
        _C_LIBRARY.append(library)
    return _C_LIBRARY[0]


def c_scale(image, width, height, fourth):
    image = np.ascontiguousarray(image)
    bpp = 1 if image.ndim == 2 else image.shape[2]
    out = np.full((height, width) + image.shape[2:], 0xA5, np.uint8)
    status = c_library().vlrScaleImage(
        image.ctypes.data, image.strides[0], image.shape[1], image.shape[0],
        out.ctypes.data, out.strides[0], width, height, bpp, {"zero": 0, "average": 1}[fourth], 0)
    assert status == 0
    return out


@pytest.mark.parametrize("channels", CHANNELS)
@pytest.mark.parametrize("fourth", ["average", "zero"])
def test_bit_identical_to_the_c_library(channels, fourth):
    rng = np.random.default_rng(42)
    image = random_image(rng, 301, 257, channels)
    for width, height in [(97, 61), (257, 301), (600, 350), (1, 1), (256, 3)]:
        assert np.array_equal(velorin.scale(image, width, height, fourth=fourth, rounding="down",
                                            precision="fixed256"),
                              c_scale(image, width, height, fourth)), (width, height)


# ---- Bad input --------------------------------------------------------------

GOOD = np.zeros((4, 5, 3), np.uint8)

BAD_INPUT = [
    # (arguments, keyword arguments, exception, pattern the message must match)
    ((GOOD.astype(np.float64), 2, 2), {}, TypeError, r"dtype uint8, uint16 or float32, not float64"),
    ((GOOD.astype(np.int16), 2, 2), {}, TypeError, r"not int16"),
    ((GOOD.astype(np.int8), 2, 2), {}, TypeError, r"not int8"),
    ((GOOD.astype(bool), 2, 2), {}, TypeError, r"not bool"),
    ((GOOD.tolist(), 2, 2), {}, TypeError, r"numpy\.ndarray .*not list"),
    ((None, 2, 2), {}, TypeError, r"not NoneType"),
    ((np.zeros(5, np.uint8), 2, 2), {}, ValueError, r"shape .*not \(5,\)"),
    ((np.zeros((4, 5, 5), np.uint8), 2, 2), {}, ValueError, r"C from 1 to 4, not \(4, 5, 5\)"),
    ((np.zeros((4, 5, 0), np.uint8), 2, 2), {}, ValueError, r"not \(4, 5, 0\)"),
    ((np.zeros((2, 4, 5, 3), np.uint8), 2, 2), {}, ValueError, r"not \(2, 4, 5, 3\)"),
    ((np.zeros((), np.uint8), 2, 2), {}, ValueError, r"not \(\)"),
    ((np.zeros((0, 5), np.uint8), 2, 2), {}, ValueError, r"no pixels: shape \(0, 5\)"),
    ((np.zeros((4, 0, 3), np.uint8), 2, 2), {}, ValueError, r"no pixels: shape \(4, 0, 3\)"),
    ((GOOD, 0, 2), {}, ValueError, r"width must be at least 1, not 0"),
    ((GOOD, 2, -3), {}, ValueError, r"height must be at least 1, not -3"),
    ((GOOD, 2**31, 2), {}, ValueError, r"width 2147483648 is larger"),
    ((GOOD, 2, 2), {"fourth": "premultiplied"}, ValueError, r'fourth must be "average" or "zero", not "premultiplied"'),
    ((GOOD, 2, 2), {"fourth": "Average"}, ValueError, r'not "Average"'),
    ((GOOD[..., :1].reshape(4, 5), 2, 2), {"fourth": ""}, ValueError, r'not ""'),
    ((GOOD, 320.0, 2), {}, TypeError, r"^width must be an int, not float$"),
    ((GOOD, 2, (3, 4)), {}, TypeError, r"^height must be an int, not tuple$"),
    ((GOOD, True, 2), {}, TypeError, r"^width must be an int, not bool$"),
    ((GOOD, "2", 2), {}, TypeError, r"^width must be an int, not str$"),
    ((GOOD, 2, 2), {"fourth": 1}, TypeError, r'^fourth must be "average" or "zero", not int$'),
    ((GOOD, 2, 2, "zero"), {}, TypeError, r"positional"),  # the keywords are keyword only
    ((GOOD, 2, 2), {"alpha": "alpha"}, ValueError,
     r'^alpha must be "straight", "premultiplied" or "weighted", not "alpha"$'),
    ((GOOD, 2, 2), {"alpha": 2}, TypeError, r"^alpha must be .*, not int$"),
    ((GOOD, 2, 2), {"alpha": "weighted"}, ValueError,
     r'^alpha="weighted" needs an alpha channel .*not \(4, 5, 3\)$'),
    ((GOOD[..., 0], 2, 2), {"alpha": "premultiplied"}, ValueError, r"needs an alpha channel"),
    ((GOOD, 2, 2), {"linear": 1}, TypeError, r"^linear must be True or False, not int$"),
    ((GOOD, 2, 2), {"linear": "yes"}, TypeError, r"^linear must be True or False, not str$"),
    ((GOOD.astype(np.float32), 2, 2), {"linear": True}, ValueError,
     r"^linear=True is for uint8 and uint16 images"),
    ((np.zeros((4, 5, 4), np.uint8), 2, 2), {"linear": True, "alpha": "premultiplied"},
     ValueError, r'^linear=True does not go with alpha="premultiplied"$'),
    ((GOOD, 2, 2), {"rounding": "up"}, ValueError, r'^rounding must be "nearest" or "down", not "up"$'),
    ((GOOD, 2, 2), {"rounding": None}, TypeError, r"^rounding must be .*, not NoneType$"),
    ((GOOD, 2, 2), {"precision": "fixed"}, ValueError,
     r'^precision must be "exact" or "fixed256", not "fixed"$'),
    ((GOOD, 2, 2), {"threads": 1.5}, TypeError, r"^threads must be an int, not float$"),
    ((np.zeros((4, 5, 4), np.uint16), 2, 2), {"fourth": "zero"}, ValueError,
     r'^fourth="zero" is for uint8 images, not uint16$'),
    ((np.zeros((4, 5, 4), np.uint8), 2, 2), {"fourth": "zero", "alpha": "weighted"}, ValueError,
     r"needs an alpha channel"),
    # A result of more bytes than an address can reach: refused before NumPy tries.
    ((np.zeros((2, 2, 4), np.uint8), 2**31 - 1, 2**31 - 1), {}, MemoryError,
     r"2147483647 x 2147483647 pixels of 4 bytes"),
    # Four exbibytes: NumPy's allocation fails, and its MemoryError comes through.
    ((np.zeros((2, 2), np.uint8), 2**31 - 1, 2**31 - 1), {}, MemoryError, r"(?i)allocate"),
]


@pytest.mark.parametrize("args,kwargs,error,pattern", BAD_INPUT,
                         ids=[f"{i}-{case[2].__name__}" for i, case in enumerate(BAD_INPUT)])
def test_bad_input_raises_what_numpy_users_expect(args, kwargs, error, pattern):
    with pytest.raises(error, match=pattern) as raised:
        velorin.scale(*args, **kwargs)
    # One line, whatever the argument: never the array's repr.
    assert "\n" not in str(raised.value)
    assert len(str(raised.value)) < 200


def test_the_library_running_out_of_memory_is_a_memory_error():
    # A child caps its address space at what it holds once the source
    # exists; the small result still fits in the pages already mapped, the
    # library's working memory for a source row of 40 million pixels (about
    # 0.7 MB here: a strip of columns' sums and tables, whatever the width)
    # does not.  The "scaling:" prefix tells the library's failure from
    # NumPy's.
    script = r"""
import resource, numpy as np, velorin
source = np.zeros((2, 40_000_000), np.uint8)
velorin.scale(source[:, :100], 1, 1)   # everything the call loads, loaded once
with open("/proc/self/statm") as statm:
    used = int(statm.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + (128 << 10), resource.RLIM_INFINITY))
try:
    velorin.scale(source, 1000, 1, threads=1)
    print("no error")
except MemoryError as error:
    print("MemoryError:", error)
"""
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                           timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "MemoryError: scaling: out of memory", child.stdout


# ---- Views ------------------------------------------------------------------

def views_of(image):
    """(name, view) pairs covering the layouts a NumPy user can hand over."""
    yield "crop", image[1:-1, 2:]
    yield "every other row", image[::2]
    yield "rows 2, cols 3", image[::2, ::3]
    yield "upside down", image[::-1]
    yield "mirrored", image[:, ::-1]
    yield "fortran order", np.asfortranarray(image)
    yield "transposed", image.swapaxes(0, 1)
    yield "one row", image[3:4]
    yield "one column", image[:, 5:6]
    yield "one pixel", image[2:3, 4:5]
    yield "broadcast row", np.broadcast_to(image[:1], image.shape)
    if image.ndim == 3:
        yield "channels reversed", image[..., ::-1]
        yield "channels rolled", image[..., [1, 2, 0] + list(range(3, image.shape[2]))]
        yield "channel planes", np.moveaxis(np.ascontiguousarray(np.moveaxis(image, 2, 0)), 0, 2)
        if image.shape[2] == 4:
            yield "three of four channels", image[..., :3]
    padded = np.zeros(image.shape[:1] + (image.shape[1] + 3,) + image.shape[2:], image.dtype)
    padded[:, :image.shape[1]] = image
    yield "padded rows", padded[:, :image.shape[1]]
    # One byte past an aligned start: unaligned for every dtype.
    offset = np.zeros(image.nbytes + 1, np.uint8)[1:].view(image.dtype).reshape(image.shape)
    offset[...] = image
    yield "unaligned", offset


@pytest.mark.parametrize("channels", CHANNELS)
def test_views_give_what_a_contiguous_copy_gives(channels):
    image = random_image(np.random.default_rng(11), 14, 19, channels)
    for name, view in views_of(image):
        for width, height in [(5, 4), (23, 31), (1, 1)]:
            old_rule = {"rounding": "down", "precision": "fixed256"}
            expected = velorin.scale(np.ascontiguousarray(view), width, height, **old_rule)
            assert np.array_equal(velorin.scale(view, width, height, **old_rule), expected), name
            assert np.array_equal(expected, reference_scale(np.ascontiguousarray(view), width, height)), name


# ---- Threads ----------------------------------------------------------------

def test_two_python_threads_scale_at_once():
    rng = np.random.default_rng(5)
    jobs = [(random_image(rng, 900, 1200, 3), 397, 301, "average"),
            (random_image(rng, 700, 1100, 4), 1300, 777, "zero")]
    expected = [c_scale(*job) for job in jobs]
    results = [[] for _ in jobs]
    start = threading.Barrier(len(jobs))

    def work(index):
        image, width, height, fourth = jobs[index]
        start.wait()
        for _ in range(4):
            results[index].append(velorin.scale(image, width, height, fourth=fourth, threads=1,
                                                rounding="down", precision="fixed256"))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(jobs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for index, outputs in enumerate(results):
        assert len(outputs) == 4
        for output in outputs:
            assert np.array_equal(output, expected[index])


# ---- Every dtype, channel count and keyword, against vlrScale ---------------

class VlrImage(ctypes.Structure):
    _fields_ = [("pixels", ctypes.c_void_p), ("stride", ctypes.c_ssize_t),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("channel_type", ctypes.c_int32), ("layout", ctypes.c_int32)]


class VlrOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("alpha", ctypes.c_int32),
                ("transfer", ctypes.c_int32), ("rounding", ctypes.c_int32),
                ("threads", ctypes.c_int32), ("precision", ctypes.c_int32)]


def header_enumerators(*names):
    """The values <velorin/scale.h> gives the named enumerators: the layouts
    passed to vlrScale here are the header's, so a module that took a
    channel count for a layout would part from it once the two differ."""
    path = os.path.join(os.environ["VELORIN_SOURCE_DIR"], "scale", "include", "velorin", "scale.h")
    with open(path) as header:
        text = header.read()
    return {name: int(re.search(rf"\b{name}\s*=\s*(\d+)", text).group(1)) for name in names}


LAYOUTS = header_enumerators("VLR_GREY", "VLR_GREY_ALPHA", "VLR_RGB", "VLR_RGBA", "VLR_RGBX")
LAYOUT_OF_CHANNELS = {1: LAYOUTS["VLR_GREY"], 2: LAYOUTS["VLR_GREY_ALPHA"],
                      3: LAYOUTS["VLR_RGB"], 4: LAYOUTS["VLR_RGBA"]}
CHANNEL_TYPES = {np.dtype(np.uint8): 0, np.dtype(np.uint16): 1, np.dtype(np.float32): 2}
ALPHA_RULES = {"straight": 0, "premultiplied": 1, "weighted": 2}


PRECISIONS = header_enumerators("VLR_PRECISION_EXACT", "VLR_PRECISION_FIXED256")


def c_scale_format(image, width, height, alpha="straight", linear=False, rounding="nearest",
                   fourth="average", precision="exact"):
    """vlrScale called directly, the layout worked out here from the shape."""
    library = c_library()
    library.vlrScale.restype = ctypes.c_int
    library.vlrScale.argtypes = [ctypes.POINTER(VlrImage), ctypes.POINTER(VlrImage),
                                 ctypes.POINTER(VlrOptions)]
    image = np.ascontiguousarray(image)
    channels = 1 if image.ndim == 2 else image.shape[2]
    layout = LAYOUT_OF_CHANNELS[channels]
    if channels == 4 and fourth == "zero":
        layout = LAYOUTS["VLR_RGBX"]
    out = np.zeros((height, width) + image.shape[2:], image.dtype)
    kind = CHANNEL_TYPES[image.dtype]
    src = VlrImage(image.ctypes.data, image.strides[0], image.shape[1], image.shape[0], kind, layout)
    dst = VlrImage(out.ctypes.data, out.strides[0], width, height, kind, layout)
    options = VlrOptions(ctypes.sizeof(VlrOptions), ALPHA_RULES[alpha], 1 if linear else 0,
                         1 if rounding == "nearest" else 0, 1,
                         PRECISIONS["VLR_PRECISION_" + precision.upper()])
    status = library.vlrScale(ctypes.byref(src), ctypes.byref(dst), ctypes.byref(options))
    assert status == 0, status
    return out


def random_typed(rng, dtype, height, width, channels):
    shape = (height, width) if channels is None else (height, width, channels)
    if dtype == np.float32:
        return rng.uniform(-1, 2, size=shape).astype(np.float32)
    top = np.iinfo(dtype).max
    return rng.integers(0, top + 1, size=shape, dtype=np.int64).astype(dtype)


def keyword_sets(dtype, channels):
    """Every alpha, linear, rounding and precision the image takes."""
    has_alpha = channels in (2, 4)
    for alpha in (["straight", "premultiplied", "weighted"] if has_alpha else ["straight"]):
        for linear in ([False, True] if dtype != np.float32 else [False]):
            if linear and alpha == "premultiplied":
                continue
            for rounding in ("nearest", "down"):
                for precision in ("exact", "fixed256"):
                    yield {"alpha": alpha, "linear": linear, "rounding": rounding,
                           "precision": precision}


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32], ids=lambda d: d.__name__)
@pytest.mark.parametrize("channels", [None, 1, 2, 3, 4])
def test_every_dtype_channel_count_and_keyword_is_vlrScale(dtype, channels):
    rng = np.random.default_rng(77)
    for src_h, src_w, dst_w, dst_h in [(17, 23, 9, 11), (5, 4, 13, 7), (1, 1, 3, 2)]:
        image = random_typed(rng, dtype, src_h, src_w, channels)
        for keywords in keyword_sets(dtype, channels):
            got = velorin.scale(image, dst_w, dst_h, **keywords)
            assert got.dtype == image.dtype and got.flags.c_contiguous
            assert got.shape == (dst_h, dst_w) + image.shape[2:]
            want = c_scale_format(image, dst_w, dst_h, **keywords)
            assert np.array_equal(got, want, equal_nan=dtype == np.float32), keywords


def test_fourth_zero_on_uint8_is_the_fourth_byte_layout():
    image = random_image(np.random.default_rng(4), 9, 14, 4)
    got = velorin.scale(image, 5, 4, fourth="zero", rounding="nearest")
    assert np.all(got[..., 3] == 0)
    assert np.array_equal(got, c_scale_format(image, 5, 4, fourth="zero"))


def test_the_checkerboard_in_linear_light():
    board = np.indices((512, 512)).sum(axis=0) % 2 * 255
    board = board.astype(np.uint8)
    assert np.all(velorin.scale(board, 32, 32, linear=True) == 188)
    assert np.all(velorin.scale(board, 32, 32, linear=True, rounding="down") == 187)
    assert np.all(velorin.scale(board, 32, 32) == 128)
    assert np.all(velorin.scale(board, 32, 32, rounding="down") == 127)


def test_alpha_weighting_and_the_defaults():
    red_and_blue = np.array([[[255, 0, 0, 0], [0, 0, 255, 255]]], np.uint8)
    assert velorin.scale(red_and_blue, 1, 1).tolist() == [[[128, 0, 128, 128]]]
    assert velorin.scale(red_and_blue, 1, 1, alpha="weighted").tolist() == [[[0, 0, 255, 128]]]
    deep = red_and_blue.astype(np.uint16) * 257
    assert velorin.scale(deep, 1, 1, alpha="weighted").tolist() == [[[0, 0, 65535, 32768]]]


def test_nan_stays_in_its_cell():
    image = np.array([[1, np.nan, 2, 3]], np.float32)
    got = velorin.scale(image, 2, 1)
    assert np.isnan(got[0, 0]) and got[0, 1] == 2.5


def test_sixteen_bit_and_float_views_and_byte_orders():
    rng = np.random.default_rng(12)
    for dtype in (np.uint16, np.float32):
        image = random_typed(rng, dtype, 14, 19, 3)
        for name, view in views_of(image):
            expected = velorin.scale(np.ascontiguousarray(view), 7, 5)
            assert np.array_equal(velorin.scale(view, 7, 5), expected), (dtype, name)
        swapped = image.astype(image.dtype.newbyteorder(">"))
        assert np.array_equal(velorin.scale(swapped, 7, 5), velorin.scale(image, 7, 5))


# ---- Pillow images -----------------------------------------------------------

PIL_MODES = ["L", "LA", "RGB", "RGBA", "I;16", "I", "F"]


def pillow_image(mode, width, height, seed):
    from PIL import Image
    rng = np.random.default_rng(seed)
    if mode in ("L", "LA", "RGB", "RGBA"):
        channels = {"L": None, "LA": 2, "RGB": 3, "RGBA": 4}[mode]
        return Image.fromarray(random_image(rng, height, width, channels), mode)
    if mode == "I;16":
        return Image.fromarray(random_typed(rng, np.uint16, height, width, None), "I;16")
    if mode == "I":
        return Image.fromarray(random_typed(rng, np.uint16, height, width, None).astype(np.int32),
                               "I")
    return Image.fromarray(random_typed(rng, np.float32, height, width, None), "F")


@pytest.mark.parametrize("mode", PIL_MODES)
def test_pillow_images_come_back_in_their_mode(mode):
    image = pillow_image(mode, 37, 23, seed=len(mode))
    for keywords in ({}, {"rounding": "down"}, {"threads": 2}, {"precision": "fixed256"}):
        result = velorin.scale(image, 11, 7, **keywords)
        assert result.mode == mode and result.size == (11, 7)
        pixels = np.asarray(image)
        alpha = "weighted" if mode in ("LA", "RGBA") else "straight"
        if mode == "I":
            pixels = pixels.astype(np.uint16)
        expected = velorin.scale(pixels, 11, 7, alpha=alpha, **keywords)
        assert np.array_equal(np.asarray(result).astype(expected.dtype), expected), keywords


def test_pillow_alpha_defaults_to_weighted_and_can_be_chosen():
    from PIL import Image
    image = Image.new("RGBA", (2, 1))
    image.putpixel((0, 0), (255, 0, 0, 0))
    image.putpixel((1, 0), (0, 0, 255, 255))
    assert velorin.scale(image, 1, 1).getpixel((0, 0)) == (0, 0, 255, 128)
    assert velorin.scale(image, 1, 1, alpha="straight").getpixel((0, 0)) == (128, 0, 128, 128)
    grey = Image.new("LA", (2, 1))
    grey.putpixel((0, 0), (200, 0))
    grey.putpixel((1, 0), (10, 255))
    assert velorin.scale(grey, 1, 1).getpixel((0, 0)) == (10, 128)


def test_pillow_sixteen_bit_png_opens_as_I_and_stays_sixteen_bit(tmp_path):
    from PIL import Image
    deep = np.array([[65535, 0, 4096, 1]], np.uint16)
    path = tmp_path / "deep.png"
    Image.fromarray(deep, "I;16").save(path)
    opened = Image.open(path)
    opened.load()
    assert opened.mode in ("I", "I;16")
    result = velorin.scale(opened, 2, 1)
    assert result.mode == opened.mode
    assert np.asarray(result).tolist() == [[32768, 2049]]
    assert velorin.scale(opened, 1, 1, linear=True, rounding="down").getpixel((0, 0)) == \
        velorin.scale(deep, 1, 1, linear=True, rounding="down")[0, 0]


def test_pillow_bad_images_give_one_line_errors():
    from PIL import Image
    outside = Image.fromarray(np.array([[70000, -1]], np.int32), "I")
    cases = [(Image.new("HSV", (4, 4)), ValueError, r"^image of Pillow mode HSV is not taken"),
             (Image.new("LAB", (4, 4)), ValueError, r"mode LAB"),
             (outside, ValueError, r"^image of Pillow mode I must hold values from 0 to 65535"),
             (Image.new("RGB", (4, 4)), TypeError, r"^width must be an int, not float$")]
    for image, error, pattern in cases:
        with pytest.raises(error, match=pattern) as raised:
            velorin.scale(image, 2.0 if error is TypeError else 2, 2)
        assert "\n" not in str(raised.value)


# Modes taken through Pillow's own conversion, with the mode it converts to.
def converted_cases():
    from PIL import Image
    rng = np.random.default_rng(41)
    colour = Image.fromarray(random_image(rng, 23, 37, 3), "RGB")
    palette = colour.quantize(17)
    transparent = palette.copy()
    transparent.info["transparency"] = 3
    palette_alpha = palette.convert("PA")
    palette_alpha.putalpha(Image.fromarray(random_image(rng, 23, 37, None), "L"))
    deep = random_typed(rng, np.uint16, 23, 37, None)
    return [
        ("P", palette, "RGB"),
        ("P with transparency", transparent, "RGBA"),
        ("PA", palette_alpha, "RGBA"),
        ("1", colour.convert("1"), "L"),
        ("CMYK", Image.fromarray(random_image(rng, 23, 37, 4), "CMYK"), "RGB"),
        ("YCbCr", colour.convert("YCbCr"), "RGB"),
        ("I;16B", Image.frombytes("I;16B", (37, 23), deep.astype(">u2").tobytes()), "I;16"),
    ]


def test_other_pillow_modes_are_scaled_as_pillow_converts_them():
    checked = []
    for name, image, converted in converted_cases():
        own = image.convert(converted)
        for keywords in ({}, {"rounding": "down"}, {"alpha": "straight"}):
            if "alpha" in keywords and converted not in ("LA", "RGBA"):
                continue
            result = velorin.scale(image, 11, 7, **keywords)
            assert result.mode == converted and result.size == (11, 7), name
            alpha = keywords.get("alpha", "weighted" if converted == "RGBA" else "straight")
            expected = velorin.scale(np.asarray(own), 11, 7, alpha=alpha,
                                     rounding=keywords.get("rounding", "nearest"))
            assert np.array_equal(np.asarray(result), expected), (name, keywords)
            checked.append(name)
    assert len(set(checked)) == 7
    # The image passed in is left as it was.
    assert [image.mode for _, image, _ in converted_cases()] == \
        ["P", "P", "PA", "1", "CMYK", "YCbCr", "I;16B"]


def test_pillow_results_keep_the_profile_exif_and_dpi(tmp_path):
    from PIL import Image
    from photo_metadata import CAMERA, exif_bytes, srgb_profile
    icc = srgb_profile()
    exif = exif_bytes(6)
    rng = np.random.default_rng(5)
    sources = []
    for mode, channels in (("RGB", 3), ("L", None), ("RGBA", 4)):
        path = tmp_path / f"{mode}.png"
        Image.fromarray(random_image(rng, 24, 40, channels), mode).save(
            path, icc_profile=icc if mode != "L" else None, exif=exif, dpi=(300, 150))
        sources.append(path)
    jpeg = tmp_path / "photo.jpg"
    Image.fromarray(random_image(rng, 24, 40, 3)).convert("CMYK").save(
        jpeg, icc_profile=icc, exif=exif, dpi=(72, 96))
    sources.append(jpeg)
    for path in sources:
        with Image.open(path) as image:
            image.load()
            result = velorin.scale(image, 10, 6)
            assert result.size == (10, 6)  # not turned by the orientation
            assert result.info.get("icc_profile") == image.info.get("icc_profile"), path
            assert result.info["exif"] == image.info["exif"], path
            assert result.getexif()[0x0112] == 6
            assert result.getexif()[0x010F] == CAMERA
            assert result.info["dpi"] == image.info["dpi"], path
            # Saved again, the picture still carries them.
            again = tmp_path / ("again" + path.suffix)
            result.save(again, icc_profile=result.info.get("icc_profile"),
                        exif=result.info["exif"], dpi=result.info["dpi"])
            with Image.open(again) as saved:
                assert saved.getexif()[0x0112] == 6
                assert [round(d) for d in saved.info["dpi"]] == \
                    [round(d) for d in image.info["dpi"]]


def test_a_palettes_transparency_leaves_the_info_with_it():
    from PIL import Image
    image = Image.new("P", (4, 4))
    image.info["transparency"] = 0
    image.info["dpi"] = (200, 200)
    result = velorin.scale(image, 2, 2)
    assert result.mode == "RGBA"
    assert "transparency" not in result.info
    assert result.info["dpi"] == (200, 200)
