#!/usr/bin/python3
"""velorin.dask on a dask.distributed LocalCluster (2 worker processes, one
thread each, a memory limit far below the picture) against the chunked
peers, on a lazily generated seeded 16-bit RGB picture (velorin.dask.synthetic).

    PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_bench.py compare
    PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_bench.py pyramid \\
        --width 40000 --height 30000 --png /tmp/pyramid-level.png

compare: whole factors against xarray's coarsen(...).mean() and
dask.array.coarsen(np.mean), a factor that is not whole against
skimage.transform.resize(..., anti_aliasing=True) through map_overlap:
time, the peak resident memory of each worker, and the largest and mean
distance of each result from the exact area mean (worked out on the
workers, chunk by chunk, from each chunk's source window).
pyramid: velorin.dask.pyramid of the picture into a temporary OME-Zarr
store: seconds per level, levels per second, bytes written.

Each run gets a fresh cluster, so a worker's kernel high-water mark
(ru_maxrss) is that run's peak; a thread also samples every worker's
resident memory every 0.2 s (--memory-record writes the samples as JSON).
Timings are one run each, on whatever else the machine is doing: say so
next to them.
"""

import argparse
import json
import os
import resource
import shutil
import sys
import tempfile
import threading
import time

import numpy as np

import dask
import dask.array as da
from dask.distributed import Client, LocalCluster

import velorin
import velorin.dask as vdask

HERE = os.path.dirname(os.path.abspath(__file__))
# The exact area mean the tests hold results to (tests/python/area_mean.py).
REFERENCE_DIR = os.path.join(os.path.dirname(HERE), "tests", "python")
sys.path.insert(0, REFERENCE_DIR)
from area_mean import exact_means, window_of  # noqa: E402

MEMORY_FRACTIONS = {"target": 0.6, "spill": 0.8, "pause": 0.9, "terminate": 0.95}
SEED = 26


def worker_memory(dask_worker):
    import psutil
    metrics = dask_worker.data.get_metrics() if hasattr(dask_worker.data, "get_metrics") else {}
    return {"rss": psutil.Process().memory_info().rss,
            "peak_rss": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024,
            "managed": sum(dask_worker.data.memory.weights.values())
            if hasattr(dask_worker.data, "memory") else 0,
            "disk_writes": metrics.get("disk_write_count_total", 0)}


class Cluster:
    """A fresh LocalCluster and a sampler of its workers' memory."""

    def __init__(self, memory_limit, label, record):
        path = os.environ.get("PYTHONPATH", "")
        os.environ["PYTHONPATH"] = REFERENCE_DIR + (os.pathsep + path if path else "")
        config = {f"distributed.worker.memory.{k}": v for k, v in MEMORY_FRACTIONS.items()}
        with dask.config.set(config):
            self.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                        memory_limit=memory_limit, dashboard_address=":0")
        self.client = Client(self.cluster)
        self.client.wait_for_workers(2)
        self.memory_limit = memory_limit
        self.label, self.record = label, record
        self.pids = self.client.run(os.getpid)
        self.started = time.perf_counter()
        self.done = threading.Event()
        self.sampler = threading.Thread(target=self._sample, daemon=True)
        self.sampler.start()

    def _sample(self):
        names = {}
        while not self.done.wait(0.2):
            try:
                states = self.client.run(worker_memory)
            except Exception:  # the cluster is closing
                return
            for address, state in states.items():
                name = names.setdefault(address, f"worker {len(names) + 1}")
                self.record.append({"run": self.label, "worker": name,
                                    "t": round(time.perf_counter() - self.started, 2),
                                    "rss_mib": round(state["rss"] / 2**20, 1),
                                    "managed_mib": round(state["managed"] / 2**20, 1)})

    def peaks(self):
        """Each worker's peak RSS so far, in MiB; says so when a worker
        spilled or was restarted."""
        states = self.client.run(worker_memory)
        if self.client.run(os.getpid) != self.pids:
            print(f"{self.label}: a worker was restarted", file=sys.stderr)
        if any(s["disk_writes"] for s in states.values()):
            print(f"{self.label}: a worker spilled: {states}", file=sys.stderr)
        return sorted(s["peak_rss"] / 2**20 for s in states.values())

    def close(self):
        self.done.set()
        self.sampler.join()
        self.client.close()
        self.cluster.close()


