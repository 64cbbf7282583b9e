#!/usr/bin/env bash
# The main job: set up the machine, build the tools natively and for Windows,
# then run them natively and under Wine.
#   LM_JOBS=4  parallel build jobs (default: up to 8)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

jobs=${LM_JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8

# Tools the job runs; each is built in both trees, and the Windows tree
# adds the decoder module, the graph player with its file source, and the
# bridge to the host's tools (the screenshot); y4mcompare checks natively.
targets=(lmprobe lmdecode)

for preset in native win32; do
    build=("${targets[@]}")
    if [ "$preset" = win32 ]; then
        build+=(lmvdec lmsource lmplay lm_hostexec)
    else
        build+=(y4mcompare)
    fi
    echo "=== build $preset: ${build[*]}"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --parallel "$jobs" --target "${build[@]}"
done

native() { # tool args...
    local tool=$1
    shift
    build/native/"$tool" "$@"
}
windows() { # [--winver VER] [--depth N] tool args...
    local opts=()
    while [ $# -gt 0 ]; do
        case "$1" in
        --winver | --depth) opts+=("$1" "$2"); shift 2 ;;
        *) break ;;
        esac
    done
    local tool=$1
    shift
    scripts/wine-run --root build/win32 "${opts[@]}" -- build/win32/"$tool".exe "$@"
}

echo
echo "=== lmprobe (native)"
native lmprobe
echo
echo "=== lmprobe (Windows, under Wine)"
windows lmprobe
echo
echo "=== lmprobe (Windows XP, under Wine, 16-bit screen)"
windows --winver winxp --depth 16 lmprobe

# Decode the shipped sample as the filter would, natively and as the Windows
# build under Wine; the two must write the same pictures.
out=out
mkdir -p "$out"
echo
echo "=== lmdecode samples/sample.m2v (native)"
native lmdecode samples/sample.m2v -o "$out/sample.y4m" --ppm 10 --ppm-out "$out/sample-picture10.ppm" >/dev/null
native lmdecode samples/sample.m2v --ppm 49 --ppm-out "$out/sample-picture49.ppm" >/dev/null
echo
echo "=== lmdecode samples/sample.m2v (Windows, under Wine)"
windows lmdecode samples/sample.m2v -o "$out/sample-windows.y4m" >/dev/null
if cmp -s "$out/sample.y4m" "$out/sample-windows.y4m"; then
    echo "The Windows build wrote the same pictures."
else
    echo "run.sh: the Windows build wrote different pictures" >&2
    exit 1
fi
echo
echo "Decoded pictures (YUV4MPEG2): $out/sample.y4m"
echo "Picture 10 as an image (PPM): $out/sample-picture10.ppm"

# The decoder in a media graph: lmvdec.ax registered in the Wine prefix, and
# the sample played as a media player plays it, through RenderFile (the
# registered test source, then the decoder by merit, then the renderer) on
# a virtual screen. VMR-9 takes the decoder's YV12 pictures, which a Sample
# Grabber writes out; the Video Renderer (RGB 5-6-5) is shown for the
# screenshot, because VMR-9 converts YV12 to RGB with its own arithmetic.
echo
echo "=== lmvdec.ax registered in the Wine prefix"
(cd build/win32 && ../../scripts/wine-run --root . -- regsvr32 /s lmvdec.ax &&
    ../../scripts/wine-run --root . -- regsvr32 /s lmsource.ax) ||
    { echo "run.sh: registration failed" >&2; exit 1; }
echo "registered lmvdec.ax (and the graph test source lmsource.ax for .m2v files)"
echo
echo "=== lmplay samples/sample.m2v --renderer vmr9 (Windows, under Wine)"
rm -f "$out/sample-graph.y4m" "$out/sample-graph.png"
windows lmplay samples/sample.m2v --renderer vmr9 --out "$out/sample-graph.y4m" | tr -d '\r' | grep -v '^ALSA'
echo
echo "=== lmplay samples/sample.m2v --renderer vr --shot (Windows, under Wine)"
windows lmplay samples/sample.m2v --renderer vr --shot "$out/sample-graph.png" | tr -d '\r' | grep -v '^ALSA'

echo
if native y4mcompare "$out/sample-graph.y4m" "$out/sample.y4m" --min-db 99 --count-exact --quiet >"$out/sample-graph-compare.txt"; then
    echo "The graph delivered the same pictures as the native decode."
else
    cat "$out/sample-graph-compare.txt" >&2
    echo "run.sh: the graph delivered different pictures" >&2
    exit 1
fi
# The screenshot shows the last picture (49) through RGB 5-6-5.
psnr=$(ffmpeg -nostdin -hide_banner -i "$out/sample-graph.png" -i "$out/sample-picture49.ppm" \
    -lavfi psnr -f null - 2>&1 | sed -n 's/.*average:\([0-9.inf]*\).*/\1/p' | tail -n 1)
if [ -n "$psnr" ] && awk -v p="$psnr" 'BEGIN { exit !(p == "inf" || p >= 30) }'; then
    echo "The screenshot matches the native decode's last picture (PSNR $psnr dB)."
else
    echo "run.sh: the screenshot does not match the last picture (PSNR ${psnr:-unknown} dB)" >&2
    exit 1
fi
echo
echo "Pictures the graph delivered (YUV4MPEG2): $out/sample-graph.y4m"
echo "Screenshot of the video window (PNG): $out/sample-graph.png"
