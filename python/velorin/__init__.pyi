from typing import Literal

import numpy as np
import numpy.typing as npt

__version__: str

def scale(
    image: npt.NDArray[np.uint8],
    width: int,
    height: int,
    *,
    fourth: Literal["average", "zero"] = "average",
    threads: int = 0,
) -> npt.NDArray[np.uint8]:
    """Scale an image by exact area averaging and return a new array.

    image: uint8 array of shape (H, W), (H, W, 3) or (H, W, 4); any view.
    width, height: the result's size in pixels, each at least 1.
    fourth: for 4-channel images, "average" (the same area average) or
        "zero" (0, as the surface library writes it).
    threads: threads the call may use; 0 means as many as pay off.  The GIL
        is released while scaling.

    Raises TypeError for a dtype other than uint8, ValueError for a wrong
    shape, size or fourth, MemoryError when memory cannot be had.
    """
    ...
