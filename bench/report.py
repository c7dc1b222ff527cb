#!/usr/bin/python3
"""Turns velorin_bench's JSON into docs/performance.md and a chart.

Run with Debian's /usr/bin/python3 (matplotlib from python3-matplotlib);
bench/run.sh does.  Rows are named "<Row>/<W>x<H>_to_<W>x<H>[/real_time]"
by the benchmark; medians of its repetitions are quoted throughout.
"""

import argparse
import json
import os
import re
import statistics
import sys
from collections import defaultdict

# Row key -> what the report calls it.  Order is the order of the tables.
ROWS = [
    ("Buffered", "Buffered entry (vlrStretchBltFast, whole call, auto threads)"),
    ("Core_t1", "Core, route Best, 1 thread"),
    ("Core_t2", "Core, route Best, 2 threads"),
    ("Core_auto", "Core, route Best, auto threads (as the entry runs it)"),
    ("CoreSse2_t1", "Core, route Sse2, 1 thread"),
    ("CoreScalar_t1", "Core, route Scalar, 1 thread"),
    ("PlainLoop", "Plain loop (velorin::AreaAverage over memory)"),
    ("Direct", "Direct entry (vlrStretchBlt)"),
    ("OpenCV_t1", "OpenCV cv::resize INTER_AREA, 1 thread"),
    ("OpenCV_t2", "OpenCV cv::resize INTER_AREA, 2 threads"),
    ("Stb", "stb box filter (stbir_resize_uint8_generic), 1 thread"),
    ("Vips_t1", "libvips vips_shrink, concurrency 1"),
    ("Vips_t2", "libvips vips_shrink, concurrency 2"),
    ("Memcpy", "memcpy of the source's bytes (floor)"),
    ("Memcpy_t2", "memcpy of the source's bytes, 2 threads"),
]
ROW_NAMES = dict(ROWS)
SINGLE_THREAD_ROWS = {"Core_t1", "CoreSse2_t1", "CoreScalar_t1", "PlainLoop", "Direct",
                      "OpenCV_t1", "Stb", "Memcpy"}

# Rows drawn in the chart; the route variants stay in the tables.
CHART_ROWS = ["Buffered", "Core_t1", "Core_t2", "PlainLoop", "Direct", "OpenCV_t1",
              "OpenCV_t2", "Stb", "Vips_t1", "Memcpy"]

WORKLOAD_RE = re.compile(r"^(\d+)x(\d+)_to_(\d+)x(\d+)$")
BIG = "4000x3000_to_1333x1000"
HALF = "4000x3000_to_2000x1500"
SMALL = "81x65_to_81x65"

# Whole-call peak memory may exceed its buffers by this much.
FEW_MIB = 4 * 1024 * 1024


def parse_workload(name):
    m = WORKLOAD_RE.match(name)
    if not m:
        return None
    return tuple(int(v) for v in m.groups())


def is_whole(workload):
    sw, sh, dw, dh = parse_workload(workload)
    return sw % dw == 0 and sh % dh == 0


def is_large(workload):
    sw, sh, _, _ = parse_workload(workload)
    return sw * sh >= 4000 * 3000


def to_ms(value, unit):
    return value * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]


def gather_runs(data, key_of):
    """Medians, CVs (%), errors and CPU medians (ms) of a benchmark file's
    rows, by key_of(row) (None skips the row), and the most repetitions a
    row had.  Medians come from the median aggregates, or, without them
    (no --benchmark_report_aggregates_only, or one repetition), from the
    repetitions' own times."""
    medians, cvs, errors, cpu = {}, {}, {}, {}
    samples = defaultdict(list)
    repetitions = 1
    for b in data.get("benchmarks", []):
        key = key_of(b)
        if key is None:
            continue
        repetitions = max(repetitions, b.get("repetitions", 1))
        if b.get("error_occurred"):
            errors[key] = b.get("error_message", "error")
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[key] = to_ms(b["real_time"], b["time_unit"])
                cpu[key] = to_ms(b["cpu_time"], b["time_unit"])
            elif b.get("aggregate_name") == "cv":
                cvs[key] = 100.0 * b["real_time"]
        else:
            samples[key].append(to_ms(b["real_time"], b["time_unit"]))
    for key, values in samples.items():
        medians.setdefault(key, statistics.median(values))
    return medians, cvs, errors, cpu, repetitions


def load_bench(path):
    with open(path) as f:
        data = json.load(f)
    repetitions = max([b.get("repetitions", 1) for b in data.get("benchmarks", [])] or [1])
    order = []

    def key_of(b):
        parts = b.get("run_name", b["name"]).split("/")
        if len(parts) < 2 or parse_workload(parts[1]) is None:
            return None
        if parts[1] not in order:
            order.append(parts[1])
        return (parts[0], parts[1])

    medians, cvs, errors, cpu, _ = gather_runs(data, key_of)
    context = dict(data.get("context", {}))
    context["repetitions"] = repetitions
    # Single-threaded rows whose wall time exceeds their CPU time were
    # waiting for a core: other work was running on the machine.
    waits = [medians[k] / cpu[k] for k in cpu
             if k[0] in SINGLE_THREAD_ROWS and cpu[k] > 0.5 and k in medians]
    context["contention"] = statistics.median(waits) if waits else None
    return context, order, medians, cvs, errors


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def physical_cores():
    cores = set()
    try:
        with open("/proc/cpuinfo") as f:
            phys = core = None
            for line in f:
                if line.startswith("physical id"):
                    phys = line.split(":", 1)[1].strip()
                elif line.startswith("core id"):
                    core = line.split(":", 1)[1].strip()
                elif not line.strip():
                    if core is not None:
                        cores.add((phys, core))
                    phys = core = None
    except OSError:
        pass
    return len(cores) or None


def fmt_ms(ms):
    if ms is None:
        return "—"
    if ms >= 100:
        return f"{ms:.0f}"
    if ms >= 10:
        return f"{ms:.1f}"
    if ms >= 1:
        return f"{ms:.2f}"
    if ms >= 0.01:
        return f"{ms:.3f}"
    return f"{ms:.2g}"


def fmt_ratio(r):
    if r is None:
        return "—"
    return f"{r:.2f}×" if r < 10 else f"{r:.1f}×"


class Report:
    def __init__(self, medians):
        self.medians = medians
        self.checks = []  # (group, what, workload, ratio text, target text, verdict)

    def t(self, row, workload):
        return self.medians.get((row, workload))

    def faster(self, fast_row, slow_row, workload):
        """How many times faster fast_row is than slow_row."""
        a, b = self.t(fast_row, workload), self.t(slow_row, workload)
        if a is None or b is None or a <= 0:
            return None
        return b / a

    def add(self, group, what, workload, ratio, target, met, note=""):
        if ratio is None:
            verdict = "not measured"
        elif met is None:
            verdict = "(no target)"
        else:
            verdict = "**met**" if met else "**missed**"
        self.checks.append((group, what, workload, ratio, target, verdict, note))


def build_checks(rep, workloads, buffered_threads):
    non_whole = [w for w in workloads if not is_whole(w)]
    # Core vs OpenCV at equal thread counts.
    for threads in (1, 2):
        for w in non_whole:
            r = rep.faster(f"Core_t{threads}", f"OpenCV_t{threads}", w)
            note = "an enlargement: INTER_AREA enlarges bilinearly" if \
                parse_workload(w)[2] > parse_workload(w)[0] else ""
            rep.add("Core vs OpenCV INTER_AREA", f"{threads} thread{'s' if threads > 1 else ''}",
                    w, r, "≥ 5×", r is not None and r >= 5, note)
        if HALF in workloads:
            r = rep.faster(f"Core_t{threads}", f"OpenCV_t{threads}", HALF)
            rep.add("Core vs OpenCV INTER_AREA", f"{threads} thread{'s' if threads > 1 else ''}",
                    HALF, r, "≥ 1× (no slower; 2×2 reduction)", r is not None and r >= 1)
    # Core vs the memory-copy floor: time / floor.
    if BIG in workloads:
        for threads in (1, 2):
            core, floor = rep.t(f"Core_t{threads}", BIG), rep.t("Memcpy", BIG)
            r = core / floor if core and floor else None
            rep.add("Core vs memcpy floor (time ÷ floor)",
                    f"{threads} thread{'s' if threads > 1 else ''}", BIG, r, "≤ 3×",
                    (r is not None and r <= 3) if threads == 1 else None,
                    "" if threads == 1 else "for reference; the floor is one thread")
    # The whole buffered entry vs OpenCV.
    if BIG in workloads:
        r = rep.faster("Buffered", f"OpenCV_t{buffered_threads}", BIG)
        rep.add("Buffered entry vs OpenCV INTER_AREA",
                f"{buffered_threads} thread{'s' if buffered_threads > 1 else ''} (entry's own choice)",
                BIG, r, "≥ 3×", r is not None and r >= 3)
        if buffered_threads != 1:
            r = rep.faster("Buffered", "OpenCV_t1", BIG)
            rep.add("Buffered entry vs OpenCV INTER_AREA", "OpenCV at 1 thread", BIG, r, "—",
                    None, "for reference")
    # Two threads vs one.
    for w in workloads:
        r = rep.faster("Core_t2", "Core_t1", w)
        large = is_large(w)
        rep.add("2 threads vs 1 (core)", "Core_t1 ÷ Core_t2", w, r,
                "≥ 1.6×" if large else "—", (r is not None and r >= 1.6) if large else None,
                "" if large else "small work; for reference")
        if large:
            r = rep.faster("Memcpy_t2", "Memcpy", w)
            if r is not None:
                rep.add("2 threads vs 1 (memcpy)", "Memcpy ÷ Memcpy_t2", w, r, "—", None,
                        "what the memory system gives a second core")
    # Small work vs the plain loop.
    for w in workloads:
        if rep.t("PlainLoop", w) is None:
            continue
        small = w == SMALL
        for row in ("Core_t1", "Core_auto", "Buffered"):
            r = rep.faster(row, "PlainLoop", w)
            target_applies = small and row != "Buffered"
            note = ""
            if row == "Buffered":
                note = "whole call through the platform vs a loop over memory; for reference"
            elif not small:
                note = "for reference"
            rep.add("vs plain loop (plain ÷ row)", ROW_NAMES[row].split(" (")[0] if row == "Buffered"
                    else row, w, r, "≥ 1× (no regression)" if target_applies else "—",
                    (r is not None and r >= 1) if target_applies else None, note)
    # Peers without targets.
    for w in workloads:
        r = rep.faster("Core_t1", "Stb", w)
        if r is not None:
            rep.add("Core vs stb box filter (1 thread)", "Stb ÷ Core_t1", w, r, "—", None)
    for w in workloads:
        for threads in (1, 2):
            r = rep.faster(f"Core_t{threads}", f"Vips_t{threads}", w)
            if r is not None:
                rep.add("Core vs libvips vips_shrink", f"{threads} thread{'s' if threads > 1 else ''}",
                        w, r, "—", None)


