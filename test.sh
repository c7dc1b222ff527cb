#!/usr/bin/env bash
# Installs what is missing, checks the code style, builds everything and
# runs every test: once in the normal development build, once built with
# AddressSanitizer and UndefinedBehaviorSanitizer.  The libraries are also
# built alone, as a library-only user builds them, for Windows, where
# they are tested under Wine, and for 64-bit ARM, where they are tested
# under qemu.  Last, the fuzz targets
# replay every kept input and fuzz for about ten seconds each
# (scripts/fuzz-campaign.sh runs them for longer).  Each stage prints how
# long it took, and the whole run its total, so that a stage that grows is
# seen before the run outgrows its time.
set -euo pipefail
cd "$(dirname "$0")"

. scripts/stages.sh

stage packages
. scripts/ensure-packages.sh
ensure_packages $PACKAGES_BUILD $PACKAGES_RUN $PACKAGES_TEST $PACKAGES_BENCH $PACKAGES_FUZZ

stage style
scripts/format.sh --check

jobs=$(nproc)
stage library-only
cmake --preset library-only >/dev/null
cmake --build --preset library-only -j "$jobs"

# The Debian packages, built from a copy of the tree in a temporary folder.
stage "debian packages"
scripts/check-debian.sh

for preset in dev asan-ubsan; do
    stage "$preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    stage "$preset tests"
    ctest --preset "$preset" -j "$jobs"
done

# Velorin.DLL and velorin-scale.dll for 32- and 64-bit Windows, tested
# under Wine (the script installs its own packages and times its steps).
stage windows
scripts/windows-tests.sh

# The libraries for 64-bit ARM Linux, their tests under qemu (the NEON
# routes), and their Debian packages cross-built; the scripts install
# their own packages and time their steps.
stage arm64
scripts/arm64-tests.sh
stage "arm64 packages"
scripts/arm64-packages.sh

stage "fuzz build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
stage "fuzz tests"
ctest --preset fuzz -j "$jobs"

stage
printf '== all stages took %d s\n' "$SECONDS"
