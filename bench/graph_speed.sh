#!/usr/bin/env bash
# The decoder filter's own cost in a media graph, under Wine: pictures per
# second from the test source through lmvdec.ax to the Null Renderer (lmplay
# --no-clock, so the graph runs as fast as the filters go), against
# lmdecode.exe decoding the same stream to the same format (YV12) in the same
# Wine session, both best of --rounds runs.
#
#   bench/graph_speed.sh [BUILD_DIR] [--rounds N]
#
# BUILD_DIR is the Windows build tree (default build/win32) with lmvdec,
# lmsource, lmplay, lmdecode and lm_hostexec built. The stream is the one of
# decode_bench (720 x 576 interlaced, 6 Mbit/s, 250 pictures), made once in
# BUILD_DIR/bench/ with Debian's ffmpeg. The graph's time runs from Run to
# EC_COMPLETE (graph building excluded) and includes the Sample Grabber that
# counts the pictures; lmdecode's is its own decode time (file reading
# excluded).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build/win32
rounds=5
while [ $# -gt 0 ]; do
    case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    *) build=$(cd "$1" && pwd); shift ;;
    esac
done
run=("$here/scripts/wine-run" --root "$build")

mkdir -p "$build/bench"
stream=$build/bench/sd_720x576i_6M.m2v
if [ ! -s "$stream" ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i mandelbrot=s=720x576:r=25 -frames:v 250 \
        -pix_fmt yuv420p -c:v mpeg2video -b:v 6M -minrate 6M -maxrate 6M -bufsize 1835k \
        -g 12 -bf 2 -flags +ildct+ilme -top 1 -f mpeg2video "$stream"
fi

"${run[@]}" --start >/dev/null
trap '"${run[@]}" --stop >/dev/null' EXIT
(cd "$build" && "${run[@]}" -- regsvr32 /s lmvdec.ax && "${run[@]}" -- regsvr32 /s lmsource.ax)

best() { sort -g | tail -n 1; }
graph=$(for _ in $(seq "$rounds"); do
    "${run[@]}" -- "$build/lmplay.exe" "$stream" --renderer null --no-clock --video-output 4000 |
        tr -d '\r' | sed -n 's/^delivered pictures: 250 in .* (\([0-9.]*\) per second)$/\1/p'
done | best)
native=$(for _ in $(seq "$rounds"); do
    "${run[@]}" -- "$build/lmdecode.exe" "$stream" --format yv12 -o NUL 2>&1 |
        tr -d '\r' | sed -n 's/^lmdecode: \([0-9]*\) pictures decoded.* \([0-9.]*\) s$/\1 \2/p' |
        awk '$2 > 0 { printf "%.1f\n", $1 / $2 }'
done | best)
[ -n "$graph" ] && [ -n "$native" ] || { echo "graph_speed: a run failed (graph '$graph', lmdecode '$native')" >&2; exit 1; }
awk -v g="$graph" -v n="$native" -v r="$rounds" 'BEGIN {
    printf "pictures per second, best of %d, 720x576 to YV12 under Wine:\n", r
    printf "  graph (source -> lmvdec.ax -> Null Renderer): %8.1f\n", g
    printf "  lmdecode.exe:                                 %8.1f\n", n
    printf "  graph / lmdecode: %.3f (filter overhead %.1f %%)\n", g / n, (n / g - 1) * 100
}'
