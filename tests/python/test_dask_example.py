"""examples/dask_scale_folder.py on a few small images, with Dask's
multiprocessing scheduler; every output against velorin.scale's own answer.
"""

import io
import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import velorin

if os.environ.get("CI") == "true":
    import dask.bag  # noqa: F401  (./test.sh installs it; missing is a failure here)
else:
    pytest.importorskip("dask.bag")

SOURCE_DIR = os.environ.get(
    "VELORIN_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
EXAMPLE = os.path.join(SOURCE_DIR, "examples", "dask_scale_folder.py")
JPEG_QUALITY = 95  # what the example writes JPEG at


def write_inputs(folder):
    """A handful of small images, one of each kind the example handles."""
    rng = np.random.default_rng(2024)

    def noise(*shape):
        return rng.integers(0, 256, size=shape, dtype=np.uint8)

    Image.fromarray(noise(23, 31, 3)).save(folder / "rgb.png")
    Image.fromarray(noise(40, 17, 4)).save(folder / "rgba.png")
    Image.fromarray(noise(19, 29)).save(folder / "grey.png")
    palette = Image.fromarray(noise(21, 25)).convert("P")
    palette.save(folder / "palette.png")
    transparent = Image.fromarray(noise(18, 22, 3)).convert("P")
    transparent.info["transparency"] = 0
    transparent.save(folder / "palette-transparent.png", transparency=0)
    Image.fromarray(noise(27, 24, 2)).convert("RGBA").convert("LA").save(folder / "grey-alpha.png")
    Image.fromarray(noise(33, 45, 3)).save(folder / "photo.jpg", quality=90)
    Image.fromarray(noise(30, 20)).save(folder / "grey.jpeg", quality=90)
    (folder / "notes.txt").write_text("not an image: left alone")


def expected_pixels(path, width, height):
    """What the example should write, worked out here: Pillow's pixels as
    the example documents it takes them, scaled by the module."""
    with Image.open(path) as image:
        file_format = image.format
        if image.mode == "P":
            image = image.convert("RGBA" if "transparency" in image.info else "RGB")
        elif image.mode == "LA":
            image = image.convert("RGBA")
        pixels = np.asarray(image)
    assert pixels.ndim == 2 or pixels.shape[2] in (3, 4)
    scaled = velorin.scale(pixels, width, height, fourth="average")
    if file_format == "JPEG":
        # JPEG is lossy: pass the expected pixels through the same encoder
        # at the same quality, which is deterministic.
        buffer = io.BytesIO()
        Image.fromarray(scaled).save(buffer, format="JPEG", quality=JPEG_QUALITY)
        buffer.seek(0)
        scaled = np.asarray(Image.open(buffer))
    return scaled


def run_example(*args):
    return subprocess.run([sys.executable, EXAMPLE, *args], capture_output=True, text=True,
                          timeout=240, env=dict(os.environ))


def test_processes_scheduler_scales_every_image(tmp_path):
    source, target = tmp_path / "in", tmp_path / "out"
    source.mkdir()
    write_inputs(source)
    width, height = 11, 7

    done = run_example("--size", f"{width}x{height}", "--scheduler", "processes",
                       "--workers", "2", str(source), str(target))
    assert done.returncode == 0, done.stderr
    assert "8 images in" in done.stderr

    images = sorted(name for name in os.listdir(source) if not name.endswith(".txt"))
    assert sorted(os.listdir(target)) == images
    for name in images:
        with Image.open(target / name) as written:
            assert written.format == ("JPEG" if name.endswith(("jpg", "jpeg")) else "PNG")
            got = np.asarray(written)
        want = expected_pixels(source / name, width, height)
        assert got.shape == want.shape, name
        assert np.array_equal(got, want), name


def test_keeping_the_aspect_ratio(tmp_path):
    source, target = tmp_path / "in", tmp_path / "out"
    source.mkdir()
    Image.fromarray(np.arange(40 * 60 * 3, dtype=np.uint32).astype(np.uint8).reshape(40, 60, 3)).save(
        source / "wide.png")
    done = run_example("--size", "15x0", "--scheduler", "synchronous", str(source), str(target))
    assert done.returncode == 0, done.stderr
    got = np.asarray(Image.open(target / "wide.png"))
    assert np.array_equal(got, expected_pixels(source / "wide.png", 15, 10))


@pytest.mark.parametrize("args,message", [
    (["--size", "10"], "size must look like 500x375"),
    (["--size", "0x0"], "at most one 0"),
    (["--size", "4x4", "--workers", "0"], "--workers must be at least 1"),
    (["--size", "4x4", "--scheduler", "cluster"], "invalid choice"),
])
def test_bad_arguments_are_refused(tmp_path, args, message):
    done = run_example(*args, str(tmp_path), str(tmp_path / "out"))
    assert done.returncode == 2
    assert message in done.stderr


def test_an_empty_folder_is_refused(tmp_path):
    done = run_example("--size", "4x4", str(tmp_path), str(tmp_path / "out"))
    assert done.returncode == 2
    assert "no PNG or JPEG files" in done.stderr
