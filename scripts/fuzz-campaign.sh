#!/usr/bin/env bash
# A longer fuzzing campaign than ./test.sh runs, on demand:
#
#   scripts/fuzz-campaign.sh [SECONDS [JOBS [TARGET...]]]
#
# Fuzzes each target (all of them by default) for SECONDS (600) with JOBS
# worker processes (the processor count), going on past failures.  What the
# campaign learns is kept under build/fuzz/campaign/<target>/ for the next
# one.  Every new failing input is minimised and copied into
# tests/fuzz/regressions/<target>/, where every test run replays it: look at
# it, fix the fault, and commit the file with the fix.  Exits 1 when any
# new failing input was found.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
jobs=${2:-$(nproc)}
shift $(($# < 2 ? $# : 2))

. scripts/ensure-packages.sh
ensure_packages $PACKAGES_BUILD $PACKAGES_FUZZ
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    for binary in build/fuzz/bin/fuzz_*; do
        targets+=("${binary#build/fuzz/bin/fuzz_}")
    done
fi

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
found=()
for name in "${targets[@]}"; do
    binary=build/fuzz/bin/fuzz_$name
    work=build/fuzz/campaign/$name
    kept=tests/fuzz/regressions/$name
    mkdir -p "$work/corpus" "$work/artifacts" "$kept"
    rm -f "$work"/artifacts/*
    dict=()
    if [ -f "tests/fuzz/dict/$name.dict" ]; then
        dict=("-dict=tests/fuzz/dict/$name.dict")
    fi
    echo "== $name: $seconds s, $jobs jobs"
    # Fork mode goes on after a failure and keeps each failing input.
    "$binary" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 "${dict[@]}" \
        -artifact_prefix="$work/artifacts/" "$work/corpus" "tests/fuzz/corpus/$name" "$kept" \
        >"$work/log" 2>&1 || true
    grep -E '^#[0-9]+: cov|DONE|INFO: fuzzed' "$work/log" | tail -n 2 || true

    for artifact in "$work"/artifacts/*; do
        [ -f "$artifact" ] || continue
        kind=$(basename "$artifact")
        kind=${kind%%-*}
        small=$work/minimised
        rm -f "$small"
        "$binary" -minimize_crash=1 -runs=20000 -timeout=10 -exact_artifact_path="$small" \
            "$artifact" >"$work/minimise.log" 2>&1 || true
        [ -s "$small" ] || cp "$artifact" "$small"
        target=$kept/$kind-$(sha1sum "$small" | cut -c1-16)
        if [ ! -e "$target" ]; then
            cp "$small" "$target"
            found+=("$target")
        fi
    done
done

if [ "${#found[@]}" -gt 0 ]; then
    echo "New failing inputs, kept as regression cases:"
    printf '  %s\n' "${found[@]}"
    echo "Reproduce one with: build/fuzz/bin/fuzz_<target> <file>"
    exit 1
fi
echo "No new failing input."
