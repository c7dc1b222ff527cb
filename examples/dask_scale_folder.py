#!/usr/bin/python3
"""Scale every image of a folder with velorin, spread over Dask workers.

Each task gets a file name, and reads, scales and writes that file on the
worker it runs on: only names travel between processes, never pixels.  So
on a cluster the two folders must be visible to every worker under the
same path (a shared file system).

Each file goes through velorin.scale_file, the tool velorin-scale's own
reading, scaling and writing: 16-bit pictures stay 16-bit, grey stays grey,
transparency is kept (colour weighted by opacity, so transparent pixels
lend no colour), photographs are turned upright by their EXIF orientation,
and the colour profile, EXIF, XMP, IPTC and resolution are kept.

Outputs keep the input's file name and format (JPEG at quality 95), and
replace results of an earlier run.

    /usr/bin/python3 examples/dask_scale_folder.py --size 500x375 \\
        --scheduler processes --workers 2 photos/ small/

--address tcp://host:8786 sends the work to a running dask.distributed
scheduler instead; --address local starts a LocalCluster of --workers
single-threaded workers on this machine (needs python3-distributed).
"""

import argparse
import os
import sys
import time

import velorin

EXTENSIONS = {".png", ".jpg", ".jpeg"}
JPEG_QUALITY = 95


def parse_size(text):
    """'WxH' -> (W, H).  One of them may be 0: it then follows the aspect ratio."""
    try:
        width, height = (int(part) for part in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"size must look like 500x375, not {text!r}")
    if width < 0 or height < 0 or width == height == 0:
        raise argparse.ArgumentTypeError(f"size {text!r}: give positive numbers (at most one 0)")
    return width, height


def geometry(size):
    """(W, H) as velorin-scale's size: exactly WxH, or one side with the other
    following the aspect ratio (rounded to the nearest pixel, at least 1)."""
    width, height = size
    if width == 0:
        return f"x{height}"
    if height == 0:
        return f"{width}"
    return f"{width}x{height}!"


def scale_file(source_path, target_path, size):
    """Reads, scales and writes one file; runs on a worker.  Returns the target path."""
    velorin.scale_file(source_path, target_path, geometry(size), quality=JPEG_QUALITY, force=True)
    return target_path


def image_files(folder):
    return sorted(name for name in os.listdir(folder)
                  if os.path.splitext(name)[1].lower() in EXTENSIONS
                  and os.path.isfile(os.path.join(folder, name)))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input", help="folder of PNG and JPEG images")
    parser.add_argument("output", help="folder for the scaled images (made if missing)")
    parser.add_argument("--size", type=parse_size, required=True, metavar="WxH",
                        help="size of every result, e.g. 500x375; 500x0 keeps the aspect ratio")
    parser.add_argument("--scheduler", choices=("processes", "threads", "synchronous"),
                        default="processes", help="Dask's local scheduler (default: processes)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes or threads (default: one a processor)")
    parser.add_argument("--address", help="a dask.distributed scheduler's address, or 'local' "
                                          "for a LocalCluster of --workers processes")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")

    names = image_files(args.input)
    if not names:
        parser.error(f"no PNG or JPEG files in {args.input}")
    os.makedirs(args.output, exist_ok=True)

    import dask
    import dask.bag

    # One name a partition: tasks stay small, so idle workers take the next.
    bag = dask.bag.from_sequence(
        [(os.path.join(args.input, n), os.path.join(args.output, n)) for n in names],
        npartitions=len(names))
    written = bag.map(lambda paths: scale_file(paths[0], paths[1], args.size))

    started = time.perf_counter()
    if args.address:
        from dask.distributed import Client, LocalCluster
        if args.address == "local":
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                   processes=True, dashboard_address=None)
            client = Client(cluster)
        else:
            cluster, client = None, Client(args.address)
        try:
            started = time.perf_counter()  # not counting the cluster's start
            results = written.compute()  # a live Client is Dask's default scheduler
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    else:
        results = written.compute(scheduler=args.scheduler, num_workers=args.workers)
    seconds = time.perf_counter() - started

    print(f"{len(results)} images in {seconds:.2f} s: {len(results) / seconds:.2f} images/s",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
