#!/usr/bin/env bash
# Installs what is missing, builds, and starts Halvisto.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/ensure-packages.sh
ensure_packages $PACKAGES_BUILD $PACKAGES_RUN

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
if [ -x build/release/bin/halvisto ]; then
    exec build/release/bin/halvisto "$@"
fi
echo "Built the library; the program is not part of this build yet."
