#!/usr/bin/env bash
# Installs what the build, the tests and the main job need on Debian 12.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
    # build
    cmake ninja-build gcc g++ pkg-config
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
    # tests: GoogleTest (native library and sources for the Windows tree)
    libgtest-dev googletest
    # stream and tool tests are Python scripts
    python3
    # Windows programs: Wine (32-bit) on a virtual X screen
    wine wine32:i386 xvfb xauth x11-utils
    # 32-bit OpenGL, without which Wine's VMR-7 and VMR-9 connect nothing
    libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386
    # 32-bit GStreamer with its mpg123 plugin, without which Wine's MPEG audio
    # decoder filter cannot be created
    gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
    # reference decoder and peers for picture checks and benchmarks
    ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libmpeg2-4-dev imagemagick
    # the native32 preset (gcc -m32) with the i386 peers and GoogleTest, and
    # callgrind for the bench set's instruction counts
    gcc-multilib g++-multilib libgtest-dev:i386
    libavcodec-dev:i386 libavutil-dev:i386 libswscale-dev:i386 libmpeg2-4-dev:i386 valgrind
    # fuzzing
    clang libclang-rt-14-dev
    # formatting check of Src/ and lmvdec/portable/
    clang-format
)

as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "setup: need root (or sudo) to run: $*" >&2
        exit 1
    fi
}

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    need_update=1
fi

# One dpkg query for all: the installed ones print "installed <name>:<arch>".
# dpkg-query exits 1 when any of them is unknown, which is the case to handle.
installed=" $( (dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture}\n' "${packages[@]}" \
    2>/dev/null || true) | sed -n 's/^installed //p' | tr '\n' ' ') "
missing=()
for p in "${packages[@]}"; do
    case "$p" in
    *:*) [[ "$installed" == *" $p "* ]] || missing+=("$p") ;;
    *) [[ "$installed" == *" $p:"* ]] || missing+=("$p") ;;
    esac
done

if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
    if [ ${#missing[@]} -gt 0 ]; then
        echo "setup: installing ${missing[*]}"
    fi
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -q
    if [ ${#missing[@]} -gt 0 ]; then
        as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
fi

# The toolchain file names the -posix compilers, so the mingw alternatives
# need not be switched.
for tool in i686-w64-mingw32-gcc-posix i686-w64-mingw32-g++-posix wine Xvfb cmake ninja; do
    command -v "$tool" >/dev/null 2>&1 || { echo "setup: $tool is missing after install" >&2; exit 1; }
done
[ -f /usr/src/googletest/googletest/CMakeLists.txt ] ||
    { echo "setup: /usr/src/googletest is missing after install" >&2; exit 1; }
