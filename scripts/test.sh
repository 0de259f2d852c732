#!/bin/sh
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole test suite, fuzzes every reader for a minute, builds the Debian package and
# checks it, follows the guide (docs/guide.md) with the packaged programs, and cross-builds the
# Windows programs and runs their tests under wine. Tests that need a display
# start their own Xvfb. Every part runs even when an earlier one failed; the run ends with one
# summary line, such as
#
#   tests: 180 passed, 0 failed; fuzz: 4 targets, 0 findings; package: checked; guide: followed;
#   windows: 60 passed, 0 failed under wine, 0 failed starts retried
#
# and a non-zero exit status when any part failed. QV_JOBS sets the number of tests run at once
# (default: one per processor).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${QV_JOBS:-$(nproc)}
logs=build/logs
mkdir -p "$logs"

summary=""
failed=0
# addPart TEXT STATUS: TEXT becomes one part of the summary line; a non-zero STATUS fails the run.
addPart() {
    summary="${summary:+$summary; }$1"
    if [ "$2" -ne 0 ]; then
        failed=1
    fi
}
# runLogged NAME COMMAND...: runs the command with its output shown and kept in $logs/NAME.log;
# returns its exit status, or 1 when the status could not be kept (a full disk, for one).
runLogged() {
    name=$1
    shift
    {
        code=0
        "$@" 2>&1 || code=$?
        echo "$code" >"$logs/$name.status"
    } | tee "$logs/$name.log"
    code=$(cat "$logs/$name.status" 2>/dev/null || true)
    case "$code" in
    '' | *[!0-9]*) return 1 ;;
    esac
    return "$code"
}

# The test suite: passed and failed counts from CTest's closing line.
status=0
runLogged build sh -c 'cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_SANITIZE=ON -DQV_WERROR=ON && cmake --build build/test' || status=$?
if [ "$status" -ne 0 ]; then
    addPart "tests: the build failed" 1
else
    runLogged ctest ctest --test-dir build/test --output-on-failure -j "$jobs" || status=$?
    counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests* failed out of \([0-9]*\)$/\1 \2/p' \
        "$logs/ctest.log" | tail -n 1)
    # CTest counts a skipped test (one whose condition does not hold yet) among the passed;
    # its list of the tests that did not run names them.
    skipped=$(grep -c '^[[:space:]]*[0-9]* - .* (Skipped)$' "$logs/ctest.log" || true)
    if [ -n "$counts" ]; then
        set -- $counts
        if [ "$skipped" -gt 0 ]; then
            addPart "tests: $(($2 - $1 - skipped)) passed, $1 failed, $skipped skipped" "$status"
        else
            addPart "tests: $(($2 - $1)) passed, $1 failed" "$status"
        fi
    else
        addPart "tests: no result (ctest ended with status $status)" 1
    fi
fi

# A minute of fuzzing per reader (the targets run side by side), so that a loss of robustness
# turns the run red: targets and findings from the fuzz script's line per target.
status=0
runLogged fuzz scripts/fuzz.sh 60 || status=$?
targets=$(grep -c '^fuzz_[a-z0-9]*: .* executions in ' "$logs/fuzz.log" || true)
findings=$(sed -n 's/^fuzz_[a-z0-9]*: .* executions in .*, \([0-9]*\) findings, exit status .*$/\1/p' \
    "$logs/fuzz.log" | awk '{ n += $1 } END { print n + 0 }')
if [ "$targets" -eq 0 ]; then
    addPart "fuzz: no target ran (status $status)" 1
else
    addPart "fuzz: $targets targets, $findings findings" "$status"
fi

# The Debian package: made, its files and dependencies checked, its programs run.
status=0
runLogged package sh -c 'scripts/package-deb.sh && tests/deb_check.sh "$(ls dist/quorvane-tools_*.deb)"' ||
    status=$?
addPart "package: $([ "$status" -eq 0 ] && echo checked || echo failed)" "$status"

# The guide for your own game files (docs/guide.md), followed word for word with the package.
status=0
runLogged guide tests/guide_walkthrough.sh build/package || status=$?
addPart "guide: $([ "$status" -eq 0 ] && echo followed || echo failed)" "$status"

# The Windows programs, cross-built and run under wine by the tests of the real programs: passed,
# failed and skipped counts from the CTest lines of that run, and how many of wine's failed
# starts the test runner made again.
status=0
runLogged windows scripts/test-windows.sh build/test || status=$?
counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests* failed out of \([0-9]*\)$/\1 \2/p' \
    "$logs/windows.log" | awk '{ f += $1; n += $2 } END { if (NR) print f, n }')
skipped=$(grep -c '^[[:space:]]*[0-9]* - .* (Skipped)$' "$logs/windows.log" || true)
retried=$(sed -n "s/^.*wine's failed starts retried: \([0-9]*\)$/\1/p" "$logs/windows.log" | tail -n 1)
if [ -n "$counts" ]; then
    set -- $counts
    part="windows: $(($2 - $1 - skipped)) passed, $1 failed"
    [ "$skipped" -gt 0 ] && part="$part, $skipped skipped"
    addPart "$part under wine, ${retried:-no} failed starts retried" "$status"
else
    addPart "windows: no result (status $status)" 1
fi

echo
echo "$summary"
exit "$failed"
