#!/usr/bin/env bash
# Builds the Debian packages from debian/ as a user would, and checks them:
#
#  1. copies the tree (what git tracks or would track, as it is on disk) to a
#     temporary folder and builds there with dpkg-buildpackage -us -uc -b,
#     so nothing is written into the sources; the tests are left out
#     (nocheck: ./test.sh runs them in its own builds) and every core works.
#     Every header the build read from the system must come with a build
#     dependency;
#  2. runs lintian on the binary and the source packages: any error or
#     warning fails, informational, pedantic and experimental tags are
#     listed;
#  3. checks each package's Depends for what it must name: every library
#     its programs and libraries link, and what the packaging adds by hand.
#     This machine has every library installed, so a missing dependency
#     would never show otherwise;
#  4. unpacks the packages into one folder and runs the autopkgtest tests
#     (debian/tests) against it, after checking that every program and
#     library there finds all the libraries it needs.
#
# usage: scripts/check-debian.sh [OUTPUT_DIR]
#          OUTPUT_DIR, when given, receives the packages, the source package
#          and the build's log.
#        scripts/check-debian.sh --check-only DIR
#          steps 2 to 4 on packages already built into DIR (by
#          dpkg-buildpackage, or by an earlier run given DIR as OUTPUT_DIR),
#          with this tree's debian/tests.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(pwd)
. scripts/ensure-packages.sh
. scripts/copy-tree.sh
# shellcheck disable=SC2086
ensure_packages $PACKAGES_BUILD $PACKAGES_DEBIAN
ensure_build_dependencies nocheck

build=true
output=
case "${1:-}" in
--check-only)
    [ $# -eq 2 ] || { echo "usage: scripts/check-debian.sh --check-only DIR" >&2; exit 2; }
    build=false
    packages=$(realpath "$2")
    ;;
*) output=${1:-} ;;
esac
jobs=$(nproc)
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

