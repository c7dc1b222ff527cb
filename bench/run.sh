#!/usr/bin/env bash
# Builds the benchmarks with the release preset, measures, runs the batch
# workload (bench/batch.sh), and writes docs/performance.md,
# docs/performance.png and docs/performance_matrix.png.
#
# Extra arguments go to the benchmark, e.g. --benchmark_filter=Core to
# measure part of the rows (the report then shows only those).
# VELORIN_BENCH_SKIP_BATCH=1 leaves the batch out; the report then quotes
# the batch files of an earlier run, with their date, if there are any.
# VELORIN_BENCH_SKIP_MATRIX=1 leaves the speed matrix out likewise, and
# VELORIN_BENCH_SKIP_TYPED=1 the pixel formats (velorin_typed_bench).
# VELORIN_BENCH_QUIET_LOAD=1.5 waits (up to an hour) for the one-minute
# load average to fall below that before each measurement, so that figures
# are taken on a quiet machine; the load is recorded either way.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages $PACKAGES_BUILD $PACKAGES_BENCH $PACKAGES_BENCH_TOOLS

cmake --preset release >/dev/null
cmake --build --preset release --target velorin_bench velorin_matrix_bench velorin_typed_bench

bin=build/release/bin/velorin_bench
if [ ! -x "$bin" ]; then
    echo "velorin_bench was not built (is libbenchmark-dev installed?)" >&2
    exit 1
fi

load_now() { cut -d' ' -f1-3 /proc/loadavg; }

wait_for_quiet() {
    [ -n "${VELORIN_BENCH_QUIET_LOAD:-}" ] || return 0
    local waited=0
    while awk -v limit="$VELORIN_BENCH_QUIET_LOAD" '{ exit !($1 >= limit) }' /proc/loadavg; do
        if [ "$waited" -ge 3600 ]; then
            echo "load still $(load_now) after an hour; measuring anyway" >&2
            return 0
        fi
        echo "load $(load_now); waiting for a quiet machine" >&2
        sleep 30
        waited=$((waited + 30))
    done
}

# Peak memory first, in a process of its own: a process that has run the
# other rows has already been bigger than one call makes it.
"$bin" --peak-memory >build/release/bench_memory.json

# The buffered entry's steps timed apart, in a process of its own.
wait_for_quiet
"$bin" --buffered-split >build/release/bench_buffered_split.json

# The speed matrix: repetitions in random interleaved order, so that both
# contenders of a cell are measured in the same stretch of time.
if [ "${VELORIN_BENCH_SKIP_MATRIX:-0}" != 1 ]; then
    wait_for_quiet
    started=$(date -u +%Y-%m-%dT%H:%M:%SZ)
    before=$(load_now)
    build/release/bin/velorin_matrix_bench \
        --benchmark_repetitions=7 \
        --benchmark_enable_random_interleaving=true \
        --benchmark_min_time=0.1 \
        --benchmark_out=build/release/matrix.json \
        --benchmark_out_format=json >/dev/null
    printf '{"started": "%s", "load_before": "%s", "load_after": "%s", "cpus": %s}\n' \
        "$started" "$before" "$(load_now)" "$(nproc)" >build/release/matrix_meta.json
fi

# Every pixel format: the streaming scaler's peak memory first, in a
# process of its own (its source made row by row, never held), then the
# timed rows in random interleaved order like the matrix.
if [ "${VELORIN_BENCH_SKIP_TYPED:-0}" != 1 ]; then
    typed=build/release/bin/velorin_typed_bench
    "$typed" --stream-memory >build/release/typed_memory.json
    wait_for_quiet
    started=$(date -u +%Y-%m-%dT%H:%M:%SZ)
    before=$(load_now)
    typed_args=(--benchmark_repetitions=11 --benchmark_enable_random_interleaving=true
        --benchmark_min_time=0.2 --benchmark_out=build/release/typed.json
        --benchmark_out_format=json)
    "$typed" "${typed_args[@]}" >/dev/null
    printf '{"started": "%s", "load_before": "%s", "load_after": "%s", "cpus": %s, "command": "%s"}\n' \
        "$started" "$before" "$(load_now)" "$(nproc)" "$typed ${typed_args[*]}" \
        >build/release/typed_meta.json
fi
wait_for_quiet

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
    --large build/release/large.json \
    --matrix build/release/matrix.json \
    --matrix-meta build/release/matrix_meta.json \
    --matrix-chart docs/performance_matrix.png \
    --typed build/release/typed.json \
    --typed-meta build/release/typed_meta.json \
    --typed-memory build/release/typed_memory.json \
    --buffered-split build/release/bench_buffered_split.json
