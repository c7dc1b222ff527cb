#!/usr/bin/env bash
# Runs the program's end-to-end test N times in a row in the given build
# while two busy processes keep both cores loaded, as a loaded CI machine
# would: the test must pass every time.
#
# usage: scripts/e2e-under-load.sh [PRESET] [N]    (dev, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
runs=${2:-10}

command -v stress-ng >/dev/null || { echo "stress-ng is not installed (apt-get install stress-ng)"; exit 1; }
stress-ng --cpu 2 --timeout 3h --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait 2>/dev/null || true' EXIT

passed=0
for i in $(seq "$runs"); do
    start=$SECONDS
    if ctest --preset "$preset" -R '^app\.EndToEndUnderXvfb$' --output-on-failure >"/tmp/e2e-under-load.$i.log" 2>&1; then
        passed=$((passed + 1))
        echo "run $i: passed in $((SECONDS - start)) s"
    else
        echo "run $i: FAILED in $((SECONDS - start)) s (/tmp/e2e-under-load.$i.log)"
    fi
done
echo "$passed passed, $((runs - passed)) failed"
[ "$passed" = "$runs" ]
