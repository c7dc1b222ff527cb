#!/usr/bin/env bash
# Builds the benchmark with the release preset, measures, runs the batch
# workload (bench/batch.sh), and writes docs/performance.md and
# docs/performance.png.
#
# Extra arguments go to the benchmark, e.g. --benchmark_filter=Core to
# measure part of the rows (the report then shows only those).
# VELORIN_BENCH_SKIP_BATCH=1 leaves the batch out; the report then quotes
# the batch files of an earlier run, with their date, if there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages $PACKAGES_BUILD $PACKAGES_BENCH $PACKAGES_BENCH_TOOLS

cmake --preset release >/dev/null
cmake --build --preset release --target velorin_bench

bin=build/release/bin/velorin_bench
if [ ! -x "$bin" ]; then
    echo "velorin_bench was not built (is libbenchmark-dev installed?)" >&2
    exit 1
fi

# Peak memory first, in a process of its own: a process that has run the
# other rows has already been bigger than one call makes it.
"$bin" --peak-memory >build/release/bench_memory.json

# Five repetitions of at least 0.2 s each; the report quotes their medians.
"$bin" \
    --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 \
    --benchmark_out=build/release/bench.json \
    --benchmark_out_format=json \
    "$@"

# The batch takes a few minutes more (50 photographs, six commands, six
# rounds); it needs hyperfine, libvips-tools, imagemagick, mate-backgrounds.
if [ "${VELORIN_BENCH_SKIP_BATCH:-0}" != 1 ]; then
    bench/batch.sh
    # One 20000x15000 photograph, JPEG and PNG, and a bomb (a few minutes
    # more, 0.5 GB of inputs made once).
    bench/large.sh
fi

# Debian's interpreter, which has python3-matplotlib.
/usr/bin/python3 bench/report.py \
    --bench build/release/bench.json \
    --memory build/release/bench_memory.json \
    --markdown docs/performance.md \
    --chart docs/performance.png \
    --batch-times build/release/batch_times.json \
    --batch-meta build/release/batch_meta.json \
    --batch-phases build/release/batch_phases.json \
    --large build/release/large.json
