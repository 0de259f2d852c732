#!/bin/sh
# Packs the Blender add-on in blender/quorvane_models into a zip that Blender's add-on Install
# button takes: the package folder with its Python files, nothing else, with fixed dates and
# in name order, so the same sources give the same bytes. Writes dist/quorvane-blender-addon.zip,
# or the path given; prints the path. With programs as well (the Windows zip's converter.exe and
# the Draco decoder converter-draco.exe it starts from its own folder), the add-on carries them
# in its own folder, where it looks for a converter first when none is set in its preferences.
#
#   scripts/package-blender-addon.sh [OUT.zip [PROGRAM...]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/dist/quorvane-blender-addon.zip}
if [ "$#" -gt 0 ]; then shift; fi
mkdir -p "$(dirname "$out")"
python3 - "$root/blender/quorvane_models" "$out" "$@" <<'PYTHON'
import os
import sys
import zipfile

source, out, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
names = sorted(n for n in os.listdir(source) if n.endswith(".py"))
if "__init__.py" not in names:
    sys.exit("package-blender-addon: %s holds no __init__.py" % source)
temporary = out + ".tmp"
with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as archive:
    for name in names:
        entry = zipfile.ZipInfo("quorvane_models/" + name, date_time=(1980, 1, 1, 0, 0, 0))
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.external_attr = 0o644 << 16
        with open(os.path.join(source, name), "rb") as f:
            archive.writestr(entry, f.read())
    for program in programs:
        entry = zipfile.ZipInfo("quorvane_models/" + os.path.basename(program),
                                date_time=(1980, 1, 1, 0, 0, 0))
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.external_attr = 0o755 << 16
        with open(program, "rb") as f:
            archive.writestr(entry, f.read())
os.replace(temporary, out)
PYTHON
echo "$out"