# The plain-memory rows: (bytes a pixel, what the layout is, OpenCV's type).
PLAIN_LAYOUTS = [
    (1, "1 byte (grey)", "CV_8UC1"),
    (3, "3 bytes (RGB)", "CV_8UC3"),
    (4, "4 bytes, fourth zero", "CV_8UC4"),
]


def plain_section(rep, workloads, cvs):
    """Rows ScaleImage_b<n>_t<t> and OpenCVLayout_b<n>_t<t>, side by side."""
    shown = [w for w in workloads
             if any(rep.t(f"ScaleImage_b{b}_t{t}", w) is not None
                    for b, _, _ in PLAIN_LAYOUTS for t in (1, 2))]
    if not shown:
        return []
    lines = ["## Plain-memory API", ""]
    lines.append("`vlrScaleImage` (`velorin-scale`) from one packed buffer to another (stride = "
                 "width × bytes a pixel), beside OpenCV's `cv::resize(..., INTER_AREA)` on Mats of "
                 "the same layout over the same bytes, `cv::setNumThreads(n)`.  The source bytes "
                 "are the same random words the rows above use.  Medians in ms; *ratio* is "
                 "OpenCV's time ÷ Velorin's, so above 1× Velorin is faster.  The 4-byte rows are "
                 "checked after timing to equal the core's words.")
    lines.append("")
    head = "| Layout | Threads |"
    rule = "|---|---:|"
    for w in shown:
        short = w.split("_to_")[1]
        head += f" → {short} Velorin | OpenCV | ratio |"
        rule += "---:|---:|---:|"
    lines.append(head)
    lines.append(rule)
    for b, label, cvtype in PLAIN_LAYOUTS:
        for t in (1, 2):
            cells = []
            for w in shown:
                v = rep.t(f"ScaleImage_b{b}_t{t}", w)
                o = rep.t(f"OpenCVLayout_b{b}_t{t}", w)
                cv_v = cvs.get((f"ScaleImage_b{b}_t{t}", w))
                cells.append(fmt_ms(v) + (f" <sub>±{cv_v:.0f}%</sub>" if v and cv_v is not None
                                          else ""))
                cells.append(fmt_ms(o))
                cells.append(fmt_ratio(o / v) if v and o else "—")
            lines.append(f"| {label}, {cvtype} | {t} | " + " | ".join(cells) + " |")
    lines.append("")
    # Per layout: what a second thread gives each, and how far the 1- and
    # 3-byte layouts are from the 4-byte one per byte moved.
    notes = []
    for w in shown:
        v4 = rep.t("ScaleImage_b4_t1", w)
        for b in (1, 3):
            vb = rep.t(f"ScaleImage_b{b}_t1", w)
            if v4 and vb:
                notes.append(f"{w.replace('_to_', ' → ')}: {b}-byte pixels take "
                             f"{vb / v4:.2f}× the 4-byte time at 1 thread for "
                             f"{b / 4:.2f}× the bytes")
    if notes:
        lines.append("Cost per layout against the 4-byte one (Velorin, 1 thread): "
                     + "; ".join(notes) + ".")
        lines.append("")
    lines.append("OpenCV has a dedicated path for whole factors, so the 2000×1500 (2×2) column "
                 "compares Velorin's general area averaging with OpenCV's shortcut.  The "
                 "`<sub>±n%</sub>` figures are the coefficient of variation of Velorin's "
                 "repetitions.")
    lines.append("")
    return lines


def load_batch(times_path, meta_path, phases_path):
    def read(path):
        if path and os.path.exists(path):
            with open(path) as f:
                return json.load(f)
        return None
    times, meta, phases = read(times_path), read(meta_path), read(phases_path)
    if times is None or meta is None:
        return None
    return times, meta, phases, os.path.getmtime(times_path)


BATCH_ROWS = [
    ("velorin-scale", "velorin-scale, one file on each core (its default `-j`), 1 thread a file"),
    ("vips resize", "`vips resize`, xargs -P2, `VIPS_CONCURRENCY=1`"),
    ("ImageMagick convert", "ImageMagick `convert -filter box`, xargs -P2, `MAGICK_THREAD_LIMIT=1`"),
    ("vips resize, own threads", "`vips resize`, xargs -P2, its own thread pool"),
    ("ImageMagick convert, own threads", "ImageMagick `convert -filter box`, xargs -P2, its own "
                                         "threads"),
    ("velorin-scale -j 1", "velorin-scale `-j 1` (one file at a time)"),
]


