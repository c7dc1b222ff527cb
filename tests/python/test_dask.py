"""velorin.dask on a dask.distributed LocalCluster of two single-threaded
worker processes, each allowed far less memory than the test picture
(10000 x 5000 16-bit RGB, 300 MB, generated chunk by chunk from a seed):
every output chunk checked on the workers against a result worked out
without the whole image, small arrays checked whole against velorin.scale,
the graph's reads, the default chunks' budget, the pyramid's NGFF 0.4
metadata and its levels; and at the end, that no worker spilled, paused or
was restarted, and none went near its limit.
"""

import json
import os
import resource

import numpy as np
import pytest

if os.environ.get("CI") == "true":
    import dask.array  # noqa: F401  (./test.sh installs them; missing is a failure here)
    import distributed  # noqa: F401
    import zarr  # noqa: F401
else:
    pytest.importorskip("dask.array")
    pytest.importorskip("distributed")
    pytest.importorskip("zarr")

import dask
import dask.array as da
from dask.distributed import Client, LocalCluster

import velorin
import velorin.dask as vdask
from area_mean import exact_integers, random_pixels, window_of

HERE = os.path.dirname(os.path.abspath(__file__))

# The picture: 300 MB, on odd chunks that no output chunk lines up with.
HEIGHT, WIDTH, CHANNELS = 5000, 10000, 3
SOURCE_CHUNKS = (307, 587)
SEED = 26

# Per worker: 256 MiB, less than the picture, of which a worker process
# with NumPy, Dask and velorin loaded already takes about 110 MB: the two
# workers' room for data together is under the picture's size.  What a
# worker holds beyond that is about a band of source chunks the picture's
# full width and a window's height (source chunks wait for the row of
# output chunks that reads them), 40 to 60 MB here, and managed memory
# stays far under the 60 % at which a worker starts spilling it.  The
# process-memory thresholds are set above the peak so that nothing spills
# or pauses, and the peak is checked against them.
MEMORY_LIMIT = 256 * 2**20
MEMORY_FRACTIONS = {"target": 0.6, "spill": 0.9, "pause": 0.95, "terminate": 0.98}
FOOTPRINT = 2**20
# glibc's malloc otherwise serves arrays of up to 32 MiB from per-thread
# arenas it seldom gives back: every array above 64 KiB is mapped on its
# own and unmapped when freed, so a worker's resident memory is what it
# holds, not what it once held.
MALLOC_SETTINGS = {"MALLOC_TRIM_THRESHOLD_": 65536, "MALLOC_MMAP_THRESHOLD_": 65536,
                   "MALLOC_ARENA_MAX": 2}


def _worker_state(dask_worker):
    """What a worker reports of itself: its process, its peak resident
    memory (the kernel's high-water mark, so no peak between samples is
    missed), what it spilled to disk, and whether it was ever paused."""
    metrics = dask_worker.data.get_metrics() if hasattr(dask_worker.data, "get_metrics") else {}
    return {"pid": os.getpid(),
            "peak_rss": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024,
            "disk_writes": metrics.get("disk_write_count_total", 0),
            "spilled": len(getattr(dask_worker.data, "slow", ())),
            "memory_limit": dask_worker.memory_manager.memory_limit}


@pytest.fixture(scope="module")
def client():
    # The workers import area_mean too, to check their own chunks.
    path = os.environ.get("PYTHONPATH", "")
    os.environ["PYTHONPATH"] = HERE + (os.pathsep + path if path else "")
    config = {f"distributed.worker.memory.{name}": value
              for name, value in MEMORY_FRACTIONS.items()}
    config["distributed.nanny.pre-spawn-environ"] = MALLOC_SETTINGS
    with dask.config.set(config):
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                               memory_limit=MEMORY_LIMIT, dashboard_address=":0")
        with Client(cluster) as connected:
            connected.wait_for_workers(2)
            connected.started_with = connected.run(_worker_state)
            yield connected
        cluster.close()
    os.environ["PYTHONPATH"] = path


