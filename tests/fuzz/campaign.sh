#!/usr/bin/env bash
# A fuzzing campaign over the whole path: six libFuzzer processes for
# SECONDS each (default 3000), sharing one corpus folder per fuzzer in
# build/campaign/ (where new inputs go; the committed seeds only seed it).
# context_fuzz and engine_fuzz run once from the native-fuzz tree (ASan and
# UBSan everywhere) and the rest from native-fuzz-asanonly, whose core layers
# are built without UBSan and run two to three times faster:
#   cmake --preset native-fuzz -B build/native-fuzz-asanonly \
#         -DLM_FUZZ_LAYER_OPTIONS=-fno-sanitize=undefined
#   cmake --build build/native-fuzz-asanonly --target context_fuzz engine_fuzz
#   bash tests/fuzz/campaign.sh [SECONDS]
# Logs (with each process's executions and rate) and any finding land in
# build/campaign/logs and build/campaign/artifacts.
set -u
S=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
C=$S/build/campaign
T=${1:-3000}
mkdir -p "$C/logs" "$C/artifacts" "$C/context" "$C/engine" "$C/bitreader"
flags="-max_len=16384 -close_fd_mask=1 -use_value_profile=0 -dict=$S/tests/fuzz/context_fuzz.dict"
run() { # fuzzer build seed flags seed-folders...
    local name=$1 build=$2 seed=$3 opts=$4
    shift 4
    # shellcheck disable=SC2086
    "$S/build/$build/${name}_fuzz" -seed="$seed" -max_total_time="$T" -print_final_stats=1 \
        -artifact_prefix="$C/artifacts/$name-$seed-" $opts "$C/$name" "$@" \
        >"$C/logs/$name-$build-$seed.log" 2>&1 &
}
run context native-fuzz 11 "$flags" "$S/tests/streams/data" "$S/tests/fuzz/corpus/fields"
run context native-fuzz-asanonly 12 "$flags" "$S/tests/streams/data" "$S/tests/fuzz/corpus/fields"
run context native-fuzz-asanonly 13 "$flags" "$S/tests/streams/data" "$S/tests/fuzz/corpus/fields"
run engine native-fuzz 21 "$flags" "$S/tests/fuzz/corpus/fields"
run engine native-fuzz-asanonly 22 "$flags" "$S/tests/fuzz/corpus/fields"
run bitreader native-fuzz 31 ""
status=0
for job in $(jobs -p); do
    wait "$job" || status=1
done
grep -H 'stat::number_of_executed_units\|stat::average_exec_per_sec' "$C"/logs/*.log
ls "$C/artifacts"
exit $status
