#!/usr/bin/env bash
# Decodes every stream of the suite with lmdecode and checks each written
# picture against ffmpeg's decode of the same stream (PSNR per plane), the
# number of pictures, and that the plain and MMX paths write identical bytes.
#
#   pictures_test.sh LMDECODE Y4MCOMPARE SOURCE_DIR [WORK_DIR]
#
# Streams: tests/streams/manifest.txt (committed streams, "file  what it
# exercises") and tests/streams/conformance.txt (streams read from
# ../shared/conformance: "file  mode  why"). Modes: match (every picture at
# 40 dB, same count as ffmpeg), match-any-count (every picture at 40 dB; the
# count may differ, for the reason given), decode-only (must decode without
# failing, no picture check: exempt for the reason given), reject (lmdecode
# must refuse the stream with a message and status 1).
set -u
lmdecode=$1 compare=$2 src=$3
work=${4:-$(mktemp -d)}
mkdir -p "$work"
conformance=$src/../shared/conformance
table=$work/psnr-table.txt
: >"$table"
pass=0 fail=0

check() { # file mode label
    local file=$1 mode=$2 label=$3 name out ref pixfmt cmpflags
    name=$(basename "$file")
    out=$work/$name.y4m ref=$work/$name.ref.y4m
    if [ "$mode" = reject ]; then
        if "$lmdecode" "$file" -o "$out" >/dev/null 2>"$work/$name.log"; then
            echo "FAIL $label: accepted a stream it must refuse"
            fail=$((fail + 1))
        else
            echo "ok   $label (refused): $(tail -n 1 "$work/$name.log")"
            pass=$((pass + 1))
        fi
        rm -f "$out"; return
    fi
    if ! "$lmdecode" "$file" -o "$out" >"$work/$name.diag" 2>"$work/$name.log"; then
        echo "FAIL $label: lmdecode failed: $(tail -n 1 "$work/$name.log")"
        fail=$((fail + 1)); return
    fi
    if ! "$lmdecode" "$file" --plain -o "$out.plain" >/dev/null 2>&1 || ! cmp -s "$out" "$out.plain"; then
        echo "FAIL $label: plain and MMX paths differ"
        fail=$((fail + 1)); return
    fi
    rm -f "$out.plain"
    if [ "$mode" = decode-only ]; then
        echo "ok   $label (decode-only): $(tail -n 1 "$work/$name.log")"
        pass=$((pass + 1)); rm -f "$out"; return
    fi
    pixfmt=$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of default=nw=1:nk=1 "$file")
    pixfmt=${pixfmt:-yuv420p}
    if ! ffmpeg -nostdin -v error -y -i "$file" -fps_mode passthrough -pix_fmt "$pixfmt" \
        -f yuv4mpegpipe "$ref" 2>"$work/$name.fflog"; then
        echo "FAIL $label: ffmpeg could not decode the reference"
        fail=$((fail + 1)); return
    fi
    cmpflags="--ref-skip auto --quiet"
    [ "$mode" = match ] && cmpflags="$cmpflags --count-exact"
    if "$compare" "$out" "$ref" $cmpflags >"$work/$name.psnr"; then
        echo "ok   $label: $(tail -n 1 "$work/$name.psnr")"
        pass=$((pass + 1))
    else
        echo "FAIL $label: $(tail -n 1 "$work/$name.psnr")"
        grep BELOW "$work/$name.psnr" | head -n 5
        fail=$((fail + 1))
    fi
    printf '%-34s %s\n' "$name" "$(tail -n 1 "$work/$name.psnr")" >>"$table"
    rm -f "$out" "$ref"
}

if [ -n "${LM_STREAMS_CONFORMANCE_ONLY:-}" ]; then
    : # a quick look at the conformance streams alone
elif [ -f "$src/tests/streams/manifest.txt" ]; then
    while read -r file _; do
        case $file in ''|'#'*) continue ;; esac
        check "$src/tests/streams/data/$file" match "$file"
    done <"$src/tests/streams/manifest.txt"
else
    echo "FAIL tests/streams/manifest.txt is missing"
    fail=$((fail + 1))
fi

if [ -d "$conformance" ]; then
    while read -r file mode _; do
        case $file in ''|'#'*) continue ;; esac
        if [ ! -f "$conformance/$file" ]; then
            echo "FAIL $file: listed but missing from $conformance"
            fail=$((fail + 1)); continue
        fi
        check "$conformance/$file" "$mode" "conformance/$file"
    done <"$src/tests/streams/conformance.txt"
else
    echo "note: $conformance is absent; conformance streams not checked"
fi

echo "PSNR table: $table"
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
