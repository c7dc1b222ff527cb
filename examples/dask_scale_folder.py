#!/usr/bin/python3
"""Scale every image of a folder with velorin, spread over Dask workers.

Each task gets a file name, and reads, scales and writes that file on the
worker it runs on: only names travel between processes, never pixels.  So
on a cluster the two folders must be visible to every worker under the
same path (a shared file system).

Pixels are kept as they are stored where velorin takes them directly:
greyscale (L), RGB and RGBA.  Other modes are converted first: palette
images to RGBA when they have transparency and to RGB otherwise, LA to
RGBA, everything else (CMYK, 16-bit, ...) to RGB.

RGBA is scaled with fourth="average": each of the four channels is area
averaged on its own (straight, not premultiplied alpha).  Where opaque and
transparent pixels meet, the colour of the transparent ones counts as much
as that of the opaque ones; premultiply beforehand if that matters.

Outputs keep the input's file name and format (JPEG at quality 95).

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

import numpy as np
from PIL import Image

import velorin

EXTENSIONS = {".png": "PNG", ".jpg": "JPEG", ".jpeg": "JPEG"}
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


def pixels_of(image):
    """The image as an array velorin takes: (H, W), (H, W, 3) or (H, W, 4) uint8."""
    if image.mode == "P":
        image = image.convert("RGBA" if "transparency" in image.info else "RGB")
    elif image.mode == "LA":
        image = image.convert("RGBA")
    elif image.mode not in ("L", "RGB", "RGBA"):
        image = image.convert("RGB")
    return np.asarray(image)


def target_size(size, source_width, source_height):
    width, height = size
    if width == 0:
        width = max(1, round(source_width * height / source_height))
    elif height == 0:
        height = max(1, round(source_height * width / source_width))
    return width, height


def scale_file(source_path, target_path, size, threads):
    """Reads, scales and writes one file; runs on a worker.  Returns the target path."""
    with Image.open(source_path) as image:
        pixels = pixels_of(image)
        file_format = image.format
    width, height = target_size(size, pixels.shape[1], pixels.shape[0])
    scaled = velorin.scale(pixels, width, height, fourth="average", threads=threads)
    options = {"quality": JPEG_QUALITY} if file_format == "JPEG" else {}
    if file_format == "JPEG" and scaled.ndim == 3 and scaled.shape[2] == 4:
        scaled = scaled[..., :3]  # JPEG holds no alpha
    Image.fromarray(scaled).save(target_path, format=file_format, **options)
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
    parser.add_argument("--threads", type=int, default=1,
                        help="threads each velorin.scale call may use (default 1: the workers "
                             "already keep the processors busy; 0 lets one call use all)")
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
    written = bag.map(lambda paths: scale_file(paths[0], paths[1], args.size, args.threads))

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
