#!/usr/bin/env bash
# Builds every configuration and runs every test:
#   native       host g++, x86-64                 build/native
#   native-asan  the same with ASan and UBSan     build/native-asan
#   win32        mingw-w64 i686, tests under Wine build/win32
#   native-fuzz  clang libFuzzer targets, short runs (only when tests/fuzz has fuzzers)
# Every stage runs even after a failure; the exit status is non-zero when any
# stage failed. Warnings are errors when CI is set (LM_WERROR=ON).
#   LM_PRESETS="native win32"  a subset;  LM_JOBS=4  parallel jobs (default: up to 8)
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

bash scripts/setup.sh || { echo "test.sh: setup failed" >&2; exit 1; }

jobs=${LM_JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8
werror=OFF
[ -n "${CI:-}" ] && [ "${CI}" != false ] && werror=ON

presets=${LM_PRESETS:-}
if [ -z "$presets" ]; then
    presets="native native-asan win32"
    compgen -G "tests/fuzz/*_fuzz.cpp" >/dev/null && presets="$presets native-fuzz"
fi

summary=()
failed=0
stage() { # name command...
    local name=$1 start end status
    shift
    echo
    echo "=== $name"
    start=$(date +%s)
    "$@"
    status=$?
    end=$(date +%s)
    local result=ok
    [ $status = 0 ] || { result="FAILED ($status)"; failed=1; }
    summary+=("$(printf '%-28s %-12s %4ss' "$name" "$result" $((end - start)))")
    return $status
}

for preset in $presets; do
    stage "$preset: configure" cmake --preset "$preset" -DLM_WERROR=$werror || continue
    stage "$preset: build" cmake --build --preset "$preset" --parallel "$jobs" || continue
    stage "$preset: test" ctest --preset "$preset" --parallel "$jobs"
done

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
if [ $failed != 0 ]; then
    echo "test.sh: FAILED"
    exit 1
fi
echo "test.sh: all stages passed"
