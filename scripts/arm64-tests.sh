#!/usr/bin/env bash
# Builds the libraries for 64-bit ARM Linux with Debian's cross compiler
# (preset arm64) and runs their tests under qemu's user-mode emulator,
# installing the Debian packages first when they are missing.  The NEON
# routes are the default there, so the tests run them; every test program
# runs as one process.  Each step prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."

STAGE_PREFIX="arm64 "
. scripts/stages.sh

stage packages
. scripts/ensure-packages.sh
ensure_arm64_packages

jobs=$(nproc)
stage build
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 -j "$jobs"
stage tests
ctest --preset arm64 -j "$jobs"
stage
