#!/usr/bin/env bash
# Writes one field-picture stream with fieldgen and checks lmdecode's decode
# of it: against ffmpeg's (mode match, through pictures_test.sh), or, for a
# damaged stream (mode decode-only), that it decodes to FRAMES pictures.
#
#   fields_test.sh FIELDGEN LMDECODE Y4MCOMPARE CASE MODE FRAMES WORK_DIR
set -u
fieldgen=$1 lmdecode=$2 compare=$3 case=$4 mode=$5 frames=$6 work=$7
mkdir -p "$work"
stream=$work/fields_$case.m2v
if ! "$fieldgen" "$case" "$stream"; then
    echo "FAIL $case: fieldgen could not write the stream"
    exit 1
fi
bash "$(dirname "${BASH_SOURCE[0]}")/pictures_test.sh" "$lmdecode" "$compare" "$stream" "$mode" "$work" || exit 1
out=$work/fields_$case.count.y4m
trap 'rm -f "$out"' EXIT
"$lmdecode" "$stream" -o "$out" >/dev/null 2>&1
got=$(grep -ao FRAME "$out" | wc -l)
if [ "$got" != "$frames" ]; then
    echo "FAIL $case: $got pictures, expected $frames"
    exit 1
fi
echo "ok   $case: $got pictures"
