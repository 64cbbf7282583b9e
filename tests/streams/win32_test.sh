#!/usr/bin/env bash
# lmdecode.exe under Wine must write byte for byte what the native lmdecode
# writes for the same stream, and end with the same status.
#
#   win32_test.sh WINE_RUN WINE_ROOT LMDECODE_EXE NATIVE_LMDECODE FILE WORK_DIR [FORMAT...]
#
# Each FORMAT (default y4m) is one decode of the stream in both. The native
# lmdecode comes from the native build tree, which scripts/test.sh builds
# first; without it the test fails under CI and is skipped otherwise.
set -u
wine_run=$1 root=$2 exe=$3 native=$4 file=$5 work=$6
shift 6
[ $# -gt 0 ] || set -- y4m
. "$(dirname "${BASH_SOURCE[0]}")/stream_common.sh"
lm_need_stream "$file"
if [ ! -x "$native" ]; then
    if [ -n "${CI:-}" ] && [ "${CI}" != false ]; then
        echo "FAIL $native is missing: build the native preset first"
        exit 1
    fi
    echo "note: $native is missing (build the native preset first); not compared"
    exit 77
fi
mkdir -p "$work"
name=$(basename "$file")
trap 'rm -f "$work/$name".*.native "$work/$name".*.wine' EXIT
for format; do
    n=$work/$name.$format.native w=$work/$name.$format.wine
    rm -f "$n" "$w"
    "$native" "$file" --format "$format" -o "$n" >/dev/null 2>&1
    ns=$?
    "$wine_run" --root "$root" -- "$exe" "Z:$file" --format "$format" -o "Z:$w" \
        >"$work/$name.$format.log" 2>&1
    ws=$?
    if [ "$ns" != "$ws" ]; then
        echo "FAIL $name ($format): status native $ns, Wine $ws"
        tail -n 5 "$work/$name.$format.log"
        exit 1
    fi
    if [ -e "$n" ] || [ -e "$w" ]; then
        if ! cmp "$n" "$w"; then
            echo "FAIL $name ($format): the Windows build writes other bytes"
            exit 1
        fi
    fi
    echo "ok   $name ($format): status $ns, $( [ -e "$n" ] && stat -c %s "$n" || echo 0) bytes alike"
done
