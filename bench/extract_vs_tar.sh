#!/bin/sh
# Times the extractor against references extracting the same members: for each set of members,
# one LAB archive and one tar archive with the same files are made, then in every round each
# program extracts into an empty folder in turn (the rounds asked for, at least 9 for the small
# members), and the best wall time of the rounds is kept:
#   bare  bare_extract, the least an extractor must do: the archive in one read, then one open,
#         one write and one close per member
#   tar   GNU tar extracting the tar archive
#   bsdtar  libarchive's bsdtar extracting the same tar archive (when it is installed)
#   cp    cp copying the member files from one folder to another
# All read from the page cache and write into it (none syncs; the inputs are synced once before
# the rounds), so the figures compare the programs, not the disk. The small members are extracted twice over: in a folder on the disk's
# file system (the temporary folder) and in one in memory (/dev/shm, a tmpfs, when there is one),
# where creating and naming a file costs less; for them the median of the rounds is given
# beside the best. Then strace counts the system calls of the extractor and of the bare program
# on the small members (when strace is installed).
#
# bench/extract_vs_tar.sh [--rows] [build folder] [runs]
#   build folder: holds extractor/extractor and bench/bare_extract; by default a Release build in
#   build/bench is made and used.
#   --rows: print tab-separated rows for scripts/bench.sh instead of readable lines: path, size,
#   value, unit, reference, reference value, target operator, target ratio.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. bench/common.sh
runs=${2:-5}

