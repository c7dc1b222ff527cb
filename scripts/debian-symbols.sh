#!/usr/bin/env bash
# Keeps the Debian symbols files (debian/<package>.symbols) in step with
# what the three libraries export.
#
#   scripts/debian-symbols.sh check LIBDIR    fails, listing the difference,
#                                            unless every file names exactly
#                                            the library's exports
#   scripts/debian-symbols.sh update LIBDIR   rewrites the files from the
#                                            libraries; a new export gets the
#                                            version in debian/changelog
#
# LIBDIR holds the built libraries (build/dev/lib, or the multiarch folder
# of unpacked packages).  Every export carries its version node, so entries
# read name@NODE; the node itself is listed as NODE@NODE.  The package build
# checks the same thing (DPKG_GENSYMBOLS_CHECK_LEVEL=4 in debian/rules), but
# only after a full package build; this runs on any build tree.
set -euo pipefail
cd "$(dirname "$0")/.."

# package soname
LIBRARIES=(
    "libvelorin-platform1 libvelorin-platform.so.1"
    "libvelorin1 libvelorin.so.1"
    "libvelorin-scale1 libvelorin-scale.so.1"
)

usage() {
    echo "usage: scripts/debian-symbols.sh check|update LIBDIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
mode=$1
libdir=$2
case "$mode" in check | update) ;; *) usage ;; esac

# The library's exports as symbols-file names, sorted.
exports_of() {
    local table
    table=$(nm -D --defined-only --with-symbol-versions "$1") || {
        echo "debian-symbols: nm failed on $1" >&2
        return 1
    }
    awk 'NF { name = $NF
              if (name ~ /@@/) sub(/@@/, "@", name)
              else if (name !~ /@/) name = name "@" name
              print name }' <<<"$table" | LC_ALL=C sort -u
}

# The names a symbols file lists, sorted.
listed_in() {
    awk '/^ / { print $1 }' "$1" | LC_ALL=C sort -u
}

# The upstream part of the version in debian/changelog: epoch and Debian
# revision taken off.
upstream_version() {
    sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' debian/changelog | sed 's/^[0-9]*://; s/-[^-]*$//'
}

status=0
for entry in "${LIBRARIES[@]}"; do
    read -r package soname <<<"$entry"
    library=$libdir/$soname
    file=debian/$package.symbols
    if [ ! -e "$library" ]; then
        echo "debian-symbols: $library is missing" >&2
        exit 1
    fi
    exports=$(exports_of "$library")
    listed=$([ -e "$file" ] && listed_in "$file" || true)
    added=$(LC_ALL=C comm -23 <(echo "$exports") <(echo "$listed"))
    removed=$(LC_ALL=C comm -13 <(echo "$exports") <(echo "$listed"))

    if [ "$mode" = check ]; then
        if [ -n "$added$removed" ]; then
            echo "debian-symbols: $file differs from the exports of $library:" >&2
            [ -z "$added" ] || sed 's/^/  exported, not listed: /' <<<"$added" >&2
            [ -z "$removed" ] || sed 's/^/  listed, not exported: /' <<<"$removed" >&2
            status=1
        else
            echo "debian-symbols: $file lists the $(wc -l <<<"$exports") exports of $soname"
        fi
        continue
    fi

    if [ -n "$removed" ]; then
        # Programs built against the old library would no longer load.
        echo "debian-symbols: WARNING: $soname no longer exports what $file lists:" >&2
        sed 's/^/  /' <<<"$removed" >&2
        echo "  removing an export breaks the ABI: the SONAME and package name must change" >&2
    fi
    version=$(upstream_version)
    {
        echo "$soname $package #MINVER#"
        echo "* Build-Depends-Package: libvelorin-dev"
        while IFS= read -r name; do
            # A listed export keeps the version it first appeared in.
            since=$([ -e "$file" ] && awk -v n="$name" '/^ / && $1 == n { print $2 }' "$file" || true)
            echo " $name ${since:-$version}"
        done <<<"$exports"
    } >"$file.new"
    mv "$file.new" "$file"
    echo "debian-symbols: $file: $(wc -l <<<"$exports") exports${added:+, new: $(echo $added)}"
done
if [ "$status" -ne 0 ]; then
    echo "debian-symbols: bring the files in step with scripts/debian-symbols.sh update $libdir" >&2
fi
exit "$status"
