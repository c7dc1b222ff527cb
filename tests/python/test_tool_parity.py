"""The command-line tool and the Python module give the same pixels for the
same choices: both call the library with alpha weighted for pictures with
alpha (unless told straight), linear light on request, rounding to nearest,
true area weights unless the 1/256 rule is asked for.
"""
import os
import subprocess

import numpy as np
import pytest
from PIL import Image

import velorin

TOOL = os.environ["VELORIN_SCALE_TOOL"]
CHANNELS = {"L": 1, "LA": 2, "RGB": 3, "RGBA": 4}


def picture(mode, seed):
    rng = np.random.default_rng(seed)
    if mode == "I;16":
        pixels = rng.integers(0, 65536, size=(17, 23), dtype=np.uint16)
        return Image.fromarray(pixels, "I;16")
    pixels = rng.integers(0, 256, size=(17, 23, CHANNELS[mode]), dtype=np.uint8)
    return Image.fromarray(pixels[:, :, 0] if mode == "L" else pixels, mode)


@pytest.mark.parametrize("mode", ["L", "LA", "RGB", "RGBA", "I;16"])
@pytest.mark.parametrize("options", [[], ["--linear"], ["--alpha", "straight"],
                                     ["--precision", "fixed256"]],
                         ids=["default", "linear", "straight", "fixed256"])
def test_the_tool_writes_the_modules_pixels(tmp_path, mode, options):
    if mode == "I;16" and "--linear" in options:
        pytest.skip("Pillow's I;16 pictures are not sRGB-encoded colour")
    image = picture(mode, 11)
    source = tmp_path / "in.png"
    image.save(source)
    done = subprocess.run([TOOL, "--size", "7x5!", *options, "-o", str(tmp_path / "out"),
                           str(source)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    written = Image.open(tmp_path / "out" / "in.png")
    expected = velorin.scale(Image.open(source), 7, 5,
                             alpha="straight" if "straight" in options else None,
                             linear="--linear" in options,
                             precision="fixed256" if "fixed256" in options else "exact")
    assert written.mode == Image.open(source).mode
    assert np.array_equal(np.asarray(written), np.asarray(expected))
