"""The package as `cmake --install --prefix /usr/local` lays it out, staged
with DESTDIR: it imports from the staged folder and loads the staged
libvelorin-scale through its $ORIGIN run path, not the build tree's.  Built
without run paths (VELORIN_INSTALL_RUNPATH off, as distribution packages
are), the loader is pointed at the staged libraries instead."""

import os
import subprocess
import sys

import pytest

BUILD_DIR = os.environ.get("VELORIN_BUILD_DIR")
CMAKE = os.environ.get("VELORIN_CMAKE_COMMAND", "cmake")
PACKAGE_DIR = os.environ.get("VELORIN_PYTHON_INSTALL_DIR")
LIBDIR = os.environ.get("VELORIN_LIBDIR", "lib")
WITH_RUNPATH = os.environ.get("VELORIN_INSTALL_RUNPATH", "1") == "1"

pytestmark = pytest.mark.skipif(not (BUILD_DIR and PACKAGE_DIR),
                                reason="run by ctest, which names the build folder")

CHILD = r"""
import numpy as np, velorin
with open("/proc/self/maps") as maps:
    libraries = {line.split()[-1] for line in maps if "libvelorin-scale.so" in line}
print(velorin.__file__)
print(*libraries, sep="\n")
print(velorin.scale(np.full((6, 6, 4), 200, np.uint8), 2, 3).tolist() == [[[200] * 4] * 2] * 3)
"""


def test_staged_install_imports_and_finds_its_library(tmp_path):
    stage = tmp_path / "stage"
    installed = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", "/usr/local"],
                               env=dict(os.environ, DESTDIR=str(stage)),
                               capture_output=True, text=True, timeout=240)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    site = stage / "usr" / "local" / PACKAGE_DIR
    for name in ("__init__.py", "__init__.pyi", "dask.py", "py.typed"):
        assert (site / "velorin" / name).is_file()

    child_env = {key: value for key, value in os.environ.items() if key != "LD_LIBRARY_PATH"}
    child_env["PYTHONPATH"] = str(site)
    if not WITH_RUNPATH:
        child_env["LD_LIBRARY_PATH"] = str(stage / "usr" / "local" / LIBDIR)
    child = subprocess.run([sys.executable, "-c", CHILD], env=child_env, cwd=tmp_path,
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    module, *libraries, works = child.stdout.split("\n")[:-1]
    assert module.startswith(str(site) + "/velorin/")
    assert len(libraries) == 1
    assert os.path.realpath(libraries[0]).startswith(os.path.realpath(stage) + "/"), libraries
    assert works == "True"
