# Sourced by run.sh and test.sh: makes sure the Debian packages a step
# needs are installed.  As root it installs what is missing with apt-get;
# otherwise it names the packages and stops.

# Packages by purpose.
PACKAGES_BUILD="cmake ninja-build g++ pkgconf libgtest-dev libbenchmark-dev qt6-base-dev libgl-dev pybind11-dev python3-dev python3-numpy"
# velorin-scale: each file format's own library, metadata, colour, options.
PACKAGES_BUILD="$PACKAGES_BUILD libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev libgif-dev libexiv2-dev liblcms2-dev libcli11-dev zlib1g-dev"
PACKAGES_RUN="fonts-noto-cjk"
PACKAGES_TEST="xvfb xauth xdotool x11-utils imagemagick binutils clang-format python3-pytest python3-dask python3-distributed python3-zarr python3-pil mate-backgrounds"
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
# Halvisto.exe's tests: its resources read back (icoutils' wrestool), the
# program on a virtual X server driven by xdotool, pictures made, compared
# and captured by ImageMagick, Japanese text in a Debian font and the
# ja_JP.UTF-8 locale (locales) that Wine takes its language from, Wine's
# own fonts for the caption bar's symbols.
PACKAGES_WINDOWS="$PACKAGES_WINDOWS icoutils xvfb xdotool imagemagick fonts-noto-cjk fonts-wine locales"
# Only bench/run.sh needs these: the peers' own tools and the Python peers.
PACKAGES_BENCH_TOOLS="python3-opencv python3-matplotlib python3-distributed python3-xarray python3-skimage libvips-tools hyperfine mate-backgrounds time"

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
# profiles (none: every one, the tests' too) and, when given, the host
# architecture of a cross build, checked as dpkg-buildpackage will check
# it.  The lists above should already hold them; this catches one added
# there and forgotten here.
ensure_build_dependencies() {
    local profiles=${1:-} host=${2:-} unmet
    unmet=$(dpkg-checkbuilddeps ${host:+-a "$host"} ${profiles:+-P "$profiles"} debian/control 2>&1) &&
        return 0
    prepare_install "$unmet" "build-dep ${host:+-a $host }${profiles:+-P $profiles }./" "$unmet"
    apt-get build-dep -y -qq --no-install-recommends ${host:+-a "$host"} ${profiles:+-P "$profiles"} ./
}

# Installs packages ($3 and on) some of which come from a foreign
# architecture ($1), which dpkg must know before the package lists hold
# them; $2 says which need it.
ensure_foreign_packages() {
    local arch=$1 why=$2 missing
    shift 2
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        prepare_install "These Debian packages are needed and missing: $missing ($why)" \
            "install $missing, after: sudo dpkg --add-architecture $arch && sudo apt-get update" \
            "Adding the $arch architecture: $why"
        dpkg --add-architecture "$arch"
    fi
    ensure_packages "$@"
}

ensure_windows_packages() {
    ensure_foreign_packages i386 "wine32 needs the i386 architecture" $PACKAGES_WINDOWS
    ensure_locale ja_JP UTF-8
}

# Generates the locale $1.$2 when the system lacks it (Debian's locales
# package ships the sources, not the compiled locales).
ensure_locale() {
    local name=$1 charset=$2
    locale -a 2>/dev/null | grep -qix "$name\.$(echo "$charset" | tr -d -)\|$name\.$charset" && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "The $name.$charset locale is needed and missing." >&2
        echo "Generate it with: sudo localedef -i $name -f $charset $name.$charset" >&2
        exit 1
    fi
    echo "Generating the $name.$charset locale"
    localedef -i "$name" -f "$charset" "$name.$charset"
}

# The 64-bit ARM build (scripts/arm64-tests.sh): Debian's cross compiler,
# qemu's user-mode emulator to run the test programs, and GoogleTest's
# sources to build with the cross compiler.  The libraries need nothing
# else of the target's, so no arm64 architecture is added to dpkg.
PACKAGES_ARM64="g++-aarch64-linux-gnu qemu-user-static googletest"

ensure_arm64_packages() {
    ensure_packages $PACKAGES_ARM64
}

# The library packages cross-built for arm64 (scripts/arm64-packages.sh):
# dpkg-buildpackage checks the cross build's essentials, and dpkg-shlibdeps
# reads the dependencies of the arm64 C and C++ libraries from their arm64
# packages, which only dpkg's arm64 architecture can install.
PACKAGES_ARM64_DEBIAN="crossbuild-essential-arm64 libc6-dev:arm64 libstdc++-12-dev:arm64 $PACKAGES_DEBIAN"

ensure_arm64_debian_packages() {
    ensure_foreign_packages arm64 "the :arm64 ones need the arm64 architecture" $PACKAGES_ARM64_DEBIAN
}
