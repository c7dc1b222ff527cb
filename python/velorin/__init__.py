"""Exact area-averaging image scaling for NumPy arrays, Pillow images and files.

velorin.scale(image, width, height) returns a new image of the same kind in
which every pixel is the mean of the source pixels it covers, each weighted
by the true area it shares with the pixel (precision="exact", the default:
for integers the correctly rounded mean, never more than 0.5 from it); the
arithmetic is that of libvelorin-scale (vlrScale), bit for bit.

    >>> import numpy as np, velorin
    >>> image = np.zeros((1500, 2000, 3), np.uint8)
    >>> velorin.scale(image, 500, 375).shape
    (375, 500, 3)

It takes uint8, uint16 and float32 arrays of 1 to 4 channels, and Pillow
images of modes L, LA, RGB, RGBA, I;16, I (16-bit PNGs open as I) and F,
and of modes P, PA, 1, CMYK, YCbCr and I;16B converted first as Pillow
converts them; a Pillow result keeps the image's .info (colour profile,
EXIF, dpi).  Integer results are rounded to the nearest value by default;
before the rounding keyword came they were always rounded down, which
rounding="down" still gives (the surface entries' rule); with
precision="fixed256" as well, the overlaps are those of the surface
entries, in 1/256 of a pixel.

velorin.scale_file(src, dst, size, **options) scales a file into a file
exactly as the tool velorin-scale does, with its options, keeping what it
keeps (colour profile, EXIF, XMP, IPTC, resolution, 16-bit depth) and
turning the picture upright by its EXIF orientation.

velorin.scale_region(window, origin, source_size, region, size, **options)
computes one rectangle of a whole-image scaling from a window of the
source alone, byte for byte the same cells as the whole result;
velorin.region_source says which window a rectangle needs.  On them,
velorin.dask scales chunked Dask arrays larger than one machine and writes
OME-Zarr pyramids (import velorin.dask; it needs Dask).
"""

import os
import sys

from ._velorin import __version__
from ._velorin import _scale_file
from ._velorin import region_source
from ._velorin import scale as _scale_array
from ._velorin import scale_region

__all__ = ["scale", "scale_file", "scale_region", "region_source", "__version__"]

# Pillow modes taken, and whether their last channel is alpha.
_PILLOW_MODES = {"L": False, "LA": True, "RGB": False, "RGBA": True,
                 "I;16": False, "I": False, "F": False}


def _converted_mode(image):
    """The mode Pillow's own conversion gives an image of a mode not taken
    as it is, or None for a mode taken (or not taken at all)."""
    mode = image.mode
    if mode == "P":
        return "RGBA" if "transparency" in image.info else "RGB"
    return {"PA": "RGBA", "1": "L", "CMYK": "RGB", "YCbCr": "RGB", "I;16B": "I;16"}.get(mode)


def _pillow_image_class():
    # Only when Pillow is already in use: an array caller never imports it.
    module = sys.modules.get("PIL.Image")
    return getattr(module, "Image", None)


def _scale_pillow(image, width, height, alpha, **keywords):
    import numpy as np
    from PIL import Image

    converted = _converted_mode(image)
    if converted is not None:
        # Pillow's conversion also settles .info: a palette's transparency
        # becomes alpha and leaves it.
        image = image.convert(converted)
    mode = image.mode
    if mode not in _PILLOW_MODES:
        raise ValueError(f"image of Pillow mode {mode} is not taken: convert it to "
                         "L, LA, RGB, RGBA, I;16, I or F first")
    if alpha is None:
        alpha = "weighted" if _PILLOW_MODES[mode] else "straight"
    pixels = np.asarray(image)
    if mode == "I":
        # 16-bit PNGs open as 32-bit integers of 0..65535; scaled as 16 bits.
        if pixels.size and (pixels.min() < 0 or pixels.max() > 65535):
            raise ValueError("image of Pillow mode I must hold values from 0 to 65535, not "
                             f"{pixels.min()} to {pixels.max()}")
        pixels = pixels.astype(np.uint16)
    result = _scale_array(pixels, width, height, alpha=alpha, **keywords)
    if mode == "I":
        result = result.astype(np.int32)
    scaled = Image.fromarray(result, mode)
    # The profile, EXIF and dpi describe the scaled picture as well.  The
    # EXIF orientation stays as it was: the pixels are not turned here, so
    # a viewer still has to turn them.
    scaled.info = dict(image.info)
    return scaled


def scale(image, width, height, *, alpha=None, linear=False, rounding="nearest", threads=0,
          fourth="average", precision="exact"):
    pillow = _pillow_image_class()
    if pillow is not None and isinstance(image, pillow):
        return _scale_pillow(image, width, height, alpha, linear=linear, rounding=rounding,
                             threads=threads, fourth=fourth, precision=precision)
    return _scale_array(image, width, height, alpha="straight" if alpha is None else alpha,
                        linear=linear, rounding=rounding, threads=threads, fourth=fourth,
                        precision=precision)


