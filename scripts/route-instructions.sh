#!/usr/bin/env bash
# Counts the instructions each route of the kernel executes per output
# pixel, for the speed matrix's classes at a tenth of their sides
# (bench/route_instructions.cpp), and prints the tables as Markdown: one
# per precision, a row per class and layout, a column per route.  These
# are instruction counts, not times.  The output is the last section of
# docs/performance.md, kept in build/release/route_instructions.md, from
# which bench/report.py copies it when it writes the page again.
#
#  - ARM64: the cross build (preset arm64) under qemu-user.  Debian's qemu
#    7.2 has no plugins, so the count comes from its execution log: with
#    -d in_asm,exec,nochain every translated block is listed once with its
#    instructions, and every execution of a block (never chained to the
#    next) logs a line; the count is the sum of the sizes of the blocks
#    executed.  This gives the same total as one logged line per
#    instruction (-singlestep), at a tenth of the log.
#  - x86-64: the release build (preset release) under callgrind, whose
#    total (Ir) counts the instructions executed.  Valgrind has no AVX-512,
#    so that route's column is absent; the others are forced through the
#    kernel's route option.
#
# Each figure is (count with two calls - count with one call) / output
# pixels: one call as every call after the first makes it, without the
# process's start, the source's setup or the tables a first call builds.
# One thread.  A route the processor (or emulator) lacks is shown as "-".
#
# usage: scripts/route-instructions.sh [CLASS...]   (default: every class)
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/stages.sh
stage build >&2
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 --target velorin_route_instructions >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target velorin_route_instructions >/dev/null
arm=build/arm64/bin/velorin_route_instructions
x86=build/release/bin/velorin_route_instructions
# The toolchain's own libraries, as the toolchain file says why.
qemu=(qemu-aarch64-static -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib
    -cpu cortex-a72)

# Instructions of one run on ARM64: block sizes from the translation
# listing ("IN:" and one line per instruction), summed over the "Trace"
# lines, each an execution of the block at that host address.  The log
# takes the program's fd 3; its own output is dropped.
arm_count() {
    "${qemu[@]}" -d in_asm,exec,nochain -D /dev/fd/3 "$arm" "$@" 3>&1 1>/dev/null |
        awk '/^IN:/ { n = 0; listing = 1; next }
             listing && /^0x[0-9a-f]+: / { n++; next }
             /^Trace / { if (listing) { size[$3] = n; listing = 0 } total += size[$3] }
             END { print total + 0 }'
}

x86_count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$x86" "$@" 2>&1 >/dev/null |
        awk '/Collected :/ { print $NF }'
}

# per_pixel COUNTER PIXELS ROUTE CLASS BYTES PRECISION
per_pixel() {
    local counter=$1 pixels=$2 one two
    shift 2
    # The program refuses a route that cannot run here (status 2).
    if ! one=$($counter "$@" 1) || ! two=$($counter "$@" 2) || [ -z "$one" ] || [ -z "$two" ]; then
        echo "-"
        return
    fi
    awk -v d=$((two - one)) -v p="$pixels" 'BEGIN { printf "%.1f", d / p }'
}

classes=("$@")
declare -A pixels
while read -r name width height; do
    pixels[$name]=$((width * height))
    [ $# -gt 0 ] || classes+=("$name")
done < <("$x86" list)

mkdir -p build/release
section=build/release/route_instructions.md

stage count >&2
{
    cat <<'SECTION'
## Instructions per output pixel by route (ARM64 under qemu, x86 under callgrind)

Instruction counts, not times: qemu's timing means nothing, so these are the
instructions one call executes per output pixel, on the speed matrix's classes
at a tenth of their sides (`bench/route_instructions.cpp`: one thread, 8-bit
grey, RGB and RGBX rounded down, through `velorin::kernel::ScaleTyped` with the
route forced).  ARM64: the cross build (preset arm64) under
`qemu-aarch64-static -cpu cortex-a72`, counted from its execution log
(`-d in_asm,exec,nochain`: every block executed, by its size; the same total as
one logged line an instruction under `-singlestep`).  x86-64: the release build
under `valgrind --tool=callgrind` (its Ir total); valgrind has no AVX-512, so
that route is not counted.  Each figure is a run with two calls less a run with
one, over the output pixels.  "portable" is the route Scalar; "-" a route the
processor lacks.  An instruction does different work on each instruction set,
so routes compare within an architecture.  Made by
`scripts/route-instructions.sh`.
SECTION
    for precision in fixed256 exact; do
        echo
        echo "### Precision $precision"
        echo
        echo "| class | bytes | ARM64 portable | ARM64 NEON | NEON / portable | x86-64 portable | SSE2 | AVX2 |"
        echo "|---|---:|---:|---:|---:|---:|---:|---:|"
        for class in "${classes[@]}"; do
            n=${pixels[$class]:?"unknown class $class"}
            for bytes in 1 3 4; do
                workload=("$class" "$bytes" "$precision")
                armScalar=$(per_pixel arm_count "$n" scalar "${workload[@]}")
                armNeon=$(per_pixel arm_count "$n" neon "${workload[@]}")
                ratio=$(awk -v a="$armNeon" -v b="$armScalar" \
                    'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }')
                row="| $class | $bytes | $armScalar | $armNeon | $ratio"
                for route in scalar sse2 avx2; do
                    row+=" | $(per_pixel x86_count "$n" $route "${workload[@]}")"
                done
                echo "$row |"
            done
        done
    done
} | tee "$section"
stage >&2