work=$(mktemp -d "${TMPDIR:-/tmp}/velorin-debian.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
failures=0
fail() {
    echo "check-debian: FAIL: $*" >&2
    failures=$((failures + 1))
}

# ---- 1. Build from a clean copy -----------------------------------------
if $build; then
    packages=$work
    source=$work/velorin-${version%-*}
    echo "check-debian: copying the tree to $source"
    copy_tree "$source"

    # The source package first, while the copy is clean: lintian checks it too.
    (cd "$work" && dpkg-source --build "$(basename "$source")" >"$work/source.log" 2>&1) || {
        cat "$work/source.log" >&2
        echo "check-debian: dpkg-source failed" >&2
        exit 1
    }

    echo "check-debian: dpkg-buildpackage -us -uc -b (log: build.log, shown on failure)"
    start=$SECONDS
    if ! (cd "$source" &&
        DEB_BUILD_OPTIONS="nocheck parallel=$jobs" DEB_BUILD_PROFILES=nocheck \
            dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
        tail -n 150 "$work/build.log" >&2
        echo "check-debian: the package build failed" >&2
        exit 1
    fi
    echo "check-debian: built in $((SECONDS - start)) s"
    # What dpkg-shlibdeps and dpkg-gensymbols had to say.
    grep -E '^dpkg-(shlibdeps|gensymbols): (warning|error)' "$work/build.log" || true

    # Every header the build read from the system comes with a build
    # dependency; a clean machine would not have it otherwise.
    objects=$source/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
    ninja -C "$objects" -t deps | awk '/^ +\// { print $1 }' >"$work/headers"
    scripts/debian-build-deps.py "$source/debian/control" nocheck <"$work/headers" ||
        fail "debian/control's Build-Depends are incomplete (above)"
else
    source=$tree
fi

changes=$packages/velorin_${version}_${arch}.changes
dsc=$packages/velorin_${version}.dsc
# The packages, and apart from them their debugging symbols (.deb here,
# .ddeb where the tools name them so).
mapfile -t debs < <(find "$packages" -maxdepth 1 -name "*_${version}_*.deb" ! -name '*-dbgsym_*' | sort)
mapfile -t dbgsyms < <(find "$packages" -maxdepth 1 \( -name "*-dbgsym_${version}_*.deb" -o -name "*_${version}_*.ddeb" \) | sort)
if [ -n "$output" ]; then
    mkdir -p "$output"
    cp "${debs[@]}" "${dbgsyms[@]}" "$changes" "$packages"/*.buildinfo "$dsc" "$packages"/*.tar.* \
        "$work/build.log" "$output"/
fi

package_of() { dpkg-deb -f "$1" Package; }
is_elf() { [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; }
deb_named() {
    local deb
    for deb in "${debs[@]}"; do
        [ "$(package_of "$deb")" = "$1" ] && echo "$deb" && return 0
    done
    return 1
}

# Every package there is meant to be, and a debug-symbols package beside
# each one with binaries in it.
PACKAGES="libvelorin-platform1 libvelorin1 libvelorin-scale1 libvelorin-dev velorin-scale python3-velorin halvisto"
for package in $PACKAGES; do
    deb_named "$package" >/dev/null || fail "no package $package was built"
done
for deb in "${debs[@]}"; do
    package=$(package_of "$deb")
    [[ " $PACKAGES " == *" $package "* ]] || fail "an unexpected package was built: $package"
done
for package in libvelorin-platform1 libvelorin1 libvelorin-scale1 velorin-scale python3-velorin halvisto; do
    printf '%s\n' "${dbgsyms[@]}" | grep -q "/${package}-dbgsym_" || fail "no ${package}-dbgsym package"
done

# ---- 2. lintian ---------------------------------------------------------
echo "check-debian: lintian"
checked=("$changes")
[ ! -e "$dsc" ] || checked+=("$dsc")
if ! lintian --fail-on error,warning --display-info --pedantic --display-experimental --tag-display-limit 0 \
    "${checked[@]}"; then
    fail "lintian reports errors or warnings (above)"
fi

# ---- 3. Depends ---------------------------------------------------------
# The names a relationship field lists, one a line (alternatives too).
names_in() {
    dpkg-deb -f "$1" "$2" | tr ',|' '\n\n' | sed -E 's/^ +//; s/[ (].*//; s/:any$//' | sed '/^$/d'
}
# The package a system library belongs to, by its SONAME.
owner_of_soname() {
    local path owner candidate
    path=$(ldconfig -p | awk -v so="$1" -v dir="/$multiarch/" '$1 == so && index($NF, dir) { print $NF; exit }')
    [ -n "$path" ] || return 1
    # With merged /usr, dpkg may know the file under either path.
    for candidate in "$path" "${path#/usr}" "/usr$path"; do
        if owner=$(dpkg -S "$candidate" 2>/dev/null); then
            echo "${owner%%:*}" | cut -d, -f1
            return 0
        fi
    done
    return 1
}

mkdir -p "$root"
declare -A our_sonames
for deb in "${debs[@]}"; do
    package=$(package_of "$deb")
    dpkg-deb -x "$deb" "$root"
    while IFS= read -r library; do
        our_sonames[$(basename "$library")]=$package
    done < <(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -E '/lib[^/]*\.so\.[0-9]+$' || true)
done

# What each package must name, whatever the binaries say: what is loaded
# by name at run time, the interpreter and NumPy, the development files'
# libraries at this very version.
declare -A must_name=(
    [libvelorin-platform1]="libc6 libstdc++6"
    [libvelorin1]="libc6 libstdc++6 libvelorin-platform1"
    [libvelorin-scale1]="libc6 libstdc++6"
    [libvelorin-dev]="libvelorin-platform1 libvelorin1 libvelorin-scale1"
    [velorin-scale]="libc6 libstdc++6 libvelorin-scale1"
    [python3-velorin]="libc6 libstdc++6 libvelorin-scale1 python3 python3-numpy"
    [halvisto]="libc6 libstdc++6 libvelorin-platform1 libvelorin1 libqt6widgets6"
)
# The libraries alone must not bring in the toolkit or an interpreter, nor
# the tool the toolkit.
must_not_name='^(libqt6.*|python3.*|halvisto|velorin-scale)$'

for deb in "${debs[@]}"; do
    package=$(package_of "$deb")
    depends=$(names_in "$deb" Depends; names_in "$deb" Pre-Depends)
    needed=${must_name[$package]:-}
    # Every library the package's ELF files link, by the package owning it.
    while IFS= read -r file; do
        is_elf "$root/$file" || continue
        for soname in $(readelf -d "$root/$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            owner=${our_sonames[$soname]:-}
            [ -n "$owner" ] || owner=$(owner_of_soname "$soname") ||
                { fail "$package: no package on this machine holds $soname (linked by /$file)"; continue; }
            [ "$owner" = "$package" ] || needed="$needed $owner"
        done
    done < <(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { sub(/^\.\//, "", $6); print $6 }')
    for name in $(tr ' ' '\n' <<<"$needed" | sed '/^$/d' | sort -u); do
        grep -qx -- "$name" <<<"$depends" || fail "$package does not depend on $name"
    done
    case $package in libvelorin-platform1 | libvelorin1 | libvelorin-scale1 | velorin-scale)
        if grep -E "$must_not_name" <<<"$depends" >/dev/null; then
            fail "$package depends on $(grep -E "$must_not_name" <<<"$depends" | tr '\n' ' ')"
        fi
        ;;
    esac
done
# Versions that must be exact, and the Dask example's suggestion.
for relation in "libvelorin-dev libvelorin1 (= $version)" "libvelorin-dev libvelorin-scale1 (= $version)" \
    "libvelorin-dev libvelorin-platform1 (= $version)" "halvisto libvelorin1 (= $version)"; do
    read -r package expected <<<"$relation"
    deb=$(deb_named "$package") || continue
    dpkg-deb -f "$deb" Depends | grep -qF "$expected" || fail "$package does not depend on $expected"
done
if deb=$(deb_named python3-velorin); then
    names_in "$deb" Suggests | grep -qx python3-distributed || fail "python3-velorin does not suggest python3-distributed"
fi

# ---- 4. The unpacked packages -------------------------------------------
# No two packages may hold the same file: dpkg would refuse to install both.
clashes=$(for deb in "${debs[@]}"; do dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }'; done | sort | uniq -d)
[ -z "$clashes" ] || fail "files in more than one package: $clashes"

libdir=$root/usr/lib/$multiarch
for expected in "$libdir/libvelorin-platform.so.1" "$libdir/libvelorin.so.1" "$libdir/libvelorin-scale.so.1" \
    "$root/usr/share/man/man1/velorin-scale.1.gz" "$root/usr/share/man/man1/halvisto.1.gz" \
    "$root/usr/lib/python3/dist-packages/velorin/__init__.py"; do
    [ -e "$expected" ] || fail "not in any package: ${expected#"$root"}"
done

export VELORIN_ROOT=$root
export LD_LIBRARY_PATH=$libdir
export PYTHONPATH=$root/usr/lib/python3/dist-packages
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig
export PKG_CONFIG_SYSROOT_DIR=$root

# Every program and library finds every library it links (the one
# Halvisto loads at run time is among the files checked above).
while IFS= read -r -d '' file; do
    is_elf "$file" || continue
    missing=$(ldd "$file" 2>&1 | grep 'not found' || true)
    [ -z "$missing" ] || fail "${file#"$root"}: $missing"
done < <(find "$root" -type f -print0)

tests=$(sed -n 's/^Tests: *//p' debian/tests/control | tr ', ' '\n\n' | sed '/^$/d')
for test in $tests; do
    echo "check-debian: autopkgtest $test"
    tmp=$(mktemp -d "$work/test.XXXXXX")
    if ! (cd "$source" && AUTOPKGTEST_TMP=$tmp "debian/tests/$test"); then
        fail "autopkgtest $test"
    fi
done

# ---- Summary ------------------------------------------------------------
echo "check-debian: the packages of velorin $version"
for deb in "${debs[@]}" "${dbgsyms[@]}"; do
    printf '  %-48s %8s bytes, installed %6s KiB\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
        "$(dpkg-deb -f "$deb" Installed-Size)"
    depends=$(dpkg-deb -f "$deb" Depends)
    [ -z "$depends" ] || echo "      Depends: $depends"
    suggests=$(dpkg-deb -f "$deb" Suggests)
    [ -z "$suggests" ] || echo "      Suggests: $suggests"
    recommends=$(dpkg-deb -f "$deb" Recommends)
    [ -z "$recommends" ] || echo "      Recommends: $recommends"
done
if [ "$failures" -ne 0 ]; then
    echo "check-debian: $failures check(s) failed" >&2
    exit 1
fi
echo "check-debian: the packages build, lintian accepts them, their dependencies are complete and the tests pass"
