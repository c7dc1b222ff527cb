#!/usr/bin/env bash
# A batch of 50 photographs of 4000x3000 scaled to 1333x1000 and written as
# JPEG at quality 90 (velorin-scale keeping their metadata, as it does by
# default) by velorin-scale, by libvips' `vips resize` and by
# ImageMagick's `convert -filter box`, each timed as a whole batch by
# hyperfine in interleaved rounds; then where velorin-scale's time goes on
# one file.
#
# Writes, under build/release/:
#   batch-in/                  the 50 inputs (made once, kept between runs)
#   batch_round_N.json         hyperfine's export of round N (0: warm-up)
#   batch_times.json           every command's times over the timed rounds
#   batch_meta.json            what was run, on what, and the output check
#   batch_phases.json          velorin_tool_phases on the first input
# bench/report.py turns the three JSON files into a section of
# docs/performance.md; bench/run.sh runs this script and the report.
#
# Environment: BATCH_RUNS (default 5) timed rounds, after one warm-up round.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
in=$build/batch-in
out=$build/batch-out
runs=${BATCH_RUNS:-5}
count=50
size=1333x1000
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
# Debian's ImageMagick 6 by its full name, so that whatever else answers to
# `convert` on PATH cannot stand in for it.
magick=/usr/bin/convert-im6.q16
identify=/usr/bin/identify-im6.q16

need() {
    if [ ! -x "$(command -v "$1" || true)" ]; then
        echo "batch.sh: $1 not found ($2)" >&2
        exit 1
    fi
}
need hyperfine "apt-get install hyperfine"
need vips "apt-get install libvips-tools"
need "$magick" "apt-get install imagemagick"
if [ ! -r "$photo" ]; then
    echo "batch.sh: $photo not found (apt-get install mate-backgrounds)" >&2
    exit 1
fi

cmake --preset release >/dev/null
cmake --build --preset release --target velorin_scale_tool velorin_tool_phases
tool=$build/bin/velorin-scale
phases=$build/bin/velorin_tool_phases

# ---- Inputs ------------------------------------------------------------------
# 4000x3000 crops of one real photograph at 50 different offsets, so no two
# files are the same and each decodes real photographic content.  The
# recipe is stamped; a changed recipe or a missing file remakes them all.
recipe="crop 4000x3000 of $(basename "$photo") at x=i*1640/49, y=(i*37)%173, i=0..49, quality 90"
if [ ! -f "$in/.recipe" ] || [ "$(cat "$in/.recipe")" != "$recipe" ] ||
   [ "$(find "$in" -maxdepth 1 -name 'photo_*.jpg' | wc -l)" -ne "$count" ]; then
    echo "making $count inputs in $in (once)" >&2
    rm -rf "$in"
    mkdir -p "$in"
    export photo in magick
    for i in $(seq 0 $((count - 1))); do
        printf '%d %d %d\n' "$i" $((i * 1640 / 49)) $(((i * 37) % 173))
    done | xargs -P2 -L1 sh -c '
        name=$(printf "photo_%02d.jpg" "$0")
        "$magick" "$photo" -crop "4000x3000+$1+$2" +repage -quality 90 "$in/.$name" &&
        mv "$in/.$name" "$in/$name"'
    printf '%s' "$recipe" >"$in/.recipe"
fi

# ---- Commands ----------------------------------------------------------------
# Two cores.  velorin-scale runs one file on each processor by itself, one
# thread a file.  The peers are one process a file, two at a time through
# xargs -P2, each held to one thread, so that every contender keeps both
# cores busy with the same shape of work.  The peers run once more with
# their own thread pools left as they are (two processes of two threads
# each), in case holding them to one thread is what slows them.
#
# Each command writes into a folder of its own, emptied just before it runs
# (one --prepare a command), so every run writes new files and the last
# run's files stay to be checked.
list="find $in -maxdepth 1 -name 'photo_*.jpg' -print0 | sort -z"
# 4000 * 0.33325 = 1333 exactly; the vertical factor is given apart because
# the horizontal one alone would make 999.75 rows.
vips_one() {  # $1: environment prefix, $2: output folder
    printf '%s | %sxargs -0 -P2 -n1 sh -c %s' "$list" "$1" \
        "'vips resize \"\$0\" \"$out/$2/\$(basename \"\$0\")[Q=90]\" 0.33325 --vscale 0.33333333333333'"
}
magick_one() {
    printf '%s | %sxargs -0 -P2 -n1 sh -c %s' "$list" "$1" \
        "'$magick \"\$0\" -filter box -resize ${size}! -quality 90 \"$out/$2/\$(basename \"\$0\")\"'"
}
names=("velorin-scale" "vips resize" "ImageMagick convert"
       "vips resize, own threads" "ImageMagick convert, own threads" "velorin-scale -j 1")