def batch_section(batch):
    import datetime
    times, meta, phases, mtime = batch
    results = times["results"]
    images = meta["images"]
    lines = ["## Batch: 50 photographs through the command-line tool and its peers", ""]
    when = datetime.datetime.fromtimestamp(mtime, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")
    lines.append(f"{images} JPEG files of 4000×3000 ({meta['inputs']}; made once by "
                 "`bench/batch.sh` under `build/release/batch-in/`, not in the repository), each "
                 f"scaled to {meta['size'].replace('x', '×')} and written as JPEG quality 90.  "
                 "Whole-batch wall time by hyperfine, process start-up included, in "
                 f"{meta['rounds']} rounds that each run every command once (after one warm-up "
                 "round), so that other work on the machine slows all contenders alike; medians "
                 f"over the rounds.  Measured {when} by `bench/batch.sh`; load average "
                 f"{meta['load_before']} before, {meta['load_after']} after.  Peers: "
                 f"{meta['vips_version']}, {meta['magick_version'].replace('Version: ', '').split(' https')[0]}.")
    lines.append("")
    base = results.get("velorin-scale")
    base_t = statistics.median(base["times"]) if base else None
    lines.append("| Contender | Median s | Range s | Images/s | CPU s (user + sys) | "
                 "velorin-scale faster by | Output check |")
    lines.append("|---|---:|---:|---:|---:|---:|---|")
    checks = meta.get("output_check", {})
    for key, label in BATCH_ROWS:
        r = results.get(key)
        if not r:
            continue
        t = statistics.median(r["times"])
        cpu = statistics.median(u + s_ for u, s_ in zip(r["user"], r["system"]))
        ratio = fmt_ratio(t / base_t) if base_t and key != "velorin-scale" else "—"
        c = checks.get(key, {})
        check = f"{c.get('files', '?')} files: {c.get('sizes', '?')}" if c else "—"
        lines.append(f"| {label} | {t:.2f} | {min(r['times']):.2f}–{max(r['times']):.2f} | "
                     f"{images / t:.1f} | {cpu:.1f} | {ratio} | {check} |")
    lines.append("")
    lines.append("*velorin-scale faster by* is the contender's median ÷ velorin-scale's; below 1× "
                 "the contender is faster.  `vips resize` scales with its default kernel "
                 "(a box shrink for the whole part of the factor, then lanczos3 for the rest), "
                 "not a pure box; ImageMagick's `-filter box -resize` is a box filter computed in "
                 "16-bit (Q16).  The peers run one process a file, two at a time; holding them to "
                 "one thread a process gives every contender the same shape of work on two "
                 "cores.")
    # Whether holding the peers to one thread a process cost them anything.
    own = []
    for one, mine in (("vips resize", "vips resize, own threads"),
                      ("ImageMagick convert", "ImageMagick convert, own threads")):
        if one in results and mine in results:
            a, b = statistics.median(results[one]["times"]), statistics.median(results[mine]["times"])
            own.append(f"{one} with its own threads took {b / a:.2f}× its one-thread time")
    if own:
        lines[-1] += "  " + "; ".join(own) + " (below 1×: its own threads help)."
    lines.append("")
    lines.append("Commands (as hyperfine ran them, through `sh`):")
    lines.append("")
    for key, _ in BATCH_ROWS:
        cmd = meta.get("commands", {}).get(key)
        if cmd:
            lines.append(f"- {key}: `{cmd}`")
    lines.append("")

    if phases:
        p = phases["phases_ms"]
        total = p["file_total"]["median"]
        lines.append("### Where velorin-scale's time goes")
        lines.append("")
        lines.append(f"`velorin_tool_phases` runs the tool's own reading, scaling and writing "
                     f"functions (velorin_cli_core) on `{os.path.basename(phases['input'])}` "
                     f"{phases['repetitions']} times after one untimed round, in one thread, and "
                     f"times each phase.  libjpeg-turbo gives {phases['depth']}-bit "
                     f"{phases['layout']} rows, which the streaming scaler takes as they are.  "
                     "Medians in ms.")
        lines.append("")
        lines.append("| Phase | What | Median ms | Share of the file |")
        lines.append("|---|---|---:|---:|")
        rows = [
            ("decode", "libjpeg-turbo, every row of the file"),
            ("metadata", "Exiv2: EXIF, XMP and IPTC read and brought up to date"),
            ("scale", "the streaming scaler, 1 thread, rows pushed as the tool pushes them"),
            ("encode", f"libjpeg-turbo at quality {phases['jpeg_quality']}, the metadata embedded"),
            ("write", "temporary file, every write checked, fsync, rename"),
            ("file_total", "the five together"),
        ]
        for key, what in rows:
            v = p[key]["median"]
            share = "" if key == "file_total" else f"{100 * v / total:.0f} %"
            lines.append(f"| {key} | {what} | {fmt_ms(v)} | {share} |")
        lines.append("")
        j1 = results.get("velorin-scale -j 1")
        facts = []
        if base_t:
            ideal = total * images / 2 / 1000
            facts.append(f"{images} files × {total:.0f} ms ÷ 2 cores = {ideal:.2f} s if the "
                         f"per-file work alone counted; the batch took {base_t:.2f} s")
        if j1 and base_t:
            t1 = statistics.median(j1["times"])
            facts.append(f"one file at a time ({t1:.2f} s) against two ({base_t:.2f} s) is "
                         f"{t1 / base_t:.2f}×")
        if facts:
            lines.append("; ".join(facts) + ".")
            lines.append("")
    return lines


def large_section(path):
    """The 20000x15000 JPEG and PNG beside vips, and the bomb (bench/large.sh)."""
    if not path or not os.path.exists(path):
        return []
    import datetime
    with open(path) as f:
        large = json.load(f)
    when = datetime.datetime.fromtimestamp(os.path.getmtime(path), datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")
    lines = ["## One very large photograph: bounded memory", ""]
    inputs = large["inputs"]
    lines.append(f"A 20000×15000 photograph (Elephants_5640x3172.jpg enlarged by vips) as a "
                 f"baseline JPEG ({inputs['large.jpg']}) and as a non-interlaced PNG "
                 f"({inputs['large.png']}), each scaled to 2000×1500 and written as JPEG quality "
                 f"90.  Peak memory is the maximum resident set size and wall time the elapsed "
                 f"time of `/usr/bin/time -v`, medians of {large['rounds']} interleaved runs.  "
                 f"Measured {when} by `bench/large.sh`; load average {large['load_before']} "
                 f"before, {large['load_after']} after; {large['vips_version']}.")
    lines.append("")
    lines.append("| Input | Contender | Median wall s | Range s | Peak memory MB | "
                 "Wall ÷ vips resize | Output |")
    lines.append("|---|---|---:|---:|---:|---:|---|")
    by = {}
    for run in large["runs"]:
        by.setdefault((run["input"], run["contender"]), []).append(run)
    commands = {}
    for name in ("large.jpg", "large.png"):
        vips_runs = by.get((name, "vips resize"), [])
        vips_t = statistics.median(r["wall_s"] for r in vips_runs) if vips_runs else None
        for contender in ("velorin-scale -j 1", "vips resize", "vipsthumbnail"):
            runs = by.get((name, contender))
            if not runs:
                continue
            commands[contender] = runs[0]["command"]
            walls = [r["wall_s"] for r in runs]
            t = statistics.median(walls)
            peak = statistics.median(r["peak_kb"] for r in runs) / 1024
            ratio = f"{t / vips_t:.2f}×" if vips_t else "—"
            lines.append(f"| {name} | {contender} | {t:.2f} | {min(walls):.2f}–{max(walls):.2f} | "
                         f"{peak:.0f} | {ratio} | {runs[0]['output']} |")
    lines.append("")
    lines.append("*Wall ÷ vips resize* below 1.10× meets the aim of staying within 10 % of "
                 "`vips resize`.  `vipsthumbnail` may shrink the JPEG while decoding it (libjpeg's "
                 "own 1/8 scaling), so it decodes far fewer pixels; the other two decode every "
                 "pixel.  velorin-scale with `-j 1` on two processors decodes on one and scales "
                 "on the other.")
    lines.append("")
    bomb = large["bomb"]
    walls = [b["wall_s"] for b in bomb]
    peaks = [b["peak_kb"] / 1024 for b in bomb]
    lines.append(f"Refusing a 40000×40000 PNG bomb ({inputs['bomb.png']}) from its header: "
                 f"median {statistics.median(walls) * 1000:.1f} ms wall, peak "
                 f"{statistics.median(peaks):.0f} MB, over {len(bomb)} runs, exit status 1 with "
                 "one line.")
    lines.append("")
    lines.append("Commands (a file and a folder in place of the `$2`, `$3` of the script):")
    lines.append("")
    for contender, command in commands.items():
        lines.append(f"- {contender}: `{command}`")
    lines.append(f"- the bomb: `{large['bomb_command']}`")
    lines.append("")
    return lines


def memory_section(memory):
    lines = []
    if memory is None:
        return ["Peak memory was not measured (no memory JSON given).", ""], None
    src = memory["source_snapshot_bytes"]
    dst = memory["destination_snapshot_bytes"]
    # The entry holds the destination's snapshot while it takes the
    # source's, which needs a compatible bitmap of the source's size; the
    # write-back needs one of the destination's size.  The larger is the
    # one that counts.
    expected = src + dst + max(src, dst)
    rise = max(c["rise_bytes"] for c in memory["calls"])
    met = rise <= expected + FEW_MIB
    mib = 1024 * 1024
    lines.append(f"One buffered call on {memory['workload'].replace('_to_', ' → ')}, "
                 "in a process of its own (`velorin_bench --peak-memory`); resident-set high-water "
                 "mark reset through `/proc/self/clear_refs` before each of "
                 f"{len(memory['calls'])} calls, rise = `VmHWM` after − `VmRSS` before.")
    lines.append("")
    lines.append("| | bytes | MiB |")
    lines.append("|---|---:|---:|")
    lines.append(f"| source snapshot | {src:,} | {src / mib:.1f} |")
    lines.append(f"| destination snapshot | {dst:,} | {dst / mib:.1f} |")
    lines.append(f"| one compatible bitmap (the larger, the source's) | {max(src, dst):,} | "
                 f"{max(src, dst) / mib:.1f} |")
    lines.append(f"| **expected: two snapshots + one compatible bitmap** | {expected:,} | "
                 f"{expected / mib:.1f} |")
    for i, c in enumerate(memory["calls"], 1):
        lines.append(f"| measured rise, call {i} | {c['rise_bytes']:,} | {c['rise_bytes'] / mib:.1f} |")
    lines.append("")
    over = rise - expected
    lines.append(f"Largest rise {rise / mib:.1f} MiB, {over / mib:+.1f} MiB against the expected "
                 f"buffers; target: at most {FEW_MIB // mib} MiB over — "
                 f"{'**met**' if met else '**missed**'}.  Platform objects alive before the calls: "
                 f"{memory.get('platform_objects_before', '?')}, after: "
                 f"{memory.get('platform_objects_after', '?')} (the benchmark's own two surfaces "
                 "and bitmaps), so nothing is left behind.")
    lines.append("")
    return lines, (rise, expected, met)


def draw_chart(path, workloads, medians):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = [r for r in CHART_ROWS if any((r, w) in medians for w in workloads)]
    plain = [w for w in workloads if any(k[0].startswith("ScaleImage_") and k[1] == w
                                         for k in medians)]
    if plain:
        fig, (ax, ax2) = plt.subplots(2, 1, figsize=(13, 11), dpi=110,
                                      gridspec_kw={"height_ratios": [6.5, 4.5]})
    else:
        fig, ax = plt.subplots(figsize=(13, 6.5), dpi=110)
    group = 0.84
    width = group / max(len(rows), 1)
    cmap = plt.get_cmap("tab10")
    for i, row in enumerate(rows):
        xs, ys = [], []
        for j, w in enumerate(workloads):
            v = medians.get((row, w))
            if v is not None and v > 0:
                xs.append(j - group / 2 + width * (i + 0.5))
                ys.append(v)
        ax.bar(xs, ys, width=width, label=ROW_NAMES[row], color=cmap(i % 10),
               edgecolor="black", linewidth=0.3)
    ax.set_yscale("log")
    ax.set_xticks(range(len(workloads)))
    ax.set_xticklabels([w.replace("_to_", "\n→ ") for w in workloads])
    ax.set_ylabel("median wall time per call, ms (log scale)")
    ax.set_title("Velorin and peers, median of repetitions (lower is better)")
    ax.grid(axis="y", which="both", alpha=0.3)
    ax.set_axisbelow(True)
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8, frameon=False)
    if plain:
        draw_plain(ax2, plain, medians, cmap)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def draw_plain(ax, workloads, medians, cmap):
    """vlrScaleImage and OpenCV per layout and thread count, one group each."""
    groups = [(b, t) for b, _, _ in PLAIN_LAYOUTS for t in (1, 2)]
    bars = [(w, who) for w in workloads for who in ("ScaleImage", "OpenCVLayout")]
    group = 0.84
    width = group / len(bars)
    for i, (w, who) in enumerate(bars):
        xs, ys = [], []
        for j, (b, t) in enumerate(groups):
            v = medians.get((f"{who}_b{b}_t{t}", w))
            if v is not None and v > 0:
                xs.append(j - group / 2 + width * (i + 0.5))
                ys.append(v)
        name = "vlrScaleImage" if who == "ScaleImage" else "OpenCV INTER_AREA"
        ax.bar(xs, ys, width=width, color=cmap(workloads.index(w) % 10),
               hatch="" if who == "ScaleImage" else "//", edgecolor="black", linewidth=0.3,
               label=f"{name}, {w.replace('_to_', ' → ')}")
    ax.set_yscale("log")
    ax.set_xticks(range(len(groups)))
    ax.set_xticklabels([f"{b} byte{'s' if b > 1 else ''}, {t} thread{'s' if t > 1 else ''}"
                        for b, t in groups])
    ax.set_ylabel("median wall time per call, ms (log)")
    ax.set_title("Plain-memory API vs OpenCV on the same layouts (plain bars: Velorin, "
                 "hatched: OpenCV)")
    ax.grid(axis="y", which="both", alpha=0.3)
    ax.set_axisbelow(True)
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8, frameon=False)