def picture(width, height, chunks):
    return vdask.synthetic(height, width, chunks=chunks, seed=SEED)


def _distance(block, top, left, source_size, size):
    """Largest and summed absolute distance of a chunk from the exact area
    mean, worked out from its source window."""
    region = (left, top, block.shape[1], block.shape[0])
    x, y, w, h = window_of(source_size, size, region)
    pixels = vdask.synthetic_window(source_size[1], source_size[0], y, x, h, w, seed=SEED)
    gap = np.abs(block.astype(np.float64) - exact_means(pixels, source_size, size, region))
    return float(gap.max()), float(gap.sum()), gap.size


def distances(client, result, source_size):
    size = (result.shape[1], result.shape[0])
    rows, columns = (np.cumsum((0,) + c) for c in result.chunks[:2])
    blocks = result.to_delayed()
    tasks = [dask.delayed(_distance)(blocks[i, j, 0], int(rows[i]), int(columns[j]), source_size,
                                     size)
             for i in range(blocks.shape[0]) for j in range(blocks.shape[1])]
    parts = client.gather(client.compute(tasks))
    return max(p[0] for p in parts), sum(p[1] for p in parts) / sum(p[2] for p in parts)


def timed(client, result):
    """Seconds to compute every chunk of result (reduced to one number on
    the workers, so no chunk comes back)."""
    started = time.perf_counter()
    client.compute(result.max()).result()
    return time.perf_counter() - started


def coarsen_with_xarray(source, factor):
    import xarray
    array = xarray.DataArray(source, dims=("y", "x", "c"))
    return array.coarsen(y=factor, x=factor).mean().data


def coarsen_with_dask(source, factor):
    return da.coarsen(np.mean, source, {0: factor, 1: factor})


def resize_with_skimage(source, factor, size):
    """skimage's anti-aliased resize, chunk by chunk with overlaps: each
    chunk and a margin of `margin` source pixels resized by the same factor,
    the margin's cells then cut off, so chunk edges see their neighbours."""
    from skimage.transform import resize
    margin = 5  # 2 cells at 2.5, beyond the Gaussian's reach (sigma 0.75)
    cut = int(margin / factor)

    def resize_chunk(block):
        rows, columns = (round(n / factor) for n in block.shape[:2])
        scaled = resize(block, (rows, columns, block.shape[2]), anti_aliasing=True,
                        preserve_range=True, order=1)
        return scaled[cut:rows - cut, cut:columns - cut]

    chunks = tuple(tuple(round(n / factor) for n in c) for c in source.chunks[:2])
    return da.map_overlap(resize_chunk, source, depth={0: margin, 1: margin, 2: 0},
                          boundary="reflect", trim=False, dtype=np.float64,
                          chunks=chunks + (source.chunks[2],))


