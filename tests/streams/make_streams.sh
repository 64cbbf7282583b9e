#!/bin/sh
# Regenerates the committed test streams in tests/streams/data/ with Debian's
# ffmpeg and writes the exact commands to data/COMMANDS.md.
#   tests/streams/make_streams.sh [FFMPEG]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data="$here/data"
ffmpeg=${1:-ffmpeg}
mkdir -p "$data"
commands="$data/COMMANDS.md"

{
    echo "# Test streams"
    echo
    echo "Made by tests/streams/make_streams.sh with \`$($ffmpeg -version | head -n 1)\`."
    echo "Each stream is a raw video elementary stream (the .avi files: MPEG-2 video in AVI); the command that made it:"
    echo
} >"$commands"

# make NAME SOURCE FRAMES ENCODER-ARGUMENTS...
make() {
    name=$1 source=$2 frames=$3
    shift 3
    set -- "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" \
        -frames:v "$frames" -threads 1 "$@" "$data/$name"
    "$@"
    line=ffmpeg
    shift
    for arg; do
        case $arg in
        "$data"/*) arg=${arg#"$data"/} ;;
        esac
        case $arg in
        *[!A-Za-z0-9_./:=,+-]*) arg="\"$arg\"" ;;
        esac
        line="$line $arg"
    done
    printf '%s\n' "- \`$name\`:" "  \`\`\`" "  $line" "  \`\`\`" >>"$commands"
}

# Content that moves: a testsrc pattern and a zooming mandelbrot; 'fast' pans
# a large pattern by 40 x 6 samples per frame for long motion vectors (no
# scene-cut I pictures, wide search).
ts="testsrc=size=176x144:rate=25"
fast="testsrc2=size=1280x400:rate=60,crop=176:144:x='n*40':y='n*6'"
wide_search="-sc_threshold 1000000000 -me_range 1000 -dia_size 4"

# MPEG-1
make m1v_ipb_cif.m1v "testsrc=size=352x288:rate=25" 8 -c:v mpeg1video -g 6 -bf 2 -q:v 8
make m1v_matrices_23976.m1v "mandelbrot=size=176x120:rate=24000/1001" 8 -c:v mpeg1video \
    -g 4 -bf 1 -q:v 5 -aspect 4:3 \
    -intra_matrix 8,12,14,16,18,20,22,24,12,14,16,18,20,22,24,26,14,16,18,20,22,24,26,28,16,18,20,22,24,26,28,30,18,20,22,24,26,28,30,32,20,22,24,26,28,30,32,34,22,24,26,28,30,32,34,36,24,26,28,30,32,34,36,38 \
    -inter_matrix 16,17,18,19,20,21,22,23,17,18,19,20,21,22,23,24,18,19,20,21,22,23,24,25,19,20,21,22,23,24,25,26,20,21,22,23,24,25,26,27,21,22,23,24,25,26,27,28,22,23,24,25,26,27,28,29,23,24,25,26,27,28,29,30
make m1v_fastmotion_30.m1v "testsrc2=size=1280x400:rate=30,crop=176:144:x='n*32':y='n*8'" 10 \
    -c:v mpeg1video -g 10 -bf 2 -q:v 6 $wide_search

# MPEG-2 progressive
make m2v_prog_ipb.m2v "$ts" 10 -c:v mpeg2video -g 5 -bf 2 -q:v 6 -aspect 4:3
make m2v_prog_24_square.m2v "mandelbrot=size=160x96:rate=24" 6 -c:v mpeg2video -g 6 -bf 1 \
    -q:v 4 -aspect 160:96
make m2v_prog_15fps_wide.m2v "testsrc=size=192x108:rate=15" 6 -c:v mpeg2video -g 3 -bf 1 \
    -q:v 6 -aspect 2.21
make m2v_odd_size_60.m2v "testsrc=size=100x60:rate=60" 6 -c:v mpeg2video -g 6 -bf 2 -q:v 5
make m2v_fastmotion_60.m2v "$fast" 12 -c:v mpeg2video -g 12 -bf 2 -q:v 6 $wide_search
make m2v_lowdelay_50.m2v "testsrc=size=128x96:rate=50" 8 -c:v mpeg2video -g 8 -bf 0 \
    -flags +low_delay -q:v 5

# MPEG-2 interlaced frame pictures: field DCT and field prediction.
make m2v_tff_2997.m2v "testsrc=size=176x144:rate=30000/1001" 8 -c:v mpeg2video -g 8 -bf 2 \
    -q:v 6 -flags +ildct+ilme -top 1 -aspect 16:9
make m2v_bff_25.m2v "mandelbrot=size=176x144:rate=25" 8 -c:v mpeg2video -g 8 -bf 2 -q:v 6 \
    -flags +ildct+ilme -top 0 -aspect 4:3
make m2v_interlaced_altscan_5994.m2v "testsrc=size=176x144:rate=60000/1001" 6 -c:v mpeg2video \
    -g 6 -bf 1 -q:v 5 -flags +ildct+ilme -top 1 -alternate_scan 1

# Coefficient coding and quantisation.
make m2v_altscan_intravlc.m2v "$ts" 6 -c:v mpeg2video -g 6 -bf 1 -q:v 3 -alternate_scan 1 \
    -intra_vlc 1
make m2v_nonlinear_q.m2v "$ts" 6 -c:v mpeg2video -g 6 -bf 1 -non_linear_quant 1 -qmin 1 \
    -qmax 28 -b:v 200k
make m2v_matrices.m2v "mandelbrot=size=176x144:rate=30" 6 -c:v mpeg2video -g 3 -bf 1 -q:v 4 \
    -intra_matrix 8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,34,37,40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,35,38,46,56,69,99 \
    -inter_matrix 16,18,20,22,24,26,28,30,18,20,22,24,26,28,30,32,20,22,24,26,28,30,32,34,22,24,26,28,30,32,34,36,24,26,28,30,32,34,36,38,26,28,30,32,34,36,38,40,28,30,32,34,36,38,40,42,30,32,34,36,38,40,42,44 \
    -chroma_intra_matrix 10,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,20,40
for dc in 8 9 10 11; do
    make "m2v_dc$dc.m2v" "$ts" 4 -c:v mpeg2video -g 2 -bf 0 -q:v 4 -dc "$dc"
done

# 4:2:2
make m2v_422_prog.m2v "$ts" 6 -c:v mpeg2video -pix_fmt yuv422p -g 6 -bf 1 -q:v 6
make m2v_422_interlaced.m2v "mandelbrot=size=176x144:rate=25" 6 -c:v mpeg2video \
    -pix_fmt yuv422p -g 6 -bf 2 -q:v 6 -flags +ildct+ilme -top 0 -intra_vlc 1 -dc 10

# AVI files whose video is MPEG-2 under the codec tags the decoder takes
# from AVI ("QM2V", "PIM2"); ffmpeg writes these tags only with -strict unofficial.
make avi_qm2v_ipb.avi "$ts" 10 -c:v mpeg2video -g 5 -bf 2 -q:v 6 -vtag QM2V -strict unofficial
make avi_pim2_2997.avi "mandelbrot=size=160x96:rate=30000/1001" 8 -c:v mpeg2video -g 4 -bf 1 \
    -q:v 5 -vtag PIM2 -strict unofficial

echo "wrote $(ls "$data" | grep -c 'm[12]v$') streams, $(du -ck "$data"/*.m?v | tail -n 1 | cut -f 1) KiB"
