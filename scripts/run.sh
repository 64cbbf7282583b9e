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
targets=(lmprobe)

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
