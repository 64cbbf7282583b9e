#!/usr/bin/env bash
# Decodes one stream with lmdecode and checks each written picture against
# ffmpeg's decode of the same stream (PSNR per plane), the number of
# pictures, and that the plain and SIMD paths write identical bytes.
#
#   pictures_test.sh LMDECODE Y4MCOMPARE FILE MODE WORK_DIR
#
# Modes (tests/streams/manifest.txt streams are all "match"; the conformance
# streams take theirs from tests/streams/conformance.txt): match (every
# picture at 40 dB, same count as ffmpeg), match-any-count (every picture at
# 40 dB; the count may differ, for the reason given there), first-size (a
# stream that changes the picture size, of which one output holds the
# pictures up to the change: those, every one at 40 dB and as many as ffmpeg
# decodes from the stream cut at the first sequence header of another size),
# decode-only (must decode without failing, no picture check), reject
# (lmdecode must refuse the stream with a message and status 1).
set -u
lmdecode=$1 compare=$2 file=$3 mode=$4 work=$5
. "$(dirname "${BASH_SOURCE[0]}")/stream_common.sh"
lm_need_stream "$file"
mkdir -p "$work"
name=$(basename "$file")
out=$work/$name.y4m ref=$work/$name.ref.y4m
cut=$work/first-size-$name
trap 'rm -f "$out" "$out.plain" "$ref" "$cut"' EXIT

case $mode in match | match-any-count | first-size | decode-only | reject) ;;
*) echo "FAIL $name: unknown mode '$mode'"; exit 1 ;;
esac

if [ "$mode" = reject ]; then
    if "$lmdecode" "$file" -o "$out" >/dev/null 2>"$work/$name.log"; then
        echo "FAIL $name: accepted a stream it must refuse"
        exit 1
    fi
    if [ ! -s "$work/$name.log" ]; then
        echo "FAIL $name: refused without a message"
        exit 1
    fi
    echo "ok   $name (refused): $(tail -n 1 "$work/$name.log")"
    exit 0
fi
if ! "$lmdecode" "$file" -o "$out" >"$work/$name.diag" 2>"$work/$name.log"; then
    echo "FAIL $name: lmdecode failed: $(tail -n 1 "$work/$name.log")"
    exit 1
fi
if ! "$lmdecode" "$file" --plain -o "$out.plain" >/dev/null 2>&1 || ! cmp -s "$out" "$out.plain"; then
    echo "FAIL $name: plain and SIMD paths differ"
    exit 1
fi
if [ "$mode" = decode-only ]; then
    echo "ok   $name (decode-only): $(tail -n 1 "$work/$name.log")"
    exit 0
fi
pixfmt=$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of default=nw=1:nk=1 "$file")
pixfmt=${pixfmt:-yuv420p}
reffile=$file
if [ "$mode" = first-size ]; then
    # The offset of the first sequence header whose size differs from the first's.
    at=$("$lmdecode" --headers "$file" | awk '
        $1 == "sequence" {
            for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
            size = f["width"] "x" f["height"]
            if (first == "") first = size
            else if (size != first) { print f["offset"]; exit }
        }')
    if [ -z "$at" ]; then
        echo "FAIL $name: no change of size in the stream"
        exit 1
    fi
    head -c "$at" "$file" >"$cut"
    reffile=$cut
fi
if ! ffmpeg -nostdin -v error -y -i "$reffile" -fps_mode passthrough -pix_fmt "$pixfmt" \
    -f yuv4mpegpipe "$ref" 2>"$work/$name.fflog"; then
    echo "FAIL $name: ffmpeg could not decode the reference"
    exit 1
fi
cmpflags="--ref-skip auto --quiet"
[ "$mode" = match ] || [ "$mode" = first-size ] && cmpflags="$cmpflags --count-exact"
if "$compare" "$out" "$ref" $cmpflags >"$work/$name.psnr"; then
    echo "ok   $name: $(tail -n 1 "$work/$name.psnr")"
    exit 0
fi
echo "FAIL $name: $(tail -n 1 "$work/$name.psnr")"
grep BELOW "$work/$name.psnr" | head -n 5
exit 1