def compare(args, record):
    width, height = args.width, args.height
    rows = []
    runs = []
    for factor in (2, 4):
        size = (width // factor, height // factor)
        runs += [(f"velorin.dask.scale, factor {factor}",
                  lambda s, size=size: vdask.scale(s, *size)),
                 (f"xarray coarsen().mean(), factor {factor}",
                  lambda s, f=factor: coarsen_with_xarray(s, f)),
                 (f"dask.array.coarsen(np.mean), factor {factor}",
                  lambda s, f=factor: coarsen_with_dask(s, f))]
    factor = 2.5
    size = (int(width / factor), int(height / factor))
    runs += [(f"velorin.dask.scale, factor {factor}", lambda s, size=size: vdask.scale(s, *size)),
             (f"skimage resize(anti_aliasing=True) + map_overlap, factor {factor}",
              lambda s: resize_with_skimage(s, factor, size))]
    for label, make in runs:
        cluster = Cluster(args.memory_limit, label, record)
        # Chunks whose sizes the whole factors and 2.5 divide, as the peers
        # need them; velorin.dask takes any.
        source = picture(width, height, (2000, 2000, 3))
        result = make(source)
        seconds = timed(cluster.client, result)
        # The peak of the run itself: the check below holds exact sums of
        # whole windows, more than any of the methods does.
        peaks = cluster.peaks()
        largest, mean = distances(cluster.client, result, (width, height))
        cluster.close()
        rows.append((label, seconds, peaks, largest, mean, result.dtype, result.shape))
        print(f"{label}: {seconds:.1f} s, peaks {peaks}, max {largest:.3g}, mean {mean:.3g}",
              file=sys.stderr)
    print(f"\n{width} x {height} 16-bit RGB ({width * height * 6 / 1e9:.1f} GB), chunks 2000 x "
          f"2000, 2 workers x 1 thread, memory limit {args.memory_limit / 2**20:.0f} MiB each\n")
    print("| method | result | time (s) | peak RSS per worker (MiB) | max distance from exact "
          "mean | mean distance |")
    print("|---|---|---:|---:|---:|---:|")
    for label, seconds, peaks, largest, mean, dtype, shape in rows:
        print(f"| {label} | {shape[1]} x {shape[0]} {dtype} | {seconds:.1f} | "
              f"{' / '.join(f'{p:.0f}' for p in peaks)} | {largest:.3g} | {mean:.3g} |")


def directory_bytes(path):
    total = 0
    for folder, _, files in os.walk(path):
        total += sum(os.path.getsize(os.path.join(folder, name)) for name in files)
    return total


def pyramid(args, record):
    width, height = args.width, args.height
    levels = args.levels
    target = tempfile.mkdtemp(prefix="velorin-pyramid-", dir=args.store_dir)
    store = os.path.join(target, "picture.zarr")
    cluster = Cluster(args.memory_limit, f"pyramid {width} x {height}", record)
    times = []
    started = time.perf_counter()
    try:
        chunks = (args.source_chunk, args.source_chunk, 3)
        vdask.pyramid(picture(width, height, chunks), store, levels,
                      on_level=lambda level, size, seconds: (
                          times.append((level, size, seconds)),
                          print(f"level {level} {size}: {seconds:.1f} s", file=sys.stderr)))
        total = time.perf_counter() - started
        peaks = cluster.peaks()
        cluster.close()
        written = directory_bytes(store)
        if args.png:
            import zarr
            from PIL import Image
            level = min(levels - 1, args.png_level)
            pixels = zarr.open_group(store, mode="r")[str(level)][...].transpose(1, 2, 0)
            Image.fromarray((pixels >> 8).astype(np.uint8)).save(args.png, optimize=True)
            print(f"level {level} written to {args.png}", file=sys.stderr)
    finally:
        shutil.rmtree(target)
    print(f"\nPyramid of {width} x {height} 16-bit RGB ({width * height * 6 / 1e9:.1f} GB), "
          f"chunks {args.source_chunk} x {args.source_chunk}, {levels} levels, factor 2, 2 workers x 1 thread, memory limit "
          f"{args.memory_limit / 2**20:.0f} MiB each\n")
    print("| level | size | seconds |")
    print("|---:|---|---:|")
    for level, size, seconds in times:
        print(f"| {level} | {size[0]} x {size[1]} | {seconds:.1f} |")
    print(f"\n{levels} levels in {total:.0f} s: {levels / total:.3f} levels/s, "
          f"{written / 1e9:.2f} GB written ({written / total / 1e6:.0f} MB/s), peak RSS per "
          f"worker {' / '.join(f'{p:.0f}' for p in peaks)} MiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", choices=["compare", "pyramid"])
    parser.add_argument("--width", type=int, default=20000)
    parser.add_argument("--height", type=int, default=15000)
    parser.add_argument("--levels", type=int, default=8)
    parser.add_argument("--memory-limit", type=int, default=1536 * 2**20,
                        help="bytes per worker")
    parser.add_argument("--store-dir", default=None, help="where the pyramid is written")
    parser.add_argument("--png", default=None, help="write one level as an 8-bit PNG")
    parser.add_argument("--png-level", type=int, default=6)
    parser.add_argument("--source-chunk", type=int, default=1024,
                        help="the picture's chunk side for pyramid: the source chunks a worker "
                        "holds at once are about a band of them the picture's width")
    parser.add_argument("--memory-record", default=None, help="JSON file of the samples")
    args = parser.parse_args()
    record = []
    (compare if args.what == "compare" else pyramid)(args, record)
    if args.memory_record:
        with open(args.memory_record, "w") as file:
            json.dump(record, file)
    print(f"velorin {velorin.__version__}, dask {dask.__version__}", file=sys.stderr)


if __name__ == "__main__":
    main()
