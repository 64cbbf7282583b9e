# Sourced by the stream test scripts.
#
# lm_need_stream FILE: returns when FILE can be read. A missing stream whose
# folder is there is a failure (the list names a stream that is not there).
# When the whole folder is missing (the conformance streams live outside the
# source tree, in ../shared/conformance), the test fails under CI (CI set
# and not "false") and is skipped otherwise: exit 77, which the ctest
# definitions declare as the skip code.
lm_need_stream() {
    local file=$1 dir
    [ -r "$file" ] && return 0
    dir=$(dirname "$file")
    if [ -d "$dir" ]; then
        echo "FAIL $file: listed but missing from $dir"
        exit 1
    fi
    if [ -n "${CI:-}" ] && [ "${CI}" != false ]; then
        echo "FAIL $dir is missing: CI needs the conformance streams there"
        exit 1
    fi
    echo "note: $dir is missing; $(basename "$file") not checked"
    exit 77
}
