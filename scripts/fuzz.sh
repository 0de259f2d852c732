#!/bin/sh
# Builds the libFuzzer targets with clang in build/fuzz and runs every target for the given number
# of seconds, all at once, each from its seeds and regression inputs (only read: what the fuzzer
# adds goes to a scratch corpus under build/fuzz, out of the repository). Prints executions and
# findings per target and exits non-zero when any target found a crash, a leak, a timeout or an
# out-of-memory.
#
#   scripts/fuzz.sh SECONDS [TARGET...]     targets: 3do mat cmp lab import labdir image webp
#                                            avif facestructure carried draco dracoframes
#                                            (default: all)
#
# QV_FUZZ_BUILD names another build folder, for runs side by side.
set -eu
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [ "$1" -gt 0 ] 2>/dev/null; then
    echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
    exit 2
fi
seconds=$1
shift
targets=${*:-3do mat cmp lab import labdir image webp avif facestructure carried draco dracoframes}

scripts/setup.sh
build=${QV_FUZZ_BUILD:-build/fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_WERROR=ON >/dev/null
fuzzers=""
for t in $targets; do
    fuzzers="$fuzzers fuzz_$t"
done
# shellcheck disable=SC2086
cmake --build "$build" --target $fuzzers

# Leaks count as findings; a slow input is one that takes longer than 10 seconds.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Files a harness writes (the archive walk's output) stay in the build folder, even after a crash.
rm -rf "$build/work/tmp"
mkdir -p "$build/work/tmp"
TMPDIR=$(cd "$build/work/tmp" && pwd)
export TMPDIR

pids=""
for t in $targets; do
    work="$build/work/$t"
    findings="$build/findings/$t"
    mkdir -p "$work/corpus" "$findings"
    rm -f "$findings"/*
    dict=""
    if [ -f "fuzz/$t.dict" ]; then
        dict="-dict=fuzz/$t.dict"
    fi
    seeds="fuzz/corpus/$t"
    regressions=""
    if [ -d "fuzz/regressions/$t" ]; then
        regressions="fuzz/regressions/$t"
    fi
    # New inputs go into the first folder only: the scratch corpus.
    # shellcheck disable=SC2086
    "$build/fuzz/fuzz_$t" "$work/corpus" "$seeds" $regressions $dict \
        -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$findings/" >"$work/log" 2>&1 &
    pids="$pids $!"
done

failed=0
set -- $pids
for t in $targets; do
    pid=$1
    shift
    status=0
    wait "$pid" || status=$?
    log="$build/work/$t/log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    found=$(find "$build/findings/$t" -type f | wc -l)
    printf 'fuzz_%s: %s executions in %s s, %s findings, exit status %s\n' \
        "$t" "${execs:-?}" "$seconds" "$found" "$status"
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        failed=1
        echo "--- fuzz_$t: end of $log"
        tail -n 60 "$log"
        find "$build/findings/$t" -type f | sed 's/^/finding: /'
    fi
done
if [ "$failed" -ne 0 ]; then
    echo "Fuzzing found problems: keep each input under fuzz/regressions/<target>/ once fixed."
    exit 1
fi
