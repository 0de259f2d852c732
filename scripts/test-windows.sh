#!/bin/sh
# Builds the Windows programs (scripts/build-windows.sh) and runs the tests of the real programs
# against them under wine: the extractor's, the viewer's and the converter's end-to-end tests.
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
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
if [ "$#" -gt 0 ]; then
    linux=$1
else
    linux=build/winehost
    cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON
    cmake --build "$linux" -j "$jobs"
fi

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
    DISPLAY=":$number" "$wine" wineboot </dev/null >>"$log" 2>&1
    echo "wine started in $(elapsed "$start") s (configuration in $WINEPREFIX already made)"
else
    DISPLAY=":$number" "$wine" wineboot --init </dev/null >>"$log" 2>&1
    echo "wine's first start (making its configuration in $WINEPREFIX): $(elapsed "$start") s"
fi

start=$(seconds)
status=0
export QV_WINDOWS_BUILD="$root/build/windows" QV_WINE="$wine"
# The tests labelled "program" run the real programs through the switch that starts the .exe
# files under wine (see tests/CMakeLists.txt). The converter's every-prefix tests are not among
# them: they start converter.exe some thousand times, and under wine a start now and then ends
# with status 1 and no output at all, which the same tests never show on Linux.
ctest --test-dir "$linux" --output-on-failure -j 4 -L '^program$' || status=$?
# All wine programs share one desktop with one active window, and only the active window gets
# keys: the tests labelled "program-window" run one after the other.
ctest --test-dir "$linux" --output-on-failure -j 1 -L '^program-window$' || status=$?
echo "The tests of the Windows programs under wine took $(elapsed "$start") s"
exit "$status"
