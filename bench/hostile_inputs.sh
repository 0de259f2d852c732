#!/bin/sh
# Times the converter's commands on the worst inputs under 1 MB that bench/make_hostile makes:
# wall time and peak resident memory of each run (GNU time), with its exit status and the last
# line it wrote on standard error. Nothing is compared against a limit here; docs and the issue
# notes carry the figures (the aim: none above 10 s or 1 GB).
#
#   bench/hostile_inputs.sh BUILD-FOLDER     a Release build with the converter and bench/make_hostile
set -eu
build=${1:?usage: bench/hostile_inputs.sh BUILD-FOLDER}
converter="$build/converter/converter"
maker="$build/bench/make_hostile"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$maker" "$work/in"

run() {
    label=$1
    shift
    out="$work/out"
    rm -rf "$out"
    mkdir -p "$out"
    status=0
    /usr/bin/time -f "%e %M" -o "$work/time" "$converter" "$@" >/dev/null 2>"$work/err" || status=$?
    read -r seconds kib <<EOT
$(tail -n 1 "$work/time")
EOT
    last=$(grep -v '^Command exited' "$work/err" | tail -n 1 | cut -c1-110)
    printf '%-34s %8s s %8s MB  status %s  %s\n' "$label" "$seconds" "$((kib / 1024))" "$status" "$last"
}

in="$work/in"
for f in shared-picture.glb jpeg-scans.glb colours.glb one-name.glb images.gltf buffers.gltf text-chunk.glb \
    merge-flood.glb merge-plain.glb \
    material-list.glb material-list-plain.glb extensions.glb extensions-plain.glb \
    arithmetic-jpeg.glb baseline-jpeg.glb long-side.glb square-side.glb \
    carried-vertices.glb carried-vertices-plain.glb carried-faces.glb carried-faces-plain.glb; do
    run "import $f" import "$in/import/$f" "$work/out"
done
run "unpack overlap.LAB" unpack "$in/unpack/overlap.LAB" "$work/out"
run "unpack many.LAB" unpack "$in/unpack/many.LAB" "$work/out"
run "list overlap.LAB" list "$in/unpack/overlap.LAB"
for m in faces nodes; do
    run "info $m.3do" info "$in/model/$m.3do"
    run "gltf $m.3do" gltf "$in/model/$m.3do" "$in/model/one.cmp" "$work/out/$m.glb"
    run "render $m.3do" render "$in/model/$m.3do" "$in/model/one.cmp" "$work/out/$m.png"
done
