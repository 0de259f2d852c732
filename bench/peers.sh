#!/bin/sh
# Times the converter's commands beside the tools a user would pick instead, on the same inputs in
# the same interleaved rounds, median of the rounds, each as a whole process:
#   converter gltf (the grid .3do to .glb)    gltfpack and glTF-Transform copy of that .glb
#   converter import (of that .glb)           assimp export of it to .obj, gltfpack
#   converter import of a plain .glb          converter import of our own .glb: the same model;
#     (the same .glb without extras: what       assimp export of the plain .glb to .obj
#     every other tool writes)
#   converter info                            reading the model; assimp info of our .glb
#   converter render (600 x 600)              f3d's offscreen render of the .glb (600 x 600)
#   converter render --fit (256 x 256)        f3d's picture of 256 x 256, as its thumbnailer draws
# and the growth of every converter command that works on a model from 10k to 1M faces (k: time
# grows as faces^k; 1 is linear), the text forms (info --json, gltf to .gltf) included. Grids of bench/make_grid, in a folder of /dev/shm when there is one. A peer that is
# not installed is left out (glTF-Transform is installed with npm from bench/gltf-transform into
# build/gltf-transform when npm is there); a peer that fails on an input gives no row.
#
# bench/peers.sh [--rows] BUILD_FOLDER [runs] [TOOLS_FOLDER]
#   BUILD_FOLDER holds converter/converter; TOOLS_FOLDER (by default the same) bench/make_grid,
#   bench/io_bound and bench/strip_extras.
#   --rows: tab-separated rows for scripts/bench.sh instead of readable lines.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
# Drawing needs a display: the script starts itself again under Xvfb when there is none, before
# it makes its folder.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null && [ -z "${QV_PEERS_XVFB:-}" ]; then
    QV_PEERS_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
# The files live in memory where the system has a folder for that.
bench_in_memory=yes
. bench/common.sh
build=$(realpath "$1")
runs=${2:-5}
tools=$(realpath "${3:-$1}")
converter=$build/converter/converter

# glTF-Transform: the version of bench/gltf-transform, installed with npm ci into
# build/gltf-transform, so that every package is checked against the lock file's hashes, and
# with no install scripts run; installed again when the lock file has changed.
transform=
peer=$root/build/gltf-transform
if command -v npm >/dev/null &&
    { ! cmp -s bench/gltf-transform/package-lock.json "$peer/package-lock.json" ||
        ! [ -x "$peer/node_modules/.bin/gltf-transform" ]; }; then
    rm -rf "$peer"
    mkdir -p "$peer"
    cp bench/gltf-transform/package.json bench/gltf-transform/package-lock.json "$peer/"
    (cd "$peer" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null 2>&1) || rm -rf "$peer"
fi
if [ -x "$peer/node_modules/.bin/gltf-transform" ]; then
    transform=$peer/node_modules/.bin/gltf-transform
fi
have() { command -v "$1" >/dev/null; }

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

sizes="10000 100000 1000000"
for n in $sizes; do
    "$tools/bench/make_grid" "$tmp" "$n"
    "$converter" gltf "$tmp/grid$n.3do" "$tmp/ramp.cmp" "$tmp/own$n.glb" >/dev/null
    "$tools/bench/strip_extras" "$tmp/own$n.glb" "$tmp/plain$n.glb"
done

i=0
while [ "$i" -lt "$runs" ]; do
    for n in $sizes; do
        m=$tmp/grid$n.3do
        own=$tmp/own$n.glb
        plain=$tmp/plain$n.glb
        timed "read$n" "$tools/bench/io_bound" "$tmp/io.out" 0 "$m"
        timed "info$n" "$converter" info "$m"
        timed "infojson$n" "$converter" info --json "$m"
        timed "gltf$n" "$converter" gltf "$m" "$tmp/ramp.cmp" "$tmp/out.glb"
        timed "gltftext$n" "$converter" gltf "$m" "$tmp/ramp.cmp" "$tmp/out.gltf"
        rm -rf "$tmp/imported"
        timed "import$n" "$converter" import "$own" "$tmp/imported"
        rm -rf "$tmp/imported"
        timed "importplain$n" "$converter" import "$plain" "$tmp/imported"
        timed "render$n" "$converter" render "$m" "$tmp/ramp.cmp" "$tmp/out.png"
        timed "thumb$n" "$converter" render --fit --size 256x256 "$m" "$tmp/ramp.cmp" "$tmp/out.png"
        if have gltfpack; then
            timed "gltfpack$n" gltfpack -noq -i "$own" -o "$tmp/packed.glb"
        fi
        if [ -n "$transform" ]; then
            timed "transform$n" "$transform" copy "$own" "$tmp/copied.glb"
        fi
        if have assimp; then
            timed "assimpinfo$n" assimp info "$own"
            timed "assimpexport$n" assimp export "$own" "$tmp/exported.obj"
            timed "assimpexportplain$n" assimp export "$plain" "$tmp/exported.obj"
        fi
        if have f3d; then
            timed "f3d$n" f3d --resolution 600,600 --output "$tmp/f3d.png" "$own"
            timed "f3dthumb$n" f3d --resolution 256,256 --output "$tmp/f3d.png" "$own"
        fi
    done
    i=$((i + 1))
