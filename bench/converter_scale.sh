#!/bin/sh
# Times the converter's commands on a grid model of 1,000,000 faces (124 MB; made by make_grid
# with the project's own writer) against their I/O bound, each as a whole process, in
# interleaved rounds, best of the rounds:
#   info    converter info of the model         against reading the model
#   gltf    converter gltf of the model to .glb against reading the model, writing the .glb
#   import  converter import of that .glb        against reading the .glb, writing what import
#                                                 writes (the .3do, .mat and .cmp files)
# and the round trip, gltf then import. Then info and import once more per round, each after the
# machine's memory has lain idle for $QV_BENCH_IDLE seconds (default 4), beside their times back
# to back: on a virtual machine whose host takes back free memory (free page reporting, in 2 MB
# blocks after a delay of about 2 s), the first touch of memory that lay free costs a fault in
# the host as well, which the rounds back to back never see. The I/O bound is io_bound: the
# same bytes read and written through one reused buffer, the output renamed into place as the
# converter does. The files are in a folder of /dev/shm when there is one (memory), so that the
# figures compare the programs' own work, not a disk.
#
# bench/converter_scale.sh [--rows] BUILD_FOLDER [runs] [TOOLS_FOLDER]
#   BUILD_FOLDER holds converter/converter; TOOLS_FOLDER (by default the same) holds
#   bench/make_grid and bench/io_bound.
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
faces=1000000

"$tools/bench/make_grid" "$tmp" "$faces"
model=$tmp/grid$faces.3do

# One run of each first, untimed: the sizes of what they write.
"$converter" gltf "$model" "$tmp/ramp.cmp" "$tmp/out.glb" >/dev/null
glbBytes=$(stat -c %s "$tmp/out.glb")
importBytes=0
if "$converter" import "$tmp/out.glb" "$tmp/imported" >/dev/null 2>"$tmp/import.first"; then
    importBytes=$(cat "$tmp/imported"/* | wc -c)
fi
for label in info info.io gltf gltf.io import import.io; do : >"$tmp/$label.times"; done
i=0
while [ "$i" -lt "$runs" ]; do
    timed info.io "$tools/bench/io_bound" "$tmp/io.out" 0 "$model"
    timed info "$converter" info "$model"
    timed gltf.io "$tools/bench/io_bound" "$tmp/io.glb" "$glbBytes" "$model"
    timed gltf "$converter" gltf "$model" "$tmp/ramp.cmp" "$tmp/out.glb"
    timed import.io "$tools/bench/io_bound" "$tmp/io.3do" "$importBytes" "$tmp/out.glb"
    timed import "$converter" import "$tmp/out.glb" "$tmp/imported"
    i=$((i + 1))
done
# The first run after a pause, as a user starts a command.
idle=${QV_BENCH_IDLE:-4}
for label in info.cold import.cold; do : >"$tmp/$label.times"; done
i=0
while [ "$i" -lt "$runs" ]; do
    sleep "$idle"
    timed info.cold "$converter" info "$model"
    sleep "$idle"
    timed import.cold "$converter" import "$tmp/out.glb" "$tmp/imported"
    i=$((i + 1))
done
best() { if [ -s "$tmp/$1.times" ]; then least <"$tmp/$1.times"; else echo 0; fi; }
size="$faces faces ($(awk -v b="$(stat -c %s "$model")" 'BEGIN { printf "%.2f MB", b / 1000000 }'))"
info=$(best info); infoIo=$(best info.io)
gltf=$(best gltf); gltfIo=$(best gltf.io)
import=$(best import); importIo=$(best import.io)
infoCold=$(best info.cold); importCold=$(best import.cold)
if [ "$rows" = yes ]; then
    printf 'converter info\t%s\t%s\tms\tI/O bound\t%s\t<=\t6\n' "$size" "$info" "$infoIo"
    printf 'converter gltf\t%s\t%s\tms\tI/O bound\t%s\t<=\t6\n' "$size" "$gltf" "$gltfIo"
    printf 'converter info, first run after %s s idle\t%s\t%s\tms\tback to back\t%s\t-\t-\n' \
        "$idle" "$size" "$infoCold" "$info"
    if [ "$import" = 0 ]; then
        # Refused: a time of 0, which the table shows as "refused".
        printf 'converter import of that .glb\t%s\t0\tms\tI/O bound\t%s\t<=\t8\n' "$size" "$importIo"
    else
        printf 'converter import of that .glb\t%s\t%s\tms\tI/O bound\t%s\t<=\t8\n' "$size" "$import" "$importIo"
        printf 'converter import, first run after %s s idle\t%s\t%s\tms\tback to back\t%s\t-\t-\n' \
            "$idle" "$size" "$importCold" "$import"
        printf 'round trip: gltf, then import\t%s\t%s\tms\tI/O bound\t%s\t-\t-\n' "$size" \
            "$(echo "$gltf $import" | awk '{ print $1 + $2 }')" "$(echo "$gltfIo $importIo" | awk '{ print $1 + $2 }')"
    fi
else
    echo "best of $runs runs, $size"
    echo "info    $info ms   I/O bound $infoIo ms"
    echo "gltf    $gltf ms   I/O bound $gltfIo ms"
    echo "import  $import ms   I/O bound $importIo ms $(cat "$tmp/import.first")"
    echo "after $idle s idle: info $infoCold ms, import $importCold ms"
fi
