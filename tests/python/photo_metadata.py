"""A photograph's metadata for the tests of written files: made here, and
checked as the tool keeps it (profile and EXIF kept, orientation applied
and so reset to 1, resolution kept)."""
from PIL import Image, ImageCms

CAMERA = "Velorin test camera"


def srgb_profile():
    return ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()


def exif_bytes(orientation):
    exif = Image.Exif()
    exif[0x0112] = orientation
    exif[0x010F] = CAMERA
    return exif.tobytes()


def assert_kept_upright(written, size, icc, dpi):
    """written: an open Pillow image of a result."""
    assert written.size == size
    assert written.info.get("icc_profile") == icc
    assert written.getexif().get(0x0112, 1) == 1
    assert written.getexif()[0x010F] == CAMERA
    assert tuple(round(d) for d in written.info["dpi"]) == dpi
