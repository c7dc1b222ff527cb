#!/usr/bin/env bash
# Builds Velorin.DLL, velorin-scale.dll and the program Halvisto.exe for 32-
# and 64-bit Windows with MinGW-w64 (presets windows-x86 and windows-x64)
# and runs their tests under Wine, installing the Debian packages first when
# they are missing.  Halvisto.exe's tests are the core's unit tests, its
# file read back (imports, resources), and the program itself on a virtual
# X server driven by xdotool (tests/windows/halvisto_e2e.sh), whose
# screenshot lands in build/<preset>/tests/windows/halvisto-e2e/halvisto.png.
# Both builds share one Wine prefix in build/wine-prefix, made on the first
# run; one wineserver serves the whole run.  Last, each architecture's zip
# (cpack) is unpacked and a C program built against it alone is run.  Each
# step prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."

STAGE_PREFIX="windows "
. scripts/stages.sh

stage packages
. scripts/ensure-packages.sh
ensure_windows_packages

export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stage "wine prefix"
mkdir -p build
# One wineserver for the whole run, so that every test program's start
# finds it running; ended at exit.  (One already serving the prefix is used
# as it is.)
wineserver --persistent 2>/dev/null || true
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT
# The prefix is made (or brought up to date) once, here, rather than inside
# the first test's time.
wineboot --init >/dev/null 2>&1 || true

# The package: the zip cpack makes, unpacked, is all a C program needs to
# build with the cross compiler and run, and all a program built as the
# platform's own compiler builds it (clang in its MSVC mode, lld-link, the
# .lib import libraries) needs to link and run.
check_package() {
    local build=build/$1 triple=$2 arch=$3 unpacked
    (cd "$build" && cpack -G ZIP >/dev/null)
    unpacked="$build/package-check"
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    (cd "$unpacked" && cmake -E tar xf ../Velorin-*-windows-*.zip)
    local root
    root=$(echo "$unpacked"/Velorin-*)
    "$triple-gcc-posix" -std=c11 -Wall -Wextra -Werror tests/windows/package/consumer.c \
        -I "$root/include" -L "$root/lib" -lVelorin -lvelorin-scale -lgdi32 -luser32 \
        -o "$root/bin/consumer.exe"
    wine "$root/bin/consumer.exe"
    cmake -DCLANG=clang -DLLD_LINK=lld-link -DLLVM_DLLTOOL=llvm-dlltool -DARCH="$arch" \
        -DLIB_DIR="$root/lib" -DBIN_DIR="$root/bin" -DWORK="$unpacked/msvc-caller" -DRUN=wine \
        -P tests/windows/check_msvc_import_library.cmake
}

jobs=$(nproc)
for preset in windows-x86:i686-w64-mingw32:x86 windows-x64:x86_64-w64-mingw32:x64; do
    arch=${preset##*:}
    preset=${preset%:*}
    triple=${preset#*:}
    preset=${preset%%:*}
    stage "$preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    stage "$preset tests"
    ctest --preset "$preset" -j "$jobs"
    stage "$preset package"
    check_package "$preset" "$triple" "$arch"
done
stage
