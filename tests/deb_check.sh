#!/bin/sh
# Checks the Debian package that scripts/package-deb.sh made: its name, its file list, that its
# dependencies are the names of Debian packages (those this machine holds the programs' shared
# libraries in), and that the programs unpacked from it (dpkg -x) run: "--help" of each ends with
# status 0 and its usage text, the viewer's with no display at all.
#
#   tests/deb_check.sh dist/quorvane-tools_<version>_amd64.deb
set -eu
cd "$(dirname "$0")/.."
if [ $# -ne 1 ]; then
    echo "usage: tests/deb_check.sh PACKAGE.deb" >&2
    exit 2
fi
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "package check: $*"
    exit 1
}

version=$(sed -n 's/^project(quorvane_model_tools VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ "$(basename "$deb")" = "quorvane-tools_${version}_amd64.deb" ] ||
    fail "$deb is not named quorvane-tools_${version}_amd64.deb"
[ "$(dpkg-deb -f "$deb" Package)" = quorvane-tools ] || fail "the package is not quorvane-tools"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"

# The files: the programs in /usr/bin; the README, every page of docs/ and every picture the
# README or a page shows (as they name them: docs/NAME.png from the README, NAME.png from a page)
# and the license in /usr/share/doc/quorvane-tools. The converter is there once its sources are,
# with its Draco decoder converter-draco beside it.
programs="extractor viewer"
if [ -d converter ]; then
    programs="$programs converter converter-draco"
fi
{
    for p in $programs; do
        echo "./usr/bin/$p"
    done
    echo ./usr/share/doc/quorvane-tools/LICENSE
    echo ./usr/share/doc/quorvane-tools/README.md
    sed -n 's/^.*](\(docs\/[^)]*\.png\)).*$/.\/usr\/share\/doc\/quorvane-tools\/\1/p' README.md
    for page in docs/*.md; do
        echo "./usr/share/doc/quorvane-tools/$page"
        sed -n 's/^.*](\([^)/:]*\.png\)).*$/.\/usr\/share\/doc\/quorvane-tools\/docs\/\1/p' "$page"
    done
    echo ./usr/share/quorvane-tools/quorvane-blender-addon.zip
} | sort -u >"$work/expected"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/files"
diff "$work/expected" "$work/files" >"$work/diff" ||
    { cat "$work/diff"; fail "the package's files are not the expected ones (< expected, > found)"; }

# Dependencies: each a Debian package, among them those of GLUT, GL, GLU and the C++ library,
# the WebP and AVIF decoders of the import, and three.js, which the gallery copies beside its page.
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | sed '/^$/d' >"$work/depends"
for name in libc6 libstdc++6 libglut3.12 libglu1-mesa libwebp7 libavif15 libjs-three libdraco7; do
    grep -qx "$name" "$work/depends" || fail "Depends lacks $name: $depends"
done
grep -qx 'libgl1\|libopengl0' "$work/depends" || fail "Depends names no GL library: $depends"
while read -r name; do
    dpkg-query -W "$name" >/dev/null 2>&1 || apt-cache show "$name" >/dev/null 2>&1 ||
        fail "Depends names $name, which is no Debian package known here"
done <"$work/depends"

# The unpacked programs run, with only the system's libraries.
dpkg -x "$deb" "$work/root"
for p in $programs; do
    if ldd "$work/root/usr/bin/$p" | grep -q 'not found'; then
        ldd "$work/root/usr/bin/$p"
        fail "$p needs a library that is not installed"
    fi
    status=0
    env -u DISPLAY "$work/root/usr/bin/$p" --help >"$work/out" 2>"$work/err" </dev/null || status=$?
    [ "$status" -eq 0 ] || { cat "$work/out" "$work/err"; fail "$p --help ended with status $status"; }
    head -n 1 "$work/out" "$work/err" | grep -qi "usage: $p" ||
        { cat "$work/out" "$work/err"; fail "$p --help printed no usage line"; }
done
cmp -s README.md "$work/root/usr/share/doc/quorvane-tools/README.md" || fail "the package's README is not README.md"
for page in docs/*.md; do
    cmp -s "$page" "$work/root/usr/share/doc/quorvane-tools/$page" || fail "the package's $page is not $page"
done
cmp -s LICENSE "$work/root/usr/share/doc/quorvane-tools/LICENSE" || fail "the package's LICENSE is not LICENSE"
scripts/package-blender-addon.sh "$work/addon.zip" >/dev/null
cmp -s "$work/addon.zip" "$work/root/usr/share/quorvane-tools/quorvane-blender-addon.zip" ||
    fail "the package's Blender add-on is not the one packed from blender/"

# The unpacked converter finds its Draco decoder beside itself and runs it: a .glb whose one
# primitive holds a stream that is no Draco stream is refused with libdraco's reason.
python3 - "$work/draco.glb" <<'PY'
import json, struct, sys
stream = b"DRACO\x02\x02\x01\x00\x00\x00" + bytes(range(40, 61))
stream += b"\0" * (-len(stream) % 4)
doc = {"asset": {"version": "2.0"}, "extensionsRequired": ["KHR_draco_mesh_compression"],
       "extensionsUsed": ["KHR_draco_mesh_compression"], "buffers": [{"byteLength": len(stream)}],
       "bufferViews": [{"buffer": 0, "byteLength": len(stream)}],
       "accessors": [{"componentType": 5126, "count": 3, "type": "VEC3"}],
       "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "extensions": {
           "KHR_draco_mesh_compression": {"bufferView": 0, "attributes": {"POSITION": 0}}}}]}],
       "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0}
text = json.dumps(doc).encode()
text += b" " * (-len(text) % 4)
body = struct.pack("<I", len(text)) + b"JSON" + text + struct.pack("<I", len(stream)) + b"BIN\0" + stream
open(sys.argv[1], "wb").write(b"glTF" + struct.pack("<II", 2, 12 + len(body)) + body)
PY
status=0
"$work/root/usr/bin/converter" import "$work/draco.glb" "$work/draco" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] && grep -q "mesh 0 primitive 0: the Draco stream in buffer view 0 (32 bytes) is damaged: libdraco" "$work/err" ||
    { cat "$work/err"; fail "the unpacked converter did not run its Draco decoder (status $status)"; }

echo "package check: $(basename "$deb"): $(wc -l <"$work/files") files, depends on $depends; $programs --help ran from the unpacked package"