# ---- The speed matrix ----------------------------------------------------------

# Ratio classes of velorin_matrix_bench: name -> (what the report calls it,
# kind).  Kinds: copy (identity), whole (whole-number reductions), nonwhole
# (every other reduction), enlarge, mixed.
MATRIX_CLASSES = [
    ("identity", "identity", "copy"),
    ("whole_2", "whole 2:1", "whole"),
    ("whole_3", "whole 3:1", "whole"),
    ("whole_4", "whole 4:1", "whole"),
    ("reduce_3.0", "non-whole ≈3:1", "nonwhole"),
    ("reduce_6.25", "non-whole 6.25:1", "nonwhole"),
    ("near_1", "near 1:1", "nonwhole"),
    ("large_20", "very large 20:1 (whole)", "whole"),
    ("large_47", "very large ≈47:1", "nonwhole"),
    ("enlarge_2", "whole enlargement 2×", "enlarge"),
    ("enlarge_3", "whole enlargement 3×", "enlarge"),
    ("enlarge_1.5", "enlargement 1.5×", "enlarge"),
    ("mixed_x3_y1.5", "3:1 across, 1.5× down", "mixed"),
    ("mixed_x1.5_y3", "1.5× across, 3:1 down", "mixed"),
]
MATRIX_COLUMNS = [(b, t) for b in (1, 3, 4) for t in (1, 2)]
# Where OpenCV itself runs at memory speed the floor is the judge.
FLOOR_CELLS = [("identity", 1), ("identity", 3), ("identity", 4), ("whole_2", 1)]


def load_matrix(path):
    """(contender, class, bytes, threads) -> median ms, and the context."""
    with open(path) as f:
        data = json.load(f)

    def key_of(b):
        parts = b.get("run_name", b["name"]).split("/")
        if len(parts) < 4:
            return None
        return (parts[0], parts[1], int(parts[2][1:]), int(parts[3][1:]))

    medians, _, errors, _, _ = gather_runs(data, key_of)
    return data.get("context", {}), medians, errors


def matrix_ratio(medians, name, b, t):
    ours, peer = medians.get(("Velorin", name, b, t)), medians.get(("OpenCV", name, b, t))
    return peer / ours if ours and peer else None


