#!/bin/sh
# Builds the Windows programs (scripts/build-windows.sh) and runs the tests of the real programs
# against them under wine: the extractor's, the viewer's and the converter's for every command.
# They are the Linux build's own test programs, started with QV_WINDOWS_BUILD naming the Windows
# build, so that they run the .exe files through wine instead of the Linux programs; the
# viewer's run on the private Xvfb servers the tests start.
#
#   scripts/test-windows.sh [LINUX-BUILD-FOLDER]
#
# Without a folder the Linux test programs are built in build/winehost first; scripts/test.sh
# passes its own build/test. Wine keeps its configuration in build/wine/prefix.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/build-windows.sh
scripts/setup.sh
# The tests' stand-in for the converter's Draco decoder (tests/support/dracoprobe.cpp), for
# Windows: the tests put it beside a copy of converter.exe.
mkdir -p build/windows/tests
x86_64-w64-mingw32-g++-posix -std=c++17 -O1 -static -Wall -Wextra -Werror -Igltf -Iformats/common \
    tests/support/dracoprobe.cpp gltf/dracoframes.cpp -o build/windows/tests/dracoprobe.exe
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
if [ "$#" -gt 0 ]; then
    linux=$1
else
    linux=build/winehost
    cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON
    cmake --build "$linux" -j "$jobs"
fi

# Wine turns Windows file names into the host's by the host's locale: in the C locale (a fresh
# machine's, with no LANG set) it cannot create a file whose name goes beyond ASCII, which
# Windows can. The run has a UTF-8 locale of its own, which glibc always has.
LC_ALL=C.UTF-8
export LC_ALL
# No wine messages on standard error, no dialogs offering to install .NET or a browser engine.
WINEPREFIX="$root/build/wine/prefix"
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
mkdir -p "$root/build/wine"
log="$root/build/wine/wine.log"

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.1f", b - a }'; }

# Debian's wine has no preloader, the small loader that keeps the fixed addresses a Windows
# process needs free before the system's loader places anything; with the addresses of
# libraries chosen at random at each start, one now and then lands on such an address and wine
# ends the process with status 1 before the program runs, writing nothing (its log, when asked
# for, says "failed to map the shared user data"). A trivial mingw program fails the same way,
# about once in two thousand starts, four at a time. Started with the randomisation off
# (setarch -R, inherited by every process it starts), wine meets the same layout at every
# start: no failure in twenty thousand. Where the system refuses that, the run goes on without.
# The test runner starts again, and logs in QV_WINE_RETRIES, any start under wine that still
# ends with status 1 and writes nothing, which none of the programs ever does.
fixedLayout=""
if setarch "$(uname -m)" -R true 2>/dev/null; then
    fixedLayout="setarch $(uname -m) -R"
else
    echo "The address randomisation cannot be turned off here; wine's rare failed starts are retried."
fi

# One wine server for the whole run, with wine's own services and its desktop process started
# before any test: they live on after the program that started them and keep its standard
# streams, so a test's pipes must never be the first to start them. The desktop process fixes
# the screen size every wine program sees, and needs an X display for that: a private Xvfb of
# the size the tests' own servers have, for as long as the run lasts. The programs' windows show
# on the tests' own servers.
first=yes
[ -f "$WINEPREFIX/system.reg" ] && first=no
mkdir -p "$WINEPREFIX"
fifo="$root/build/wine/display"
rm -f "$fifo"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$fifo" </dev/null \
    >>"$log" 2>&1 &
xvfb=$!
read -r number <"$fifo"
rm -f "$fifo"
cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
"$wineserver" -p </dev/null >>"$log" 2>&1
start=$(seconds)
if [ "$first" = no ]; then
    DISPLAY=":$number" $fixedLayout "$wine" wineboot </dev/null >>"$log" 2>&1
    echo "wine started in $(elapsed "$start") s (configuration in $WINEPREFIX already made)"
else
    DISPLAY=":$number" $fixedLayout "$wine" wineboot --init </dev/null >>"$log" 2>&1
    echo "wine's first start (making its configuration in $WINEPREFIX): $(elapsed "$start") s"
fi

start=$(seconds)
status=0
export QV_WINDOWS_BUILD="$root/build/windows" QV_WINE="$wine"
QV_WINE_RETRIES="$root/build/wine/retries.log"
export QV_WINE_RETRIES
rm -f "$QV_WINE_RETRIES"
# The tests labelled "program" run the real programs through the switch that starts the .exe
# files under wine (see tests/CMakeLists.txt): the extractor's, and the converter's for every
# command with its every-prefix tests.
$fixedLayout ctest --test-dir "$linux" --output-on-failure -j 4 -L '^program$' || status=$?
# All wine programs share one desktop with one active window, and only the active window gets
# keys: the tests labelled "program-window" run one after the other.
$fixedLayout ctest --test-dir "$linux" --output-on-failure -j 1 -L '^program-window$' || status=$?
retries=0
[ -f "$QV_WINE_RETRIES" ] && retries=$(wc -l <"$QV_WINE_RETRIES")
echo "The tests of the Windows programs under wine took $(elapsed "$start") s;" \
    "wine's failed starts retried: $retries"
[ "$retries" -gt 0 ] && cat "$QV_WINE_RETRIES"
exit "$status"
