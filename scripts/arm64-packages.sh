#!/usr/bin/env bash
# Cross-builds the library packages for arm64 and checks them with lintian,
# as scripts/check-debian.sh does for the machine's own architecture:
#
#   dpkg-buildpackage -aarm64 -Pcross,nocheck,pkg.velorin.libonly
#
# from a copy of the tree.  The build profile pkg.velorin.libonly leaves out
# the program (halvisto), the tool (velorin-scale) and the module
# (python3-velorin), whose arm64 build dependencies (Qt, the image formats'
# libraries, Python) are heavy: none of the three is built or tested for
# arm64.  nocheck leaves out the packages' test build; the libraries' tests
# run under qemu in scripts/arm64-tests.sh.  Each step prints its time.
#
# usage: scripts/arm64-packages.sh [OUTPUT_DIR]
#          OUTPUT_DIR, when given, receives the packages, the .changes file
#          and the build's log.
set -euo pipefail
cd "$(dirname "$0")/.."

STAGE_PREFIX="arm64 packages: "
. scripts/stages.sh
. scripts/ensure-packages.sh
. scripts/copy-tree.sh

host=arm64
profiles=cross,nocheck,pkg.velorin.libonly
output=${1:-}

stage dependencies
ensure_arm64_debian_packages
ensure_build_dependencies "$profiles" "$host"

version=$(dpkg-parsechangelog -S Version)
work=$(mktemp -d "${TMPDIR:-/tmp}/velorin-arm64-debian.XXXXXX")
trap 'rm -rf "$work"' EXIT
source=$work/velorin-${version%-*}
copy_tree "$source"

stage build
if ! (cd "$source" &&
    DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
        dpkg-buildpackage -a"$host" -P"$profiles" -us -uc -b) >"$work/build.log" 2>&1; then
    tail -n 150 "$work/build.log" >&2
    echo "arm64-packages: the package build failed" >&2
    exit 1
fi
grep -E '^dpkg-(shlibdeps|gensymbols): (warning|error)' "$work/build.log" || true

failures=0
fail() {
    echo "arm64-packages: FAIL: $*" >&2
    failures=$((failures + 1))
}
changes=$work/velorin_${version}_${host}.changes
mapfile -t debs < <(find "$work" -maxdepth 1 -name "*_${version}_${host}.deb" | sort)
# The library packages and their debugging symbols, nothing more.
expected="libvelorin-dev libvelorin-platform1 libvelorin-platform1-dbgsym libvelorin-scale1
libvelorin-scale1-dbgsym libvelorin1 libvelorin1-dbgsym"
built=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done | sort)
[ "$built" = "$(tr ' ' '\n' <<<"$expected" | sort)" ] ||
    fail "the packages built are not the library packages: $(echo $built)"
# Every shared object in them is 64-bit ARM code.
for deb in "${debs[@]}"; do
    unpacked=$work/unpacked/$(basename "$deb" .deb)
    mkdir -p "$unpacked"
    dpkg-deb -x "$deb" "$unpacked"
    while IFS= read -r -d '' library; do
        machine=$(readelf -h "$library" | sed -n 's/^ *Machine: *//p')
        [ "$machine" = AArch64 ] || fail "${library#"$unpacked"} is for $machine"
    done < <(find "$unpacked" -type f -name '*.so.*' -print0)
done
if [ -n "$output" ]; then
    mkdir -p "$output"
    cp "${debs[@]}" "$changes" "$work"/*.buildinfo "$work/build.log" "$output"/
fi

stage lintian
if ! lintian --fail-on error,warning --display-info --pedantic --display-experimental \
    --tag-display-limit 0 "$changes"; then
    fail "lintian reports errors or warnings (above)"
fi

stage
for deb in "${debs[@]}"; do
    printf '  %-52s %8s bytes\n' "$(basename "$deb")" "$(stat -c %s "$deb")"
    echo "      Depends: $(dpkg-deb -f "$deb" Depends)"
done
if [ "$failures" -ne 0 ]; then
    echo "arm64-packages: $failures check(s) failed" >&2
    exit 1
fi
echo "arm64-packages: the library packages cross-build for arm64 and lintian accepts them"
