#!/bin/sh
# Opens the add-on's dialogs in the real Blender's window on a private X server
# (tests/blender/dialog_tests.py) with a private user folder, and checks what they showed:
# each opened on the file it offers and drew its fields without a Python error; the export
# dialog of an imported model offers its file and its colormap.
#
#   tests/blender/run_dialog_test.sh BLENDER CONVERTER SAMPLEGEN ADDON.zip
set -eu
if [ $# -ne 4 ]; then
    echo "usage: tests/blender/run_dialog_test.sh BLENDER CONVERTER SAMPLEGEN ADDON.zip" >&2
    exit 2
fi
blender=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb_pid=
trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/user/scripts" "$work/user/config" "$work/run"
: >"$work/blender.log"
fail() {
    cat "$work/blender.log"
    echo "dialog test: $*"
    exit 1
}
# Not xvfb-run -a: it can pick a display number that another test's server takes in the
# meantime, and Blender then meets that server's access control.
. "$here/../../scripts/xvfb.sh"
if ! startXvfb "$work" -screen 0 1280x900x24; then
    cat "$work/xvfb.log"
    fail "Xvfb did not start"
fi
status=0
DISPLAY=$xvfb_display BLENDER_USER_SCRIPTS=$work/user/scripts \
    BLENDER_USER_CONFIG=$work/user/config PYTHONDONTWRITEBYTECODE=1 timeout 240 \
    "$blender" --factory-startup --python "$here/dialog_tests.py" -- "$@" "$work/run/result.json" \
    >"$work/blender.log" 2>&1 </dev/null || status=$?
[ "$status" -eq 0 ] || fail "Blender ended with status $status"
! grep -q Traceback "$work/blender.log" || fail "a Python error (above)"
[ -s "$work/run/result.json" ] || fail "no results"
python3 - "$work/run" <<'PYTHON' || fail "the dialogs did not show what they should"
import json
import os
import sys

run = sys.argv[1]
files = os.path.join(run, "files")
with open(os.path.join(run, "result.json")) as f:
    results = json.load(f)
expected = {
    "import": {"opened": True, "drawn": True, "directory": files, "filename": "ranger_vell.3do"},
    "archive": {"opened": True, "drawn": True, "directory": os.path.join(run, "game"), "filename": "DATA000.LAB"},
    "export": {"opened": True, "drawn": True, "directory": files, "filename": "ranger_vell.3do",
               "colormap_mode": "EXISTING", "colormap_path": os.path.join(files, "vell.cmp"),
               "scope": "SELECTED"},
}
ok = True
for name, want in expected.items():
    got = results.get(name, {})
    for key, value in want.items():
        if got.get(key) != value:
            print("%s dialog: %s is %r, not %r" % (name, key, got.get(key), value))
            ok = False
sys.exit(0 if ok else 1)
PYTHON
echo "dialog test: the import, archive and export dialogs opened, drew and closed"