done

med() { if [ -s "$tmp/$1.times" ]; then median <"$tmp/$1.times"; else echo 0; fi; }
# row <path> <size> <ours> <reference> <reference label> <op> <target>: no row when either
# side has no time.
row() {
    [ "$3" = 0 ] || [ "$4" = 0 ] && return 0
    if [ "$rows" = yes ]; then
        printf '%s\t%s\t%s\tms\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$5" "$4" "$6" "$7"
    else
        printf '%-44s %-22s %9s ms  %-28s %9s ms  ratio %s\n' "$1" "$2" "$3" "$5" "$4" \
            "$(echo "$3 $4" | awk '{ printf "%.2f", $1 / $2 }')"
    fi
}
for n in $sizes; do
    size="$n faces"
    # Targets are set at 1M faces, where the work outweighs starting a process.
    big=no
    [ "$n" = 1000000 ] && big=yes
    t() { if [ "$big" = yes ]; then echo "$1"; else echo -; fi; }
    row "converter gltf" "$size" "$(med "gltf$n")" "$(med "gltfpack$n")" "gltfpack -noq of the .glb" "$(t '<=')" "$(t 1.0)"
    row "converter gltf" "$size" "$(med "gltf$n")" "$(med "transform$n")" "glTF-Transform copy" - -
    row "converter import of our .glb" "$size" "$(med "import$n")" "$(med "assimpexport$n")" "assimp export to .obj" "$(t '<=')" "$(t 0.5)"
    row "converter import of our .glb" "$size" "$(med "import$n")" "$(med "gltfpack$n")" "gltfpack -noq of the .glb" - -
    row "converter import of a plain .glb" "$size" "$(med "importplain$n")" "$(med "import$n")" "import of our .glb" "$(t '<=')" "$(t 1.5)"
    row "converter import of a plain .glb" "$size" "$(med "importplain$n")" "$(med "assimpexportplain$n")" "assimp export of it to .obj" - -
    row "converter info" "$size" "$(med "info$n")" "$(med "read$n")" "reading the model" - -
    row "converter info" "$size" "$(med "info$n")" "$(med "assimpinfo$n")" "assimp info of our .glb" - -
    row "converter info --json" "$size" "$(med "infojson$n")" "$(med "read$n")" "reading the model" - -
    row "converter gltf to .gltf" "$size" "$(med "gltftext$n")" "$(med "gltf$n")" "converter gltf to .glb" - -
    row "converter render, 600 x 600" "$size" "$(med "render$n")" "$(med "f3d$n")" "f3d --output, 600 x 600" - -
    row "converter render --fit, 256 x 256" "$size" "$(med "thumb$n")" "$(med "f3dthumb$n")" "f3d --output, 256 x 256" - -
done
# Growth from 10k to 1M faces: k with time(1M) / time(10k) = 100^k, beside the same for reading.
growth() { echo "$1 $2" | awk '{ if ($1 > 0 && $2 > 0) printf "%.2f", log($2 / $1) / log(100); else print 0 }'; }
readK=$(growth "$(med read10000)" "$(med read1000000)")
for c in info infojson gltf gltftext import importplain render thumb; do
    case $c in
    info) label="converter info" ;;
    infojson) label="converter info --json" ;;
    gltf) label="converter gltf" ;;
    gltftext) label="converter gltf to .gltf" ;;
    import) label="converter import of our .glb" ;;
    importplain) label="converter import of a plain .glb" ;;
    render) label="converter render, 600 x 600" ;;
    thumb) label="converter render --fit, 256 x 256" ;;
    esac
    k=$(growth "$(med "${c}10000")" "$(med "${c}1000000")")
    if [ "$rows" = yes ]; then
        # Against linear growth (k = 1), so that the ratio is k; reading the model is beside it.
        target=-
        [ "$c" = importplain ] && target=1.1
        printf 'growth, 10k to 1M faces: %s\t%s to %s ms (reading: k = %s)\t%s\tk\tlinear\t1\t%s\t%s\n' \
            "$label" "$(med "${c}10000")" "$(med "${c}1000000")" "$readK" "$k" \
            "$([ "$target" = - ] && echo - || echo '<=')" "$target"
    else
        printf 'growth of %-36s k = %s (%s ms at 10k, %s ms at 100k, %s ms at 1M); reading k = %s\n' \
            "$label" "$k" "$(med "${c}10000")" "$(med "${c}100000")" "$(med "${c}1000000")" "$readK"
    fi
done
