#!/bin/sh
# Runs one case of tests/blender/addon_tests.py in the real Blender, headless and with its
# factory settings, with a private user folder in a temporary folder of its own, so that the
# add-on is installed from its zip there and nowhere else.
#
#   tests/blender/run_addon_test.sh BLENDER CASE CONVERTER SAMPLEGEN ADDON.zip
set -eu
if [ $# -ne 5 ]; then
    echo "usage: tests/blender/run_addon_test.sh BLENDER CASE CONVERTER SAMPLEGEN ADDON.zip" >&2
    exit 2
fi
blender=$1
case=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/user/scripts" "$work/user/config" "$work/files"
status=0
BLENDER_USER_SCRIPTS=$work/user/scripts BLENDER_USER_CONFIG=$work/user/config \
    QV_WORK=$work/files PYTHONDONTWRITEBYTECODE=1 \
    "$blender" -b --factory-startup --python-exit-code 1 --python "$here/addon_tests.py" \
    -- "$case" "$@" </dev/null || status=$?
exit "$status"