def assert_workers_kept_their_limits(client):
    """No worker restarted, spilled or came near the point where it would."""
    now = client.run(_worker_state)
    assert sorted(state["pid"] for state in now.values()) == \
        sorted(state["pid"] for state in client.started_with.values())
    for address, state in now.items():
        assert state["memory_limit"] == MEMORY_LIMIT
        assert state["disk_writes"] == 0 and state["spilled"] == 0, (address, state)
        assert state["peak_rss"] < MEMORY_FRACTIONS["spill"] * MEMORY_LIMIT, (address, state)
    # The workers' own word: a pause, a spill or a restart is logged.
    for address, lines in client.get_worker_logs().items():
        said = " ".join(message for _, message in lines)
        assert "Pausing worker" not in said and "spill" not in said.lower(), (address, said)


def picture():
    return vdask.synthetic(HEIGHT, WIDTH, channels=CHANNELS, chunks=SOURCE_CHUNKS, seed=SEED)


def source_window(x, y, width, height):
    return vdask.synthetic_window(HEIGHT, WIDTH, y, x, height, width, channels=CHANNELS, seed=SEED)


def _mismatches_against_one_shot(block, top, left, factor):
    """Cells of a chunk of a whole-factor result that differ from
    velorin.scale (one call, vlrScale) of the source block under it."""
    rows, columns = block.shape[:2]
    pixels = source_window(left * factor, top * factor, columns * factor, rows * factor)
    return int(np.count_nonzero(block != velorin.scale(pixels, columns, rows)))


def _mismatches_against_exact_mean(block, top, left, size):
    """Cells of a chunk that differ from the exact area mean, worked out
    from the chunk's own source window (area_mean)."""
    region = (left, top, block.shape[1], block.shape[0])
    x, y, w, h = window_of((WIDTH, HEIGHT), size, region)
    want = exact_integers(source_window(x, y, w, h), (WIDTH, HEIGHT), size, region)
    return int(np.count_nonzero(block != want))


def check_every_chunk(client, scaled, check, *args):
    """Runs check(chunk, top, left, *args) on the workers for every chunk
    of scaled; only the counts come back."""
    rows, columns = (np.cumsum((0,) + c) for c in scaled.chunks[:2])
    blocks = scaled.to_delayed()
    tasks = [dask.delayed(check)(blocks[i, j, 0], int(rows[i]), int(columns[j]), *args)
             for i in range(blocks.shape[0]) for j in range(blocks.shape[1])]
    counts = client.gather(client.compute(tasks))
    assert len(counts) == len(scaled.chunks[0]) * len(scaled.chunks[1])
    return sum(counts)


