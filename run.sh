#!/usr/bin/env bash
# Installs what is missing, builds, and starts Halvisto.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/ensure-packages.sh
ensure_packages $PACKAGES_BUILD $PACKAGES_RUN

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target halvisto
exec build/release/bin/halvisto "$@"
