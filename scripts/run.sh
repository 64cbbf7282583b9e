#!/usr/bin/env bash
# The main job: set up the machine, build the tools natively and for Windows,
# then run them natively and under Wine.
#   LM_JOBS=4  parallel build jobs (default: up to 8)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

jobs=${LM_JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8

# Tools the job runs; each is built in both trees.
targets=(lmprobe lmdecode)

for preset in native win32; do
    echo "=== build $preset: ${targets[*]}"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --parallel "$jobs" --target "${targets[@]}"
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
