#!/usr/bin/env bash
# One very large photograph through velorin-scale and its peers: a 20000x15000
# baseline JPEG and the same pixels as a non-interlaced PNG, each scaled to
# 2000x1500 and written as JPEG quality 90, by velorin-scale -j 1, by
# `vips resize` and by `vipsthumbnail`.  Peak memory (maximum resident set
# size) and wall time from /usr/bin/time -v, the median of RUNS runs each,
# interleaved.  Then the time velorin-scale takes to refuse a 40000x40000
# PNG bomb.
#
# Writes build/release/large.json; bench/report.py turns it into a section
# of docs/performance.md.  The inputs (about 0.5 GB) are made once under
# build/release/large-in/ and kept.
#
# Environment: LARGE_RUNS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
in=$build/large-in
# Absolute: vipsthumbnail takes a relative output name as relative to the
# input file.
out=$PWD/$build/large-out
runs=${LARGE_RUNS:-3}
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg

need() {
    if [ ! -x "$(command -v "$1" || true)" ]; then
        echo "large.sh: $1 not found ($2)" >&2
        exit 1
    fi
}
need vips "apt-get install libvips-tools"
need vipsthumbnail "apt-get install libvips-tools"
need /usr/bin/time "apt-get install time"
if [ ! -r "$photo" ]; then
    echo "large.sh: $photo not found (apt-get install mate-backgrounds)" >&2
    exit 1
fi

cmake --preset release >/dev/null
cmake --build --preset release --target velorin_scale_tool
tool=$build/bin/velorin-scale

# ---- Inputs ------------------------------------------------------------------
# The photograph enlarged by vips to 20000x15000 (real content, every pixel
# decoded), saved as baseline JPEG quality 90 and as PNG (compression 6,
# not interlaced).  The bomb: a PNG header saying 40000x40000 colour pixels
# over a few rows of zeros.
mkdir -p "$in"
if [ ! -s "$in/large.jpg" ]; then
    echo "making $in/large.jpg (once)" >&2
    vips resize "$photo" "$in/.large.jpg[Q=90,interlace=false]" 3.5461 --vscale 4.7289 \
        --kernel linear
    mv "$in/.large.jpg" "$in/large.jpg"
fi
if [ ! -s "$in/large.png" ]; then
    echo "making $in/large.png (once)" >&2
    vips pngsave "$in/large.jpg" "$in/.large.png" --compression 6
    mv "$in/.large.png" "$in/large.png"
fi
if [ ! -s "$in/bomb.png" ]; then
    /usr/bin/python3 - "$in/bomb.png" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = bytes(64 * (1 + 40000 * 3))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 40000, 40000, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
PY
fi
size_of() { vipsheader -f width "$1" | tr -d '\n'; printf x; vipsheader -f height "$1"; }

# ---- Runs ----------------------------------------------------------------------
# Every command writes into a folder of its own, emptied before each run.
# vips resize gets the exact factor 0.1; vipsthumbnail the box 2000x1500
# (it may shrink on load, which the others do not).
names=("velorin-scale -j 1" "vips resize" "vipsthumbnail")
command_for() {  # $1: index, $2: input, $3: output folder
    case $1 in
    0) echo "$tool --size 2000x1500! -j 1 -o $3 $2" ;;
    1) echo "vips resize $2 $3/$(basename "${2%.*}").jpg[Q=90] 0.1" ;;
    2) echo "vipsthumbnail $2 --size 2000x1500 -o $3/%s.jpg[Q=90]" ;;
    esac
}
rm -rf "$out"
mkdir -p "$out"
measure() {  # $1: command; prints "wall_s peak_kb"
    local log
    log=$(mktemp)
    /usr/bin/time -v sh -c "$1" 2>"$log" >/dev/null
    awk -F': ' '/Elapsed \(wall clock\)/ {
                    n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; wall = s }
                /Maximum resident set size/ { peak = $2 }
                END { printf "%.3f %d\n", wall, peak }' "$log"
    rm -f "$log"
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
results=()
for input in "$in/large.jpg" "$in/large.png"; do
    for round in $(seq 1 "$runs"); do
        for k in "${!names[@]}"; do
            folder=$out/$k
            rm -rf "$folder"
            mkdir -p "$folder"
            cmd=$(command_for "$k" "$input" "$folder")
            read -r wall peak < <(measure "$cmd")
            echo "$(basename "$input") round $round: ${names[$k]}: ${wall} s, ${peak} KB" >&2
            cmd=${cmd//$PWD\//}
            results+=("$(printf '{"input": "%s", "contender": "%s", "round": %d, "wall_s": %s, "peak_kb": %d, "command": "%s", "output": "%s"}' \
                "$(basename "$input")" "${names[$k]}" "$round" "$wall" "$peak" "$cmd" \
                "$(size_of "$(find "$folder" -type f | head -n1)")")")
        done
    done
done

# The bomb: refused from its header, before any pixel memory.  Wall time
# from the shell's microsecond clock (time -v counts hundredths).
bomb_runs=()
for round in $(seq 1 9); do
    read -r _ peak < <(measure "$tool --size 1000x1000 -o $out/bomb $in/bomb.png || true")
    start=$EPOCHREALTIME
    "$tool" --size 1000x1000 -o "$out/bomb" "$in/bomb.png" 2>/dev/null || true
    end=$EPOCHREALTIME
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    bomb_runs+=("$(printf '{"wall_s": %s, "peak_kb": %d}' "$wall" "$peak")")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

{
    printf '{\n  "inputs": {"large.jpg": "%s, %s bytes", "large.png": "%s, %s bytes", "bomb.png": "40000x40000 header, %s bytes"},\n' \
        "$(size_of "$in/large.jpg")" "$(stat -c %s "$in/large.jpg")" \
        "$(size_of "$in/large.png")" "$(stat -c %s "$in/large.png")" "$(stat -c %s "$in/bomb.png")"
    printf '  "rounds": %d,\n  "load_before": "%s",\n  "load_after": "%s",\n' "$runs" "$load_before" "$load_after"
    printf '  "vips_version": "%s",\n' "$(vips --version | head -n1)"
    printf '  "bomb_command": "%s",\n' "$tool --size 1000x1000 -o ${out#$PWD/}/bomb $in/bomb.png"
    printf '  "bomb": [%s],\n' "$(IFS=,; echo "${bomb_runs[*]}")"
    printf '  "runs": [\n    %s\n  ]\n}\n' "$(printf '%s\n' "${results[@]}" | paste -sd, | sed 's/},{/},\n    {/g')"
} >"$build/large.json"
echo "wrote $build/large.json" >&2
