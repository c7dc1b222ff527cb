#!/usr/bin/python3
"""Writes an OME-Zarr pyramid of a picture too large for one machine with
velorin.dask, on a dask.distributed cluster: a LocalCluster started here,
or a running scheduler's address.

    PYTHONPATH=build/dev/python /usr/bin/python3 examples/dask_pyramid.py \\
        --width 40000 --height 30000 --levels 8 picture.zarr
    # the same on a running cluster (`dask scheduler`, `dask worker ...`):
    ... examples/dask_pyramid.py --address tcp://scheduler-host:8786 /shared/picture.zarr

The picture is velorin.dask.synthetic (seeded, made chunk by chunk on the
workers), or the 2-D or channels-last array of a zarr store with --source.
Afterwards a few random tiles of the deepest levels are checked against
velorin.scale_region of their source windows, read alone.
"""

import argparse
import sys
import time

import numpy as np

import dask.array as da
from dask.distributed import Client, LocalCluster

import velorin
import velorin.dask as vdask


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("store", help="the OME-Zarr folder to write (replaced)")
    parser.add_argument("--address", default="local",
                        help="a scheduler's address (tcp://host:8786), or local (the default)")
    parser.add_argument("--workers", type=int, default=2, help="for --address local")
    parser.add_argument("--memory-limit", default="2GiB", help="per worker, for --address local")
    parser.add_argument("--source", help="a zarr array (H, W) or (H, W, C) instead of the "
                        "seeded picture")
    parser.add_argument("--width", type=int, default=20000)
    parser.add_argument("--height", type=int, default=15000)
    parser.add_argument("--levels", type=int, default=6)
    parser.add_argument("--factor", type=float, default=2)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--check-tiles", type=int, default=3)
    args = parser.parse_args()
    if args.levels < 1 or args.factor <= 1:
        parser.error("--levels must be at least 1 and --factor more than 1")
    return args


def source_array(args):
    if args.source:
        return da.from_zarr(args.source)
    return vdask.synthetic(args.height, args.width, seed=args.seed)


def check_tiles(args, source, store, count):
    """Random 32 x 32 tiles of the deepest levels, read back from the store,
    against scale_region of their source windows."""
    import zarr
    group = zarr.open_group(store, mode="r")
    height, width = source.shape[:2]
    rng = np.random.default_rng(args.seed)
    sizes = vdask.level_sizes(width, height, args.levels, args.factor)
    for level in range(max(1, args.levels - count), args.levels):
        level_w, level_h = sizes[level]
        w, h = min(32, level_w), min(32, level_h)
        x, y = int(rng.integers(0, level_w - w + 1)), int(rng.integers(0, level_h - h + 1))
        stored = group[str(level)]
        tile = stored[..., y:y + h, x:x + w]
        if source.ndim == 3:
            tile = tile.transpose(1, 2, 0)
        wx, wy, ww, wh = velorin.region_source((width, height), (level_w, level_h), (x, y, w, h))
        window = source[wy:wy + wh, wx:wx + ww].compute()
        want = velorin.scale_region(window, (wx, wy), (width, height), (x, y, w, h),
                                    (level_w, level_h))
        same = np.array_equal(tile, want)
        print(f"level {level}: tile ({x}, {y}) {w} x {h} {'matches' if same else 'DIFFERS'}",
              file=sys.stderr)
        if not same:
            return False
    return True


def main():
    args = parse_arguments()
    if args.address == "local":
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                               memory_limit=args.memory_limit, dashboard_address=":0")
        client = Client(cluster)
    else:
        client = Client(args.address)  # the same code on any cluster
    print(f"dashboard: {client.dashboard_link}", file=sys.stderr)
    source = source_array(args)
    started = time.perf_counter()
    vdask.pyramid(source, args.store, args.levels, args.factor,
                  on_level=lambda level, size, seconds: print(
                      f"level {level}: {size[0]} x {size[1]} in {seconds:.1f} s", file=sys.stderr))
    total = time.perf_counter() - started
    print(f"{args.levels} levels in {total:.1f} s ({args.levels / total:.2f} levels/s)",
          file=sys.stderr)
    ok = check_tiles(args, source, args.store, args.check_tiles)
    client.close()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