scale.__doc__ = """scale(image, width, height, *, alpha=None, linear=False, rounding="nearest", threads=0, fourth="average", precision="exact")

Scale an image by exact area averaging and return a new image of the same
kind: a NumPy array of the same dtype, or a Pillow image of the same mode
(or of the mode it was converted to, below).

image : numpy.ndarray or PIL.Image.Image
    Arrays of uint8, uint16 or float32, shape (H, W) or (H, W, C) with C
    from 1 to 4 (grey, grey and alpha, colour, colour and alpha); any view.
    Pillow images of modes L, LA, RGB, RGBA, I;16, I (values 0..65535, as
    16-bit PNGs open) and F are scaled as they are.  Other modes are first
    converted by Pillow's own image.convert, and the result has the mode
    converted to: P becomes RGBA when it has transparency, else RGB; PA
    becomes RGBA; 1 becomes L; CMYK and YCbCr become RGB; I;16B becomes
    I;16.
    A Pillow result carries the image's .info (after that conversion):
    its colour profile (icc_profile), EXIF (exif) and dpi among it.  The
    EXIF orientation is left as it was, and the pixels are not turned by
    it (velorin.scale_file turns files upright).
alpha : None, "straight", "premultiplied" or "weighted"
    None: "weighted" for Pillow LA and RGBA images, where the last channel
    is alpha; "straight" for arrays, whose last channel need not be.
    "weighted" averages colour weighted by alpha, so transparent pixels
    lend no colour to their neighbours.

The other keywords, and the arithmetic, are those of the array function:

""" + (_scale_array.__doc__ or "")


# Options of the tool that are about a batch of files, not one: the output
# is named by dst, and there is one file.
_BATCH_OPTIONS = {"output", "recursive", "name", "jobs", "help", "help_all", "version"}


def _tool_arguments(size, options):
    if isinstance(size, bool) or not isinstance(size, (str, int)):
        raise TypeError(f"size must be a str such as \"300x200^\" or \"50%\", not "
                        f"{type(size).__name__}")
    arguments = [f"--size={size}"]
    for keyword, value in options.items():
        if keyword in _BATCH_OPTIONS:
            raise ValueError(f"{keyword} is not an option of scale_file: it is about a batch "
                             "of files, and here dst names the one output")
        flag = "--" + keyword.replace("_", "-")
        if value is None or value is False:
            continue  # the tool's default
        if value is True:
            arguments.append(flag)
        elif isinstance(value, (str, int, float)):
            arguments.append(f"{flag}={value}")
        else:
            raise TypeError(f"{keyword} must be a str, int or bool, not {type(value).__name__}")
    return arguments


def scale_file(src, dst, size, **options):
    return _scale_file(os.fsencode(src), os.fsencode(dst), _tool_arguments(size, options))


scale_file.__doc__ = """scale_file(src, dst, size, **options)

Scale the picture file src into the file dst as the tool velorin-scale
does, through its own reading, scaling and writing: the same options, the
same bytes.  The result keeps the colour profile, EXIF, XMP, IPTC and
resolution; it is turned upright by its EXIF orientation once (and the
orientation then says so); 16-bit pictures stay 16-bit where the format
holds it.  dst appears complete or not at all; its folder is made when
missing.  The GIL is released while the file is worked on.

src, dst : str, bytes or os.PathLike
    File names.  dst's extension picks the format (else src's format).
size : str
    The tool's geometry: "300x200" (fit inside, keeping proportions),
    "300x200!" (exactly), "300x200^" (fill), "300" or "x200" (one side),
    "50%"; a trailing ">" only shrinks, "<" only enlarges.
options : the tool's options, by their long names with "_" for "-"
    True gives a flag, False or None leaves it out; other values are
    given as the option's text.  Among them: quality (JPEG and WebP, 1 to
    100), png_compression (0 to 9), strip (leave out EXIF, XMP, IPTC and
    resolution), export_profile="srgb", format ("png", "jpg", ...),
    depth (8 or 16), linear, alpha ("weighted" or "straight"), background
    ("#rrggbb"), precision ("exact" or "fixed256"), force (replace dst),
    skip_existing, limit_pixels (0: none).  See velorin-scale --help-all
    and its manual page; the tool always rounds to the nearest value.
    output, recursive, name and jobs are for batches and are refused.

Returns True when dst was written, False when skip_existing found it there.

Raises
------
TypeError
    size or an option's value is of a wrong type.
ValueError
    the tool refuses the options (its message: an unknown option, a bad
    size or value), or a batch option is given.
OSError
    the file failed, with the tool's line for it ("<src>: <reason>"):
    src cannot be read or is damaged, the picture or result is over the
    pixel limit, dst exists (without force) or cannot be written.
"""
