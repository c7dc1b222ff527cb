"""Exact area-averaging image scaling for NumPy arrays and Pillow images.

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
images of modes L, LA, RGB, RGBA, I;16, I (16-bit PNGs open as I) and F.
Integer results are rounded to the nearest value by default; before the
rounding keyword came they were always rounded down, which rounding="down"
still gives (the surface entries' rule); with precision="fixed256" as well,
the overlaps are those of the surface entries, in 1/256 of a pixel.
"""

import sys

from ._velorin import __version__
from ._velorin import scale as _scale_array

__all__ = ["scale", "__version__"]

# Pillow modes taken, and whether their last channel is alpha.
_PILLOW_MODES = {"L": False, "LA": True, "RGB": False, "RGBA": True,
                 "I;16": False, "I": False, "F": False}


def _pillow_image_class():
    # Only when Pillow is already in use: an array caller never imports it.
    module = sys.modules.get("PIL.Image")
    return getattr(module, "Image", None)


def _scale_pillow(image, width, height, alpha, **keywords):
    import numpy as np
    from PIL import Image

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
    return Image.fromarray(result, mode)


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
kind: a NumPy array of the same dtype, or a Pillow image of the same mode.

image : numpy.ndarray or PIL.Image.Image
    Arrays of uint8, uint16 or float32, shape (H, W) or (H, W, C) with C
    from 1 to 4 (grey, grey and alpha, colour, colour and alpha); any view.
    Pillow images of modes L, LA, RGB, RGBA, I;16, I (values 0..65535, as
    16-bit PNGs open) and F.
alpha : None, "straight", "premultiplied" or "weighted"
    None: "weighted" for Pillow LA and RGBA images, where the last channel
    is alpha; "straight" for arrays, whose last channel need not be.
    "weighted" averages colour weighted by alpha, so transparent pixels
    lend no colour to their neighbours.

The other keywords, and the arithmetic, are those of the array function:

""" + (_scale_array.__doc__ or "")
