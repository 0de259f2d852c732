#!/bin/sh
# The whole pipeline on the sample data: installs what is missing, builds the programs, makes the
# sample archives, unpacks them with the real extractor in the folder layout it expects, and
# starts the real viewer on a sample model. The converter writes a gallery of the extracted models.
#
# With a display ($DISPLAY set), the viewer's window opens for you; right-click it for the menu
# of models. Without one, the viewer runs on a private Xvfb server, a few catalogue models are
# captured as PNG files in out/screenshots/, and the script ends.
#
# Everything it makes goes into out/ (and the build into build/release/):
#   out/game/DATA000.LAB ... DATA004.LAB   the sample archives
#   out/game/tools/extract/                the extractor's working folder, two levels below them
#   out/viewer/models/                     the extracted files, the viewer's models folder
#   out/gallery/                           the converter's gallery: index.html, a PNG, a .glb and a
#                                          data script per model, three.js in three/
#   out/screenshots/                       the captures made without a display
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF
cmake --build build/release
bin="$root/build/release"

out="$root/out"
rm -rf "$out/game" "$out/viewer" "$out/screenshots" "$out/gallery"

echo "Making the sample archives..."
"$bin/tools/samplegen" "$out/game"

# The extractor looks for the archives two folders above its working folder, writes what it
# extracts into that folder, and waits for Enter at the end.
extract="$out/game/tools/extract"
mkdir -p "$extract"
echo "Running the extractor in $extract..."
(cd "$extract" && printf '\n' | "$bin/extractor/extractor")

mkdir -p "$out/viewer/models"
find "$extract" -maxdepth 1 -type f -exec mv {} "$out/viewer/models/" \;
count=$(find "$out/viewer/models" -type f | wc -l)
if [ "$count" -eq 0 ]; then
    echo "The extractor extracted nothing."
    exit 1
fi
echo "Placed $count extracted files in out/viewer/models/"

# The converter's gallery of everything extracted: a thumbnail and a glTF file per model, and a
# page to open in a browser, which turns each model in a 3D view.
rm -rf "$out/gallery"
if ! "$bin/converter/converter" gallery "$out/viewer/models" "$out/gallery"; then
    echo "The converter could not make the whole gallery."
    exit 1
fi
echo "The gallery of the sample models is in $out/gallery/: open $out/gallery/index.html"

viewer="$bin/viewer/viewer"
cd "$out/viewer"

if [ -n "${DISPLAY:-}" ]; then
    echo "Starting the viewer on ranger_vell.3do; right-click its window for the other models."
    exec "$viewer" ranger_vell.3do vell.cmp
fi

# No display: a private X server, then one viewer per model, each captured after a turn of the
# view ('a' seven times: 35 degrees) and a small tilt (a left-button drag of 40 pixels down).
shots="$out/screenshots"
mkdir -p "$shots"
work=$(mktemp -d)
xvfb_pid=""
viewer_pid=""
cleanup() {
    if [ -n "$viewer_pid" ]; then kill "$viewer_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# -noreset keeps the server as it is between one viewer and the next.
. "$root/scripts/xvfb.sh"
if ! startXvfb "$work" -screen 0 1024x768x24 -noreset; then
    echo "Xvfb did not start:"
    cat "$work/xvfb.log"
    exit 1
fi
DISPLAY=$xvfb_display
export DISPLAY
echo "No display: running the viewer on a private Xvfb server ($DISPLAY)."

failed=0
for pick in "ranger_vell.3do vell.cmp" "strider_heavy.3do heavy.cmp" "rover_hauler.3do hauler.cmp" \
            "drone_hornet.3do hive.cmp" "barge_cloud.3do cloud.cmp" "tower_beacon.3do beacon.cmp" \
            "guard_captain.3do captain.cmp" "skarrow_bull.3do skarrow.cmp"; do
    # shellcheck disable=SC2086
    set -- $pick
    name=${1%.3do}
    # -geometry +0+0: with no window manager to place it, the window would sit at -1,-1, its
    # first row and column off the screen.
    "$viewer" -geometry +0+0 "$1" "$2" >"$work/viewer.log" 2>&1 &
    viewer_pid=$!
    if ! "$bin/tools/snapshot" "$shots/$name.png" a a a a a a a drag:0,40; then
        failed=1
    fi
    kill "$viewer_pid" 2>/dev/null || true
    wait "$viewer_pid" 2>/dev/null || true
    viewer_pid=""
    if [ -s "$work/viewer.log" ]; then
        echo "The viewer said, on $1:"
        cat "$work/viewer.log"
        failed=1
    fi
done

if [ "$failed" -ne 0 ]; then
    echo "Some screenshots could not be made."
    exit 1
fi
echo "Screenshots of the sample models are in $shots/"
