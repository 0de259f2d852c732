#!/bin/sh
# Times the extractor's walk of a very large directory: one sparse archive of N directory
# entries (10 million by default, 160 MB apparent, almost nothing on disk), all naming one member
# that matches no extension, so the walk reads and tests every entry and copies nothing. The
# reference is reading the same archive once (cat to /dev/null); the walk should take about as
# long. Prints the median wall time of each over the runs and their ratio.
#
# bench/lab_directory.sh [extractor] [entries] [runs]
#   extractor: the binary to time; by default a Release build in build/bench is made and used.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. bench/common.sh
entries=${2:-10000000}
runs=${3:-5}

if [ $# -ge 1 ] && [ -n "$1" ]; then
    extractor=$(realpath "$1")
else
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
    cmake --build build/bench --target extractor >/dev/null
    extractor=$root/build/bench/extractor/extractor
fi

# Layout: header (8 bytes, file count, name directory size), entries * 16 bytes of zeros (every
# entry: name offset 0, data offset 0, size 0), then the one name. The zeros are a hole.
archive=$tmp/DATA000.LAB
names='entry.txt'
perl -e 'print pack("a8 V V", "BENCHLAB", $ARGV[0], length($ARGV[1]) + 1)' "$entries" "$names" >"$archive"
truncate -s $((16 + 16 * entries)) "$archive"
perl -e 'print $ARGV[0], "\0"' "$names" >>"$archive"
mkdir -p "$tmp/a/work"
apparent=$(stat -c %s "$archive")

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

expected="Files: $entries
Name Directory Size: $((${#names} + 1))
Succesfully processed ../../DATA000.LAB"

: >"$tmp/walk.times"
: >"$tmp/read.times"
i=0
while [ "$i" -lt "$runs" ]; do
    start=$(now_ms)
    cat "$archive" >/dev/null
    end=$(now_ms)
    echo "$end $start" | awk '{ print $1 - $2 }' >>"$tmp/read.times"

    start=$(now_ms)
    (cd "$tmp/a/work" && "$extractor" </dev/null >"$tmp/out" || true)
    end=$(now_ms)
    echo "$end $start" | awk '{ print $1 - $2 }' >>"$tmp/walk.times"
    if [ "$i" -eq 0 ]; then
        # The walk must have gone through the whole directory and written nothing.
        [ "$(head -n 3 "$tmp/out")" = "$expected" ] || { echo "unexpected output:" >&2; cat "$tmp/out" >&2; exit 1; }
        [ -z "$(ls -A "$tmp/a/work")" ] || { echo "the walk wrote files" >&2; exit 1; }
    fi
    i=$((i + 1))
done

walk=$(median <"$tmp/walk.times")
read=$(median <"$tmp/read.times")
printf '%-10s %-14s %-12s %-14s %s\n' entries "apparent MB" "walk ms" "read-once ms" ratio
echo "$entries $apparent $walk $read" |
    awk '{ printf "%-10d %-14.1f %-12.1f %-14.1f %.2f\n", $1, $2 / 1000000, $3, $4, $3 / ($4 > 0 ? $4 : 1) }'
