#!/bin/sh
# Times "converter import" beside "assimp info" (Debian's assimp-utils: it reads the whole glTF
# and prints what it holds) on the same .glb files, in interleaved rounds, best of the rounds,
# each as a whole process: the three largest models of the sample catalogue exported by
# "converter gltf", and the grid of 1,000,000 faces of make_grid exported the same way, also
# without the extras the import carries back (bench/strip_extras: as other tools write it). The
# files are in a folder of /dev/shm when there is one (memory). An import that is refused shows
# its line (and 0 in the rows, which scripts/bench.sh shows as refused).
#
# bench/import_vs_assimp.sh [--rows] BUILD_FOLDER [runs] [TOOLS_FOLDER]
#   BUILD_FOLDER holds converter/converter and tools/samplegen; TOOLS_FOLDER (by default the same)
#   holds bench/make_grid and bench/strip_extras.
#   --rows: print tab-separated rows for scripts/bench.sh instead of readable lines.
set -eu
cd "$(dirname "$0")/.."
# The files live in memory where the system has a folder for that.
bench_in_memory=yes
. bench/common.sh
build=$(realpath "$1")
runs=${2:-5}
tools=$(realpath "${3:-$1}")
converter=$build/converter/converter
assimp=$(command -v assimp || true)
if [ -z "$assimp" ]; then
    echo "bench/import_vs_assimp.sh: assimp is not installed (scripts/setup.sh installs it)" >&2
    exit 1
fi

# The sample models by the size of their 3DO files, the three largest with their colormaps.
"$build/tools/samplegen" "$tmp/game" "$tmp/models" >/dev/null
sed -n 's/^ *{"\([^"]*\.3do\)", "\([^"]*\.cmp\)"},*$/\1 \2/p' viewer/catalogue.h | sort -u >"$tmp/rows"
while read -r model cmp; do
    [ -f "$tmp/models/$model" ] && echo "$(stat -c %s "$tmp/models/$model") $model $cmp"
done <"$tmp/rows" | sort -k2,2 -u | sort -rn | head -n 3 >"$tmp/largest"
: >"$tmp/files"
while read -r bytes model cmp; do
    "$converter" gltf "$tmp/models/$model" "$tmp/models/$cmp" "$tmp/${model%.3do}.glb" >/dev/null
    echo "${model%.3do}.glb" >>"$tmp/files"
done <"$tmp/largest"
faces=1000000
"$tools/bench/make_grid" "$tmp" "$faces"
"$converter" gltf "$tmp/grid$faces.3do" "$tmp/ramp.cmp" "$tmp/grid$faces.glb" >/dev/null
echo "grid$faces.glb" >>"$tmp/files"
"$tools/bench/strip_extras" "$tmp/grid$faces.glb" "$tmp/grid${faces}_plain.glb"
echo "grid${faces}_plain.glb" >>"$tmp/files"

i=0
while [ "$i" -lt "$runs" ]; do
    while read -r file; do
        rm -rf "$tmp/out"
        timed "import.$file" "$converter" import "$tmp/$file" "$tmp/out"
        timed "assimp.$file" "$assimp" info "$tmp/$file"
    done <"$tmp/files"
    i=$((i + 1))
done

while read -r file; do
    ours=$( [ -f "$tmp/import.$file.times" ] && least <"$tmp/import.$file.times" || true)
    theirs=$( [ -f "$tmp/assimp.$file.times" ] && least <"$tmp/assimp.$file.times" || true)
    [ -n "$ours" ] || ours=0
    [ -n "$theirs" ] || theirs=0
    size=$(stat -c %s "$tmp/$file" | awk '{ printf "%.1f MB", $1 / 1048576 }')
    if [ "$rows" = yes ]; then
        printf 'converter import, %s\t%s\t%s\tms\tassimp info\t%s\t-\t-\n' "$file" "$size" "$ours" "$theirs"
    elif [ "$ours" = 0 ]; then
        echo "$file ($size): converter import refused ($(head -n 1 "$tmp/import.$file.err")), assimp info $theirs ms"
    else
        echo "$file ($size): converter import $ours ms, assimp info $theirs ms, ratio" \
            "$(echo "$ours $theirs" | awk '{ printf "%.2f", ($2 > 0 ? $1 / $2 : 0) }')"
    fi
done <"$tmp/files"