if [ $# -ge 1 ]; then
    build=$(realpath "$1")
else
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/bench --target extractor bare_extract >/dev/null
    build=$root/build/bench
fi
extractor=$build/extractor/extractor
bare=$build/bench/bare_extract

# The member maker uses the project's own archive writer.
c++ -std=c++17 -O2 -w -I tools -I formats $(for d in formats/*/; do printf -- "-I %s " "$d"; done) \
    bench/make_lab.cpp formats/*/*.cpp -o "$tmp/make_lab"

# row <path> <size> <value> <unit> <reference> <reference value> <target operator> <target>
row() {
    if [ "$rows" = yes ]; then
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@"
    else
        printf '%-44s %-24s %10s %-5s  %-8s %10s   ratio %s\n' "$1" "$2" "$3" "$4" "$5" "$6" \
            "$(echo "$3 $6" | awk '{ printf "%.2f", $1 / $2 }')"
    fi
}

# timed_in_folder <label> <set folder> <command...>: runs the command in an empty work folder
# and appends its wall time in milliseconds to <set folder>/<label>.times.
timed_in_folder() {
    label=$1
    dir=$2
    shift 2
    rm -rf "$dir/up/work" && mkdir -p "$dir/up/work"
    start=$(now_ms)
    (cd "$dir/up/work" && "$@" </dev/null >/dev/null)
    end=$(now_ms)
    echo "$end $start" | awk '{ print $1 - $2 }' >>"$dir/$label.times"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# bench <label> <count> <minSize> <maxSize> <targets> <count|-> [folder]
#   targets: "bare:<op><ratio> tar:<op><ratio> cp:<op><ratio>", "-" where none is set
#   count: the system calls are counted and the medians given as well
#   folder: where the archives are made and extracted, by default the temporary folder
bench() {
    set_dir=${7:-$tmp}/set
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
    # The inputs just written go to the disk now, not during the timed rounds.
    sync
    for p in lab bare tar bsdtar cp; do : >"$set_dir/$p.times"; done
    # A round of small members takes a fraction of a second and varies most with the machine's
    # other work: they get at least 9 rounds.
    rounds=$runs
    if [ "$6" = count ] && [ "$rounds" -lt 9 ]; then
        rounds=9
    fi
    i=0
    while [ "$i" -lt "$rounds" ]; do
        timed_in_folder lab "$set_dir" "$extractor"
        if [ "$i" -eq 0 ]; then
            # The extractor's output must be the members themselves.
            diff -r "$set_dir/members" "$set_dir/up/work" >/dev/null ||
                { echo "extractor output differs" >&2; exit 1; }
        fi
        timed_in_folder bare "$set_dir" "$bare" "$set_dir/DATA000.LAB"
        timed_in_folder tar "$set_dir" tar -xf "$set_dir/members.tar"
        if command -v bsdtar >/dev/null; then
            timed_in_folder bsdtar "$set_dir" bsdtar -xf "$set_dir/members.tar"
        fi
        timed_in_folder cp "$set_dir" cp -r "$set_dir/members/." .
        i=$((i + 1))
    done
    lab=$(least <"$set_dir/lab.times")
    size="$2 × $(echo "$3 $4" | awk '{ printf($1 == $2 ? "%d B" : "%d–%d B", $1, $2) }') ($(echo "$bytes" | awk '{ printf "%.1f", $1 / 1000000 }') MB)"
    for ref in bare tar bsdtar cp; do
        [ -s "$set_dir/$ref.times" ] || continue
        target=$(echo "$5" | tr ' ' '\n' | sed -n "s/^$ref://p")
        case $target in
        '<='*) op='<='; value=${target#<=} ;;
        *) op=-; value=- ;;
        esac
        row "extractor, $1" "$size" "$lab" ms "$ref" "$(least <"$set_dir/$ref.times")" "$op" "$value"
    done
    if [ "$6" = count ]; then
        for ref in bare tar bsdtar; do
            [ -s "$set_dir/$ref.times" ] || continue
            op=-; value=-
            [ "$ref" = tar ] && op='<=' && value=1.0
            row "extractor, $1, median" "$size" "$(median <"$set_dir/lab.times")" ms "$ref" \
                "$(median <"$set_dir/$ref.times")" "$op" "$value"
        done
    fi

    if [ "$6" = count ] && command -v strace >/dev/null; then
        # System calls of the whole process, per member.
        rm -rf "$set_dir/up/work" && mkdir -p "$set_dir/up/work"
        (cd "$set_dir/up/work" && strace -f -c -o "$set_dir/lab.strace" "$extractor" </dev/null >/dev/null)
        rm -rf "$set_dir/up/work" && mkdir -p "$set_dir/up/work"
        (cd "$set_dir/up/work" && strace -f -c -o "$set_dir/bare.strace" "$bare" "$set_dir/DATA000.LAB" >/dev/null)
        calls() { awk '$NF == "total" { print $4 }' "$1"; }
        per() { echo "$1 $2" | awk '{ printf "%.2f", $1 / $2 }'; }
        row "extractor system calls per member, $1" "$size" "$(per "$(calls "$set_dir/lab.strace")" "$2")" \
            calls bare "$(per "$(calls "$set_dir/bare.strace")" "$2")" - -
        if [ "$rows" = no ]; then
            echo "extractor:"; cat "$set_dir/lab.strace"
            echo "bare_extract:"; cat "$set_dir/bare.strace"
        fi
    fi
    rm -rf "$set_dir"
}

if [ "$rows" = no ]; then
    echo "best of $runs interleaved runs each (small members: at least 9); ratio = extractor / reference (below 1: the extractor is faster)"
fi
bench "small members" 5000 1000 16000 "bare:<=1.1 tar:<=1.0 bsdtar:<=1.0" count
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    memory=$(mktemp -d /dev/shm/extract.XXXXXX)
    trap 'rm -rf "$tmp" "$memory"' EXIT INT TERM
    bench "small members in memory (tmpfs)" 5000 1000 16000 "bare:<=1.1 tar:<=1.0 bsdtar:<=1.0" count "$memory"
    rm -rf "$memory"
fi
bench "large members" 300 1000 1080000 "" -
bench "largest members" 100 1080000 1080000 "tar:<=0.5 cp:<=1.5" -
