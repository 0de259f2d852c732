#!/bin/sh
# Makes the pictures of docs/blender.md, with the add-on installed from its zip into a private
# user folder and Blender on a private X server: docs/blender-addon-dialog.png, its
# import dialog open on the sample data's ranger_vell, docs/blender-addon-archive-dialog.png, its
# archive import dialog set to take every model of DATA000.LAB, and docs/blender-addon.png, that
# model imported through the add-on and drawn by Blender's Workbench engine.
#
#   scripts/blender-addon-screenshot.sh [BUILD_DIR]     (default build/release, built if need be)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
scripts/setup.sh
if [ ! -x "$build/converter/converter" ] || [ ! -x "$build/tools/samplegen" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
    cmake --build "$build"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/samplegen" "$work/game" "$work/models" >/dev/null
scripts/package-blender-addon.sh "$work/addon.zip" >/dev/null
mkdir -p "$work/user/scripts" "$work/user/config" docs
BLENDER_USER_SCRIPTS=$work/user/scripts BLENDER_USER_CONFIG=$work/user/config \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    blender -b --factory-startup --python-exit-code 1 --python blender/screenshot.py -- \
    "$work/addon.zip" "$PWD/$build/converter/converter" "$work/models/ranger_vell.3do" \
    "$work/shot.png" >"$work/blender.log" 2>&1 || { cat "$work/blender.log"; exit 1; }
BLENDER_USER_SCRIPTS=$work/user/scripts BLENDER_USER_CONFIG=$work/user/config \
    xvfb-run -a -s "-screen 0 1104x625x24" \
    blender --factory-startup --python blender/dialog_screenshot.py -- \
    "$work/addon.zip" "$PWD/$build/converter/converter" "$work/models/ranger_vell.3do" \
    "$work/dialog.png" >"$work/blender.log" 2>&1 </dev/null || true
if [ ! -s "$work/dialog.png" ] || grep -q Traceback "$work/blender.log"; then
    cat "$work/blender.log"
    exit 1
fi
BLENDER_USER_SCRIPTS=$work/user/scripts BLENDER_USER_CONFIG=$work/user/config \
    xvfb-run -a -s "-screen 0 1104x625x24" \
    blender --factory-startup --python blender/dialog_screenshot.py -- \
    "$work/addon.zip" "$PWD/$build/converter/converter" "$work/game/DATA000.LAB" \
    "$work/archive-dialog.png" >"$work/blender.log" 2>&1 </dev/null || true
if [ ! -s "$work/archive-dialog.png" ] || grep -q Traceback "$work/blender.log"; then
    cat "$work/blender.log"
    exit 1
fi
cp "$work/shot.png" docs/blender-addon.png
cp "$work/dialog.png" docs/blender-addon-dialog.png
cp "$work/archive-dialog.png" docs/blender-addon-archive-dialog.png
echo docs/blender-addon.png docs/blender-addon-dialog.png docs/blender-addon-archive-dialog.png
