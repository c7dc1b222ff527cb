#!/usr/bin/env bash
# Installs what is missing, checks the code style, builds everything and
# runs every test: once in the normal development build, once built with
# AddressSanitizer and UndefinedBehaviorSanitizer.  The libraries are also
# built alone, as a library-only user builds them.  Last, the fuzz targets
# replay every kept input and fuzz for about ten seconds each
# (scripts/fuzz-campaign.sh runs them for longer).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/ensure-packages.sh
ensure_packages $PACKAGES_BUILD $PACKAGES_RUN $PACKAGES_TEST $PACKAGES_BENCH $PACKAGES_FUZZ

scripts/format.sh --check

jobs=$(nproc)
echo "== library-only"
cmake --preset library-only >/dev/null
cmake --build --preset library-only -j "$jobs"

# The Debian packages, built from a copy of the tree in a temporary folder.
echo "== debian packages"
scripts/check-debian.sh

for preset in dev asan-ubsan; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
