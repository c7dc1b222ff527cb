#!/usr/bin/env bash
# Runs one fuzz target, as its tests and scripts/fuzz-campaign.sh do.
#
#   run-target.sh replay BINARY NAME
#       every kept input of NAME once: the seeds in corpus/NAME and every
#       input that ever failed, in regressions/NAME (beside this script);
#   run-target.sh fuzz BINARY NAME SECONDS [libFuzzer options...]
#       fuzzing for SECONDS, starting from the kept inputs.  New inputs and
#       a failing one go under work/NAME in the current folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1 binary=$2 name=$3
shift 3

kept=()
for dir in "$here/corpus/$name" "$here/regressions/$name"; do
    if [ -d "$dir" ]; then
        kept+=("$dir")
    fi
done

# A stack trace with every report; any report ends the run.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# One call of any target takes milliseconds: ten seconds means it hangs.
options=(-timeout=10 -rss_limit_mb=4096)
if [ -f "$here/dict/$name.dict" ]; then
    options+=("-dict=$here/dict/$name.dict")
fi

case "$mode" in
replay)
    mapfile -t inputs < <(find "${kept[@]}" -type f ! -name '*.md' | sort)
    if [ "${#inputs[@]}" -eq 0 ]; then
        echo "$name: no kept inputs in $here/corpus/$name" >&2
        exit 1
    fi
    echo "$name: replaying ${#inputs[@]} kept inputs"
    "$binary" "${options[@]}" "${inputs[@]}"
    ;;
fuzz)
    seconds=$1
    shift
    work=$PWD/work/$name
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    if ! "$binary" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "${kept[@]}"; then
        echo >&2
        echo "$name failed; the input that failed:" >&2
        find "$work/artifacts" -type f -printf '  %p\n' >&2
        echo "Keep it as a regression case (minimised first, if it helps):" >&2
        echo "  $binary -minimize_crash=1 -runs=20000 -exact_artifact_path=OUT INPUT" >&2
        echo "  cp OUT $here/regressions/$name/" >&2
        exit 1
    fi
    ;;
*)
    echo "usage: run-target.sh replay|fuzz BINARY NAME [SECONDS [options...]]" >&2
    exit 2
    ;;
esac
