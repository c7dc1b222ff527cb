"""examples/dask_scale_folder.py on a few small images, with Dask's
multiprocessing scheduler; every output against velorin.scale_file's own
bytes, a 16-bit grey picture kept 16-bit, and a photograph turned upright
with its profile and EXIF kept.
"""

import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import velorin
from photo_metadata import assert_kept_upright, exif_bytes, srgb_profile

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


def expected_bytes(path, folder, size):
    """What the example should write: velorin.scale_file's result for the
    file, at the example's JPEG quality, made here in this process."""
    target = folder / os.path.basename(path)
    velorin.scale_file(path, target, size, quality=JPEG_QUALITY)
    return target.read_bytes()


def run_example(*args):
    return subprocess.run([sys.executable, EXAMPLE, *args], capture_output=True, text=True,
                          timeout=240, env=dict(os.environ))


def test_processes_scheduler_scales_every_image(tmp_path):
    source, target, expected = tmp_path / "in", tmp_path / "out", tmp_path / "expected"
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
            assert written.size == (width, height)
        want = expected_bytes(source / name, expected, f"{width}x{height}!")
        assert (target / name).read_bytes() == want, name


def test_keeping_the_aspect_ratio(tmp_path):
    source, target = tmp_path / "in", tmp_path / "out"
    source.mkdir()
    Image.fromarray(np.arange(40 * 60 * 3, dtype=np.uint32).astype(np.uint8).reshape(40, 60, 3)).save(
        source / "wide.png")
    Image.fromarray(np.zeros((60, 30, 3), np.uint8)).save(source / "tall.png")
    done = run_example("--size", "15x0", "--scheduler", "synchronous", str(source), str(target))
    assert done.returncode == 0, done.stderr
    assert Image.open(target / "wide.png").size == (15, 10)
    assert Image.open(target / "tall.png").size == (15, 30)
    assert (target / "wide.png").read_bytes() == expected_bytes(source / "wide.png",
                                                                tmp_path / "expected", "15")
    done = run_example("--size", "0x12", "--scheduler", "synchronous", str(source), str(target))
    assert done.returncode == 0, done.stderr  # earlier results are replaced
    assert Image.open(target / "wide.png").size == (18, 12)
    assert Image.open(target / "tall.png").size == (6, 12)


def test_sixteen_bit_grey_stays_sixteen_bit(tmp_path):
    source, target = tmp_path / "in", tmp_path / "out"
    source.mkdir()
    rng = np.random.default_rng(16)
    deep = rng.integers(0, 65536, size=(30, 44), dtype=np.uint16)
    Image.fromarray(deep, "I;16").save(source / "deep.png")
    done = run_example("--size", "11x6", "--scheduler", "processes", "--workers", "2",
                       str(source), str(target))
    assert done.returncode == 0, done.stderr
    with Image.open(target / "deep.png") as written:
        assert written.mode in ("I", "I;16")
        got = np.asarray(written).astype(np.uint16)
    assert np.array_equal(got, velorin.scale(deep, 11, 6))


def test_a_photograph_is_turned_upright_keeping_its_profile_and_exif(tmp_path):
    source, target = tmp_path / "in", tmp_path / "out"
    source.mkdir()
    # Stored 40 x 24 with its top left quarter dark; orientation 5 (the
    # stored picture transposed) shows it 24 x 40, the dark quarter still
    # top left, where a quarter turn either way or a half turn would not.
    stored = np.full((24, 40, 3), 230, np.uint8)
    stored[:12, :20] = 20
    icc = srgb_profile()
    Image.fromarray(stored).save(source / "photo.jpg", quality=95, exif=exif_bytes(5),
                                 icc_profile=icc, dpi=(240, 240))
    done = run_example("--size", "12x20", "--scheduler", "processes", "--workers", "2",
                       str(source), str(target))
    assert done.returncode == 0, done.stderr
    with Image.open(target / "photo.jpg") as written:
        assert_kept_upright(written, (12, 20), icc, (240, 240))
        shown = np.asarray(written.convert("L")).astype(int)
    quarters = {"top left": shown[:9, :5], "top right": shown[:9, 7:],
                "bottom left": shown[11:, :5], "bottom right": shown[11:, 7:]}
    dark = [name for name, quarter in quarters.items() if quarter.mean() < 60]
    assert dark == ["top left"], {name: q.mean() for name, q in quarters.items()}
    assert all(quarters[name].mean() > 190 for name in quarters if name != "top left")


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
