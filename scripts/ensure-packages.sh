# Sourced by run.sh and test.sh: makes sure the Debian packages a step
# needs are installed.  As root it installs what is missing with apt-get;
# otherwise it names the packages and stops.

# Packages by purpose.
PACKAGES_BUILD="cmake ninja-build g++ pkgconf libgtest-dev libbenchmark-dev qt6-base-dev libgl-dev pybind11-dev python3-dev python3-numpy"
# velorin-scale: each file format's own library, metadata, colour, options.
PACKAGES_BUILD="$PACKAGES_BUILD libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev libgif-dev libexiv2-dev liblcms2-dev libcli11-dev zlib1g-dev"
PACKAGES_RUN="fonts-noto-cjk"
PACKAGES_TEST="xvfb xauth xdotool x11-utils imagemagick binutils clang-format python3-pytest python3-dask python3-pil mate-backgrounds"
# The Debian packages (scripts/check-debian.sh): building, checking, and
# what their tests need besides the build's own packages.
PACKAGES_DEBIAN="build-essential debhelper dh-python dpkg-dev lintian binutils python3-pil libjpeg-dev"
PACKAGES_BENCH="libopencv-dev libstb-dev libvips-dev"
# The fuzz targets (preset fuzz): clang, its sanitizer and libFuzzer
# runtimes, and llvm-symbolizer for readable reports.
PACKAGES_FUZZ="clang libclang-rt-14-dev llvm"
# The Windows builds (scripts/windows-tests.sh): the MinGW-w64 compilers of
# the posix thread model, Wine for both architectures (wine32 is an i386
# package: see ensure_windows_packages), GoogleTest's sources to build with
# them, and clang, whose MSVC-compatible mangling checks the decorated name;
# llvm (llvm-dlltool) makes the import libraries for the platform's own
# compiler, and lld (lld-link) links a program against them.
PACKAGES_WINDOWS="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386 googletest clang binutils llvm lld"
# Only bench/run.sh needs these: the peers' own tools and the Python peers.
PACKAGES_BENCH_TOOLS="python3-opencv python3-matplotlib python3-distributed libvips-tools hyperfine mate-backgrounds time"

missing_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    echo "${missing[@]}"
}

# As root, says $3 and refreshes the package lists for the install that
# follows; otherwise says what is missing ($1) and the apt-get command that
# installs it ($2), and stops.
prepare_install() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "$1" >&2
        echo "Install them with: sudo apt-get $2" >&2
        exit 1
    fi
    echo "$3"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
}

ensure_packages() {
    local missing
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    prepare_install "These Debian packages are needed and missing: $missing" "install $missing" \
        "Installing: $missing"
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
}

# Everything debian/control's Build-Depends name for the given build
# profiles (none: every one, the tests' too), checked as dpkg-buildpackage
# will check it.  The lists above should already hold them; this catches one
# added there and forgotten here.
ensure_build_dependencies() {
    local profiles=${1:-} unmet
    unmet=$(dpkg-checkbuilddeps ${profiles:+-P "$profiles"} debian/control 2>&1) && return 0
    prepare_install "$unmet" "build-dep ${profiles:+-P $profiles }./" "$unmet"
    apt-get build-dep -y -qq --no-install-recommends ${profiles:+-P "$profiles"} ./
}

# PACKAGES_WINDOWS: wine32 comes from the i386 architecture, which dpkg
# must know before the package lists hold it.
ensure_windows_packages() {
    local missing
    missing=$(missing_packages $PACKAGES_WINDOWS)
    [ -z "$missing" ] && return 0
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        prepare_install "These Debian packages are needed and missing: $missing (wine32 needs the i386 architecture)" \
            "install $missing, after: sudo dpkg --add-architecture i386 && sudo apt-get update" \
            "Adding the i386 architecture for wine32"
        dpkg --add-architecture i386
    fi
    ensure_packages $PACKAGES_WINDOWS
}
