"""Exact area-averaging image scaling for NumPy arrays.

velorin.scale(image, width, height) returns a new uint8 array in which
every pixel is the mean of the source pixels it covers, weighted by the area
it covers; the arithmetic is that of libvelorin-scale, bit for bit.

    >>> import numpy as np, velorin
    >>> image = np.zeros((1500, 2000, 3), np.uint8)
    >>> velorin.scale(image, 500, 375).shape
    (375, 500, 3)
"""

from ._velorin import __version__, scale

__all__ = ["scale", "__version__"]
