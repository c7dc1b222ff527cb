import os
from typing import Literal, TypeVar, overload

import numpy as np
import numpy.typing as npt
from PIL import Image

__version__: str

_Sample = TypeVar("_Sample", np.uint8, np.uint16, np.float32)

@overload
def scale(
    image: npt.NDArray[_Sample],
    width: int,
    height: int,
    *,
    alpha: Literal["straight", "premultiplied", "weighted"] | None = None,
    linear: bool = False,
    rounding: Literal["nearest", "down"] = "nearest",
    threads: int = 0,
    fourth: Literal["average", "zero"] = "average",
    precision: Literal["exact", "fixed256"] = "exact",
) -> npt.NDArray[_Sample]: ...
@overload
def scale(
    image: Image.Image,
    width: int,
    height: int,
    *,
    alpha: Literal["straight", "premultiplied", "weighted"] | None = None,
    linear: bool = False,
    rounding: Literal["nearest", "down"] = "nearest",
    threads: int = 0,
    fourth: Literal["average", "zero"] = "average",
    precision: Literal["exact", "fixed256"] = "exact",
) -> Image.Image:
    """Scale an image by exact area averaging and return a new one of the same kind.

    image: uint8, uint16 or float32 array of shape (H, W) or (H, W, C), C from
        1 to 4, any view; or a Pillow image of mode L, LA, RGB, RGBA, I;16, I
        (values 0..65535) or F, or of mode P, PA, 1, CMYK, YCbCr or I;16B,
        converted first as Pillow's convert does (P to RGBA with transparency,
        else RGB; PA to RGBA; 1 to L; CMYK and YCbCr to RGB; I;16B to I;16),
        the result having the converted mode.  A Pillow result keeps the
        image's .info: icc_profile, exif (orientation unchanged; the pixels
        are not turned) and dpi.
    width, height: the result's size in pixels, each at least 1.
    alpha: how the last channel of a 2- or 4-channel image takes part:
        "straight", "premultiplied" or "weighted" (colour weighted by alpha).
        None: "weighted" for Pillow LA and RGBA, "straight" for arrays.
    linear: True averages sRGB-encoded colour in linear light (integers only).
    rounding: "nearest" (halves up; the default) or "down" (the surface
        entries' rule, and the only one before this keyword).
    threads: threads the call may use; 0 means as many as pay off.  The GIL
        is released while scaling.
    fourth: for uint8 images of 4 channels, "average" or "zero" (write the
        fourth channel as 0).
    precision: "exact" (the default): each source pixel weighs the true area
        it shares with the result's pixel, and integers give the correctly
        rounded mean (within 0.5 of it; "down": its exact floor).
        "fixed256": overlaps in 1/256 of a pixel per axis, the surface
        entries' rule, up to about a level off on uneven ratios.

    Raises TypeError for a wrong type of image or argument, ValueError for a
    wrong shape, size or keyword value, MemoryError when memory cannot be had.
    """
    ...

def scale_file(
    src: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    dst: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    size: str | int,
    *,
    format: str | None = None,
    depth: int | str | None = None,
    quality: int | None = None,
    png_compression: int | None = None,
    strip: bool = False,
    export_profile: Literal["srgb"] | None = None,
    linear: bool = False,
    alpha: Literal["weighted", "straight"] | None = None,
    background: str | None = None,
    precision: Literal["exact", "fixed256"] | None = None,
    force: bool = False,
    skip_existing: bool = False,
    limit_pixels: int | None = None,
    **options: str | int | bool | None,
) -> bool:
    """Scale the file src into dst as velorin-scale does: the tool's own
    pipeline and options (long names, "_" for "-"), the same bytes.

    Keeps the colour profile, EXIF, XMP, IPTC and resolution, turns the
    picture upright by its EXIF orientation, keeps 16 bits where the format
    holds them, and writes dst whole or not at all.  size is the tool's
    geometry ("300x200", "300x200!", "300x200^", "300", "x200", "50%", with
    ">" or "<").  True gives a flag, False or None leaves it out.  The GIL
    is released while it works.

    Returns True when written, False when skip_existing found dst there.
    Raises ValueError with the tool's message for refused options (and for
    the batch options output, recursive, name and jobs), OSError with
    "<src>: <reason>" when the file fails, TypeError for a wrong type.
    """
    ...

def scale_region(
    image: npt.NDArray[_Sample],
    origin: tuple[int, int],
    source_size: tuple[int, int],
    region: tuple[int, int, int, int],
    size: tuple[int, int],
    *,
    alpha: Literal["straight", "premultiplied", "weighted"] = "straight",
    linear: bool = False,
    rounding: Literal["nearest", "down"] = "nearest",
    threads: int = 0,
    fourth: Literal["average", "zero"] = "average",
    precision: Literal["exact", "fixed256"] = "exact",
) -> npt.NDArray[_Sample]:
    """One region of a whole-image scaling from a window of the source alone
    (vlrScaleRegion): of scale(source, *size) for a whole source of
    source_size = (width, height), the cells region = (x, y, width, height),
    byte for byte the same as in the whole result.

    image: the source pixels of a window whose top-left pixel is at origin =
        (x, y) of the whole source; it must cover region_source(...) for
        the region (more is allowed and changes nothing).
    The keywords are scale's.  Raises ValueError for a region not inside
    the result or a window not inside the source or not covering it.
    """
    ...

def region_source(
    source_size: tuple[int, int],
    size: tuple[int, int],
    region: tuple[int, int, int, int],
    *,
    precision: Literal["exact", "fixed256"] = "exact",
) -> tuple[int, int, int, int]:
    """The smallest source window (x, y, width, height) holding every pixel
    that weighs in a cell of region, for the whole mapping of source_size
    onto size (vlrRegionSource).  Windows of regions that tile the result
    overlap by at most one source pixel at each cut."""
    ...