def matrix_section(context, medians, errors, meta, chart_name):
    lines = ["## Speed matrix: every layout and class of ratio against OpenCV", ""]
    load_text = ""
    if meta:
        load_text = (f"  Load average (1, 5, 15 min) {meta.get('load_before', '?')} before the run "
                     f"and {meta.get('load_after', '?')} after it, on "
                     f"{meta.get('cpus', '?')} CPUs; run {meta.get('started', '?')}.")
    lines.append(
        "`vlrScaleImage` against OpenCV's `cv::resize(..., INTER_AREA)` "
        f"({context.get('opencv_version', '?')}) on Mats over the same packed buffers "
        "(`velorin_matrix_bench`), the same random bytes for both, at one and two threads "
        "(`threads` for Velorin, `cv::setNumThreads` for OpenCV).  Every figure is the median of "
        "repetitions run in random interleaved order, so that both contenders of a cell see the "
        "same machine.  **Ratio = OpenCV's time ÷ Velorin's: above 1× Velorin is faster.**"
        + load_text)
    lines.append("")
    head = "| Class | Workload | " + " | ".join(
        f"{b} B, {t} t" for b, t in MATRIX_COLUMNS) + " |"
    lines.append(head)
    lines.append("|---|---|" + "---:|" * len(MATRIX_COLUMNS))
    cells = []
    for name, label, kind in MATRIX_CLASSES:
        workload = context.get(f"class_{name}", "?").replace("_to_", " → ")
        row = []
        for b, t in MATRIX_COLUMNS:
            r = matrix_ratio(medians, name, b, t)
            if r is None:
                row.append("error" if ("Velorin", name, b, t) in errors else "—")
                continue
            cells.append((r, name, label, kind, b, t))
            text = fmt_ratio(r)
            row.append(f"**{text}**" if r < 1 else text)
        lines.append(f"| {label} | {workload} | " + " | ".join(row) + " |")
    lines.append("")
    lines.append(f"![Ratio heat map]({chart_name})")
    lines.append("")
    lines.append("Median times in ms, Velorin / OpenCV:")
    lines.append("")
    lines.extend(matrix_table(lambda name, b, t: f"{fmt_ms(medians.get(('Velorin', name, b, t)))}"
                                                  f" / {fmt_ms(medians.get(('OpenCV', name, b, t)))}"))
    lines.append("")

    # The floors: a memcpy of the source's bytes, split over the threads.
    floor_rows = []
    for name, b in FLOOR_CELLS:
        for t in (1, 2):
            floor = medians.get(("Memcpy", name, b, t))
            ours = medians.get(("Velorin", name, b, t))
            peer = medians.get(("OpenCV", name, b, t))
            if floor and ours and peer:
                floor_rows.append((name, b, t, floor, ours, peer))
    if floor_rows:
        lines.append("Where OpenCV runs at memory speed, the memory floor (a `memcpy` of the "
                     "source's bytes, split over the threads as the scaler's rows) is the judge: "
                     "the target is at least 0.9× OpenCV and at most 1.5× the floor.")
        lines.append("")
        lines.append("| Class | Bytes | Threads | floor ms | Velorin ms | OpenCV ms | "
                     "Velorin ÷ floor | OpenCV ÷ Velorin | Verdict |")
        lines.append("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    floor_misses = []
    for name, b, t, floor, ours, peer in floor_rows:
        ok = peer / ours >= 0.9 and ours / floor <= 1.5
        if not ok:
            floor_misses.append((name, b, t, ours / floor, peer / ours))
        lines.append(f"| {dict((n, l) for n, l, _ in MATRIX_CLASSES)[name]} | {b} | {t} | "
                     f"{fmt_ms(floor)} | {fmt_ms(ours)} | {fmt_ms(peer)} | "
                     f"{ours / floor:.2f}× | {fmt_ratio(peer / ours)} | "
                     f"{'**met**' if ok else '**missed**'} |")
    if floor_rows:
        lines.append("")

    # Verdicts.
    lines.append("### Verdicts")
    lines.append("")
    if cells:
        worst = min(cells)
        behind = [c for c in cells if c[0] < 1]
        lines.append(f"- Worst cell: **{worst[2]}, {worst[4]} byte{'s' if worst[4] > 1 else ''} "
                     f"a pixel, {worst[5]} thread{'s' if worst[5] > 1 else ''}: "
                     f"{fmt_ratio(worst[0])}** ({'OpenCV is faster there' if worst[0] < 1 else 'Velorin leads everywhere'}).")
        if behind:
            lines.append(f"- Cells where OpenCV is faster: {len(behind)} of {len(cells)}: " +
                         "; ".join(f"{c[2]}, {c[4]} B, {c[5]} t ({fmt_ratio(c[0])})"
                                   for c in sorted(behind)) + ".")
        else:
            lines.append(f"- No cell of the {len(cells)} is slower than OpenCV — **met**.")
        nonwhole = [c for c in cells if c[3] == "nonwhole"]
        if nonwhole:
            low = min(nonwhole)
            lines.append(f"- Non-whole reductions, every layout and thread count, target ≥ 3×: "
                         f"lowest {fmt_ratio(low[0])} ({low[2]}, {low[4]} B, {low[5]} t) — "
                         f"{'**met**' if low[0] >= 3 else '**missed**'}.")
    if floor_rows:
        if floor_misses:
            lines.append("- Copy-speed cells (identity, one-byte 2:1) against 0.9× OpenCV and "
                         "1.5× the floor: **missed** at " + "; ".join(
                             f"{n}, {b} B, {t} t ({r_floor:.2f}× floor, {fmt_ratio(r_peer)} OpenCV)"
                             for n, b, t, r_floor, r_peer in floor_misses) + ".")
        else:
            lines.append("- Copy-speed cells (identity, one-byte 2:1): within 1.5× the floor and "
                         "at least 0.9× OpenCV everywhere — **met**.")
    lines.append("")
    lines.extend(matrix_precision_lines(medians))
    lines.append("OpenCV enlarges bilinearly under INTER_AREA (two source pixels per axis, and "
                 "also on the reduced axis of the mixed classes), copies on same-size calls and "
                 "has a dedicated path for whole-number reductions; Velorin averages exactly "
                 "everywhere, so those cells compare different work.")
    lines.append("")
    return lines, cells


def draw_matrix(path, context, cells):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import TwoSlopeNorm
    import math

    names = [n for n, _, _ in MATRIX_CLASSES]
    labels = [f"{l}\n{context.get('class_' + n, '').replace('_to_', ' → ')}"
              for n, l, _ in MATRIX_CLASSES]
    grid = [[float("nan")] * len(MATRIX_COLUMNS) for _ in names]
    for r, name, _, _, b, t in cells:
        grid[names.index(name)][MATRIX_COLUMNS.index((b, t))] = math.log2(r)
    fig, ax = plt.subplots(figsize=(10, 9.5), dpi=110)
    # Green where Velorin leads, red where OpenCV does; white at a tie.
    norm = TwoSlopeNorm(vmin=-2, vcenter=0, vmax=4)
    image = ax.imshow(grid, cmap="RdYlGn", norm=norm, aspect="auto")
    for i in range(len(names)):
        for j in range(len(MATRIX_COLUMNS)):
            v = grid[i][j]
            if v == v:
                ax.text(j, i, fmt_ratio(2 ** v), ha="center", va="center", fontsize=9,
                        fontweight="bold" if v < 0 else "normal")
    ax.set_xticks(range(len(MATRIX_COLUMNS)))
    ax.set_xticklabels([f"{b} byte{'s' if b > 1 else ''}\n{t} thread{'s' if t > 1 else ''}"
                        for b, t in MATRIX_COLUMNS])
    ax.set_yticks(range(len(names)))
    ax.set_yticklabels(labels, fontsize=8)
    ax.set_title("OpenCV INTER_AREA time ÷ Velorin time (green: Velorin faster)")
    bar = fig.colorbar(image, ax=ax, fraction=0.04, pad=0.02)
    ticks = [-2, -1, 0, 1, 2, 3, 4]
    bar.set_ticks(ticks)
    bar.set_ticklabels([fmt_ratio(2 ** t) for t in ticks])
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


# ---- Pixel formats (velorin_typed_bench) ---------------------------------------

TYPED_SIZES = ["1333x1000", "640x480"]
TYPED_FORMATS = [("u16", 1, "CV_16UC1"), ("u16", 3, "CV_16UC3"), ("u16", 4, "CV_16UC4"),
                 ("f32", 1, "CV_32FC1"), ("f32", 3, "CV_32FC3"), ("f32", 4, "CV_32FC4")]
DTYPE_NAMES = {"u8": "8-bit", "u16": "16-bit", "f32": "float"}
CHANNEL_NAMES = {1: "1 channel", 3: "3 channels", 4: "4 channels"}
# Targets: OpenCV ÷ Velorin at least this, by channel count; the sRGB and
# weighted calls at most this many times the plain one; the stream at most
# this many times the one-shot call.
TYPED_TARGET = {1: 1.0, 3: 2.0, 4: 2.0}
SRGB_TARGET = 3.0
WEIGHTED_TARGET = 2.0
STREAM_TARGET = 1.15
DEFAULT_TYPED_COMMAND = ("build/release/bin/velorin_typed_bench --benchmark_repetitions=11 "
                         "--benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 "
                         "--benchmark_out=build/release/typed.json --benchmark_out_format=json")


# Contenders of velorin_typed_bench timed against a baseline in the same
# iterations: the counter that holds the baseline's time, and its name.
TYPED_BASELINES = {
    "Srgb": ("plain_ms", "Plain"),
    "Weighted": ("plain_ms", "Plain"),
    "SrgbWeighted": ("plain_ms", "Plain"),
    "Stream16": ("one_shot_ms", "OneShot"),
}


def load_typed(path):
    """(contender, dtype, channels, size, threads, rounding) -> median ms."""
    with open(path) as f:
        data = json.load(f)

    def key_of(b):
        parts = b.get("run_name", b["name"]).split("/")
        if len(parts) < 6:
            return None
        return (parts[0], parts[1], int(parts[2][1:]), parts[3], int(parts[4][1:]), parts[5])

    medians, cvs, errors, cpu, repetitions = gather_runs(data, key_of)
    # Rows timed against a baseline in the same iterations carry its mean
    # as a counter; each baseline is a row of its own here.
    baselines = defaultdict(list)
    for b in data.get("benchmarks", []):
        key = key_of(b)
        counter = TYPED_BASELINES.get(key[0]) if key else None
        if counter is None or counter[0] not in b:
            continue
        baseline = (counter[1],) + key[1:]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[baseline] = b[counter[0]]
        else:
            baselines[baseline].append(b[counter[0]])
    for key, values in baselines.items():
        medians.setdefault(key, statistics.median(values))
    context = dict(data.get("context", {}))
    context["repetitions"] = repetitions
    # Every row here at one thread runs on the calling thread alone, so a
    # wall time above its CPU time is time spent waiting for a core.  Rows
    # timed against a baseline are left out: their CPU time holds its.
    waits = [medians[k] / cpu[k] for k in cpu
             if k[4] == 1 and k[0] not in TYPED_BASELINES and cpu[k] > 0.5 and k in medians]
    context["contention"] = statistics.median(waits) if waits else None
    return context, medians, cvs, errors


def typed_rounding(dtype):
    return "none" if dtype == "f32" else "nearest"


def plural(n, word):
    return f"{n} {word}{'s' if n != 1 else ''}"


def verdict(met):
    return "**met**" if met else "**missed**"


def matrix_table(cell):
    """A table of every class against every (bytes, threads) column, each cell
    the text cell(name, b, t) gives."""
    lines = ["| Class | " + " | ".join(f"{b} B, {t} t" for b, t in MATRIX_COLUMNS) + " |",
             "|---|" + "---:|" * len(MATRIX_COLUMNS)]
    for name, label, _ in MATRIX_CLASSES:
        lines.append(f"| {label} | " + " | ".join(cell(name, b, t) for b, t in MATRIX_COLUMNS)
                     + " |")
    return lines


def ratio_text(slow, fast):
    """slow ÷ fast, or a dash when either is missing."""
    return fmt_ratio(slow / fast) if slow and fast else "—"


# Sections measured elsewhere (under Wine, by hand, on a Dask cluster) that a new page keeps
# as the old one has them, each up to the next section of its level.
KEPT_SECTIONS = [
    "## Under Wine (Windows builds)",
    "## Tiny files that claim vast pictures: the memory budget",
    "## Chunked pictures on a Dask cluster",
]


def kept_sections(path):
    """The KEPT_SECTIONS of the page at path, as they stand."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        lines = f.read().split("\n")
    kept = []
    for heading in KEPT_SECTIONS:
        if heading not in lines:
            continue
        begin = lines.index(heading)
        end = begin + 1
        while end < len(lines) and not lines[end].startswith("## "):
            end += 1
        kept.extend(lines[begin:end])
    return kept


def matrix_precision_lines(medians):
    """vlrScale in both precisions beside OpenCV, cell by cell."""
    if not any(key[0] in ("Exact", "Fixed256") for key in medians):
        return []
    lines = ["### `vlrScale` in each precision", "",
             "`vlrScale` on the same bytes (grey, RGB, RGBX; rounded down as `vlrScaleImage` "
             "rounds), with true area weights (`VLR_PRECISION_EXACT`, the default) and with the "
             "1/256 overlaps (`VLR_PRECISION_FIXED256`), in the same run as the table above.  "
             "Each cell: OpenCV ÷ exact, OpenCV ÷ 1/256 (above 1× Velorin is faster; bold where "
             "OpenCV is faster), and exact ÷ 1/256 (the exact weights' cost; below 1× they are "
             "faster).  Where the two precisions give the same bytes (whole ratios, and the "
             "enlargements whose 1/256 overlaps are exact) both run the same passes, and their "
             "ratio shows the noise.", ""]

    def peer_text(peer, ours):
        text = ratio_text(peer, ours)
        return f"**{text}**" if peer and ours and peer < ours else text

    def cell(name, b, t):
        exact = medians.get(("Exact", name, b, t))
        fixed = medians.get(("Fixed256", name, b, t))
        peer = medians.get(("OpenCV", name, b, t))
        return f"{peer_text(peer, exact)} / {peer_text(peer, fixed)} / {ratio_text(exact, fixed)}"
    lines.extend(matrix_table(cell))
    lines.append("")
    return lines


def typed_precision_lines(medians, cols, col_head):
    """16-bit and float rows of vlrScale in both precisions."""
    if not any(key[0] == "Fixed256" for key in medians):
        return []
    lines = ["### Exact weights and the 1/256 rule", "",
             "The same `vlrScale` calls with true area weights (`Velorin`, the default) and with "
             "the 1/256 overlaps (`Fixed256`).  Each cell: exact ms / 1/256 ms (exact ÷ 1/256).",
             ""]
    lines.append("| Format | " + " | ".join(col_head(s, t) for s, t in cols) + " |")
    lines.append("|---|" + "---:|" * len(cols))
    for dtype, ch, _ in TYPED_FORMATS:
        r_ = typed_rounding(dtype)
        row = []
        for s, t in cols:
            exact = medians.get(("Velorin", dtype, ch, s, t, r_))
            fixed = medians.get(("Fixed256", dtype, ch, s, t, r_))
            row.append(f"{fmt_ms(exact)} / {fmt_ms(fixed)} ({ratio_text(exact, fixed)})")
        lines.append(f"| {DTYPE_NAMES[dtype]}, {plural(ch, 'channel')} | " + " | ".join(row) + " |")
    lines.append("")
    return lines


def typed_section(context, medians, errors, meta, memory):
    lines = ["## Pixel formats", ""]
    src = context.get("source", "4000x3000").replace("x", "×")
    load_text = ""
    if meta:
        load_text = (f"  Load average (1, 5, 15 min) {meta.get('load_before', '?')} before the run "
                     f"and {meta.get('load_after', '?')} after it, on {meta.get('cpus', '?')} "
                     f"CPUs; run {meta.get('started', '?')}.")
    lines.append(
        f"`vlrScale` on every channel type (`velorin_typed_bench`), from a {src} source of random "
        "values (integers over their whole range, floats in [0, 1)), packed rows.  Every figure is "
        f"the median of {context['repetitions']} repetitions run in random interleaved order, so "
        "that the contenders of a comparison see the same machine; times in ms.  OpenCV "
        f"({context.get('opencv_version', '?')}) is `cv::resize(..., INTER_AREA)` on Mats over "
        "the same buffers with `cv::setNumThreads` matching; Velorin's integer rows there round "
        "to nearest, as OpenCV does." + load_text)
    lines.append("")
    contention = context.get("contention")
    if contention is not None:
        text = (f"Contention check: the one-thread rows ran at a median wall ÷ CPU time of "
                f"{contention:.2f}")
        if contention > 1.05:
            text += (" — **other work shared the machine during this run: times are inflated "
                     "and the ratios less sure than the interleaving alone would make them.**")
        else:
            text += " — the machine looked quiet."
        lines.append(text)
        lines.append("")
    cols = [(s, t) for s in TYPED_SIZES for t in (1, 2)]

    def col_head(s, t):
        return f"→ {s.replace('x', '×')}, {plural(t, 'thread')}"

    # 16-bit and float against OpenCV.
    cells = []
    precision_lines = typed_precision_lines(medians, cols, col_head)
    rows = []
    for dtype, ch, cvtype in TYPED_FORMATS:
        row = []
        r_ = typed_rounding(dtype)
        for s, t in cols:
            ours = medians.get(("Velorin", dtype, ch, s, t, r_))
            peer = medians.get(("OpenCV", dtype, ch, s, t, r_))
            if ours and peer:
                r = peer / ours
                cells.append((r, dtype, ch, s, t))
                text = fmt_ratio(r)
                row.append(f"**{text}**" if r < TYPED_TARGET[ch] else text)
            else:
                row.append("error" if ("Velorin", dtype, ch, s, t, r_) in errors else "—")
        rows.append((f"{DTYPE_NAMES[dtype]}, {CHANNEL_NAMES[ch]} ({cvtype})", row, dtype, ch))
    if cells:
        lines.append("### 16-bit and float against OpenCV INTER_AREA")
        lines.append("")
        lines.append("**Ratio = OpenCV's time ÷ Velorin's: above 1× Velorin is faster.**  "
                     "Bold: under the target (at least 2× on 3 and 4 channels, never slower on "
                     "1).")
        lines.append("")
        lines.append("| Format | " + " | ".join(col_head(s, t) for s, t in cols) + " |")
        lines.append("|---|" + "---:|" * len(cols))
        for label, row, _, _ in rows:
            lines.append(f"| {label} | " + " | ".join(row) + " |")
        lines.append("")
        lines.append("Median times, Velorin / OpenCV (ms):")
        lines.append("")
        lines.append("| Format | " + " | ".join(col_head(s, t) for s, t in cols) + " |")
        lines.append("|---|" + "---:|" * len(cols))
        for (dtype, ch, cvtype), (label, _, _, _) in zip(TYPED_FORMATS, rows):
            r_ = typed_rounding(dtype)
            row = [f"{fmt_ms(medians.get(('Velorin', dtype, ch, s, t, r_)))} / "
                   f"{fmt_ms(medians.get(('OpenCV', dtype, ch, s, t, r_)))}" for s, t in cols]
            lines.append(f"| {label} | " + " | ".join(row) + " |")
        lines.append("")

    # 8-bit: the sRGB transfer and alpha weighting against the plain call.
    eight = []
    for s in TYPED_SIZES:
        for t in (1, 2):
            for rnd in ("down", "nearest"):
                plain3 = medians.get(("Plain", "u8", 3, s, t, rnd))
                srgb = medians.get(("Srgb", "u8", 3, s, t, rnd))
                plain4 = medians.get(("Plain", "u8", 4, s, t, rnd))
                weighted = medians.get(("Weighted", "u8", 4, s, t, rnd))
                if not any((plain3, srgb, plain4, weighted)):
                    continue
                eight.append((s, t, rnd, plain3, srgb, plain4, weighted,
                              medians.get(("OpenCV", "u8", 3, s, t, "nearest")),
                              medians.get(("OpenCV", "u8", 4, s, t, "nearest"))))
    srgb_cells, weighted_cells = [], []
    if eight:
        lines.append("### The sRGB transfer and weighting by alpha on 8-bit pixels")
        lines.append("")
        lines.append("Each against the plain call (linear, every channel on its own) on the same "
                     "pixels, size, threads and rounding, the two timed in turn in every "
                     "iteration so that they are measured at the same moments of the machine; "
                     "the columns are the medians over the repetitions.  **sRGB ÷ plain** and "
                     "**weighted ÷ "
                     f"plain** are time ratios: smaller is better; targets at most "
                     f"{SRGB_TARGET:g}× and {WEIGHTED_TARGET:g}×.  OpenCV's 8-bit INTER_AREA on "
                     "the same layout (always linear, straight) is beside them for context.")
        lines.append("")
        lines.append("| Workload | Threads | Rounding | RGB plain | RGB sRGB | sRGB ÷ plain | "
                     "RGBA plain | RGBA weighted | weighted ÷ plain | OpenCV RGB | OpenCV RGBA |")
        lines.append("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for s, t, rnd, plain3, srgb, plain4, weighted, cv3, cv4 in eight:
            rs = srgb / plain3 if srgb and plain3 else None
            rw = weighted / plain4 if weighted and plain4 else None
            if rs is not None:
                srgb_cells.append((rs, s, t, rnd))
            if rw is not None:
                weighted_cells.append((rw, s, t, rnd))
            rs_text = fmt_ratio(rs)
            rw_text = fmt_ratio(rw)
            if rs is not None and rs > SRGB_TARGET:
                rs_text = f"**{rs_text}**"
            if rw is not None and rw > WEIGHTED_TARGET:
                rw_text = f"**{rw_text}**"
            lines.append(f"| → {s.replace('x', '×')} | {t} | {rnd} | {fmt_ms(plain3)} | "
                         f"{fmt_ms(srgb)} | {rs_text} | {fmt_ms(plain4)} | {fmt_ms(weighted)} | "
                         f"{rw_text} | {fmt_ms(cv3)} | {fmt_ms(cv4)} |")
        lines.append("")

    # The streaming scaler against the one-shot call.
    stream_cells = []
    stream_rows = []
    for dtype in ("u8", "u16"):
        for s in TYPED_SIZES:
            one = medians.get(("OneShot", dtype, 3, s, 1, "nearest"))
            st = medians.get(("Stream16", dtype, 3, s, 1, "nearest"))
            if one is None and st is None:
                continue
            r = st / one if st and one else None
            if r is not None:
                stream_cells.append((r, dtype, s))
            stream_rows.append((dtype, s, one, st, r))
    chunk = context.get("stream_chunk_rows", "16")
    if stream_rows or memory:
        lines.append("### The streaming scaler")
        lines.append("")
    if stream_rows:
        lines.append(f"`vlrStreamCreate`, the source pushed {chunk} rows at a time, each finished "
                     "row copied out by the sink, `vlrStreamDestroy`; against `vlrScale` at one "
                     "thread (the stream works on the calling thread) on the same pixels and "
                     "options (linear, rounding to nearest).  Before timing, the stream's bytes "
                     "are checked to equal the one-shot call's.  Each iteration runs the one-shot "
                     "call and then the stream, timing each, so that the two are measured at the "
                     "same moments of the machine; the columns are the medians over the "
                     "repetitions.  **Stream ÷ one-shot** is a time "
                     f"ratio, target at most {STREAM_TARGET:.2f}×.")
        lines.append("")
        lines.append("| Format | Workload | One-shot | Stream | Stream ÷ one-shot |")
        lines.append("|---|---|---:|---:|---:|")
        for dtype, s, one, st, r in stream_rows:
            text = f"{r:.2f}×" if r is not None else "—"
            if r is not None and r > STREAM_TARGET:
                text = f"**{text}**"
            lines.append(f"| {DTYPE_NAMES[dtype]} RGB | {src} → {s.replace('x', '×')} | "
                         f"{fmt_ms(one)} | {fmt_ms(st)} | {text} |")
        lines.append("")

    memory_verdicts = []
    if stream_rows and not memory:
        lines.append("The stream's peak memory was not measured (no `--typed-memory` JSON).")
        lines.append("")
    if memory:
        kib = 1024
        lines.append(f"Peak working memory of one stream, in a process of its own "
                     f"(`velorin_typed_bench --stream-memory`): the source made by a generator "
                     f"{memory.get('chunk_rows', 16)} rows at a time into the caller's chunk "
                     "(had before the measurement, not counted), every finished row folded into "
                     "a checksum and dropped, so that neither image is held.  *Heap peak* counts "
                     "every `operator new` block (usable size) from `vlrStreamCreate` to "
                     "`vlrStreamDestroy`; *held after create* is what the stream keeps throughout; "
                     "*RSS rise* is the resident high-water mark (reset through "
                     "`/proc/self/clear_refs`) minus the resident size before, whole pages, "
                     "stack included.")
        lines.append("")
        lines.append("| Format | Source → destination | Heap peak | Held after create | "
                     "RSS rise | Left after destroy |")
        lines.append("|---|---|---:|---:|---:|---|")
        by_format = defaultdict(list)
        for c in memory["cases"]:
            by_format[c["format"]].append(c)
            lines.append(f"| {c['format']} | {c['src'].replace('x', '×')} → "
                         f"{c['dst'].replace('x', '×')} | {c['heap_peak_bytes']:,} B "
                         f"({c['heap_peak_bytes'] / kib:,.0f} KiB) | "
                         f"{c['heap_after_create_bytes'] / kib:,.0f} KiB | "
                         f"{c['rss_rise_bytes'] / kib:,.0f} KiB | "
                         f"{'nothing' if c['heap_left_bytes'] == 0 else str(c['heap_left_bytes']) + ' B'} |")
        lines.append("")
        for fmt_name, cases in by_format.items():
            if len(cases) < 2:
                continue
            cases = sorted(cases, key=lambda c: int(c["src"].split("x")[1]))
            low, high = cases[0], cases[-1]
            growth = high["heap_peak_bytes"] - low["heap_peak_bytes"]
            h_low, h_high = int(low["src"].split("x")[1]), int(high["src"].split("x")[1])
            # Independent of the height: within 1 % between the two heights.
            met = growth <= 0.01 * low["heap_peak_bytes"]
            memory_verdicts.append((fmt_name, low, high, growth, h_low, h_high, met))

    lines.append("### Verdicts")
    lines.append("")
    for ch_group, target, what in (((3, 4), 2.0, "3 and 4 channels, target ≥ 2× OpenCV"),
                                   ((1,), 1.0, "1 channel, target never slower than OpenCV (≥ 1×)")):
        group = [c for c in cells if c[2] in ch_group]
        if not group:
            continue
        worst = min(group)
        under = [c for c in group if c[0] < target]
        lines.append(f"- 16-bit and float, {what}: worst cell {DTYPE_NAMES[worst[1]]}, "
                     f"{CHANNEL_NAMES[worst[2]]}, → {worst[3].replace('x', '×')}, "
                     f"{plural(worst[4], 'thread')}: **{fmt_ratio(worst[0])}**; "
                     f"{len(under)} of {len(group)} cells under — {verdict(not under)}.")
    if srgb_cells:
        worst = max(srgb_cells)
        lines.append(f"- sRGB on 8-bit RGB, target ≤ {SRGB_TARGET:g}× the plain call: worst "
                     f"**{worst[0]:.2f}×** (→ {worst[1].replace('x', '×')}, "
                     f"{plural(worst[2], 'thread')}, rounding {worst[3]}) — "
                     f"{verdict(worst[0] <= SRGB_TARGET)}.")
    if weighted_cells:
        worst = max(weighted_cells)
        lines.append(f"- Weighting by alpha on 8-bit RGBA, target ≤ {WEIGHTED_TARGET:g}× the plain "
                     f"call: worst **{worst[0]:.2f}×** (→ {worst[1].replace('x', '×')}, "
                     f"{plural(worst[2], 'thread')}, rounding {worst[3]}) — "
                     f"{verdict(worst[0] <= WEIGHTED_TARGET)}.")
    if stream_cells:
        worst = max(stream_cells)
        lines.append(f"- The streaming scaler, {chunk} rows a push, target within "
                     f"{100 * (STREAM_TARGET - 1):.0f} % of the one-shot call: worst "
                     f"**{worst[0]:.2f}×** ({DTYPE_NAMES[worst[1]]} RGB, → "
                     f"{worst[2].replace('x', '×')}) — {verdict(worst[0] <= STREAM_TARGET)}.")
    for fmt_name, low, high, growth, h_low, h_high, met in memory_verdicts:
        per_row = growth / (h_high - h_low) if h_high > h_low else 0
        lines.append(f"- Streaming peak memory independent of the height ({fmt_name}, within "
                     f"1 %): {low['heap_peak_bytes'] / 1024:,.0f} KiB at {h_low:,} rows, "
                     f"{high['heap_peak_bytes'] / 1024:,.0f} KiB at {h_high:,} rows "
                     f"({growth:+,} B, {per_row:.1f} B a source row) — {verdict(met)}.")
    if errors:
        lines.append("- Rows that failed: " + "; ".join(
            "/".join(str(p) for p in k) + f" ({m})" for k, m in sorted(errors.items())) + ".")
    lines.append("")
    lines.extend(precision_lines)
    command = (meta or {}).get("command", DEFAULT_TYPED_COMMAND)
    lines.append("Reproduce: `bench/run.sh` (everything), or this section alone after "
                 "`cmake --preset release && cmake --build --preset release --target "
                 "velorin_typed_bench`:")
    lines.append("")
    lines.append("```sh")
    lines.append("build/release/bin/velorin_typed_bench --stream-memory "
                 ">build/release/typed_memory.json")
    lines.append(command)
    lines.append("/usr/bin/python3 bench/report.py --typed build/release/typed.json "
                 "--typed-meta build/release/typed_meta.json "
                 "--typed-memory build/release/typed_memory.json")
    lines.append("```")
    lines.append("")
    return lines


# ---- The buffered entry, step by step ------------------------------------------

def buffered_split_section(split, medians):
    if split is None:
        return []
    m = split["medians_ms"]
    w = split["workload"]
    transfers = m["get_destination"] + m["get_source"] + m["set_destination"]
    copy_speed = split["source_bytes"] / m["memcpy_t2_source"]  # bytes a ms
    floor_transfers = split["transfer_bytes"] / copy_speed
    core = m["core"]
    lines = ["## The buffered entry step by step", ""]
    lines.append(f"`velorin_bench --buffered-split` on {w.replace('_to_', ' → ')}: the platform "
                 "calls the entry makes, in the entry's order, each step timed apart, medians of "
                 f"{split['rounds']} rounds; each round also times one whole call.  The core runs "
                 "as the entry runs it (threads of its own choosing).")
    lines.append("")
    lines.append("| Step | ms |")
    lines.append("|---|---:|")
    rows = [("GetDIBits of the destination into its block", "get_destination"),
            ("GetDIBits of the source into its block", "get_source"),
            ("the core (kernel::ScaleArea on the blocks)", "core"),
            ("SetDIBits of the destination block into the write-back bitmap", "set_destination"),
            ("everything else: surfaces, bitmaps, blocks, the BitBlts that share pixels",
             "other")]
    for label, key in rows:
        lines.append(f"| {label} | {fmt_ms(m[key])} |")
    lines.append(f"| **sum of the steps** | {fmt_ms(transfers + core + m['other'])} |")
    lines.append(f"| **the whole call** | {fmt_ms(m['whole_call'])} |")
    lines.append("")
    lines.append(f"Transfers: {fmt_ms(transfers)} ms for {split['transfer_bytes'] / 1e6:.1f} MB "
                 f"(the source in; the destination out and back).  At the two-thread `memcpy` "
                 f"speed measured in the same run ({split['source_bytes'] / 1e6:.0f} MB in "
                 f"{fmt_ms(m['memcpy_t2_source'])} ms) those bytes take "
                 f"{fmt_ms(floor_transfers)} ms; with the core's {fmt_ms(core)} ms the floor is "
                 f"{fmt_ms(floor_transfers + core)} ms, against the whole call's "
                 f"{fmt_ms(m['whole_call'])} ms.")
    opencv = medians.get(("OpenCV_t2", BIG))
    if opencv:
        lines.append("")
        lines.append(f"OpenCV INTER_AREA at two threads on the same pixels: {fmt_ms(opencv)} ms, "
                     f"{fmt_ratio(opencv / m['whole_call'])} the whole call (target ≥ 3×).")
    lines.append("")
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--bench", default=os.path.join(root, "build/release/bench.json"))
    ap.add_argument("--memory", default=os.path.join(root, "build/release/bench_memory.json"))
    ap.add_argument("--markdown", default=os.path.join(root, "docs/performance.md"))
    ap.add_argument("--chart", default=os.path.join(root, "docs/performance.png"))
    # bench/batch.sh's output; the batch section is left out without it.
    ap.add_argument("--batch-times", default=os.path.join(root, "build/release/batch_times.json"))
    ap.add_argument("--batch-meta", default=os.path.join(root, "build/release/batch_meta.json"))
    ap.add_argument("--batch-phases",
                    default=os.path.join(root, "build/release/batch_phases.json"))
    # bench/large.sh's output; its section is left out without it.
    ap.add_argument("--large", default=os.path.join(root, "build/release/large.json"))
    # velorin_matrix_bench's output, with its load figures; the matrix
    # section is left out without it.
    ap.add_argument("--matrix", default=os.path.join(root, "build/release/matrix.json"))
    ap.add_argument("--matrix-meta", default=os.path.join(root, "build/release/matrix_meta.json"))
    ap.add_argument("--matrix-chart", default=os.path.join(root, "docs/performance_matrix.png"))
    # velorin_typed_bench's output, with its load figures and the stream's
    # peak memory; the pixel-format section is left out without it.
    ap.add_argument("--typed", default=os.path.join(root, "build/release/typed.json"))
    ap.add_argument("--typed-meta", default=os.path.join(root, "build/release/typed_meta.json"))
    ap.add_argument("--typed-memory",
                    default=os.path.join(root, "build/release/typed_memory.json"))
    ap.add_argument("--buffered-split",
                    default=os.path.join(root, "build/release/bench_buffered_split.json"))
    # scripts/route-instructions.sh's section, copied as it is to the end of
    # the page (instruction counts, not times); left out without it.
    ap.add_argument("--route-instructions",
                    default=os.path.join(root, "build/release/route_instructions.md"))
    args = ap.parse_args()

    context, workloads, medians, cvs, errors = load_bench(args.bench)
    if not medians:
        sys.exit(f"{args.bench}: no benchmark rows found")
    memory = None
    if args.memory and os.path.exists(args.memory):
        with open(args.memory) as f:
            memory = json.load(f)

    hw_threads = int(context.get("velorin_hardware_threads", context.get("num_cpus", 1)))
    buffered_threads = max(1, min(2, hw_threads))
    rep = Report(medians)
    build_checks(rep, workloads, buffered_threads)

    out = []
    out.append("# Performance")
    out.append("")
    out.append("Generated by `bench/report.py` from `velorin_bench` output; reproduce with "
               "`bench/run.sh` (builds the release preset, runs the benchmark and `bench/batch.sh`, "
               "rewrites this file and `performance.png`).  Every figure is the **median** wall time of "
               f"{context['repetitions']} repetitions; "
               "CV is the repetitions' coefficient of variation.  These machines are shared "
               "virtual machines and noisy: differences under about 10–20 % are not meaningful, "
               "and a rerun can move a ratio near its target to either side.")
    out.append("")
    out.append("## Machine")
    out.append("")
    caches = ", ".join(
        f"L{c['level']} {c['type'].lower()} {c['size'] // 1024} KiB" for c in context.get("caches", []))
    cores = physical_cores()
    out.append(f"- CPU: {cpu_model()}, {context.get('num_cpus', '?')} logical CPUs"
               + (f" ({cores} cores as /proc/cpuinfo reports them)" if cores else "")
               + f", {context.get('mhz_per_cpu', '?')} MHz")
    if caches:
        out.append(f"- Caches: {caches}")
    out.append(f"- Route Best resolves to: **{context.get('velorin_best_route', '?')}**")
    out.append(f"- The buffered entry lets the core choose its threads; here that is up to "
               f"{buffered_threads}.")
    load = context.get("load_avg")
    if load:
        out.append(f"- Load average when the run began: {', '.join(f'{x:.2f}' for x in load)}")
    # Two signs of a shared machine: other runnable work when the run
    # began (the benchmark itself accounts for about one), and single-
    # threaded rows waiting for a core (wall time above CPU time).
    contention = context.get("contention")
    busy = bool(load) and load[0] > 1.5
    waiting = contention is not None and contention > 1.05
    text = "- Contention check: load average {} at the start".format(
        f"{load[0]:.2f}" if load else "unknown")
    if contention is not None:
        text += f"; single-threaded rows ran at a median wall ÷ CPU time of {contention:.2f}"
    if busy or waiting:
        text += (" — **other work shared the machine during this run; times are inflated "
                 "and the two-thread rows above all are unreliable.**")
    else:
        text += " — the machine looked quiet."
    out.append(text)
    peers = []
    if "opencv_version" in context:
        peers.append(f"OpenCV {context['opencv_version']}")
    if "vips_version" in context:
        peers.append(f"libvips {context['vips_version']}")
    if "stb" in context:
        peers.append(context["stb"])
    if peers:
        out.append(f"- Peers (Debian 12 packages): {', '.join(peers)}")
    out.append(f"- Run: {context.get('date', '?')}, executable `{context.get('executable', '?')}`"
               + (" (Debian's libbenchmark reports itself built as debug; that affects only its "
                  "own bookkeeping outside the timed calls)"
                  if context.get("library_build_type") == "debug" else ""))
    out.append("")

    matrix_cells = None
    if args.matrix and os.path.exists(args.matrix):
        matrix_context, matrix_medians, matrix_errors = load_matrix(args.matrix)
        meta = None
        if args.matrix_meta and os.path.exists(args.matrix_meta):
            with open(args.matrix_meta) as f:
                meta = json.load(f)
        lines, matrix_cells = matrix_section(matrix_context, matrix_medians, matrix_errors, meta,
                                             os.path.basename(args.matrix_chart))
        out.extend(lines)

    if args.typed and os.path.exists(args.typed):
        typed_context, typed_medians, _, typed_errors = load_typed(args.typed)

        def read_optional(path):
            if path and os.path.exists(path):
                with open(path) as f:
                    return json.load(f)
            return None
        out.extend(typed_section(typed_context, typed_medians, typed_errors,
                                 read_optional(args.typed_meta),
                                 read_optional(args.typed_memory)))

    out.append("## Median times (ms)")
    out.append("")
    out.append("Pictures are 32-bit words from a fixed-seed generator; every row of a workload "
               "scales the same pixels.  All rows are timed by the wall clock.")
    out.append("")
    heads = [w.replace("_to_", " → ") for w in workloads]
    out.append("| Row | " + " | ".join(heads) + " |")
    out.append("|---|" + "---:|" * len(workloads))
    for key, label in ROWS:
        if not any((key, w) in medians or (key, w) in errors for w in workloads):
            continue
        cells = []
        for w in workloads:
            if (key, w) in errors:
                cells.append("error")
                continue
            v = medians.get((key, w))
            cv = cvs.get((key, w))
            cells.append(fmt_ms(v) + (f" <sub>±{cv:.0f}%</sub>" if v is not None and cv is not None
                                      else ""))
        out.append(f"| {label} | " + " | ".join(cells) + " |")
    out.append("")
    out.append("— : not measured for this workload (the direct entry and the plain loop take "
               "seconds on the large ones; vips_shrink takes whole factors only).  "
               "<sub>±n%</sub>: CV of the repetitions.")
    if errors:
        out.append("")
        for (row, w), msg in sorted(errors.items()):
            out.append(f"- {row} on {w}: {msg}")
    out.append("")
    out.append("![Median times per workload](performance.png)")
    out.append("")

    out.append("## Ratios and targets")
    out.append("")
    out.append("A ratio is how many times faster the first-named contender is (slower time ÷ "
               "faster time), except *time ÷ floor*, where smaller is better.")
    out.append("")
    out.append("| Comparison | Threads / rows | Workload | Ratio | Target | Verdict | Note |")
    out.append("|---|---|---|---:|---|---|---|")
    for group, what, w, ratio, target, verdict, note in rep.checks:
        out.append(f"| {group} | {what} | {w.replace('_to_', ' → ')} | {fmt_ratio(ratio)} | "
                   f"{target} | {verdict} | {note} |")
    out.append("")

    out.extend(plain_section(rep, workloads, cvs))
    batch = load_batch(args.batch_times, args.batch_meta, args.batch_phases)
    if batch is not None:
        out.extend(batch_section(batch))
    out.extend(large_section(args.large))

    if args.buffered_split and os.path.exists(args.buffered_split):
        with open(args.buffered_split) as f:
            out.extend(buffered_split_section(json.load(f), medians))

    out.append("## Where the buffered entry's time goes")
    out.append("")
    out.append("The whole call minus the core run as the entry runs it (auto threads): the "
               "snapshots of both bitmaps and the write-back through the platform.")
    out.append("")
    out.append("| Workload | Buffered entry | Core (auto threads) | Outside the core | Share |")
    out.append("|---|---:|---:|---:|---:|")
    for w in workloads:
        whole, core = rep.t("Buffered", w), rep.t("Core_auto", w)
        if whole is None or core is None:
            continue
        outside = max(whole - core, 0.0)
        out.append(f"| {w.replace('_to_', ' → ')} | {fmt_ms(whole)} | {fmt_ms(core)} | "
                   f"{fmt_ms(outside)} | {100 * outside / whole:.0f} % |")
    out.append("")

    out.append("## Peak memory of one buffered call")
    out.append("")
    mem_lines, mem_result = memory_section(memory)
    out.extend(mem_lines)

    out.append("## Summary")
    out.append("")
    met = [c for c in rep.checks if c[5] == "**met**"]
    missed = [c for c in rep.checks if c[5] == "**missed**"]
    out.append(f"{len(met)} target comparisons met, {len(missed)} missed"
               + ("" if mem_result is None else
                  f"; peak memory {'met' if mem_result[2] else 'missed'}") + ".")
    if missed:
        out.append("")
        out.append("Missed:")
        out.append("")
        for group, what, w, ratio, target, verdict, note in missed:
            out.append(f"- {group}, {what}, {w.replace('_to_', ' → ')}: {fmt_ratio(ratio)} "
                       f"against {target}")
    out.append("")

    out.append("## What the rows are")
    out.append("")
    out.append("- **Buffered entry**: `vlrStretchBltFast` between two memory surfaces made once "
               "outside the timed loop; each call snapshots both bitmaps, scales, and writes the "
               "destination back.  Checked after timing to give the core's words.")
    out.append("- **Core**: `velorin::kernel::ScaleArea` from one buffer to another, no platform "
               "calls; the Sse2 and Scalar routes show what each instruction set adds.")
    out.append("- **Plain loop**: `velorin::AreaAverage`, the cell-by-cell resampler, reading and "
               "writing the same buffers through inline lambdas.")
    out.append("- **Direct entry**: `vlrStretchBlt`, pixel by pixel through the platform.  81×65 → "
               "81×65 is a same-size copy, which it hands to the platform's `StretchBlt`.")
    out.append("- **OpenCV**: `cv::resize(..., INTER_AREA)` with `CV_8UC4` Mats over the same "
               "buffers, `cv::setNumThreads(n)`.  OpenCV has a dedicated path for whole factors "
               "(the 2×2 reduction), enlarges bilinearly under INTER_AREA, and copies on "
               "same-size calls, so those three columns compare different work.")
    out.append("- **stb**: `stbir_resize_uint8_generic` with `STBIR_FILTER_BOX`, 4 channels, no "
               "alpha, linear colour space, single-threaded.")
    out.append("- **libvips**: `vips_shrink` on `vips_image_new_from_memory`, evaluated by "
               "`vips_image_write_to_memory` (its output allocation included), operation cache "
               "off, `vips_concurrency_set(n)`.  Whole factors only.")
    out.append("- **memcpy**: one copy of the source's bytes into a buffer already touched — a "
               "floor, since every scaler must read the whole source once.")
    out.append("")
    if args.route_instructions and os.path.exists(args.route_instructions):
        with open(args.route_instructions) as f:
            out.append(f.read().rstrip("\n"))
            out.append("")

    out.extend(kept_sections(args.markdown))

    os.makedirs(os.path.dirname(os.path.abspath(args.markdown)), exist_ok=True)
    with open(args.markdown, "w") as f:
        f.write("\n".join(out))
    try:
        draw_chart(args.chart, workloads, medians)
        if matrix_cells:
            draw_matrix(args.matrix_chart, matrix_context, matrix_cells)
    except ImportError as e:
        print(f"chart not drawn ({e}); install python3-matplotlib", file=sys.stderr)
    print(f"wrote {args.markdown} and {args.chart}")


if __name__ == "__main__":
    main()
