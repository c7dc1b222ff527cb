"""velorin.scale_file against the tool velorin-scale: the same bytes for the
same choices over PNG, JPEG and TIFF of 8 and 16 bits; the metadata kept
and the orientation applied as the tool does; the tool's messages as
Python exceptions.
"""
import os
import struct
import subprocess
import threading
import zlib

import numpy as np
import pytest
from PIL import Image

import velorin
from photo_metadata import assert_kept_upright, exif_bytes, srgb_profile

TOOL = os.environ["VELORIN_SCALE_TOOL"]


def write_png16_rgb(path, pixels):
    """A 16-bit colour PNG, which Pillow cannot write."""
    height, width, _ = pixels.shape

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    rows = b"".join(b"\0" + row.astype(">u2").tobytes() for row in pixels)
    header = struct.pack(">IIBBBBB", width, height, 16, 2, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                     chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_sources(folder):
    """One picture of each kind, of random pixels; their names."""
    rng = np.random.default_rng(7)

    def noise(*shape, top=256, dtype=np.uint8):
        return rng.integers(0, top, size=shape, dtype=dtype)

    Image.fromarray(noise(23, 31, 3)).save(folder / "rgb.png")
    Image.fromarray(noise(19, 26, 4)).save(folder / "rgba.png")
    Image.fromarray(noise(21, 17, top=65536, dtype=np.uint16), "I;16").save(folder / "grey16.png")
    write_png16_rgb(folder / "rgb16.png", noise(18, 24, 3, top=65536, dtype=np.uint16))
    Image.fromarray(noise(24, 33, 3)).save(folder / "photo.jpg", quality=92)
    Image.fromarray(noise(22, 29, 3)).save(folder / "colour.tif")
    deep = noise(20, 27, top=65536, dtype=np.uint16)
    Image.fromarray(deep, "I;16").save(folder / "deep-grey.tif")
    return sorted(os.listdir(folder))


# (size, the module's keywords, the tool's arguments for the same choices).
CHOICES = [
    ("7x5!", {}, []),
    ("50%", {}, []),
    ("9x9^", {"precision": "fixed256"}, ["--precision", "fixed256"]),
    ("13", {"linear": True}, ["--linear"]),
    ("x6", {"alpha": "straight", "strip": True}, ["--alpha", "straight", "--strip"]),
    ("11x8", {"quality": 60, "png_compression": 9}, ["-q", "60", "--png-compression", "9"]),
    ("10x7!", {"depth": 8}, ["--depth", "8"]),
    ("10x7!", {"depth": 16, "format": "tif"}, ["--depth", "16", "--format", "tif"]),
    ("12x9", {"format": "jpg", "background": "#204060", "export_profile": "srgb"},
     ["--format", "jpg", "--background", "#204060", "--export-profile", "srgb"]),
]


def run_tool(*arguments):
    return subprocess.run([TOOL, *map(str, arguments)], capture_output=True, text=True)


def test_the_same_bytes_as_the_tool(tmp_path):
    source = tmp_path / "in"
    source.mkdir()
    names = write_sources(source)
    compared = 0
    for index, (size, keywords, arguments) in enumerate(CHOICES):
        by_tool, by_module = tmp_path / f"tool{index}", tmp_path / f"module{index}"
        done = run_tool("-s", size, *arguments, "-o", by_tool, *(source / n for n in names))
        assert done.returncode == 0, (size, keywords, done.stderr)
        for name in names:
            stem, extension = os.path.splitext(name)
            result = stem + ("." + keywords["format"] if "format" in keywords else extension)
            assert velorin.scale_file(source / name, by_module / result, size, **keywords)
            want = (by_tool / result).read_bytes()
            got = (by_module / result).read_bytes()
            assert got == want, (name, size, keywords)
            compared += 1
    assert compared == len(CHOICES) * len(names)


def test_sixteen_bits_are_kept(tmp_path):
    rng = np.random.default_rng(3)
    pixels = rng.integers(0, 65536, size=(30, 40), dtype=np.uint16)
    Image.fromarray(pixels, "I;16").save(tmp_path / "deep.png")
    velorin.scale_file(tmp_path / "deep.png", tmp_path / "small.png", "10x6!")
    with Image.open(tmp_path / "small.png") as written:
        got = np.asarray(written).astype(np.uint16)
    assert np.array_equal(got, velorin.scale(pixels, 10, 6))


# EXIF orientation -> the stored pixels as they are seen upright.
UPRIGHT = {
    1: lambda stored: stored,
    3: lambda stored: stored[::-1, ::-1],  # a half turn
    5: lambda stored: stored.transpose(1, 0, 2),  # mirrored along the diagonal
    6: lambda stored: np.rot90(stored, k=-1),  # a quarter turn clockwise
    8: lambda stored: np.rot90(stored, k=1),  # a quarter turn anticlockwise
}


@pytest.mark.parametrize("orientation", sorted(UPRIGHT))
def test_turned_upright_with_its_metadata_kept(tmp_path, orientation):
    rng = np.random.default_rng(orientation)
    stored = rng.integers(0, 256, size=(24, 40, 3), dtype=np.uint8)
    icc = srgb_profile()
    # TIFF is lossless, so the upright pixels can be checked exactly.
    Image.fromarray(stored).save(tmp_path / "turned.tif", exif=exif_bytes(orientation),
                                 icc_profile=icc, dpi=(300, 150))
    upright = UPRIGHT[orientation](stored)
    height, width = upright.shape[:2]

    assert velorin.scale_file(tmp_path / "turned.tif", tmp_path / "out.tif", "50%")
    with Image.open(tmp_path / "out.tif") as written:
        turned = orientation in (5, 6, 7, 8)
        assert_kept_upright(written, (width // 2, height // 2), icc,
                            (150, 300) if turned else (300, 150))
        assert np.array_equal(np.asarray(written), velorin.scale(upright, width // 2, height // 2))


def test_jpeg_keeps_profile_exif_and_resolution_and_strip_drops_all_but_the_profile(tmp_path):
    icc = srgb_profile()
    Image.new("RGB", (40, 24), (200, 30, 90)).save(tmp_path / "photo.jpg", exif=exif_bytes(6),
                                                    icc_profile=icc, dpi=(300, 300))
    velorin.scale_file(tmp_path / "photo.jpg", tmp_path / "kept.jpg", "12x20!")
    velorin.scale_file(tmp_path / "photo.jpg", tmp_path / "stripped.jpg", "12x20!", strip=True)
    with Image.open(tmp_path / "kept.jpg") as kept:
        assert_kept_upright(kept, (12, 20), icc, (300, 300))
    with Image.open(tmp_path / "stripped.jpg") as stripped:
        assert stripped.size == (12, 20)
        assert stripped.info["icc_profile"] == icc
        assert 0x010F not in stripped.getexif()


@pytest.mark.parametrize("size,keywords,message", [
    ("7x5", {"frobnicate": True}, "frobnicate"),
    ("0x0", {}, "bad size"),
    ("7x5", {"quality": 0}, "quality"),
    ("7x5", {"alpha": "sideways"}, "--alpha takes weighted or straight"),
    ("7x5", {"precision": "rough"}, "--precision takes exact or fixed256"),
    ("7x5", {"limit_pixels": "many"}, "--limit-pixels"),
    ("7x5", {"force": True, "skip_existing": True}, "excludes"),
    ("7x5", {"recursive": True}, "batch"),
    ("7x5", {"output": "elsewhere"}, "batch"),
    ("7x5", {"help": True}, "batch"),
])
def test_refused_options_raise_value_error(tmp_path, size, keywords, message):
    Image.new("RGB", (8, 8)).save(tmp_path / "in.png")
    with pytest.raises(ValueError, match=message):
        velorin.scale_file(tmp_path / "in.png", tmp_path / "out.png", size, **keywords)
    assert not (tmp_path / "out.png").exists()


def test_the_tools_message_for_a_refused_option(tmp_path):
    Image.new("RGB", (8, 8)).save(tmp_path / "in.png")
    done = run_tool("-s", "7x5", "--alpha", "sideways", "-o", tmp_path, tmp_path / "in.png")
    with pytest.raises(ValueError) as raised:
        velorin.scale_file(tmp_path / "in.png", tmp_path / "out.png", "7x5", alpha="sideways")
    assert f"velorin-scale: {raised.value}\n" in done.stderr


@pytest.mark.parametrize("size", [None, 3.5, True, (3, 4)])
def test_a_size_of_a_wrong_type_is_a_type_error(tmp_path, size):
    with pytest.raises(TypeError, match="size must be"):
        velorin.scale_file(tmp_path / "in.png", tmp_path / "out.png", size)


def test_file_failures_raise_os_error_with_the_tools_line(tmp_path):
    with pytest.raises(OSError, match="missing.png: cannot read"):
        velorin.scale_file(tmp_path / "missing.png", tmp_path / "out.png", "5")
    (tmp_path / "text.png").write_text("not a picture")
    with pytest.raises(OSError, match="text.png: cannot read: not a"):
        velorin.scale_file(tmp_path / "text.png", tmp_path / "out.png", "5")
    Image.new("RGB", (30, 20)).save(tmp_path / "big.png")
    with pytest.raises(OSError, match="big.png: .*more than the limit of 100"):
        velorin.scale_file(tmp_path / "big.png", tmp_path / "out.png", "5", limit_pixels=100)
    assert not (tmp_path / "out.png").exists()


def test_an_existing_result_is_kept_unless_forced(tmp_path):
    Image.new("RGB", (30, 20), (10, 20, 30)).save(tmp_path / "in.png")
    (tmp_path / "out.png").write_bytes(b"earlier")
    with pytest.raises(OSError, match="out.png"):
        velorin.scale_file(tmp_path / "in.png", tmp_path / "out.png", "15")
    assert (tmp_path / "out.png").read_bytes() == b"earlier"
    assert velorin.scale_file(tmp_path / "in.png", tmp_path / "out.png", "15",
                              skip_existing=True) is False
    assert (tmp_path / "out.png").read_bytes() == b"earlier"
    assert velorin.scale_file(tmp_path / "in.png", tmp_path / "out.png", "15", force=True) is True
    assert Image.open(tmp_path / "out.png").size == (15, 10)


def test_the_output_folder_is_made_and_names_may_start_with_a_dash(tmp_path, monkeypatch):
    Image.new("L", (30, 20), 77).save(tmp_path / "-in.png")
    monkeypatch.chdir(tmp_path)
    velorin.scale_file("-in.png", os.path.join("made", "deeper", "-"), "6", format="png")
    with Image.open(tmp_path / "made" / "deeper" / "-") as written:
        assert written.size == (6, 4)
        assert np.all(np.asarray(written) == 77)


def test_threads_at_once_each_write_the_tools_bytes(tmp_path):
    source = tmp_path / "in"
    source.mkdir()
    names = write_sources(source)
    done = run_tool("-s", "9x7", "-o", tmp_path / "tool", *(source / n for n in names))
    assert done.returncode == 0, done.stderr
    failures = []

    def work(name):
        try:
            velorin.scale_file(source / name, tmp_path / "module" / name, "9x7")
        except Exception as error:  # reported below, on the test's thread
            failures.append((name, error))

    threads = [threading.Thread(target=work, args=(name,)) for name in names]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    for name in names:
        assert (tmp_path / "module" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes()


def test_the_gil_is_let_go_while_the_file_is_worked_on(tmp_path):
    # Opening a FIFO to read waits for a writer.  The writer here is this
    # thread, which can open it only while the call on the other thread
    # does not hold the GIL; held, the two would wait on each other.
    fifo = tmp_path / "fifo.png"
    os.mkfifo(fifo)
    raised = []

    def work():
        try:
            velorin.scale_file(fifo, tmp_path / "out.png", "5")
        except OSError as error:
            raised.append(error)

    thread = threading.Thread(target=work)
    thread.start()
    os.close(os.open(fifo, os.O_WRONLY))
    thread.join()
    assert len(raised) == 1 and "not a regular file" in str(raised[0])
