#!/bin/sh
# Times "converter gltf" on every model of the sample catalogue, each as a whole process writing
# a .glb from the sample files in the page cache, best of the runs per model. The reference is
# the converter started only to print its help: what starting the process costs.
#
# bench/converter_gltf.sh [--rows] BUILD_FOLDER [runs]
#   BUILD_FOLDER holds converter/converter and tools/samplegen.
#   --rows: print tab-separated rows for scripts/bench.sh instead of readable lines.
set -eu
cd "$(dirname "$0")/.."
ms_digits=2
. bench/common.sh
build=$(realpath "$1")
runs=${2:-5}
converter=$build/converter/converter

"$build/tools/samplegen" "$tmp/game" "$tmp/models" >/dev/null

# The catalogue's rows, model and colormap, as the viewer's menu has them.
sed -n 's/^ *{"\([^"]*\.3do\)", "\([^"]*\.cmp\)"},*$/\1 \2/p' viewer/catalogue.h >"$tmp/rows"
: >"$tmp/help.times"
: >"$tmp/results"
i=0
while [ "$i" -lt "$runs" ]; do
    start=$(now_ms)
    "$converter" --help >/dev/null
    end=$(now_ms)
    echo "$end $start" | awk '{ print $1 - $2 }' >>"$tmp/help.times"
    while read -r model cmp; do
        start=$(now_ms)
        "$converter" gltf "$tmp/models/$model" "$tmp/models/$cmp" "$tmp/out.glb" >/dev/null
        end=$(now_ms)
        echo "$model $(echo "$end $start" | awk '{ print $1 - $2 }')" >>"$tmp/results"
    done <"$tmp/rows"
    i=$((i + 1))
done
help=$(least <"$tmp/help.times")
# Best time per model, then the slowest model and the sum over all.
sort -k1,1 -k2,2n "$tmp/results" | awk '!seen[$1]++' >"$tmp/best"
count=$(wc -l <"$tmp/best")
slowest=$(sort -k2,2n "$tmp/best" | tail -n 1)
total=$(awk '{ s += $2 } END { print s }' "$tmp/best")
if [ "$rows" = yes ]; then
    printf 'converter gltf, slowest sample (%s)\t1 model\t%s\tms\tstart-up (--help)\t%s\t-\t-\n' \
        "${slowest%% *}" "${slowest#* }" "$help"
    printf 'converter gltf, every sample\t%s models\t%s\tms\tstart-up (--help) x %s\t%s\t-\t-\n' \
        "$count" "$total" "$count" "$(echo "$help $count" | awk '{ print $1 * $2 }')"
else
    echo "best of $runs runs; start-up (--help) $help ms"
    sort -k2,2n "$tmp/best"
    echo "all $count models: $total ms"
fi