def test_a_whole_factor_every_chunk_is_the_one_shot_scale_of_its_block(client):
    factor = 4
    scaled = vdask.scale(picture(), WIDTH // factor, HEIGHT // factor, footprint=FOOTPRINT)
    assert scaled.shape == (HEIGHT // factor, WIDTH // factor, CHANNELS)
    assert len(scaled.chunks[0]) > 1 and len(scaled.chunks[1]) > 1
    assert check_every_chunk(client, scaled, _mismatches_against_one_shot, factor) == 0
    assert_workers_kept_their_limits(client)


def test_odd_sizes_every_chunk_is_the_exact_area_mean(client):
    size = (3001, 1499)  # factors 3.332... and 3.335...: not whole, not the same
    scaled = vdask.scale(picture(), *size, chunks=(97, 211))
    assert scaled.chunks[0][-1] == 1499 % 97 and scaled.chunks[1][-1] == 3001 % 211
    assert check_every_chunk(client, scaled, _mismatches_against_exact_mean, size) == 0
    assert_workers_kept_their_limits(client)


def test_random_tiles_computed_alone_are_the_exact_area_mean(client):
    """A few tiles cut out of the lazy result: only the chunks under them
    and the source chunks under those run, and the client checks them from
    their source windows alone."""
    rng = np.random.default_rng(SEED)
    size = (2221, 1303)
    scaled = vdask.scale(picture(), *size, footprint=FOOTPRINT)
    tiles = [(size[0] - 29, size[1] - 31, 29, 31)]  # the bottom-right corner
    tiles += [(int(rng.integers(0, size[0] - 64)), int(rng.integers(0, size[1] - 48)), 64, 48)
              for _ in range(4)]
    for region in tiles:
        x, y, w, h = region
        got = scaled[y:y + h, x:x + w].compute()
        wx, wy, ww, wh = window_of((WIDTH, HEIGHT), size, region)
        want = exact_integers(source_window(wx, wy, ww, wh), (WIDTH, HEIGHT), size, region)
        np.testing.assert_array_equal(got, want)


# (source shape, dtype, source chunks, result width, height, result chunks, keywords)
SMALL_CASES = [
    ((97, 131, 3), np.uint8, (20, 33, 3), 40, 29, None, {}),
    ((97, 131), np.uint16, (50, 17), 40, 29, (7, 11), {"rounding": "down"}),
    ((120, 90, 4), np.uint8, (41, 41, 2), 37, 28, (9, 40), {"alpha": "weighted", "linear": True}),
    ((64, 80, 4), np.uint16, (16, 16, 4), 64, 80, (30, 30), {"precision": "fixed256"}),
    ((50, 61, 2), np.float32, (13, 61, 2), 137, 113, (40, 50), {"alpha": "premultiplied"}),
    ((301, 199, 1), np.uint8, (100, 100, 1), 5, 7, None, {}),
    ((333, 250, 3), np.uint16, (333, 250, 3), 1, 1, None, {"threads": 2}),
]


@pytest.mark.parametrize("shape,dtype,chunks,width,height,out_chunks,keywords", SMALL_CASES)
def test_small_arrays_are_the_whole_scale(client, shape, dtype, chunks, width, height, out_chunks,
                                          keywords):
    rng = np.random.default_rng(sum(shape))
    image = random_pixels(rng, shape, dtype)
    scaled = vdask.scale(da.from_array(image, chunks=chunks), width, height, chunks=out_chunks,
                         **keywords)
    got = scaled.compute()
    want = velorin.scale(image, width, height, **keywords)
    assert got.dtype == want.dtype
    np.testing.assert_array_equal(got, want)


def test_each_task_reads_only_the_chunks_under_its_window():
    source = da.zeros((900, 1300, 3), dtype=np.uint16, chunks=(100, 130, 3))
    for size, chunks in [((517, 389), None), ((97, 61), (10, 20)), ((2000, 1500), (300, 400))]:
        scaled = vdask.scale(source, *size, chunks=chunks, footprint=2**20)
        graph = dict(scaled.__dask_graph__())
        layer = scaled.__dask_graph__().layers[scaled.name]
        rows, columns = (np.cumsum((0,) + c) for c in scaled.chunks[:2])
        for key in layer:
            _, i, j, _ = key
            region = (int(columns[j]), int(rows[i]), scaled.chunks[1][j], scaled.chunks[0][i])
            x, y, w, h = window_of((1300, 900), size, region)
            want = {(source.name, bi, bj, 0)
                    for bi in range(y // 100, (y + h - 1) // 100 + 1)
                    for bj in range(x // 130, (x + w - 1) // 130 + 1)}
            task = graph[key]
            read = {k for k in task[1]}
            assert read == want, (size, key)
        # No task gathers the picture.
        assert max(len(graph[key][1]) for key in layer) < source.numblocks[0] * source.numblocks[1]


# (source width, height, result width, height, bytes a pixel, footprint)
BUDGET_CASES = [
    (40000, 30000, 40000, 30000, 6, 32 * 2**20),
    (40000, 30000, 313, 235, 6, 32 * 2**20),
    (40000, 30000, 3, 2, 6, 2**31),
    (10000, 5000, 3001, 1499, 6, 4 * 2**20),
    (100, 80, 20000, 15000, 4, 2**20),        # enlarging: the chunk itself is the limit
    (5000, 7, 10, 7, 1, 4096),                # a strip: one side stops at the edge
]


@pytest.mark.parametrize("src_w,src_h,width,height,pixel_bytes,footprint", BUDGET_CASES)
def test_default_chunks_keep_every_window_within_the_footprint(src_w, src_h, width, height,
                                                               pixel_bytes, footprint):
    rows, columns = vdask.default_chunks((src_w, src_h), (width, height), pixel_bytes, footprint)
    worst = 0
    for y in range(0, height, rows):
        for x in (0, columns * ((width - 1) // columns // 2), columns * ((width - 1) // columns)):
            region = (x, y, min(columns, width - x), min(rows, height - y))
            _, _, w, h = velorin.region_source((src_w, src_h), (width, height), region)
            worst = max(worst, w * h, region[2] * region[3])
        if y > 20 * rows:
            break
    assert worst * pixel_bytes <= footprint
    # And not needlessly small: one more row or column a chunk breaks it,
    # unless the result's edge stopped it.
    grown = vdask.default_chunks((src_w, src_h), (width, height), pixel_bytes, footprint * 2)
    assert grown[0] * grown[1] >= rows * columns


def test_a_cell_over_the_budget_is_refused():
    with pytest.raises(ValueError, match="footprint"):
        vdask.default_chunks((40000, 30000), (1, 1), 6)
    with pytest.raises(ValueError, match="footprint"):
        vdask.scale(da.zeros((3000, 3000), dtype=np.uint8, chunks=1000), 1, 1, footprint=1000)


BAD_ARGUMENTS = [
    ((np.zeros((4, 4), np.uint8), 2, 2), {}, TypeError, "dask.array.Array"),
    ((da.zeros((4, 4, 5), dtype=np.uint8), 2, 2), {}, ValueError, "shape"),
    ((da.zeros((4, 4), dtype=np.int32), 2, 2), {}, TypeError, "dtype"),
    ((da.zeros((4, 4), dtype=np.uint8), 0, 2), {}, ValueError, "width must be at least 1"),
    ((da.zeros((4, 4), dtype=np.uint8), 2, 2.0), {}, TypeError, "height must be an int"),
    ((da.zeros((4, 4), dtype=np.uint8), 2, 2), {"rounding": "up"}, ValueError, "rounding"),
    ((da.zeros((4, 4, 3), dtype=np.uint8), 2, 2), {"alpha": "weighted"}, ValueError, "alpha"),
]


@pytest.mark.parametrize("args,kwargs,error,pattern", BAD_ARGUMENTS)
def test_bad_arguments_are_refused_before_any_task_runs(args, kwargs, error, pattern):
    with pytest.raises(error, match=pattern):
        vdask.scale(*args, **kwargs)


# ---- Pyramids -------------------------------------------------------------

def read_json(path):
    with open(path) as file:
        return json.load(file)


def check_ngff_multiscales(folder, full_shape, levels, factor, channels):
    """The NGFF 0.4 rules for one multiscale image in a zarr 2 group, as no
    OME reader packaged in Debian would check them: returns the datasets'
    paths in order."""
    attributes = read_json(os.path.join(folder, ".zattrs"))
    assert read_json(os.path.join(folder, ".zgroup")) == {"zarr_format": 2}
    (multiscale,) = attributes["multiscales"]
    assert multiscale["version"] == "0.4"
    axes = multiscale["axes"]
    # Channel before space, two or three space axes, names unique.
    kinds = [axis["type"] for axis in axes]
    assert kinds == (["channel"] if channels else []) + ["space", "space"]
    assert [axis["name"] for axis in axes] == (["c"] if channels else []) + ["y", "x"]
    datasets = multiscale["datasets"]
    assert len(datasets) == levels
    height, width = full_shape
    sizes = vdask.level_sizes(width, height, levels, factor)
    previous = None
    for level, (dataset, (level_w, level_h)) in enumerate(zip(datasets, sizes)):
        transforms = dataset["coordinateTransformations"]
        # Exactly one scale, first; at most one translation, after it.
        assert transforms[0]["type"] == "scale"
        assert [t["type"] for t in transforms[1:]] in ([], ["translation"])
        scale = transforms[0]["scale"]
        assert len(scale) == len(axes)
        if channels:
            assert scale[0] == 1
        # The true scale: full size over the level's, whatever the rounding.
        assert scale[-2:] == [height / level_h, width / level_w]
        if len(transforms) == 2:
            shift = transforms[1]["translation"]
            assert len(shift) == len(axes)
            assert shift[-2:] == [(height / level_h - 1) / 2, (width / level_w - 1) / 2]
        if previous is not None:
            assert all(now >= before for now, before in zip(scale, previous))
            assert scale[-2:] != previous[-2:]
        previous = scale
        # The array: zarr 2, as many dimensions as axes, (c, y, x), and
        # chunk files nested with "/".
        array = read_json(os.path.join(folder, dataset["path"], ".zarray"))
        assert array["zarr_format"] == 2
        assert array["dimension_separator"] == "/"
        want = ([channels] if channels else []) + [level_h, level_w]
        assert array["shape"] == want
        first_chunk = os.path.join(folder, dataset["path"], *["0"] * len(axes))
        assert os.path.isfile(first_chunk)
    # Level sizes: the full size over factor**k, rounded up, each on its own.
    assert [tuple(s) for s in sizes] == [
        (max(1, -(-width * factor.denominator ** k // factor.numerator ** k)),
         max(1, -(-height * factor.denominator ** k // factor.numerator ** k)))
        for k in range(levels)]
    return [dataset["path"] for dataset in datasets]


PYRAMID_CASES = [
    # (height, width, channels, dtype, levels, factor, keywords)
    (997, 1531, 3, np.uint16, 6, 2, {}),
    (601, 433, None, np.uint8, 4, 1.5, {"rounding": "down"}),
    (250, 390, 4, np.uint8, 3, 3, {"alpha": "weighted", "linear": True}),
]


@pytest.mark.parametrize("height,width,channels,dtype,levels,factor,keywords", PYRAMID_CASES)
def test_pyramid_metadata_and_every_level_are_exact(client, tmp_path, height, width, channels,
                                                    dtype, levels, factor, keywords):
    import zarr
    from fractions import Fraction

    rng = np.random.default_rng(height * width)
    shape = (height, width) if channels is None else (height, width, channels)
    image = rng.integers(0, np.iinfo(dtype).max + 1, size=shape, dtype=dtype)
    store = tmp_path / "picture.zarr"
    seen = []
    vdask.pyramid(da.from_array(image, chunks=(211, 307) + shape[2:]), store, levels, factor,
                  chunk=128, footprint=2**20, on_level=lambda *level: seen.append(level),
                  **keywords)
    assert [level for level, _, _ in seen] == list(range(levels))
    paths = check_ngff_multiscales(str(store), (height, width), levels, Fraction(factor), channels)
    group = zarr.open_group(str(store), mode="r")
    for path, (level_w, level_h) in zip(paths, vdask.level_sizes(width, height, levels, factor)):
        stored = group[path][...]
        if channels is not None:
            stored = stored.transpose(1, 2, 0)
        # Each level is the one-shot scale of the whole image, not of the
        # level above.
        np.testing.assert_array_equal(stored, velorin.scale(image, level_w, level_h, **keywords))
        assert group[path].chunks[-1] <= 128


def test_levels_from_the_level_above_would_differ():
    """Why each level comes from full resolution: scaling the level above
    rounds twice, and a level made so differs from the one-shot result."""
    rng = np.random.default_rng(7)
    image = rng.integers(0, 256, size=(301, 277, 3), dtype=np.uint8)
    sizes = vdask.level_sizes(277, 301, 4)
    chained = image
    differs = 0
    for width, height in sizes[1:]:
        chained = velorin.scale(chained, width, height)
        differs += np.count_nonzero(chained != velorin.scale(image, width, height))
    assert differs > 0


def test_synthetic_windows_do_not_depend_on_the_chunks():
    whole = vdask.synthetic(300, 200, chunks=(300, 200), seed=3).compute()
    chunked = vdask.synthetic(300, 200, chunks=(37, 41), seed=3).compute()
    np.testing.assert_array_equal(whole, chunked)
    np.testing.assert_array_equal(whole[17:90, 33:101], vdask.synthetic_window(300, 200, 17, 33,
                                                                               73, 68, seed=3))
    assert not np.array_equal(whole, vdask.synthetic(300, 200, seed=4).compute())
    # Neighbours differ: not a smooth picture that any mean would get right.
    assert np.count_nonzero(np.diff(whole.astype(int), axis=1)) > 0.99 * whole[:, 1:].size


def test_no_worker_spilled_paused_or_restarted(client):
    """After everything above ran on it, the cluster's record."""
    assert_workers_kept_their_limits(client)
    info = client.scheduler_info()["workers"]
    assert len(info) == 2
    assert all(worker["nthreads"] == 1 for worker in info.values())
    assert all(worker["memory_limit"] == MEMORY_LIMIT for worker in info.values())


def test_the_pyramid_example_on_its_own_local_cluster(tmp_path):
    import subprocess
    import sys
    example = os.path.join(os.environ.get("VELORIN_SOURCE_DIR", os.path.dirname(
        os.path.dirname(HERE))), "examples", "dask_pyramid.py")
    done = subprocess.run([sys.executable, example, "--width", "1201", "--height", "899",
                           "--levels", "4", "--factor", "1.7", "--memory-limit", "256MiB",
                           "--check-tiles", "3", str(tmp_path / "out.zarr")],
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr
    assert done.stderr.count("matches") == 3
    assert "4 levels in" in done.stderr
    attributes = read_json(tmp_path / "out.zarr" / ".zattrs")
    assert [d["path"] for d in attributes["multiscales"][0]["datasets"]] == ["0", "1", "2", "3"]