folders=(tool vips magick vips-own magick-own tool-j1)
commands=("$tool --size $size! -o $out/tool $in/photo_*.jpg"
          "$(vips_one "VIPS_CONCURRENCY=1 " vips)"
          "$(magick_one "MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 " magick)"
          "$(vips_one "" vips-own)"
          "$(magick_one "" magick-own)"
          "$tool --size $size! -j 1 -o $out/tool-j1 $in/photo_*.jpg")
arguments=()
for k in "${!names[@]}"; do
    arguments+=(--prepare "rm -rf $out/${folders[$k]} && mkdir -p $out/${folders[$k]}")
done
for k in "${!names[@]}"; do
    arguments+=(-n "${names[$k]}" "${commands[$k]}")
done

# Rounds of one run of every command rather than all runs of one command
# after another: the machine is shared, and a build starting or stopping
# elsewhere then slows every contender alike instead of whichever happened
# to be running.  Round 0 is the warm-up (page cache, first loads) and is
# left out of the figures.
rm -rf "$out"
mkdir -p "$out"
rm -f "$build"/batch_round_*.json
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 0 "$runs"); do
    echo "batch round $round of $runs" >&2
    hyperfine --shell=sh --style basic --runs 1 \
        --export-json "$build/batch_round_$round.json" "${arguments[@]}" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# Every command's times over rounds 1 .. runs, in one file.
/usr/bin/python3 - "$build" "$runs" >"$build/batch_times.json" <<'PY'
import json, sys
build, runs = sys.argv[1], int(sys.argv[2])
results = {}
for r in range(1, runs + 1):
    with open(f"{build}/batch_round_{r}.json") as f:
        for res in json.load(f)["results"]:
            entry = results.setdefault(res["command"], {"times": [], "user": [], "system": []})
            entry["times"] += res["times"]
            entry["user"].append(res["user"])
            entry["system"].append(res["system"])
json.dump({"rounds": runs, "results": results}, sys.stdout, indent=1)
PY

# ---- Output check ------------------------------------------------------------
# Every contender must have written all files at 1333x1000 and quality 90;
# identify -ping reads headers only.
check() {
    local folder=$1 files sizes
    files=$(find "$folder" -maxdepth 1 -name '*.jpg' | wc -l)
    sizes=$("$identify" -ping -format '%wx%h Q%Q\n' "$folder"/*.jpg 2>/dev/null | sort | uniq -c |
            awk '{printf "%s%s %s x%s", sep, $2, $3, $1; sep="; "}')
    printf '{"files": %d, "sizes": "%s"}' "$files" "$sizes"
}

# ---- Where the tool's time goes -----------------------------------------------
first=$(find "$in" -maxdepth 1 -name 'photo_*.jpg' | sort | head -n1)
"$phases" "$first" "$size" "$out" 7 >"$build/batch_phases.json"

esc() { sed 's/\\/\\\\/g; s/"/\\"/g'; }
{
    printf '{\n'
    printf '  "images": %d,\n  "size": "%s",\n  "rounds": %d,\n' "$count" "$size" "$runs"
    printf '  "inputs": "%s",\n' "$(printf '%s' "$recipe" | esc)"
    printf '  "load_before": "%s",\n  "load_after": "%s",\n' "$load_before" "$load_after"
    printf '  "vips_version": "%s",\n' "$(vips --version | head -n1 | esc)"
    printf '  "magick_version": "%s",\n' "$("$magick" -version | head -n1 | esc)"
    printf '  "commands": {'
    for k in "${!names[@]}"; do
        [ "$k" = 0 ] || printf ', '
        printf '"%s": "%s"' "${names[$k]}" "$(printf '%s' "${commands[$k]}" | esc)"
    done
    printf '},\n  "output_check": {'
    for k in "${!names[@]}"; do
        [ "$k" = 0 ] || printf ', '
        printf '"%s": %s' "${names[$k]}" "$(check "$out/${folders[$k]}")"
    done
    printf '}\n}\n'
} >"$build/batch_meta.json"
echo "wrote $build/batch_times.json, $build/batch_meta.json, $build/batch_phases.json" >&2
