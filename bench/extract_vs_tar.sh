#!/bin/sh
# Times the extractor against GNU tar extracting the same members: for each set of members, one
# LAB archive and one tar archive with the same files are made, then each program extracts into
# an empty folder, runs times in turn, and the median wall time is printed. Both read their
# archive from the page cache and write into it (neither syncs), so the figures compare the
# programs, not the disk.
#
# bench/extract_vs_tar.sh [extractor] [runs]
#   extractor: the binary to time; by default a Release build in build/bench is made and used.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${2:-5}

if [ $# -ge 1 ]; then
    extractor=$(realpath "$1")
else
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
    cmake --build build/bench --target extractor >/dev/null
    extractor=$root/build/bench/extractor/extractor
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

# The member maker uses the project's own archive writer.
c++ -std=c++17 -O2 -w -I tools -I viewer bench/make_lab.cpp viewer/gamefiles.cpp -o "$tmp/make_lab"

now_ms() { date +%s%N | awk '{ printf "%.1f", $1 / 1000000 }'; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# bench <label> <count> <minSize> <maxSize>
bench() {
    set_dir=$tmp/$1
    # The extractor looks two levels up: the archive is in set_dir, the working folder two below.
    mkdir -p "$set_dir/members" "$set_dir/up"
    "$tmp/make_lab" "$set_dir" "$2" "$3" "$4"
    # The other four archives are there and empty (a header of zeros: no entries), so that the
    # extractor finds all five and ends with status 0.
    for n in 1 2 3 4; do
        head -c 16 /dev/zero >"$set_dir/DATA00$n.LAB"
    done
    (cd "$set_dir/members" && ls) >"$set_dir/list"
    tar -cf "$set_dir/members.tar" -C "$set_dir/members" -T "$set_dir/list"
    bytes=$(du -sb "$set_dir/members" | cut -f1)
    work=$set_dir/up/work

    : >"$set_dir/lab.times"
    : >"$set_dir/tar.times"
    i=0
    while [ "$i" -lt "$runs" ]; do
        rm -rf "$work" && mkdir -p "$work"
        start=$(now_ms)
        (cd "$work" && "$extractor" </dev/null >/dev/null)
        end=$(now_ms)
        echo "$end $start" | awk '{ print $1 - $2 }' >>"$set_dir/lab.times"
        if [ "$i" -eq 0 ]; then
            # The extractor's output must be the members themselves.
            diff -r "$set_dir/members" "$work" >/dev/null || { echo "extractor output differs" >&2; exit 1; }
        fi

        rm -rf "$work" && mkdir -p "$work"
        start=$(now_ms)
        tar -xf "$set_dir/members.tar" -C "$work"
        end=$(now_ms)
        echo "$end $start" | awk '{ print $1 - $2 }' >>"$set_dir/tar.times"
        i=$((i + 1))
    done
    lab=$(median <"$set_dir/lab.times")
    tarred=$(median <"$set_dir/tar.times")
    printf '%-28s %6d members %8.1f MB   extractor %8.1f ms   tar %8.1f ms   ratio %.2f\n' \
        "$1" "$2" "$(echo "$bytes" | awk '{ print $1 / 1000000 }')" "$lab" "$tarred" \
        "$(echo "$lab $tarred" | awk '{ print $1 / $2 }')"
    rm -rf "$set_dir"
}

echo "median of $runs runs each; ratio = extractor / tar (below 1: the extractor is faster)"
bench "large (1 KB to 1080000 B)" 300 1000 1080000
bench "small (1 KB to 16 KB)" 5000 1000 16000
bench "largest size only" 100 1080000 1080000
