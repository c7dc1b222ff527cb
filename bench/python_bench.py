#!/usr/bin/python3
"""velorin.scale against OpenCV's INTER_AREA and Pillow's BOX filter (and
Image.reduce where the factor is whole), from Python, on the same pixels.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py

writes docs/performance-python.md (--output elsewhere, --runs N for more or
fewer repetitions).  Run it on a quiet machine: every figure is the median
of the runs, after one unmeasured call.
"""

import argparse
import datetime
import os
import platform
import statistics
import time

import cv2
import numpy as np
from PIL import Image

import velorin

SOURCE = (4000, 3000)
TARGETS = [(1333, 1000), (2000, 1500)]
CHANNELS = {"RGB": 3, "RGBA": 4}


def median_seconds(call, runs):
    call()  # caches, page faults and thread pools, outside the measurement
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        call()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def source_pixels(channels):
    """A photograph-like image: smooth gradients with some noise on them."""
    rng = np.random.default_rng(1)
    width, height = SOURCE
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    planes = [127 + 100 * np.sin(x / (150 + 40 * c) + y / (230 - 30 * c)) for c in range(channels)]
    image = np.stack(planes, axis=2) + rng.normal(0, 12, size=(height, width, channels))
    return np.clip(image, 0, 255).astype(np.uint8)


def cpu_name():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--output", default=os.path.join(here, "..", "docs", "performance-python.md"))
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()

    cores = len(os.sched_getaffinity(0))
    cv_threads = cv2.getNumThreads()
    rows = []  # (case, method, threads, seconds, seconds of velorin at those threads, max |difference|)
    for label, channels in CHANNELS.items():
        pixels = source_pixels(channels)
        picture = Image.fromarray(pixels)
        for width, height in TARGETS:
            case = f"{label} {SOURCE[0]}×{SOURCE[1]} → {width}×{height}"
            ours = {}
            exact = velorin.scale(pixels, width, height)
            for threads in (0, 1):
                ours[threads] = median_seconds(
                    lambda: velorin.scale(pixels, width, height, threads=threads), args.runs)
                rows.append((case, "velorin.scale", threads, ours[threads], ours[threads], 0))

            def difference(result):
                return int(np.max(np.abs(result.astype(np.int16) - exact)))

            for threads in (0, 1):
                cv2.setNumThreads(cv_threads if threads == 0 else 1)
                seconds = median_seconds(
                    lambda: cv2.resize(pixels, (width, height), interpolation=cv2.INTER_AREA), args.runs)
                result = cv2.resize(pixels, (width, height), interpolation=cv2.INTER_AREA)
                rows.append((case, "cv2.resize INTER_AREA", threads, seconds, ours[threads],
                             difference(result)))
            cv2.setNumThreads(cv_threads)

            # Pillow works on one thread.
            seconds = median_seconds(lambda: picture.resize((width, height), Image.BOX), args.runs)
            result = np.asarray(picture.resize((width, height), Image.BOX))
            rows.append((case, "PIL resize BOX", 1, seconds, ours[1], difference(result)))
            factor = SOURCE[0] // width
            if SOURCE[0] == factor * width and SOURCE[1] == factor * height:
                seconds = median_seconds(lambda: picture.reduce(factor), args.runs)
                result = np.asarray(picture.reduce(factor))
                rows.append((case, f"PIL reduce({factor})", 1, seconds, ours[1], difference(result)))
            print(f"{case}: done", flush=True)

    lines = [
        "# Performance from Python",
        "",
        f"`velorin.scale` {velorin.__version__} against OpenCV {cv2.__version__} "
        f"(`cv2.resize`, `INTER_AREA`) and Pillow {Image.__version__} (`Image.resize` with "
        "`Image.BOX`, and `Image.reduce` where the factor is whole), each called from "
        f"Python {platform.python_version()} on the same pixels: a {SOURCE[0]}×{SOURCE[1]} "
        "photograph-like image (smooth gradients with noise).",
        "",
        f"Machine: {cpu_name()}, {cores} cores available; "
        f"{datetime.date.today().isoformat()}.  Median of {args.runs} runs after one unmeasured "
        "call, in milliseconds.",
        "",
        "*Threads* 0 means each library's default (velorin: as many as pay off; OpenCV: "
        f"`cv2.getNumThreads()` = {cv_threads}); 1 means one thread (`threads=1`, "
        "`cv2.setNumThreads(1)`).  Pillow always uses one thread, so its rows are set "
        "against velorin at one thread.  *× velorin* is the row's time over velorin's at the "
        "same thread count: above 1, velorin is faster.  *Max diff* is the largest difference "
        "of any channel value from velorin's exact area average.",
        "",
        "Pillow is timed on an `Image` made beforehand; making one from the array "
        "(`Image.fromarray`) and back (`np.asarray`) is not counted.  For RGBA Pillow "
        "premultiplies by alpha while resizing, so its RGBA rows do other work (and give "
        "other values) than a straight average of the four channels.",
        "",
        "| Case | Method | Threads | ms | × velorin | Max diff |",
        "|---|---|---:|---:|---:|---:|",
    ]
    for case, method, threads, seconds, reference, diff in rows:
        ratio = "—" if method == "velorin.scale" else f"{seconds / reference:.2f}"
        lines.append(f"| {case} | {method} | {threads} | {seconds * 1000:.1f} | {ratio} | {diff} |")
    lines += [
        "",
        "Reproduce (Release build of the module, Debian's interpreter with python3-opencv "
        "and python3-pil):",
        "",
        "```sh",
        "cmake --preset release && cmake --build --preset release --target velorin_python",
        "PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py",
        "```",
        "",
    ]
    with open(args.output, "w", encoding="utf-8") as out:
        out.write("\n".join(lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
