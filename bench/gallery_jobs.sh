#!/bin/sh
# Times "converter gallery" on the sample catalogue with one job and with the default number of
# jobs (the machine's cores, at most 8), the two interleaved, best of the runs each; the output
# folder is made afresh for every run and the sample files are in the page cache.
#
# bench/gallery_jobs.sh [--rows] BUILD_FOLDER [runs]
#   BUILD_FOLDER holds converter/converter and tools/samplegen.
#   --rows: print a tab-separated row for scripts/bench.sh instead of readable lines.
set -eu
cd "$(dirname "$0")/.."
rows=no
if [ "${1:-}" = "--rows" ]; then
    rows=yes
    shift
fi
build=$(realpath "$1")
runs=${2:-5}
converter=$build/converter/converter

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
"$build/tools/samplegen" "$tmp/game" "$tmp/models" >/dev/null
now_ms() { date +%s%N | awk '{ printf "%.2f", $1 / 1000000 }'; }
least() { sort -n | head -n 1; }

# One run of the gallery with the given options; prints its time in ms.
gallery() {
    rm -rf "$tmp/out"
    start=$(now_ms)
    "$converter" gallery "$tmp/models" "$tmp/out" "$@" 2>/dev/null
    end=$(now_ms)
    echo "$end $start" | awk '{ print $1 - $2 }'
}

gallery >/dev/null  # the page cache and the GL driver's files
: >"$tmp/one"
: >"$tmp/default"
i=0
while [ "$i" -lt "$runs" ]; do
    gallery --jobs 1 >>"$tmp/one"
    gallery >>"$tmp/default"
    i=$((i + 1))
done
one=$(least <"$tmp/one")
default=$(least <"$tmp/default")
cores=$(nproc)
jobs=$((cores < 8 ? cores : 8))
if [ "$rows" = yes ]; then
    printf 'converter gallery, default jobs (%s)\t76 models\t%s\tms\t--jobs 1\t%s\t<=\t0.35\n' \
        "$jobs" "$default" "$one"
else
    echo "best of $runs runs on $cores cores: --jobs 1 $one ms, default ($jobs jobs) $default ms"
    echo "$default $one" | awk '{ printf "ratio %.3f\n", $1 / $2 }'
fi
