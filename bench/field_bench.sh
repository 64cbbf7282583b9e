#!/bin/sh
# Field pictures against frame pictures: writes two 720x576 4:2:0 streams of
# the same content kind with fieldgen (8 closed GOPs of I P B B P B B, one
# coded as field pairs with field, 16 x 8 and dual-prime prediction, one as
# frame pictures), then runs decode_bench on them in turn, TIMES times each,
# and prints each run's ratios to the peers.
# Usage: bench/field_bench.sh [BUILD_DIR] [TIMES] [decode_bench options...]
set -eu

build=${1:-build/native}
times=${2:-3}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
for tool in fieldgen decode_bench; do
    if [ ! -x "$build/$tool" ]; then
        echo "field_bench.sh: $build/$tool not built" >&2
        exit 1
    fi
done
mkdir -p "$build/bench"
for c in sdfields sdframes; do
    "$build/fieldgen" "$c" "$build/bench/$c.m2v"
done
i=0
while [ "$i" -lt "$times" ]; do
    for c in sdfields sdframes; do
        printf '%s ' "$c"
        "$build/decode_bench" "$@" "$build/bench/$c.m2v" | grep '^ratio' | sed 's/^ratio //' |
            tr -s ' ' | tr '\n' ';'
        echo
    done
    i=$((i + 1))
done
