#!/bin/sh
# Makes the SD benchmark stream in the build tree (once) and runs decode_bench
# on it. Usage: bench/decode_bench.sh [BUILD_DIR] [decode_bench options...]
# BUILD_DIR defaults to build/native; options go to decode_bench unchanged.
set -eu

build=${1:-build/native}
[ $# -gt 0 ] && shift

bench="$build/decode_bench"
if [ ! -x "$bench" ]; then
    echo "decode_bench.sh: $bench not built (cmake --build $build --target decode_bench)" >&2
    exit 1
fi

# 720x576 interlaced 4:2:0, 6 Mbit/s constant rate, GOP of 12 with two B
# pictures between anchors, 250 pictures: a broadcast SD stream.
stream="$build/bench/sd_720x576i_6M.m2v"
if [ ! -s "$stream" ]; then
    mkdir -p "$build/bench"
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i mandelbrot=s=720x576:r=25 -frames:v 250 -pix_fmt yuv420p \
        -c:v mpeg2video -b:v 6M -minrate 6M -maxrate 6M -bufsize 1835k \
        -g 12 -bf 2 -flags +ildct+ilme -top 1 \
        -f mpeg2video "$stream.tmp"
    mv "$stream.tmp" "$stream"
fi

exec "$bench" "$@" "$stream"
