#!/bin/sh
# Times "converter gallery" on the 76 models of the sample catalogue, as a whole process, best of
# the runs. When the converter takes --jobs, the reference is the same gallery with --jobs 1 in
# the same rounds (target: at most 0.35 x with the default workers on 4 or more cores); without
# it, the reference is the converter's start-up (--help), with no target.
#
# bench/converter_gallery.sh [--rows] BUILD_FOLDER [runs]
#   BUILD_FOLDER holds converter/converter and tools/samplegen.
#   --rows: print tab-separated rows for scripts/bench.sh instead of readable lines.
set -eu
cd "$(dirname "$0")/.."
. bench/common.sh
build=$(realpath "$1")
runs=${2:-5}
converter=$build/converter/converter

"$build/tools/samplegen" "$tmp/game" "$tmp/models" >/dev/null
jobs=no
if "$converter" gallery --help 2>&1 | grep -q -- --jobs; then
    jobs=yes
fi
: >"$tmp/gallery.times"
: >"$tmp/ref.times"
i=0
while [ "$i" -lt "$runs" ]; do
    rm -rf "$tmp/out"
    start=$(now_ms)
    "$converter" gallery "$tmp/models" "$tmp/out" >/dev/null 2>&1
    end=$(now_ms)
    echo "$end $start" | awk '{ print $1 - $2 }' >>"$tmp/gallery.times"
    rm -rf "$tmp/out"
    start=$(now_ms)
    if [ "$jobs" = yes ]; then
        "$converter" gallery "$tmp/models" "$tmp/out" --jobs 1 >/dev/null 2>&1
    else
        "$converter" --help >/dev/null
    fi
    end=$(now_ms)
    echo "$end $start" | awk '{ print $1 - $2 }' >>"$tmp/ref.times"
    i=$((i + 1))
done
gallery=$(least <"$tmp/gallery.times")
ref=$(least <"$tmp/ref.times")
if [ "$jobs" = yes ]; then
    label="--jobs 1"; op="<="; target=0.35
else
    label="start-up (--help)"; op=-; target=-
fi
if [ "$rows" = yes ]; then
    printf 'converter gallery, every sample\t76 models\t%s\tms\t%s\t%s\t%s\t%s\n' "$gallery" "$label" "$ref" "$op" "$target"
else
    echo "best of $runs runs: gallery $gallery ms, $label $ref ms"
fi
